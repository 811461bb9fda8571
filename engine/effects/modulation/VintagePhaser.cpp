#include "engine/effects/modulation/VintagePhaser.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr int kControlPeriod = 64;
constexpr float kInvControlPeriod = 1.0f / kControlPeriod;
constexpr double kLn100 = 4.605; // e^4.605 is very nearly 100: the sweep spans decades
constexpr double kTwoPi = 6.283185307179586;
constexpr float kDenormalGuard = 1e-8f;
constexpr float kDcCutoff = 750.0f; // the "Tron" feedback path loses its lows above this
// The all-pass stages are stable only for coefficients inside (-1, 1). At low sample rates the
// top of a sweep lies above what the rate can hold; there the coefficient stops short of 1.
constexpr float kMaxCoefficient = 0.99f;

// Top and bottom of the sweep (in decades above 1 Hz, minus one) per model at depth d.
void sweepLimits(int model, double d, double& hi, double& lo) {
    switch (model) {
    case VintagePhaserCore::kVibe:
        hi = 0.1148 * (d - d * d) + 0.287 * d + 0.69, lo = 0.69 - 0.44 * d;
        break;
    case VintagePhaserCore::kStone:
        hi = 0.58 * d + 0.34, lo = 0.34 - 0.34 * d;
        break;
    case VintagePhaserCore::kTron:
        hi = 0.14 * (2 * d - d * d) + 0.77, lo = 0.77 - 0.56 * d;
        break;
    default:
        hi = 0.42 * d + 0.5, lo = 0.5 - 0.4 * d;
        break;
    }
}

// Folds an LFO phase back into -1 .. 1 in one step, however far it ran past 1.
inline double foldPhase(double x) {
    return x > 1.0 ? x - 2.0 * std::ceil(0.5 * (x - 1.0)) : x;
}

constexpr float kSwitchBelow = 1e-3f; // the wet gain under which a new model is taken

inline float allpass(float k, float v, float& s) {
    const float y = k * v + s;
    s = v - k * y;
    return y;
}
} // namespace

void VintagePhaserCore::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    model_ = pendingModel_; // nothing sounds yet: the model is taken at once
    setDepth(depthX_);
    setRate(rateHz_);
    dcCoef_ = std::min(kDcCutoff / sampleRate, 1.0f);
    fb1_ = fourStageFeedbackTarget(); // the 4-stage chains' feedback starts where it settles
    fb2_ = fb2Target_;
    offset_ = offsetTarget_;
    wet_ = 2.0f * mix_ - mix_ * mix_;
    dry_ = 1.0f - mix_ * mix_;
    countdown_ = 1;
    glideLeft_ = 0;
    ch_[0] = ch_[1] = Channel{};
    leftPhase_ = rightPhase_ = 0.0;
}

void VintagePhaserCore::setRate(float hz) {
    rateHz_ = hz;
    inc_ = double(hz) * 2.0 * kControlPeriod / sampleRate_;
    setOffset(offsetX_);
}

void VintagePhaserCore::setDepth(float x) {
    depthX_ = x;
    double hi, lo;
    sweepLimits(model_, x, hi, lo);
    span_ = hi - lo;
    range_ = kLn100 * span_;
    base_ = std::log(kTwoPi / sampleRate_) + kLn100 + kLn100 * hi;
}

void VintagePhaserCore::setFeedback(float x) {
    fb1Target_ = -0.9f * (2.0f * x - x * x);
    fb2Target_ = 0.4f * (x * x + x);
    glideLeft_ = 0;
}

void VintagePhaserCore::setOffset(float x) {
    offsetX_ = x;
    offsetTarget_ = 2.0 * x + 1.0;
    inc2_ = inc_ * 25.0 * std::exp(2.7725887 * x) / 100.0; // 25 .. 400 % of the main rate
}

void VintagePhaserCore::setRateMode(bool rateMode) {
    rateMode_ = rateMode;
}

// The model is taken once the wet signal has glided out (see processPiece), so that the change
// of the chain is not heard as a click; the wet signal then glides back in.
void VintagePhaserCore::setModel(int model) {
    pendingModel_ = model >= 0 && model < kModelCount ? model : kNinety;
    glideLeft_ = 0;
}

void VintagePhaserCore::adoptModel() {
    model_ = pendingModel_;
    setDepth(depthX_);
}

float VintagePhaserCore::wetTarget() const {
    return model_ != pendingModel_ ? 0.0f : 2.0f * mix_ - mix_ * mix_;
}

void VintagePhaserCore::setMix(float x) {
    mix_ = x;
    glideLeft_ = 0;
}

float VintagePhaserCore::fourStageFeedbackTarget() const {
    return model_ == kStone ? fb1Target_ : 0.6f * fb1Target_ - 0.1f;
}

void VintagePhaserCore::settle() {
    adoptModel();
    fb1_ = fourStageFeedbackTarget();
    fb2_ = fb2Target_;
    offset_ = offsetTarget_;
    wet_ = 2.0f * mix_ - mix_ * mix_;
    dry_ = 1.0f - mix_ * mix_;
    wetInc_ = dryInc_ = fbInc_ = 0.0f;
    glideLeft_ = 0;
}

void VintagePhaserCore::settle(int n) {
    settle();
    for (int i = 0; i < n; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = kControlPeriod;
            controlTick();
        }
        for (Channel& ch : ch_) {
            ch.c1 += ch.c1Inc;
            if (model_ != kTron)
                ch.c2 += ch.c2Inc;
        }
    }
}

void VintagePhaserCore::aim(Channel& c, double phase) {
    const double a = std::fabs(phase);
    double shape;
    double stretch = 1.0; // S: where the second coefficient pair sits against the first
    switch (model_) {
    case kVibe:
        shape = a + 0.3 * (a * a - a), stretch = 0.03;
        break;
    case kStone:
        shape = 2 * a * a - a * a * a * a;
        break;
    case kTron:
        shape = a + span_ * (a * a - a);
        break;
    default:
        shape = 2 * a * a - a * a * a * a, stretch = 0.39;
        break;
    }
    const double u = std::exp(base_ - shape * range_);
    const float c1 = std::min(float(u - 1.0), kMaxCoefficient);
    const float c2 = std::min(float(stretch * u - 1.0), kMaxCoefficient);
    c.c1Inc = (c1 - c.c1) * kInvControlPeriod;
    c.c2Inc = model_ == kTron ? 0.0f : (c2 - c.c2) * kInvControlPeriod;
}

void VintagePhaserCore::controlTick() {
    leftPhase_ = foldPhase(leftPhase_ + inc_);
    if (rateMode_) {
        rightPhase_ += inc2_;
    } else {
        // The offset glides at the LFO's pace (at most all the way per tick).
        offset_ += (offsetTarget_ - offset_) * std::min(inc_, 1.0);
        rightPhase_ = leftPhase_ + offset_;
    }
    rightPhase_ = foldPhase(rightPhase_);
    aim(ch_[0], leftPhase_);
    aim(ch_[1], rightPhase_);
}

template <bool SixStage>
void VintagePhaserCore::run(const float* inL, const float* inR, float* outL, float* outR, int n, bool start) {
    float& fb = SixStage ? fb2_ : fb1_;
    if (start) {
        wetInc_ = glideStep(wetTarget(), wet_, coef_);
        dryInc_ = glideStep(1.0f - mix_ * mix_, dry_, coef_);
        fbInc_ = glideStep(SixStage ? fb2Target_ : fourStageFeedbackTarget(), fb, coef_);
    }
    const float wetInc = wetInc_, dryInc = dryInc_, fbInc = fbInc_;
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    for (int i = 0; i < n; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = kControlPeriod;
            controlTick();
        }
        for (int c = 0; c < 2; ++c) {
            Channel& ch = ch_[c];
            ch.c1 += ch.c1Inc;
            const float x = in[c][i];
            float y;
            if constexpr (SixStage) {
                float v = x + fb * ch.feedback + kDenormalGuard;
                for (int k = 0; k < 6; ++k)
                    v = allpass(ch.c1, v, ch.s[k]);
                y = v;
                ch.feedback = y - ch.dc;
                ch.dc += (y - ch.dc) * dcCoef_;
                out[c][i] = x * dry_ + y * wet_;
            } else {
                ch.c2 += ch.c2Inc;
                const float v = x + kDenormalGuard;
                float t = allpass(ch.c1, v, ch.s[0]);
                t = allpass(ch.c2, t, ch.s[1]) + fb * ch.feedback;
                t = allpass(ch.c1, t, ch.s[2]);
                y = allpass(ch.c2, t, ch.s[3]);
                ch.feedback = y;
                out[c][i] = v * dry_ + y * wet_;
            }
        }
        fb += fbInc;
        wet_ += wetInc;
        dry_ += dryInc;
    }
}

void VintagePhaserCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The glides are linear between the points of a grid that runs on across calls (and
    // restarts at a change), so their course does not depend on the caller's block size.
    forEachGlideSpan(n, coef_, glideLeft_, [&](int done, int m, bool start) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m, start);
    });
}

void VintagePhaserCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n,
                                     bool start) {
    if (start && model_ != pendingModel_ && wet_ < kSwitchBelow) {
        adoptModel();
        wet_ = 0.0f;
    }
    if (model_ == kTron) {
        run<true>(inL, inR, outL, outR, n, start);
        fb1_ = fourStageFeedbackTarget();
    } else {
        run<false>(inL, inR, outL, outR, n, start);
        fb2_ = fb2Target_;
        ch_[0].dc = ch_[1].dc = 0.0f;
    }
}

namespace {
const kxParameterTypeExp kRateType("%.2f", "Hz", 0.1f, 10.0f);
const kxParameterTypeFloat kOffsetPhaseType("%+.0f", "deg", -180.0f, 180.0f);
const kxParameterTypeExp kOffsetRateType("%.0f", "%", 25.0f, 400.0f);
const kxParameterTypeString kOffsetModeType("Phase|Rate");
const kxParameterTypeString kModelType("Vibe|Stone|Ninety|Tron");
} // namespace

const kxParameterInfo VintagePhaser::kParameters[kParameterCount] = {
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kEffectPercentType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.0f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kOffset, .id = "Offset", .defaultValue = 0.5f, .name = "Offset", .type = &kOffsetPhaseType},
    {.index = kOffsetType, .id = "OffsetType", .defaultValue = 0.0f, .name = "Offset Type", .type = &kOffsetModeType},
    {.index = kModel, .id = "Model", .defaultValue = 0.67f, .name = "Model", .type = &kModelType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

void VintagePhaser::applyParameter(int index, float value) {
    const kxParameterType* type = kParameters[index].type;
    switch (index) {
    case kRate:
        core_.setRate(type->toPlain(value));
        break;
    case kDepth:
        core_.setDepth(value);
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kOffset:
        core_.setOffset(value);
        break;
    case kOffsetType:
        core_.setRateMode(type->toIndex(value) == 1);
        break;
    case kModel:
        core_.setModel(type->toIndex(value));
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

const kxParameterType* VintagePhaser::displayType(int index, const float* values) {
    if (index == kOffset)
        return kOffsetModeType.toIndex(values[kOffsetType]) == 1 ? &kOffsetRateType : &kOffsetPhaseType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
