#pragma once
// The phrases the MIDI-file players loop: a Standard MIDI File converted into engine events with
// their times in beats, the twelve slots a player keeps them in (with the hand-over of a newly
// loaded phrase to the audio thread), and the cursor that walks a phrase in a loop.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/SequencerClock.h"

namespace Orb::Zx {

// One event of a phrase: a 40-byte engine record and its time. Kind 0x10 is a note-on (byte 1
// note, byte 2 velocity, gain 1.0 at byte 12), kind 0x80 a note-off (byte 1 note, byte 2
// velocity); with controls kept, kind 0xB0 a controller (byte 1 number, byte 2 value) and kind
// 0x30 a pitch bend (ranges 12/12 at bytes 1 and 2, the wheel -1..1 as a float at byte 4).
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

// The wheel position of a 14-bit pitch-bend value (data1 + 128 x data2): -1 at 0, 0 at 8192,
// +1 from 16256 up.
float playerBendValue(int data1, int data2);

// [main thread] Parses a Standard MIDI File (tracks merged in time order) and keeps its note-ons
// and note-offs, and with controls its controllers and pitch bends; the channel is dropped. The
// length is the bars that hold the last event, plus one bar when it lies exactly on a bar line.
// Null when the bytes are no Standard MIDI File.
std::unique_ptr<PlayerPhrase> buildPlayerPhrase(const uint8_t* data, int32_t size, double barLength,
                                                bool withControls = false);

// The twelve phrase slots of a player, their names and the bytes each was loaded from.
class PlayerSlots {
public:
    static constexpr int kSlots = 12;
    static constexpr int kNameLength = 125;

    explicit PlayerSlots(bool withControls) : withControls_(withControls) {}

    // [main thread] Builds the slot's phrase from a file and hands it to the audio thread. A file
    // that does not parse answers false and leaves the slot (phrase and kept bytes) as it was.
    bool load(int slot, const void* data, int size, double barLength);
    // [main thread] The number of events of the phrase the last load of the slot took.
    int loadedEvents(int slot) const { return slot >= 0 && slot < kSlots ? loadedEvents_[slot] : 0; }
    // [main thread] A zero-terminated name of at most kNameLength characters (size counted too).
    bool setName(int slot, const void* data, int size);
    // [main thread] The bytes the slot was loaded from (null and 0 when none) and its name.
    const void* file(int slot, int* size) const;
    const char* name(int slot) const { return names_[slot]; }
    // [main thread] Frees the phrases the audio thread let go.
    void collect();

    // [audio thread] Takes the newly published phrases: bit i is set when slot i changed.
    uint32_t adopt();
    // [audio thread] The slot's phrase, null when it holds no events (or slot is out of range).
    const PlayerPhrase* phrase(int slot) const;

private:
    bool withControls_;
    PublishedRecord<PlayerPhrase> slots_[kSlots];
    std::vector<uint8_t> files_[kSlots];
    int loadedEvents_[kSlots] = {};
    char names_[kSlots][128] = {};
};

// Where a player stands in one looping phrase: its own clock (position in beats from the sample
// count), the index of the next event, and a guard that moves a phrase on whose events do not
// advance time. Audio thread only.
class PhraseCursor {
public:
    // [audio thread] A block begins: rates from the stream.
    void beginBlock(kxStreamInfo* stream) {
        clock.refreshRates(stream);
        lastOffset_ = -1;
    }
    void endBlock(int frames) { clock.endBlock(frames); }
    // [audio thread] The position at offset becomes the given one, wrapped into the phrase; the
    // next event is the first one not before it (a hair's tolerance), or the first of the next
    // pass when none is.
    void seek(const PlayerPhrase& phrase, double position, int offset);
    // [audio thread] The event at the cursor, scheduled from offset: *wait receives the sample
    // (from the block start) on which it plays with the swing applied; an event behind the
    // position belongs to the next pass. The cursor moves on.
    const PlayerEvent& next(const PlayerPhrase& phrase, int offset, float swingDepth, float swingPeriod,
                            int32_t* wait);
    // [audio thread] The position at offset (beats; below 0 while waiting for the next pass).
    double positionAt(int offset) {
        clock.setNow(offset);
        return clock.position();
    }

    SequencerClock clock;
    int index = 0;

private:
    int32_t lastOffset_ = -1;
    int sameOffset_ = 0;
};

} // namespace Orb::Zx
