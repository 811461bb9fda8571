#pragma once
// The chord sequencer's pattern record: up to 512 events whose "notes" are commands on the
// current chord. The record is also the payload of the pattern messages, so its layout is a
// format. Main thread unless stated.
#include <cstddef>
#include <cstdint>

namespace Orb::Zx {

class MidiFileReader;

struct ChordEvent {
    uint8_t status = 0;   // 0x90 the start of a command, 0x80 its end
    uint8_t command = 0;  // 0..101 act on the chord; higher ones are kept and do nothing
    uint8_t velocity = 0; // 1..127 in a start event; 0 (or an imported release velocity) at the end
    uint8_t strum = 0;    // strum type 0, 1 or 2 of a start event
    float time = 0.0f;    // pattern beats
    int32_t flags = 0;    // bit 0: muted
};
static_assert(sizeof(ChordEvent) == 12);

struct ChordPattern {
    static constexpr int kMaxEvents = 512;
    static constexpr int kHeaderBytes = 12;
    static constexpr int32_t kMuted = 1;
    static constexpr int kMaxCommand = 101;

    int32_t count = 0;
    float loopStart = 0.0f;
    float loopEnd = 4.0f;
    ChordEvent events[kMaxEvents] = {};

    void clear() {
        count = 0;
        loopStart = 0.0f;
        loopEnd = 4.0f;
    }
};
static_assert(sizeof(ChordPattern) == 6156);
static_assert(offsetof(ChordPattern, events) == ChordPattern::kHeaderBytes);

// Takes a pattern message into pattern: count, loop and count events. Refused (false, pattern
// unchanged) when the payload is shorter than its header and events, the count lies outside
// 0..512, or a loop bound or event time is not finite. The bytes of the record past the count
// keep what they held.
bool readChordPattern(const void* data, int length, ChordPattern& pattern);

// Orders the events by time, stably (an event moves before an earlier one only when its time is
// strictly smaller); answers the new index of event tracked (-1 stays -1).
int sortChordEvents(ChordPattern& pattern, int tracked);
// The first end event after index with the same command, or -1.
int findChordNoteOff(const ChordPattern& pattern, int index);
// The first start event with a command other than 0 at or after the loop start; -1 when there
// is none or it does not lie before loop end - 0.05.
int firstPlayableChordEvent(const ChordPattern& pattern);

// Fills pattern from the merged events of a parsed Standard MIDI File: note-ons become starts and
// note-offs ends with their note as the command, at most 512 events; bars of barLength beats set
// the loop end. Files written in command notes (any note below 14) drop the trailing ends of
// those commands; short taps of commands 6, 7, 19 and 20 become 0.03-beat taps at a third of the
// velocity (at least 1).
void importChordPattern(ChordPattern& pattern, const MidiFileReader& merged, float barLength);

} // namespace Orb::Zx
