#pragma once
// Places the stereo pair on the speaker ring (type "StereoSurroundPan"): each side becomes a
// front and a rear source, with input width, left-right and front-rear position, centre level,
// divergence, rear order and the panners' rotation; Ls, Rs, C and LFE of the bus pass through and
// are added to the result, and L+R feeds the LFE.
#include "engine/effects/surround/SurroundCommon.h"

namespace Orb::Zx {

class StereoSurroundPan : public SurroundPanner<StereoSurroundPan, 2 * kRingSpeakers> {
public:
    enum Parameter {
        kInputWidth, kLeftRight, kFrontRear, kCenter, kDivergence, kRearOrder, kLfeLevel, kRotate, kAuto, kSync,
        kRate, kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    using SurroundPanner::SurroundPanner;
    // [audio thread] Derives the value of a parameter; the next control tick picks it up.
    void applyParameter(int index, float value);
    // [audio thread] The 10 targets (input L, R x output, bus order) from the values.
    void updateGains(bool jump);
    // [audio thread] n samples from at: the pair at its ramped gains plus the bus's own Ls, Rs,
    // C and LFE.
    void mix(const SurroundBlock& block, int at, int n);

    // The gain of input L (0) or R (1) on output channel `out` (bus order, 0..4) in force now.
    float gain(int in, int out) const { return ramp_.gain[in * kRingSpeakers + out]; }

private:
    float width_ = 50.0f, leftRight_ = 0.0f, frontRear_ = 0.0f, centre_ = 1.0f, divergence_ = 1.0f;
};

} // namespace Orb::Zx
