#pragma once
// Places the five full-range channels of the 5.1 bus on the speaker ring (type "SurroundPan"):
// an LRC mix, front, rear, front-rear and master divergence, a centre level, the rear order, a
// rotation by a fixed amount or by a free or tempo-synced LFO, and L+R into the LFE.
#include "engine/effects/surround/SurroundCommon.h"

namespace Orb::Zx {

class SurroundPan : public SurroundPanner<SurroundPan, kRingSpeakers * kRingSpeakers> {
public:
    enum Parameter {
        kLrcMix, kFrontDivergence, kRearDivergence, kFrontRearDivergence, kCenter, kMasterDivergence,
        kRearOrder, kLfeLevel, kRotate, kAuto, kSync, kRate, kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    using SurroundPanner::SurroundPanner;
    // [audio thread] Derives the value of a parameter; the next control tick picks it up.
    void applyParameter(int index, float value);
    // [audio thread] The 25 targets (input x output, bus order) from the values.
    void updateGains(bool jump);
    // [audio thread] n samples from at: each output sums the five inputs at their ramped gains;
    // the LFE adds L + R at its level.
    void mix(const SurroundBlock& block, int at, int n);

    // The gain of input channel `in` on output channel `out` (bus order, 0..4) in force now.
    float gain(int in, int out) const { return ramp_.gain[in * kRingSpeakers + out]; }

private:
    float lrcMix_ = 1.0f, frontDivergence_ = 1.0f, rearDivergence_ = 1.0f, frontRearDivergence_ = 1.0f;
    float centre_ = 1.0f, masterDivergence_ = 1.0f;
};

} // namespace Orb::Zx
