#pragma once
// Decoded audio as the engine's instruments, players and analysers use it: interleaved data in
// one of three in-memory forms, the facts needed to play it (rate, channels, frames, root key,
// tune, loop, tempo, slices) and a chain of analysis entries that players attach to it.
//
// A Sample is a content item (shared by path and reference-counted by the store) and a sample
// map of one zone, so a player written for multi-sample maps treats a lone sample the same way.
// Readers fill a freshly constructed Sample; once its reader returns it is read-only except for
// its metadata chain.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/ZxContent.h"

namespace Orb::Zx {

class Sample;

// Four-character code with its first character in the high byte: fourCC("PitA").
constexpr uint32_t fourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

// One zone of a sample map: the sample it plays and where it plays.
struct SampleZone {
    Sample* sample = nullptr;  // a map's zone holds one reference; a Sample's own zone none
    int32_t rootKey = 60;      // 0: the zone does not follow the played key
    float tune = 0.0f;         // semitones
    float gain = 1.0f;         // linear
    int32_t reserved = 0;
    uint8_t lowKey = 0, highKey = 127;           // inclusive
    uint8_t lowVelocity = 0, highVelocity = 127; // inclusive
    SampleZone* next = nullptr;                  // the next zone of a map
};

// Base of every key and velocity map (SFZ and HALion programs, and Sample itself).
class SampleMap : public ZxContentItem {
public:
    SampleMap(const char* name, uint8_t* data, uint32_t size, ZxContent* store)
        : ZxContentItem(name, data, size, store) {}
    // [main thread] The zone that plays key at velocity, or null. The base holds no zones.
    virtual SampleZone* findZone(int key, int velocity);
};

// One slice start: a frame and its position in quarter notes from the start of the sample.
// The record of the maker's chunk "Kqro" that carries a sample's slice table in the WAV files
// this system writes: the slice count (int32), then count + 1 pairs {frame int32, beat float},
// little-endian, the last pair giving the end. At most kMaxStoredSlices slices are stored.
inline constexpr char kSliceRecordTag[5] = "Slic";
inline constexpr int kMaxStoredSlices = 65535;

struct SampleSlice {
    int32_t frame = 0;
    float beat = 0.0f;
};

class Sample : public SampleMap {
public:
    // In-memory forms (the depth member).
    static constexpr int kDepth16 = 16;    // int16_t, host order
    static constexpr int kDepth24 = 24;    // packed 3-byte integers, host (little-endian) order
    static constexpr int kDepthFloat = 32; // float, full scale +-1.0

    // Base of the analysis entries players hang on a sample ("B3ta", "PitA", "WfOv"). An entry
    // owns the rest of the chain after it: deleting the head deletes the whole chain.
    class Metadata {
    public:
        // The creator passes the sample's current head as next and stores the new entry as head.
        Metadata(uint32_t tag, Metadata* next) : tag(tag), next(next) {}
        virtual ~Metadata();
        Metadata(const Metadata&) = delete;
        Metadata& operator=(const Metadata&) = delete;
        // [main thread] What the entry wants persisted: sets *tag and *size and answers the bytes
        // (the base: its tag, size 0, null).
        virtual const void* storedData(uint32_t* tag, int32_t* size) const;

        uint32_t tag;
        Metadata* next; // owned
    };

    Sample(const char* name, uint8_t* data, uint32_t size, ZxContent* store);
    // Frees the slices, the maker chunk and the metadata chain; the item frees name and data.
    ~Sample() override;

    // [main thread] The sample's own zone, whatever the key and velocity.
    SampleZone* findZone(int key, int velocity) override;

    // [main thread] "%d bit, %d channel, %d Hz, %.1f sec (%d frames)" and ", %.1f bpm" when the
    // tempo is known; float files say "32-bit float" or "64-bit float" for their depth.
    std::string describe() const;

    // [any thread] The first metadata entry with this tag, or null.
    Metadata* findMetadata(uint32_t tag) const;
    // [main thread] Makes entry (created with the current head as its next) the new head.
    void attachMetadata(Metadata* entry) { metadata = entry; }

    // Bytes per sample value of the in-memory form (0 for an unfilled sample).
    int bytesPerValue() const { return depth == kDepth16 ? 2 : depth == kDepth24 ? 3 : depth == kDepthFloat ? 4 : 0; }
    int sliceCount() const { return slices.empty() ? 0 : int(slices.size()) - 1; }
    bool hasLoop() const { return loopEnd > 0; }
    int32_t loopStart() const { return loopEnd - loopLength; }

    // Sample data (the content item's data block): frames x channels values of the depth's
    // form, interleaved; a preview-cut sample holds only its kept frames (framesCut counts the
    // rest of the file's length).
    const int16_t* int16Data() const { return reinterpret_cast<const int16_t*>(data); }
    const uint8_t* int24Data() const { return data; }
    const float* floatData() const { return reinterpret_cast<const float*>(data); }

    float rate = 44100.0f;  // Hz
    int32_t channels = 0;   // interleaved channels
    int32_t frames = 0;     // frames available in data
    int8_t depth = 0;       // in-memory form: kDepth16, kDepth24 or kDepthFloat
    int8_t fileDepth = 0;   // the file's depth code: 8, 16, 24, 32, 48 (32-bit float), 64
    int64_t framesCut = 0;  // frames dropped by a preview limit (a preview of a file of any length)
    int32_t loopEnd = 0;    // frame after the loop's last frame; 0 = no loop
    int32_t loopLength = 0; // loop start = loopEnd - loopLength
    float loopFraction = 0.0f; // sub-frame part of the loop length
    int32_t reserved = 0;
    int32_t rootKey = 60;   // MIDI key at which the sample plays at its own pitch
    float fineTune = 0.0f;  // semitones added to the root key
    float tempo = 0.0f;     // beats per minute; 0 = unknown
    // Slice starts in frames and beats, sliceCount() + 1 entries (the last holds the total frames
    // and beats), or empty. Every frame lies in 0..frames.
    std::vector<SampleSlice> slices;
    int32_t minfFlag = 0;             // the file had a "minf" chunk
    std::vector<uint8_t> makerChunk;  // the file's "Kqro" chunk, kept for the players
    Metadata* metadata = nullptr;     // owned chain of analysis entries
    SampleZone zone;                  // the single zone findZone answers
};

// [any thread] One packed 3-byte little-endian sample value (kDepth24), sign-extended.
inline int32_t readInt24(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}

// [any thread] Mono mix of interleaved sample data: per frame the sum of all channels (no
// division by the channel count). bits 32 means float data, 24 packed 3-byte integers scaled by
// 2^-23, any other value 16-bit integers scaled by 2^-15. Callers with mono float data use the
// data directly instead.
std::vector<float> mixDownToMono(const void* data, int bits, int channels, int frames);

} // namespace Orb::Zx
