#pragma once
// The audio-file reader: RIFF "WAVE" (with the extensible format), RF64 (sizes in "ds64"),
// Wave64, FORM "AIFF" and "AIFC", and CAF "lpcm", decoded into a Sample with its root key, fine
// tune, loop, tempo, slices, the maker's "Kqro" chunk and a stored pitch curve.
//
// Two layers: ChunkParser recognises the container, settles byte order, holds small files whole
// (larger ones are read chunk by chunk) and walks the chunk list; SampleFile handles the chunks
// it knows and converts the sample data.
//
// Every byte is treated as hostile: every field is read only when its chunk holds it, every count
// is checked against what remains, the frame count is the smaller of what the header says and
// what the data hold, and every conversion is bounded by the bytes read. Refusals leave a message
// of at most 31 characters: "Unsupported data format (...)", "Unsupported bit depth (...)",
// "Unsupported sample rate", "Unsupported channel count (...)", "Unknown data format",
// "File is corrupt", ...; a file that no container recognises fails without a message.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/content/Sample.h"
#include "engine/content/ZxFile.h"

namespace Orb::Zx {

class ChunkParser {
public:
    static constexpr int kMessageSize = 32;
    static constexpr int kMaxListDepth = 8; // nesting of "LIST" chunks the base walks into

    // Container types handed to handleChunk: the form type, or "caff" / "wave" (Wave64).
    static constexpr uint32_t kWave = fourCC("WAVE");
    static constexpr uint32_t kWave64 = fourCC("wave");
    static constexpr uint32_t kAiff = fourCC("AIFF");
    static constexpr uint32_t kAifc = fourCC("AIFC");
    static constexpr uint32_t kCaf = fourCC("caff");

    virtual ~ChunkParser() = default;

    // [main thread] Recognises the container of file and walks its chunks. length 0 means the
    // file's size. Files below wholeFileMiB MiB are read with one read call and parsed in memory.
    // False on a refusal (message set) or an unknown container (no message).
    virtual bool parse(ZxFile* file, int wholeFileMiB, int64_t length);

    // The first error or warning of the last parse, or "".
    const char* message() const { return message_; }

protected:
    // Called for every chunk; size and dataPosition describe the chunk's body, which lies wholly
    // inside the file. The base descends into "LIST" chunks of RIFF and FORM containers. False
    // stops the walk and fails the parse.
    virtual bool handleChunk(uint32_t containerType, uint32_t chunkId, int64_t size, int64_t dataPosition);
    // Walks the chunks in [start, start + length).
    bool walkChunks(uint32_t containerType, int64_t start, int64_t length);
    // Called with the walk's result while the file's bytes are still at hand; answers the
    // parse's result (the base: the walk's).
    virtual bool endOfWalk(bool walked) { return walked; }

    // The bytes [position, position + count) of the file: a pointer into the whole-file buffer,
    // or (streaming) into a scratch block that the next call replaces. Null when they lie outside
    // the file or cannot be read.
    const uint8_t* bytesAt(int64_t position, int64_t count);
    // Copies [position, position + count) into dest; false when it cannot.
    bool copyBytes(void* dest, int64_t position, int64_t count);
    // Whether a chunk header of the walk ending at end could start at position.
    bool looksLikeChunk(int64_t position, int64_t end);
    // Sets the message unless one is set already (the first error or warning wins).
    void setMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Multi-byte fields in the container's byte order.
    uint16_t field16(const uint8_t* p) const;
    uint32_t field32(const uint8_t* p) const;
    uint64_t field64(const uint8_t* p) const;

    char message_[kMessageSize] = {};
    bool containerBigEndian_ = false;
    bool hostBigEndian_ = false; // every supported machine is little-endian
    int64_t resumePosition_ = 0; // set above 0 by a handler: the walk continues there
    int64_t length_ = 0;         // bytes of the file taken part in the walk
    bool rf64_ = false;
    int64_t rf64DataSize_ = -1;  // the "ds64" data size, -1 when none

private:
    // Makes the buffer hold at least count bytes (contents not kept); false when out of memory.
    bool reserveBuffer(int64_t count);

    ZxFile* file_ = nullptr;                // null while the whole file is in buffer_
    std::unique_ptr<uint8_t[]> buffer_;     // the whole file, or the last streamed block
    int64_t bufferCapacity_ = 0;
    int depth_ = 0;
};

class SampleFile : public ChunkParser {
public:
    static constexpr int kWholeFileMiB = 5;
    static constexpr float kMaxRate = 1000000.0f;
    static constexpr int kMaxChannels = 255;

    // [main thread] Fills sample, which must be freshly constructed (no data), from file
    // (length 0 = the file's size). wideFormats false refuses 32-bit integer and floating-point
    // data; previewSeconds above 0 keeps only that many seconds (the rest counts as framesCut).
    // True when the sample has data, frames, a depth and channels. message() holds the reason of
    // a failure or a warning after success. The file stays open. On failure the sample holds a
    // partial state: the caller deletes it.
    bool read(Sample* sample, ZxFile* file, int64_t length, bool wideFormats, float previewSeconds);

protected:
    bool handleChunk(uint32_t containerType, uint32_t chunkId, int64_t size, int64_t dataPosition) override;
    // Reads the first sample-data chunk once the walk has found every format chunk.
    bool endOfWalk(bool walked) override;
    // Converts the sample data found at [position, position + size) into the target.
    virtual bool readSampleData(int64_t position, int64_t size);
    // The data's depth code as the format chunks gave it (0 before one was read).
    int dataDepth() const { return code_ < 0 ? -code_ : code_; }
    // Whether the sample data are stored most significant byte first.
    bool dataBigEndian() const { return containerBigEndian_ != (code_ < 0); }

    Sample* target_ = nullptr;

private:
    bool handleWave(uint32_t id, const uint8_t* p, int64_t size, int64_t position);
    bool handleAiff(uint32_t containerType, uint32_t id, const uint8_t* p, int64_t size, int64_t position);
    bool handleCaf(uint32_t id, const uint8_t* p, int64_t size, int64_t position);
    void noteData(int64_t position, int64_t size);
    void shortChunk(uint32_t id);
    void finishMarkers();
    void readMakerChunk();
    // A slice table from the maker's chunk (kSliceRecordTag); ignored when it does not fit.
    void readSliceRecord(const uint8_t* payload, uint32_t length);
    void finishLoopAndSlices(float beats);

    int code_ = 0;              // depth code while reading; negative: data in the other byte order
    bool unsigned8_ = false;    // 8-bit data are offset binary (WAV, AIFC "raw ")
    int64_t declaredFrames_ = -1; // AIFF "COMM" frame count
    int64_t dataPosition_ = -1, dataSize_ = 0;
    std::vector<uint8_t> markerBlock_; // the first AIFF "MARK" chunk
    int beginMarker_ = 0, endMarker_ = 0;
    float beats_ = 0.0f;
    bool wideFormats_ = true;
    float previewLimit_ = 0.0f;
    bool haveLoop_ = false;
    int64_t loopEnd_ = 0, loopLength_ = 0;
};

// [main thread] The store's audio reader (ZxContentFormats::readAudio): an unregistered Sample,
// or null with a message for refused audio and without one for files that are not audio.
ZxContentItem* readAudioFile(const char* path, ZxFile* file, int64_t fileSize, bool wideFormats, float limitSeconds,
                             char* message, int messageCapacity, bool* cut);

} // namespace Orb::Zx
