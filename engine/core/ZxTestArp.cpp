#include "engine/core/ZxTestArp.h"

namespace Orb::Zx {

kxDSP* ZxTestArp::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return new ZxTestArp(parent, streamInfo);
}

bool ZxTestArp::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    const uint8_t type = message[0] & 0xF0;
    if (type != 0x90 && type != 0x80)
        return ZxMidiPart::handleMidi(message);
    const uint8_t mirrored[3] = {message[0], uint8_t(127 - (message[1] & 0x7F)), message[2]};
    ZxMidiPart::handleMidi(mirrored);
    return true;
}

} // namespace Orb::Zx
