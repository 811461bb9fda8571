/*
 * Turns six bus channels into a trimmed 5.1 mix or folds some of them into the front pair.
 * Parameter changes only move targets or flip switches; process glides the eight current values
 * towards their targets in linear steps, one step size per block, and handles the block in
 * segments. Each pair gets its width first and its levels second, and folded channels are added
 * last, so the front levels and the front width do not touch them.
 */
#include "engine/effects/surround/SurroundDownmix.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/surround/SurroundCommon.h"

namespace Orb::Zx {

namespace {
constexpr float kOutputRange = 4.605f; // ln 100: -20 .. +20 dB

const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 0.0f);
const kxParameterTypeFloat kWidthType("%.0f", "%", 0.0f, 200.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeCutBoost kOutputType("%+.1f", "dB", -20.0f, 20.0f);

// The gliding value of each level parameter.
int levelValue(int parameter) {
    // Parameters and values are numbered differently. -1 is no valid index, so setLevelTarget may
    // be called only with the six level parameters.
    switch (parameter) {
    case SurroundDownmix::kLevelL: return SurroundDownmix::kValueL;
    case SurroundDownmix::kLevelR: return SurroundDownmix::kValueR;
    case SurroundDownmix::kLevelLs: return SurroundDownmix::kValueLs;
    case SurroundDownmix::kLevelRs: return SurroundDownmix::kValueRs;
    case SurroundDownmix::kLevelC: return SurroundDownmix::kValueC;
    case SurroundDownmix::kLevelLfe: return SurroundDownmix::kValueLfe;
    default: return -1;
    }
}
} // namespace

const kxParameterInfo SurroundDownmix::kParameters[kParameterCount] = {
    {kLevelL, "LevelL", 0, 1.0f, "Front Left Level", &kLevelType, nullptr, 0},
    {kLevelR, "LevelR", 0, 1.0f, "Front Right Level", &kLevelType, nullptr, 0},
    {kWidthLR, "WidthLR", 0, 0.5f, "Front Width", &kWidthType, nullptr, 0},
    {kLevelLs, "LevelLs", 0, 1.0f, "Rear Left Level", &kLevelType, nullptr, 0},
    {kLevelRs, "LevelRs", 0, 1.0f, "Rear Right Level", &kLevelType, nullptr, 0},
    {kWidthLsRs, "WidthLsRs", 0, 0.5f, "Rear Width", &kWidthType, nullptr, 0},
    {kDownmixLsRs, "DownmixLsRs", 0, 1.0f, "Rear Downmix", &kOnOffType, "Mix Ls,Rs into L,R", 0},
    {kLevelC, "LevelC", 0, 0.708f, "Center Level", &kLevelType, nullptr, 0},
    {kDownmixC, "DownmixC", 0, 1.0f, "Center Downmix ", &kOnOffType, "Mix C into L,R", 0},
    {kLevelLfe, "LevelLFE", 0, 0.316f, "LFE Level", &kLevelType, nullptr, 0},
    {kDownmixLfe, "DownmixLFE", 0, 1.0f, "LFE Downmix", &kOnOffType, "Mix LFE into L,R", 0},
    {kOutput, "Output", 0, 0.5f, "Output", &kOutputType, nullptr, 0},
};

bool SurroundDownmix::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    applyAllParameters(); // index order: Output last, so the levels include it
    // Playback starts at the set levels instead of gliding there. applyParameter has just raised
    // changed_, which is lowered again because nothing is left to glide.
    std::copy(std::begin(target_), std::end(target_), current_);
    changed_ = false;
    return true;
}

void SurroundDownmix::setLevelTarget(int parameter) {
    const float x = appliedValue(parameter);
    // Square law: 1 gives gain 1, 0.5 gives 0.25 (about -12 dB) and the centre's default of 0.708
    // about 0.5 (-6 dB), before the output gain.
    target_[levelValue(parameter)] = x * x * outputGain_;
}

void SurroundDownmix::applyParameter(int index, float x) {
    switch (index) {
    case kLevelL:
    case kLevelR:
    case kLevelLs:
    case kLevelRs:
    case kLevelC:
    case kLevelLfe: setLevelTarget(index); break;
    // At x = 0.5 the width value is 0 and the pair passes unchanged. At 0 it is 0.5, so L + 0.5 (R
    // - L) leaves the mean in both channels; at 1 it is -0.5 and L becomes 1.5 L - 0.5 R.
    case kWidthLR: target_[kValueWidthFront] = 0.5f - x; break;
    case kWidthLsRs: target_[kValueWidthRear] = 0.5f - x; break;
    case kDownmixLsRs: downmixRears_ = x >= 0.5f; break;
    case kDownmixC: downmixCentre_ = x >= 0.5f; break;
    case kDownmixLfe: downmixLfe_ = x >= 0.5f; break;
    case kOutput:
        outputGain_ = std::exp((x - 0.5f) * kOutputRange);
        // The output gain is a factor in each level target, so the six are derived again;
        // otherwise it would reach a level only the next time that level moved.
        for (int p : {kLevelL, kLevelR, kLevelLs, kLevelRs, kLevelC, kLevelLfe})
            setLevelTarget(p);
        break;
    default: break;
    }
    changed_ = true;
}

void SurroundDownmix::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // A glide still under way is finished over silent input (the outputs stay silent).
    if (!runSilenceTail(frames, status) && !changed_)
        return;
    float step[kValues] = {};
    if (changed_) {
        changed_ = false;
        for (int v = 0; v < kValues; ++v) {
            step[v] = glideStep(target_[v], current_[v], smoothingCoef);
            // Stays set until every step is 0, so the next block takes up an unfinished glide.
            changed_ |= step[v] != 0.0f;
        }
    }
    const SurroundBlock block(inputs, outputs, offset, streamInfo);
    static constexpr float kSilence[SurroundBlock::kMaxSegment] = {};
    for (int at = 0; at < frames; at += SurroundBlock::kMaxSegment) {
        const int n = std::min(SurroundBlock::kMaxSegment, frames - at);
        const float* xL = block.input(0, at, kSilence);
        const float* xR = block.input(1, at, kSilence);
        const float* xLs = block.input(2, at, kSilence);
        const float* xRs = block.input(3, at, kSilence);
        const float* xC = block.input(4, at, kSilence);
        const float* xLfe = block.input(5, at, kSilence);
        float y[SurroundBlock::kChannels][SurroundBlock::kMaxSegment];
        const float* g = current_;
        const bool rears = downmixRears_, centre = downmixCentre_, lfe = downmixLfe_;
        for (int t = 0; t < n; ++t) {
            const float k = float(t + 1); // each value has taken t + 1 steps at this sample
            const float c = xC[t] * (g[kValueC] + step[kValueC] * k);
            const float e = xLfe[t] * (g[kValueLfe] + step[kValueLfe] * k);
            // Centre and LFE go to both sides in full after their own levels; the channel they
            // came from is then zeroed so that it is not heard twice.
            const float toSides = (centre ? c : 0.0f) + (lfe ? e : 0.0f);
            y[4][t] = centre ? 0.0f : c;
            y[5][t] = lfe ? 0.0f : e;
            const float d = (xR[t] - xL[t]) * (g[kValueWidthFront] + step[kValueWidthFront] * k);
            const float d2 = (xRs[t] - xLs[t]) * (g[kValueWidthRear] + step[kValueWidthRear] * k);
            const float ls = (xLs[t] + d2) * (g[kValueLs] + step[kValueLs] * k);
            const float rs = (xRs[t] - d2) * (g[kValueRs] + step[kValueRs] * k);
            y[0][t] = (xL[t] + d) * (g[kValueL] + step[kValueL] * k) + toSides + (rears ? ls : 0.0f);
            y[1][t] = (xR[t] - d) * (g[kValueR] + step[kValueR] * k) + toSides + (rears ? rs : 0.0f);
            y[2][t] = rears ? 0.0f : ls;
            y[3][t] = rears ? 0.0f : rs;
        }
        // Moves the start of the ramp to the gain of the segment's last sample, so the next
        // segment continues without a jump. It must follow the sample loop, which reads current_
        // through g.
        for (int v = 0; v < kValues; ++v)
            current_[v] += step[v] * float(n);
        block.write(at, n, y);
    }
    if (downmixLfe_)
        *status &= ~kStatusLfe;
    if (downmixCentre_)
        *status &= ~kStatusCentre;
    if (downmixRears_)
        *status &= ~kStatusRears;
}

} // namespace Orb::Zx
