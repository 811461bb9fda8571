#pragma once
// Standard MIDI Files: an in-memory writer with a fixed division of 480 ticks per quarter note,
// and a reader that parses a file from memory or disk into one event list per track (every
// track the header announces) and can merge the tracks into one time-ordered list.
#include <cstdint>
#include <string>
#include <vector>

namespace Orb::Zx {

// Builds a file in a buffer that the owner provides with 32 bytes more than `limit`; every
// write stops at the limit, so the slack takes the last item that crossed it. The owner
// advances time before each write (advanceBeats, or whole ticks into pendingTicks).
// [any thread] (one writer is used by one thread at a time)
struct MidiFileWriter {
    static constexpr int32_t kSlack = 32;       // bytes the owner adds beyond the limit
    static constexpr int32_t kHeaderBytes = 22; // "MThd" chunk plus the first "MTrk" header
    static constexpr int kDivision = 480;

    uint8_t* buffer = nullptr;
    int32_t length = 0;
    int32_t limit = -1; // negative: no buffer, every operation does nothing
    uint32_t runningStatus = 0;
    uint32_t pendingTicks = 0;
    double fractionalTime = 0.5; // ticks not written yet; 0.5 so whole ticks are taken rounded
    double ticksPerQuarter = 0.0;
    int32_t trackStart = kHeaderBytes;

    // Format-0 header with one track, division 480, then the notice (meta 2) and name (meta 3).
    void begin(const char* name, const char* notice);
    // Meta text event; a text longer than 127 bytes is cut to 127 (its length is one byte).
    void writeMetaText(const char* text, int type);
    // Channel message 0x80..0xEF with running status; program change and channel pressure
    // take one data byte.
    void writeEvent(int status, int data1, int data2);
    // Tempo meta event; tempos of 0 or below are ignored, the 24-bit value is clamped.
    void writeTempo(double bpm);
    // The accumulated delta as a variable-length quantity (at most 0x0FFFFFFF ticks).
    void writeDelta();
    // Ends the current track and starts the next one with its name: the file becomes format 1.
    void beginTrack(const char* name);
    // Ends the last track; answers the buffer and sets *size, or null when nothing was written
    // after the header.
    uint8_t* finish(int32_t* size);

    void advanceBeats(double beats) { fractionalTime += beats * ticksPerQuarter; }

private:
    bool full() const { return limit < 0 || length > limit; }
    void put(uint8_t b) { buffer[length++] = b; }
    void putVarLen(uint32_t v);
    void endTrack();
};

// One event of a track. For channel messages `bytes` is null; meta and system-exclusive events
// point into the reader's copy of the file (texts end with a zero byte there).
struct MidiFileEvent {
    double time = 0.0;  // quarter notes from the start of the file
    uint8_t status = 0; // channel status byte; the meta type for meta events; 0xF0 for sysex
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t reserved = 0;
    float value = 0.0f; // tempo (0x51) and time-signature (0x58) events: the reader's value
    const uint8_t* bytes = nullptr;
    int32_t byteCount = 0;
    bool isChannelMessage() const { return bytes == nullptr && status >= 0x80 && status < 0xF0; }
};

// Where a file's track chunks lie, from its header chunk: format, division and the track chunks.
// A time-code division counts ticks per second (frames per second, 29.97 for the drop-frame code,
// times ticks per frame); its times are given in quarter notes at a fixed 120 bpm (a quarter note
// is half a second), and tempo events do not change them.
struct MidiFileLayout {
    struct Track {
        int32_t offset = 0, size = 0; // of the track data, after the chunk header
    };
    int format = 0;
    double division = 0.0; // ticks per quarter note
    bool timeCode = false;  // the division is a time code: tempo events do not apply
    std::vector<Track> tracks;
};

// The most track chunks a header can announce (its count is 16 bits): every one is read.
constexpr int kMaxMidiFileTracks = 65535;

// [any thread] Reads the header and walks the chunks, keeping the "MTrk" chunks until as many as
// the header announces were found; chunks of other types are skipped. False with *error set when
// the file is not a Standard MIDI File, its division is 0, a chunk runs past the end or the file
// ends before the announced tracks; layout->tracks then holds the good chunks before the failure.
bool readMidiFileLayout(const uint8_t* data, int32_t size, MidiFileLayout* layout, std::string* error);

// Decodes the events of one track chunk one at a time, without storing them: the reader builds
// its lists with it, and players that stream a large file walk the file's own bytes with it.
// [any thread] (one scanner is used by one thread at a time)
struct MidiTrackScanner {
    enum class Kind : uint8_t { Channel, Meta, SysEx, Escape };
    enum class Step : uint8_t {
        Event,     // *event holds the next event
        End,       // the track's data are used up
        Truncated, // the track ends inside an event: problem() says which (an ending, not an error)
        Invalid    // a byte that no event can start or continue with: problem() says which
    };
    struct Event {
        uint64_t ticks = 0;   // from the start of the track
        Kind kind = Kind::Channel;
        uint8_t status = 0;   // channel status; the meta type; 0xF0 or 0xF7
        uint8_t data1 = 0, data2 = 0;
        uint8_t length = 0;   // channel messages: 2 or 3 bytes with the status
        const uint8_t* bytes = nullptr; // meta, sysex and escape events: the bytes after the count
        uint32_t count = 0;
    };

    MidiTrackScanner() = default;
    MidiTrackScanner(const uint8_t* data, int32_t size) : begin(data), end(data + size), at(data) {}

    // The next event; a Truncated or Invalid step leaves the scanner at the end.
    Step next(Event* event);
    // Offset in the track data of the event that the last step read or stopped in.
    int32_t eventOffset() const { return int32_t(eventStart - begin); }
    const char* problem() const { return problem_; }

    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* at = nullptr;
    const uint8_t* eventStart = nullptr;
    uint64_t ticks = 0;
    uint8_t running = 0;

private:
    Step stop(Step step, const char* why);
    const char* problem_ = nullptr;
};

// [any thread] (one reader is used by one thread at a time)
class MidiFileReader {
public:
    static constexpr int kMaxTracks = kMaxMidiFileTracks;

    // Reads and parses the whole file; keeps the tracks read before a failure. False when the
    // file cannot be read or is malformed (error() says why). Only regular files are read.
    bool readFile(const char* path);
    // Parses a copy of size bytes; any failure leaves the reader empty.
    bool parse(const uint8_t* data, int32_t size);
    // Merges all tracks into track 0 in time order (the lower track first on equal times).
    void mergeTracks();
    void clear();

    int format = 0;
    int trackCount = 0;
    const char* trackName = nullptr; // the first track-name text met, inside the copy
    double division = 0.0;    // ticks per quarter note (see MidiFileLayout for time-code files)
    bool timeCode = false;
    float tempo = 0.0f;       // of the first tempo event, 0 until one is met (never in time-code files)
    float beatsPerBar = 0.0f; // of the first time-signature event, 0 until one is met
    // One list per track read, and always at least one (empty when nothing was read).
    std::vector<std::vector<MidiFileEvent>> tracks = std::vector<std::vector<MidiFileEvent>>(1);

    const std::string& error() const { return error_; }
    // Set when a parse succeeded but a track ended inside an event (a sysex or meta event longer
    // than the track, a delta or count that does not end): the track keeps the events before
    // it. One line naming the first such track and the file offset; empty otherwise.
    const std::string& warning() const { return warning_; }

private:
    bool parseInto(const uint8_t* data, int32_t size);
    bool parseTrack(const uint8_t* track, int32_t size, int32_t copyOffset, int index);

    std::vector<uint8_t> copy_; // the file bytes events point into, plus a terminating zero
    std::string error_;
    std::string warning_;
};

} // namespace Orb::Zx
