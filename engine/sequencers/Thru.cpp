/*
 * Forwards every message unchanged and keeps a small activity counter that getData() reports and
 * advances. An event starts the counter only from 0, and each "CADs" query then moves it one step
 * until it wraps to idle.
 */
#include "engine/sequencers/Thru.h"

#include "framework/FourCC.h"

namespace Orb::Zx {

kxDSP* createThru(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    auto* part = new Thru(parent, streamInfo);
    part->prepare(streamInfo);
    return part;
}

bool Thru::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    activity_.store(0, std::memory_order_relaxed);
    return true;
}

bool Thru::handleMidi(const uint8_t* message) {
    if (!message)
        return true;
    // Controllers from 120 up are channel mode messages such as all-notes-off, so they reset the
    // display state instead of starting it.
    if ((message[0] & 0xF0) == 0xB0 && message[1] >= 120) {
        activity_.store(0, std::memory_order_relaxed);
    } else {
        int32_t idle = 0;
        activity_.compare_exchange_strong(idle, 1, std::memory_order_relaxed);
    }
    ZxMidiPart::handleMidi(message);
    return true;
}

const void* Thru::getData(uint32_t code, int* size) {
    if (code == orb::fourCC("CADi")) {
        *size = int(sizeof info_);
        return info_;
    }
    if (code == orb::fourCC("CADs")) {
        int32_t now = activity_.load(std::memory_order_relaxed);
        // The reply is the value before the step: after one event, successive queries read 1, 2
        // and so on up to kMaxActivity, then 0.
        answer_ = now;
        // An event arriving in between wins over the step.
        while (now != 0 && !activity_.compare_exchange_weak(now, now >= kMaxActivity ? 0 : now + 1,
                                                            std::memory_order_relaxed)) {
        }
        *size = int(sizeof answer_);
        return &answer_;
    }
    return ZxMidiPart::getData(code, size);
}

} // namespace Orb::Zx
