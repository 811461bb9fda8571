#pragma once
// The keys an arpeggiator holds: up to 16 note-on events in order of arrival, each with a mark
// for a key let go under the sustain pedal, plus the entry indices sorted by note number.
// A fixed-size value: nothing is allocated, and its owner embeds it by value.
#include <cstdint>

namespace Orb::Zx::arpeggio {

inline constexpr int kNoteListCapacity = 16;
inline constexpr int kNoteEventSize = 32;

struct NoteList {
    struct Entry {
        uint8_t event[kNoteEventSize]; // the note-on that struck the key; byte 1 is the note
        uint8_t released;              // 1 when let go while the sustain pedal held it
        int note() const { return event[1]; }
    };

    int32_t count = 0;                     // valid entries; owners empty the list by setting 0
    Entry entries[kNoteListCapacity] = {}; // 0..count-1 valid, in order of arrival
    int32_t order[kNoteListCapacity] = {}; // 0..count-1: entry indices by ascending note

    // Stores or refreshes the key of a note-on event (32 bytes). With purgeReleased every other
    // entry marked released is removed first. A 17th distinct key is ignored. Returns true when
    // exactly one key is held afterwards. [audio thread]
    bool addNote(const uint8_t* event, bool purgeReleased);
    // Releases a key: with sustain it is only marked, else removed. Returns true when the list is
    // empty afterwards (also when it was empty already). [audio thread]
    bool releaseNote(int note, bool sustain);
    // Removes the valid entry at index (0 <= index < count); other indices are refused.
    // [audio thread]
    void removeAt(int index);

    // The entry of the i-th lowest held note (0 <= i < count). [audio thread]
    const Entry& byPitch(int i) const { return entries[order[i]]; }
};

// Fills out with the engine note-on (0x10, gain 1.0) of a MIDI note-on 0x9n with a velocity above
// 0 and answers true; anything else answers false and leaves out alone. Both arpeggiators take
// keys in this one form. [any thread]
bool engineNoteOn(const uint8_t* midi, uint8_t (&out)[kNoteEventSize]);

} // namespace Orb::Zx::arpeggio
