#pragma once
// A 2 x 2 matrix for the stereo pair (type "StereoPanTrim"): each input has a level, a linear pan
// between the two outputs and a polarity switch for each of its two paths. Gains glide.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class StereoPanTrim : public ZxModule<StereoPanTrim, ZxEffect> {
public:
    enum Parameter { kLevelL, kPanL, kPhaseLL, kPhaseLR, kLevelR, kPanR, kPhaseRL, kPhaseRR, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    // The gains, first letter the input, second the output.
    enum Gain { kLL, kLR, kRL, kRR, kGains };

    using ZxModule::ZxModule;
    // [main thread] Every value, the gains at their targets.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] The first two channels; a glide still under way finishes over silence.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    float gain(int g) const { return current_[g]; }

private:
    void setSide(int first); // kLevelL or kLevelR: the two gains of that input

    bool changed_ = false;
    float target_[kGains] = {1.0f, 0.0f, 0.0f, 1.0f}, current_[kGains] = {1.0f, 0.0f, 0.0f, 1.0f};
};

} // namespace Orb::Zx
