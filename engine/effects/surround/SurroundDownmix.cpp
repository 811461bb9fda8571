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
    std::copy(std::begin(target_), std::end(target_), current_);
    changed_ = false;
    return true;
}

void SurroundDownmix::setLevelTarget(int parameter) {
    const float x = appliedValue(parameter);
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
    case kWidthLR: target_[kValueWidthFront] = 0.5f - x; break;
    case kWidthLsRs: target_[kValueWidthRear] = 0.5f - x; break;
    case kDownmixLsRs: downmixRears_ = x >= 0.5f; break;
    case kDownmixC: downmixCentre_ = x >= 0.5f; break;
    case kDownmixLfe: downmixLfe_ = x >= 0.5f; break;
    case kOutput:
        outputGain_ = std::exp((x - 0.5f) * kOutputRange);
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
            changed_ |= step[v] != 0.0f;
        }
    }
    const SurroundBlock block(inputs, outputs, offset, streamInfo);
    float* g = current_;
    for (int i = 0; i < frames; ++i) {
        for (int v = 0; v < kValues; ++v)
            g[v] += step[v];
        float x[SurroundBlock::kChannels], y[SurroundBlock::kChannels];
        block.read(i, x);
        float toSides = 0.0f;
        const float c = x[4] * g[kValueC];
        y[4] = downmixCentre_ ? 0.0f : c;
        toSides += downmixCentre_ ? c : 0.0f;
        const float e = x[5] * g[kValueLfe];
        y[5] = downmixLfe_ ? 0.0f : e;
        toSides += downmixLfe_ ? e : 0.0f;
        const float d = (x[1] - x[0]) * g[kValueWidthFront];
        y[0] = (x[0] + d) * g[kValueL] + toSides;
        y[1] = (x[1] - d) * g[kValueR] + toSides;
        const float d2 = (x[3] - x[2]) * g[kValueWidthRear];
        const float ls = (x[2] + d2) * g[kValueLs], rs = (x[3] - d2) * g[kValueRs];
        if (downmixRears_) {
            y[0] += ls;
            y[1] += rs;
            y[2] = y[3] = 0.0f;
        } else {
            y[2] = ls;
            y[3] = rs;
        }
        block.write(i, y);
    }
    if (downmixLfe_)
        *status &= ~kStatusLfe;
    if (downmixCentre_)
        *status &= ~kStatusCentre;
    if (downmixRears_)
        *status &= ~kStatusRears;
}

} // namespace Orb::Zx
