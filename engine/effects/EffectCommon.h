#pragma once
// What the patch-chain effects share: the stereo view of a block and their common display type.
#include "framework/kxParameterType.h"

namespace Orb::Zx {

// 0 .. 100 "%" of the amount controls (feedback, depth, mix, cut-offs).
extern const kxParameterTypePercent kEffectPercentType;

// The two channels of one effect block, from the block's offset on. The product's effects
// work on the first two channels of the buffers they are given (in place in a patch).
struct StereoBlock {
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;

    StereoBlock(const float** inputs, float** outputs, int offset)
        : inL(inputs[0] + offset), inR(inputs[1] + offset), outL(outputs[0] + offset),
          outR(outputs[1] + offset) {}

    // True when an output sample of the first `frames` exceeds threshold in magnitude.
    bool outputAbove(int frames, float threshold) const {
        for (int i = 0; i < frames; ++i)
            if (outL[i] > threshold || outL[i] < -threshold || outR[i] > threshold || outR[i] < -threshold)
                return true;
        return false;
    }
};

} // namespace Orb::Zx
