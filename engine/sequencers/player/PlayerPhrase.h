#pragma once
// The phrases the MIDI-file players loop: a Standard MIDI File converted into engine note events
// with their times in beats, and the hand-over of a newly loaded phrase to the audio thread.
#include <cstdint>
#include <memory>
#include <vector>

namespace Orb::Zx {

// One event of a phrase: a 40-byte engine record and its time. Kind 0x10 is a note-on (byte 1
// note, byte 2 velocity, gain 1.0 at byte 12), kind 0x80 a note-off (byte 1 note, byte 2
// velocity).
struct PlayerEvent {
    uint8_t record[40] = {};
    float time = 0.0f; // beats from the start of the file
    uint8_t kind() const { return record[0]; }
    uint8_t note() const { return record[1]; }
    uint8_t velocity() const { return record[2]; }
};
static_assert(sizeof(PlayerEvent) == 44);

// A loaded phrase as the audio thread plays it; never changed once published.
struct PlayerPhrase {
    std::vector<PlayerEvent> events;
    double length = 0.0; // beats; 0 when the phrase holds no events
};

// [main thread] Parses a Standard MIDI File (tracks merged in time order) and keeps its note-ons
// and note-offs; the length is the bars that hold the last event, plus one bar when it lies
// exactly on a bar line. Null when the bytes are no Standard MIDI File.
std::unique_ptr<PlayerPhrase> buildPlayerPhrase(const uint8_t* data, int32_t size, double barLength);

} // namespace Orb::Zx
