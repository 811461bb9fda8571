#pragma once
// The phrase format of the monophonic piano roll: a 12-byte header and up to 64 events of 36
// bytes, little-endian, sorted by start. Only the first 12 + 36 x count bytes are exchanged.
#include <cstdint>

namespace Orb::Zx {

struct MonoPhraseEvent {
    static constexpr uint32_t kMuted = 0x01, kGlide = 0x02, kRecording = 0x04;
    static constexpr int kNoteBase = 48; // a stored note n sounds as n + 48
    float start = 0.0f;  // beats from the phrase origin
    float length = 0.25f;
    int32_t note = 0;
    float level = 1.0f;  // velocity / 127
    float reserved = 0.0f;
    float pan = 0.0f;    // -1..1
    float cutoff = 1.0f; // 0..1
    float decay = 1.0f;  // 0..1
    uint32_t flags = 0;
};
static_assert(sizeof(MonoPhraseEvent) == 36);

struct MonoPhraseRecord {
    static constexpr int kMaxEvents = 64;
    static constexpr int kHeaderBytes = 12;
    static constexpr int kEventBytes = int(sizeof(MonoPhraseEvent));
    static constexpr int kFullBytes = kHeaderBytes + kMaxEvents * kEventBytes; // 2316
    static constexpr float kLongestLoop = 16.0f;
    static constexpr float kShortestLoop = 1.0f;
    static constexpr float kLoopStartMargin = 0.05f;

    int32_t eventCount = 0;
    float loopEnd = 8.0f;
    float loopStart = 0.0f;
    MonoPhraseEvent events[kMaxEvents] = {};

    int byteSize() const { return kHeaderBytes + eventCount * kEventBytes; }
    bool empty() const { return eventCount <= 0; }
    // The first event at or after the loop start that begins more than 0.05 beat before the
    // loop end, or -1.
    int loopStartEvent() const;

    // Reads a record of exactly 12 + 36 x count bytes (count 0..64). Refused (false, out
    // untouched): other sizes, counts that disagree with the size, non-finite numbers, a loop
    // outside 0 <= start, start + 1 <= end <= 16, a start outside 0..16, a length that is not
    // positive, a note that does not sound inside MIDI 0..127. Events out of order are sorted.
    static bool read(const void* data, int size, MonoPhraseRecord& out);
};
static_assert(sizeof(MonoPhraseRecord) == MonoPhraseRecord::kFullBytes);

} // namespace Orb::Zx
