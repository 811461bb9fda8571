#pragma once
// The phrase sequencer's binary phrase: a 12-byte header (event count, loop end, loop start)
// and up to 1024 events of 32 bytes, kept sorted by start. Exchanged with the patch state and
// editors as exactly 12 + 32 x count little-endian bytes.
#include <cstdint>

namespace Orb::Zx {

struct PhraseEvent {
    static constexpr uint32_t kMuted = 0x01, kLegato = 0x02, kRecording = 0x04, kUnsorted = 0x80;
    // Notes 0..79 are MIDI notes 48..127; these three are controller pseudo-events.
    static constexpr int32_t kModWheel = 128, kSustain = 129, kPitchBend = 130;
    static constexpr int32_t kNoteBase = 48;

    float start = 0.0f;   // beats from the phrase origin
    float length = 0.25f; // beats
    int32_t note = 0;
    float level = 1.0f; // velocity / 127 (pseudo-events: the raw controller value)
    float pan = 0.5f;
    float cutoff = 1.0f;
    float decay = 1.0f;
    uint32_t flags = 0;
};
static_assert(sizeof(PhraseEvent) == 32);

struct PhraseRecord {
    static constexpr int kMaxEvents = 1024;
    static constexpr int kHeaderBytes = 12;
    static constexpr int kEventBytes = 32;
    static constexpr float kLongestLoop = 16.0f;
    // A loop shorter than this is refused (the finest edit grid is 1/64 beat).
    static constexpr float kShortestLoop = 1.0f / 64.0f;
    // The loop-start event must begin this much before the loop end.
    static constexpr float kLoopStartMargin = 0.05f;

    int32_t eventCount = 0;
    float loopEnd = 8.0f;
    float loopStart = 0.0f;
    PhraseEvent events[kMaxEvents];

    int byteSize() const { return kHeaderBytes + kEventBytes * eventCount; }
    bool empty() const { return eventCount <= 0; }

    // Reads a record of exactly 12 + 32 x count bytes (count 0..1024) whose numbers are finite,
    // whose loop lies inside 0..16 and is at least kShortestLoop long, and whose events start
    // at 0 or later with a length of 0 or more. Events of notes outside 0..127 are dropped;
    // events out of order are sorted by start. False for anything else, and out is untouched.
    static bool read(const void* data, int size, PhraseRecord& out);
    // Writes byteSize() bytes.
    void write(void* out) const;
    // The first event at or after the loop start that begins kLoopStartMargin before the loop
    // end, or -1.
    int loopStartEvent() const;
    // Stable sort by start, without allocating. [any thread]
    void sortByStart();
};
static_assert(sizeof(PhraseRecord) == 12 + 32 * 1024);

} // namespace Orb::Zx
