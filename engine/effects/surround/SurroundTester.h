#pragma once
// Steps a test tone through the output channels one second at a time (type "SurroundTester"):
// L 250 Hz, R 500 Hz, Ls 750 Hz, Rs 1000 Hz, C 1250 Hz, LFE 1500 Hz, channel 6 1750 Hz, channel 7
// 2000 Hz, then a silent second, and again. It has no parameters and adds to the channels it is
// given. A generator that always plays has no silence tail, so it is built on the plain node
// rather than the effect base.
#include <cstdint>

#include "framework/kxDSP.h"

namespace Orb::Zx {

class SurroundTester : public kxDSP {
public:
    static constexpr int kSteps = 9;       // eight channels, then a silent step
    static constexpr float kPeak = 0.326f; // x (phase - phase^3): 0.1255 peak, about -18 dBFS

    SurroundTester(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Create function of the registry type "SurroundTester".
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Starts again at step 0 (L).
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Adds the tone of the current step to its channel when the caller's arrays
    // hold it (the stream's channel count), sets the surround status bits and clears the silent
    // output bit. Steps change at block ends, after a second has passed.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    int step() const { return step_; }

private:
    float sampleRate_ = 44100.0f;
    int32_t elapsed_ = 0, stepLength_ = 44100, step_ = 0;
    float phase_ = 0.0f;
};

} // namespace Orb::Zx
