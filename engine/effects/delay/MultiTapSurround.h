#pragma once
// The five-output multi-tap delay: each tap also has a rear amount that moves it from the front
// pair (outputs 0 and 1) to the rear pair (outputs 2 and 3); Center Output moves the central part
// of every tap's front share to the centre (output 4), which also carries the dry centre input.
#include "engine/effects/delay/MultiTapDelay.h"

namespace Orb::Zx {

// Type "MultiTapSurround".
class MultiTapSurround : public MultiTapModule<MultiTapSurround, 5> {
public:
    enum Parameter {
        kCentreOutput = kHighCut + 1,
        kMix,
        kTap1, kTap1Delay, kTap1Level, kTap1Pan, kTap1Rear,
        kPreset = kTap1 + 5 * 5,
        kParameterCount
    };
    static constexpr int kFirstTap = kTap1, kTapFields = 5, kCentre = kCentreOutput;
    static constexpr int kPresetCount = 6;
    static const float kPresetRows[kPresetCount][5 * kTapFields];
    static const kxParameterInfo kParameters[kParameterCount];

    using MultiTapModule::MultiTapModule;
    // [audio thread] Five channels (as many as the stream's buffers hold): with a surround flag in
    // the status word every input feeds the line, otherwise the front pair; the surround flags are
    // set after the block.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
};

} // namespace Orb::Zx
