/*
 * Forwards notes to the children under mirrored numbers and keeps a count per mirrored note, which
 * process drains as note-offs once the part is muted.
 */
#include "engine/core/ZxTestArp.h"

#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatchSlots.h"

namespace Orb::Zx {

kxDSP* ZxTestArp::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return new ZxTestArp(parent, streamInfo);
}

bool ZxTestArp::prepare(kxStreamInfo* streamInfo) {
    std::memset(sounding_, 0, sizeof sounding_);
    return ZxMidiPart::prepare(streamInfo);
}

bool ZxTestArp::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    const uint8_t type = message[0] & 0xF0;
    const bool event = message[0] == kEventNote || message[0] == kEventExtendedNote;
    if (!event && type != 0x90 && type != 0x80) {
        if (type == 0xB0 && (message[1] == 120 || message[1] == 123))
            std::memset(sounding_, 0, sizeof sounding_); // the controller ends the children's notes
        return ZxMidiPart::handleMidi(message);
    }
    // The mask keeps the index within 0..127; key 60 becomes 67.
    const int mirrored = 127 - (message[1] & 0x7F);
    if (event || (type == 0x90 && message[2] > 0)) {
        // Stops at 255, since wrapping to 0 would lose the sounding notes.
        if (sounding_[mirrored] < 255)
            ++sounding_[mirrored];
    } else if (sounding_[mirrored] > 0) {
        --sounding_[mirrored];
    }
    // The engine's note events are longer than a MIDI message: mirror a copy of the whole record.
    uint8_t copy[52];
    // Extended records take 52 bytes, the full size of the copy buffer.
    const size_t size = message[0] == kEventExtendedNote ? 52 : event ? sizeof(ZxNoteEvent) : 3;
    std::memcpy(copy, message, size);
    copy[1] = uint8_t(mirrored);
    ZxMidiPart::handleMidi(copy);
    return true;
}

void ZxTestArp::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    const ZxPartSlot* own = partSlots();
    if (own && own->entry && own->entry->muted) {
        // Sends one note-off per counted note-on, so stacked notes end too. The base handler is
        // called directly because the numbers are already mirrored; with the counts at zero, later
        // blocks send nothing.
        for (int n = 0; n < 128; ++n)
            for (; sounding_[n] > 0; --sounding_[n]) {
                const uint8_t off[3] = {0x80, uint8_t(n), 0};
                ZxMidiPart::handleMidi(off);
            }
    }
    processChildren(inputs, outputs, frames, status, offset);
}

} // namespace Orb::Zx
