#pragma once
// "Thru": passes every event on and keeps an activity counter for a display, which counts up
// from 1 to 30 with each query after an event and then rests at 0.
#include <atomic>
#include <cstdint>

#include "engine/core/ZxMidiPart.h"

namespace Orb::Zx {

class Thru : public ZxMidiPart {
public:
    static constexpr int32_t kMaxActivity = 30;
    using ZxMidiPart::ZxMidiPart;
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Controllers 120 and above clear the counter, any other event starts it.
    bool handleMidi(const uint8_t* message) override;
    // [main thread] 'CADi': the display block; 'CADs': the counter, then advances it.
    const void* getData(uint32_t code, int* size) override;

private:
    std::atomic<int32_t> activity_{0};
    int32_t answer_ = 0;
    int32_t info_[5] = {0, 0, 1, 1, 3};
};

kxDSP* createThru(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
