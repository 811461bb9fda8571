/*
 * Helpers that tie queued and sounding notes to the key that caused them, plus the swing tables
 * and the lookup of slot data. The owner that stamp writes into a queue entry is what endKey later
 * cancels by, so entries have to be stamped with their key.
 */
#include "engine/sequencers/player/PlayerSupport.h"

#include <algorithm>
#include <cstring>

#include "engine/sequencers/shared/SequencerClock.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx::player {

const kxParameterTypePercent kSwingType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kSwingModeType("1/32|1/16/|1/8|1/4");

float swingPeriod(int item) {
    // Same order as the items of kSwingModeType: 1/32 is 0.125 of a beat, 1/4 a whole one.
    static constexpr float kPeriods[4] = {0.125f, 0.25f, 0.5f, 1.0f};
    return kPeriods[std::clamp(item, 0, 3)];
}

double barLength(kxStreamInfo* stream) {
    return SequencerClock::foldBarLength(stream ? stream->getBarLength() : 4.0);
}

int keyOf(const uint8_t* message) {
    int key = message[1];
    if ((message[0] & 0xF0) == ZxEventQueue::kNote) {
        int32_t offset = 0;
        std::memcpy(&offset, message + 4, 4);
        // The range test comes before the sum so that a huge offset cannot overflow it. Note 60
        // with offset 12 gives 72, with offset 100 it gives -1.
        key = offset > -256 && offset < 256 ? key + offset : -1;
    }
    return key >= 0 && key <= 127 ? key : -1;
}

void stamp(uint8_t* entry, int32_t wait, int32_t owner) {
    const int time = ZxEventQueue::timeOffset(entry[0]);
    const int tag = ZxEventQueue::tagOffset(entry[0]);
    // A negative place means that this entry type has no such field.
    if (time >= 0)
        std::memcpy(entry + time, &wait, 4);
    if (tag >= 0)
        std::memcpy(entry + tag, &owner, 4);
}

void endNotes(ZxMidiPart& part, HeldNotes& sounding) {
    for (int i = 0; i < sounding.count; ++i) {
        const uint8_t off[3] = {0x80, uint8_t(sounding.notes[i]), 0};
        // The qualified name calls ZxMidiPart's own handleMidi, bypassing an override in the
        // part's class.
        part.ZxMidiPart::handleMidi(off);
    }
    sounding.clear();
}

void endKey(ZxMidiPart& part, ZxEventQueue& queue, HeldNotes& keys, HeldNotes& sounding, const int* owner, int key) {
    keys.remove(key);
    // Without this, entries still queued for the key could start notes after it has ended.
    queue.command(ZxEventQueue::kCancelTag, key);
    // Walked from the end because remove shortens the list on the way.
    for (int i = sounding.count - 1; i >= 0; --i) {
        const int note = sounding.notes[i];
        if (owner[note] != key)
            continue;
        const uint8_t off[3] = {0x80, uint8_t(note), 0};
        part.ZxMidiPart::handleMidi(off);
        sounding.remove(note);
    }
}

const void* slotData(const PlayerSlots& slots, uint32_t code, uint32_t fileCode, uint32_t nameCode, int* size) {
    if (code >= fileCode && code < fileCode + PlayerSlots::kSlots)
        return slots.file(int(code - fileCode), size);
    if (code >= nameCode && code < nameCode + PlayerSlots::kSlots) {
        // The size of the whole name buffer, not the length of the text.
        if (size)
            *size = 128;
        return slots.name(int(code - nameCode));
    }
    if (size)
        *size = 0;
    return nullptr;
}

} // namespace Orb::Zx::player
