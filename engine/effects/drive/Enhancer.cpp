/*
 * Adds three signals to the input: lows taken from the sum of both channels, a high lift per
 * channel, and harmonics made by half-wave rectifying the band above a fixed split. The gain
 * setters store targets and raise rampPending_, and processPiece ramps the live gains towards
 * them, while the frequency setters replace coefficients at once. prepare has to run before
 * process; it recomputes those coefficients from the stored frequencies because they depend on the
 * sample rate.
 */
#include "engine/effects/drive/Enhancer.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <cmath>

namespace Orb::Zx {

namespace {
constexpr double kSplitHz = 750.0; // harmonics are generated from the band above this
constexpr float kLowBleed = 0.15f; // share of the first low-pass stage taken back out
constexpr float kDenormalGuard = 1e-8f;
} // namespace

void EnhancerCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    for (Channel& c : ch_) {
        c.split.init();
        c.split.setCutoff(float(2.0 * kSplitHz / sampleRate_));
        c.s1 = c.s2 = 0.0f;
    }
    u_ = t_ = 0.0f;
    setLowFreq(lowFreqHz_);
    setHighFreq(highFreqHz_);
    // A negative value matches no real cutoff, so the harmonics filters do not pass as already
    // tuned for the new rate.
    harmonicsApplied_ = -1.0f;
    settle();
}

void EnhancerCore::setLowGain(float x) {
    // Applied to L + R, so equal channels count twice. With x = 1 the lowest frequencies gain 2 *
    // 2 * 0.85 = 3.4 on top of the dry 1, a factor of 4.4 or nearly 13 dB.
    lowT_ = 2.0f * x * x;
    rampPending_ = true;
}

void EnhancerCore::setLowFreq(float hz) {
    lowFreqHz_ = hz;
    lowCoef_ = onePoleCoef(double(hz) / sampleRate_);
}

void EnhancerCore::setHighGain(float x) {
    highT_ = 0.75f * x * x;
    rampPending_ = true;
}

void EnhancerCore::setHighFreq(float hz) {
    highFreqHz_ = hz;
    highFreq_ = hz / sampleRate_;
    c_ = onePoleCoef(highFreq_);
    // k_ is the damping of the high-lift section and, squared, its input gain, so both shrink as
    // the corner rises: c_ = 0.5 gives 1.935.
    k_ = 2.16f - 0.9f * c_ * c_;
}

void EnhancerCore::setHarmonics(float x, bool inverted) {
    // Comes to plus or minus 4 * x * x, so x = 0.5 gives 1 or -1. Since the sign is part of the
    // ramped gain, a phase change passes smoothly through zero.
    harmT_ = 2.0f * x * x * (inverted ? -2.0f : 2.0f);
    rampPending_ = true;
}

void EnhancerCore::setOutput(float x) {
    outT_ = x * x;
    rampPending_ = true;
}

// Jumps the live gains to their targets and drops any pending ramp.
void EnhancerCore::settle() {
    low_ = lowT_;
    high_ = highT_;
    harm_ = harmT_;
    out_ = outT_;
    rampPending_ = false;
}

void EnhancerCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The filters behind the rectifier follow High Freq, passed here as a fraction of half the
    // sample rate.
    tuneStereo(ch_[0].harmonics, ch_[1].harmonics, 2.0f * highFreq_, harmonicsApplied_);
    forEachGlidePiece(n, coef_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
}

void EnhancerCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float dLow = 0.0f, dHigh = 0.0f, dHarm = 0.0f, dOut = 0.0f;
    // Steps are worked out once per piece and stay zero when nothing is pending. The flag clears
    // only when all four steps come back as zero.
    if (rampPending_) {
        dLow = glideStep(lowT_, low_, coef_);
        dHigh = glideStep(highT_, high_, coef_);
        dHarm = glideStep(harmT_, harm_, coef_);
        dOut = glideStep(outT_, out_, coef_);
        rampPending_ = dLow != 0.0f || dHigh != 0.0f || dHarm != 0.0f || dOut != 0.0f;
    }
    auto channel = [&](Channel& c, float x) {
        // Harmonics: the positive half-wave of the band above the split, high-passed again.
        c.split.process(x);
        const float h = float(c.split.highPass());
        // Rectification happens before the gain, so a negative harm_ flips the finished half-wave
        // instead of selecting the other one. The floor keeps the next filter's input off zero.
        const float j = h > kDenormalGuard ? h * harm_ : kDenormalGuard;
        float rest, harmonic;
        c.harmonics.process(j, rest, harmonic);
        // High lift: the high-pass of a state-variable section.
        const float hp = k_ * (k_ * x - c.s1) - c.s2;
        c.s1 += c_ * hp;
        c.s2 += c_ * c.s1;
        return (hp - c.s1) * high_ + x + harmonic;
    };
    for (int i = 0; i < n; ++i) {
        low_ += dLow;
        high_ += dHigh;
        harm_ += dHarm;
        out_ += dOut;
        // The offset keeps the recursive states away from subnormal numbers in silence. Copying
        // both samples first also lets the loop run in place.
        const float L = inL[i] + kDenormalGuard, R = inR[i] + kDenormalGuard;
        // Two one-pole low-passes in a row, fed with the sum, so both outputs receive the same low
        // signal.
        u_ += lowCoef_ * ((L + R) * low_ - u_);
        t_ += lowCoef_ * (u_ - t_);
        const float low = t_ - kLowBleed * u_;
        const float l = channel(ch_[0], L), r = channel(ch_[1], R);
        // Output scales the dry signal too, so at zero the effect is silent.
        outL[i] = (l + low) * out_;
        outR[i] = (r + low) * out_;
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeFloat kGainType("%.1f", "dB", 0.0f, 12.0f);
const kxParameterTypeExp kLowFreqType(nullptr, "Hz", 40.0f, 640.0f);
const kxParameterTypeExp kHighFreqType(nullptr, "Hz", 1000.0f, 10000.0f);
const kxParameterTypeString kPhaseType("+|-");
const kxParameterTypedB kOutputType("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
} // namespace

// The initialisers are positional and have to follow the member order of kxParameterInfo.
const kxParameterInfo Enhancer::kParameters[kParameterCount] = {
    {kLowGain, "LowGain", 0, 0.0f, "Low Gain", &kGainType, nullptr, 0},
    {kLowFreq, "LowFreq", 0, 0.5f, "Low Freq", &kLowFreqType, nullptr, 0},
    {kHighGain, "HighGain", 0, 0.0f, "High Gain", &kGainType, nullptr, 0},
    {kHighFreq, "HighFreq", 0, 0.5f, "High Freq", &kHighFreqType, nullptr, 0},
    {kHarmonics, "Harmonics", 0, 0.0f, "Harmonics", &kGainType, nullptr, 0},
    {kHarmPhase, "HarmPhase", 0, 0.0f, "Harm. Phase", &kPhaseType, nullptr, 0},
    {kOutput, "Output", 0, 1.0f, "Output", &kOutputType, nullptr, 0},
};

void Enhancer::applyParameter(int index, float value) {
    switch (index) {
    case kLowGain:
        core_.setLowGain(value);
        break;
    case kLowFreq:
        core_.setLowFreq(kLowFreqType.toPlain(value));
        break;
    case kHighGain:
        core_.setHighGain(value);
        break;
    case kHighFreq:
        core_.setHighFreq(kHighFreqType.toPlain(value));
        break;
    // Amount and phase share one signed gain, so each is remembered and either change rebuilds it
    // from both.
    case kHarmonics:
        harmonics_ = value;
        core_.setHarmonics(harmonics_, phase_ >= 0.5f);
        break;
    case kHarmPhase:
        phase_ = value;
        core_.setHarmonics(harmonics_, phase_ >= 0.5f);
        break;
    case kOutput:
        core_.setOutput(value);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
