/*
 * Sums both inputs into one delay line and reads it with three moving taps, whose sum goes to both
 * outputs and back into the line. process() glides the gains per sample, and controlStep() runs
 * once in 64 frames to advance the LFO, smooth depth, delay and shimmer, and steer each tap.
 * prepare() stores the rate before it reruns the setters that convert with it, then copies the
 * targets into the current values.
 */
#include "engine/effects/modulation/Ensemble.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kLineSeconds = 0.05f;
constexpr int kStartDelay = 100; // the taps start this far back after prepare
constexpr int kControlPeriod = 64;
constexpr float kControlSmoothing = 10.0f; // x the effect's smoothing coefficient, per control step
// Three taps of a steady signal return 3 x 0.2 = 0.6 of it, so the recirculation dies away.
constexpr float kLineFeedback = 0.2f;
constexpr float kDenormalGuard = 1e-8f;

// Per voice: the LFO phase offset (applied by wrapping), the shimmer's angular rate (5, 6 and
// 7 pi per phase unit), the fixed offset and the delay scale.
struct VoiceShape {
    double phaseShift, wrapAbove;
    float shimmerRate, offset, delayScale;
};
// wrapAbove is 1 - phaseShift, so the two must change together: at phase 0.5 the second voice gets
// 0.5 + 0.64 - 2 = -0.86. The shimmer makes 5, 6 and 7 whole cycles in one LFO cycle, which keeps
// it continuous when the phase wraps.
constexpr VoiceShape kVoices[EnsembleCore::kTaps] = {
    {0.0, 2.0, 15.707964f, 0.45f, 1.0f},
    {0.64, 0.36, 18.849556f, 0.4f, 0.9f},
    {1.27, -0.27, 21.99115f, 0.35f, 1.1f},
};
} // namespace

void EnsembleCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    // More than the taps' starting delay at any rate the stream may announce.
    cells_ = std::max(int(kLineSeconds * sampleRate_), 2 * kStartDelay);
    last_ = cells_ - 1;
    line_.allocate(cells_, 1);
    // Makes the first processed frame run controlStep(), so the taps are steered before their
    // first read.
    countdown_ = 1;
    for (SteeredTap& t : taps_)
        t.reset(kStartDelay, last_);
    write_ = 0;
    phase_ = 0.0;
    setRateHz(rateHz_);
    setDepthMs(depthMs_);
    setDelayMs(delayMs_);
    depth_ = depthTarget_, delay_ = delayTarget_, width_ = widthTarget_, shimmer_ = shimmerTarget_;
    dry_ = dryTarget_;
    wetIn_ = 0.0f;
    moving_ = true;
}

void EnsembleCore::setRateHz(float hz) {
    rateHz_ = hz;
    // The phase moves once per control step, hence the factor of 64: 1 Hz at 44.1 kHz gives 128 /
    // 44100 = 0.0029 a step.
    increment_ = double(hz) * 2.0 * kControlPeriod / sampleRate_;
}

void EnsembleCore::setDepthMs(float ms) {
    depthMs_ = ms;
    depthTarget_ = 0.001f * ms * sampleRate_;
    moving_ = true;
}

void EnsembleCore::setDelayMs(float ms) {
    delayMs_ = ms;
    delayTarget_ = 0.001f * ms * sampleRate_ + 0.001f;
    moving_ = true;
}

void EnsembleCore::setShimmer(float v) {
    shimmerTarget_ = 0.1f * v;
    moving_ = true;
}

void EnsembleCore::setWidth(float v) {
    widthTarget_ = 1.5f * v;
    moving_ = true;
}

void EnsembleCore::setMix(float v) {
    dryTarget_ = 1.0f - v * v;
    wetInTarget_ = 0.3f * v - 0.15f * v * v;
    moving_ = true;
}

void EnsembleCore::controlStep() {
    // Capped at 1 because a larger factor would overshoot the targets.
    const float k = std::min(kControlSmoothing * smoothing_, 1.0f);
    phase_ += increment_;
    depth_ += k * (depthTarget_ - depth_);
    delay_ += k * (delayTarget_ - delay_);
    shimmer_ += k * (shimmerTarget_ - shimmer_);
    if (phase_ > 1.0)
        phase_ -= 2.0;
    const float longest = float(last_ - 2);
    for (int v = 0; v < kTaps; ++v) {
        const VoiceShape& s = kVoices[v];
        const double p = phase_ > s.wrapAbove ? phase_ + s.phaseShift - 2.0 : phase_ + s.phaseShift;
        const float pf = float(p);
        // The parabola (1 - |p|) p swings between -0.25 and 0.25 and the shimmer adds 0 to 0.2 at
        // its full setting, so the factor on depth stays positive: 0.1 to 0.8 for the third voice.
        // With depth and delay at 24 ms that voice peaks at 19.2 + 26.4 = 45.6 ms, inside the 50
        // ms line.
        const float target = ((std::sin(s.shimmerRate * pf) + 1.0f) * shimmer_ + (1.0f - std::fabs(pf)) * pf +
                               s.offset) * depth_ + s.delayScale * delay_;
        taps_[v].steer(std::clamp(target, 0.0f, longest), write_, cells_, false, float(kControlPeriod));
    }
}

void EnsembleCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return;
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        float widthStep = 0.0f, dryStep = 0.0f, wetStep = 0.0f;
        if (moving_) {
            widthStep = glideStep(widthTarget_, width_, smoothing_);
            dryStep = glideStep(dryTarget_, dry_, smoothing_);
            wetStep = glideStep(wetInTarget_, wetIn_, smoothing_);
            // Covers just the three gains stepped here; controlStep() smooths depth, delay and
            // shimmer whether or not the flag is set.
            moving_ = widthStep != 0.0f || dryStep != 0.0f || wetStep != 0.0f;
        }
        float* b = line_.data;
        for (int i = done; i < done + m; ++i) {
            width_ += widthStep;
            dry_ += dryStep;
            wetIn_ += wetStep;
            if (--countdown_ <= 0) {
                countdown_ = kControlPeriod;
                controlStep();
            }
            float u[kTaps];
            for (int v = 0; v < kTaps; ++v) {
                SteeredTap& t = taps_[v];
                u[v] = b[t.index] + (b[t.index + 1] - b[t.index]) * t.fraction;
                t.advance(last_);
            }
            const float sum = u[0] + u[1] + u[2];
            // The opposite signs cancel in mono. At width 1.5 the left gets 2.5 u[0] - 0.5 u[1] +
            // u[2], and the right has the first two weights swapped.
            const float spread = (u[0] - u[1]) * width_;
            const float l = inL[i], r = inR[i];
            outL[i] = l * dry_ + sum + spread;
            outR[i] = r * dry_ + sum - spread;
            if (--write_ < 0) {
                write_ = last_;
                // The taps interpolate with the cell above their index, so the last cell needs a
                // copy of the first behind it.
                b[cells_] = b[0];
            }
            b[write_] = (l + r) * wetIn_ + kDenormalGuard + kLineFeedback * sum;
        }
    });
}

namespace {
const kxParameterTypeLfoRate kRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeSquared kMsType("%.2f", "ms", 0.0f, 24.0f);
const kxParameterTypePercent kShimmerType("%.0f", "%", 0.0f, 100.0f);
} // namespace

const kxParameterInfo Ensemble::kParameters[kParameterCount] = {
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kMsType},
    {.index = kDelay, .id = "Delay", .defaultValue = 0.0f, .name = "Delay", .type = &kMsType},
    {.index = kShimmer, .id = "Shimmer", .defaultValue = 0.5f, .name = "Shimmer", .type = &kShimmerType},
    {.index = kWidth, .id = "Width", .defaultValue = 1.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.75f, .name = "Mix", .type = &kEffectPercentType},
};

void Ensemble::applyParameter(int index, float value) {
    switch (index) {
    case kRate:
        core_.setRateHz(kRateType.toPlain(value));
        break;
    case kDepth:
        core_.setDepthMs(kMsType.toPlain(value));
        break;
    case kDelay:
        core_.setDelayMs(kMsType.toPlain(value));
        break;
    case kShimmer:
        core_.setShimmer(value);
        break;
    case kWidth:
        core_.setWidth(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

kxDSP* createEnsemble(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return Ensemble::create(parent, streamInfo);
}

} // namespace Orb::Zx
