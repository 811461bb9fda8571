/*
 * Mixes two inputs into two outputs through four gains. A parameter change recomputes the two
 * target gains of the input it belongs to and raises changed_; process then moves the current
 * gains towards their targets block by block, and the flag drops once no gain has a step left.
 */
#include "engine/effects/utility/StereoPanTrim.h"

#include "engine/effects/EffectCommon.h"

namespace Orb::Zx {

namespace {
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeString kPolarityType("+|-");
} // namespace

const kxParameterInfo StereoPanTrim::kParameters[kParameterCount] = {
    {kLevelL, "LevelL", 0, 0.5f, "Left Level", &kLevelType, nullptr, 0},
    {kPanL, "PanL", 0, 0.0f, "Left Pan", &kEffectPercentType, nullptr, 0},
    {kPhaseLL, "PhaseLL", 0, 0.0f, "L>L Phase", &kPolarityType, nullptr, 0},
    {kPhaseLR, "PhaseLR", 0, 0.0f, "L>R Phase", &kPolarityType, nullptr, 0},
    {kLevelR, "LevelR", 0, 0.5f, "Right Level", &kLevelType, nullptr, 0},
    {kPanR, "PanR", 0, 1.0f, "Right Pan", &kEffectPercentType, nullptr, 0},
    {kPhaseRL, "PhaseRL", 0, 0.0f, "R>L Phase", &kPolarityType, nullptr, 0},
    {kPhaseRR, "PhaseRR", 0, 0.0f, "R>R Phase", &kPolarityType, nullptr, 0},
};

bool StereoPanTrim::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    applyAllParameters();
    // Copied after the parameters are applied, so the first block starts on the final gains
    // instead of gliding from old ones.
    std::copy(std::begin(target_), std::end(target_), current_);
    changed_ = false;
    return true;
}

// Relies on the enum order: pan and the two polarities follow the level, and each input's gain to
// the right follows its gain to the left. Level 0.5 gives g = 4 x 0.25 = 1; with pan 0.25 and L>R
// inverted, the left input gets 0.75 and -0.25.
void StereoPanTrim::setSide(int first) {
    const float level = appliedValue(first), pan = appliedValue(first + 1);
    const float g = 4.0f * level * level;
    const int toLeft = first == kLevelL ? kLL : kRL;
    target_[toLeft] = (1.0f - pan) * g * (appliedValue(first + 2) >= 0.5f ? -1.0f : 1.0f);
    target_[toLeft + 1] = pan * g * (appliedValue(first + 3) >= 0.5f ? -1.0f : 1.0f);
}

void StereoPanTrim::applyParameter(int index, float) {
    setSide(index < kLevelR ? kLevelL : kLevelR);
    changed_ = true;
}

void StereoPanTrim::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (!runSilenceTail(frames, status) && !changed_)
        return;
    float step[kGains] = {};
    if (changed_) {
        changed_ = false;
        for (int g = 0; g < kGains; ++g) {
            step[g] = glideStep(target_[g], current_[g], smoothingCoef);
            changed_ |= step[g] != 0.0f;
        }
    }
    const StereoBlock b(inputs, outputs, offset);
    float* g = current_;
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < kGains; ++k)
            g[k] += step[k];
        // Both inputs are read before either output is written, so processing in place works.
        const float l = b.inL[i], r = b.inR[i];
        b.outL[i] = l * g[kLL] + r * g[kRL];
        b.outR[i] = l * g[kLR] + r * g[kRR];
    }
}

} // namespace Orb::Zx
