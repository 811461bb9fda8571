/*
 * Reshapes the attacks and decays of a stereo signal by comparing envelope followers of different
 * speeds. The core turns normalised controls into coefficients and targets. For each frame it
 * takes one shared peak level from the high-passed input, feeds it to an attack pair and a sustain
 * pair of one-pole followers, and turns the ratio within each pair into a gain. The module part
 * supplies the parameter table and hands each value to the matching core setter. Coefficients
 * depend on the sample rate, so prepare has to run before process.
 */
#include "engine/effects/drive/Transient.h"

#include "framework/kxParameterType.h"

#include <cmath>

namespace Orb::Zx {

namespace {
// Keeps the divisors of the follower ratios above zero: the detector level never drops below this,
// and followers that start here and move towards that level cannot either.
constexpr float kFloor = 1e-8f;
constexpr float kAmountGlideSeconds = 0.005f;

// A follower ratio above 2 is bent by the curve factor; the gain moves from 1 by amount (r - 1).
inline float ratioGain(float r, float curve, float amount) {
    // With r = 4 and curve = 0.415 the bent ratio is 2 + 0.415 * 2 = 2.83, so amount 1 gives a
    // gain of 2.83 instead of 4. Both forms meet at r = 2, so the gain does not jump there.
    if (r > 2.0f)
        r = 2.0f + curve * (r - 2.0f);
    return 1.0f + amount * (r - 1.0f);
}
} // namespace

void TransientCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    detector_.init();
    detector_.setMode(ZxFilterBank7::kModeHighPass);
    // The setters are replayed with their stored control values because their results depend on
    // sampleRate_, which therefore has to be assigned first.
    setAttackShape(shapeX_);
    setFastEnv(fastX_);
    setSlowEnv(slowX_);
    setSmooth(smoothX_);
    setHighPass(highPassX_);
    gain_ = gainTarget_;
    // One-pole step for a 5 ms time constant, about 0.0045 per sample at 44.1 kHz.
    amountGlide_ = 1.0f - std::exp(-1.0f / (kAmountGlideSeconds * sampleRate_));
    attack_ = attackTarget_;
    sustain_ = sustainTarget_;
    s1_ = s2_ = a1_ = a2_ = kFloor;
    peak_ = 1.0f;
}

void TransientCore::setAttack(float x) {
    // 0 .. 1 maps to -2.5 .. 2.5; at the centre the amount is 0 and ratioGain returns 1 whatever
    // the ratio.
    attackTarget_ = 5.0f * (x - 0.5f);
}

void TransientCore::setAttackShape(float x) {
    shapeX_ = x;
    // At x = 0.5 the rates are about 403 and 96 per second. Over 0 .. 1 this exponent stays above
    // the one below, so a1_ runs ahead of a2_ on an onset.
    shapeFast_ = 1.0f - std::exp(-std::exp(6.84f - 1.68f * x) / sampleRate_);
    shapeSlow_ = 1.0f - std::exp(-std::exp(5.52f - 1.92f * x) / sampleRate_);
}

void TransientCore::setSustain(float x) {
    sustainTarget_ = 10.0f * (x - 0.5f);
}

// 4.60517 is ln 100, so the gain runs from 0.1 through 1 at the centre to 10, the +-20 dB of the
// display.
void TransientCore::setOutput(float x) { gainTarget_ = std::exp(4.60517f * (x - 0.5f)); }

float TransientCore::followerCoef(float x) const {
    // Higher x is slower: 0.5 gives about 403 per second (2.5 ms), 1 gives 1 per second. Below
    // 0.001 the coefficient 1 makes the follower copy its input at once.
    return x >= 0.001f ? 1.0f - std::exp(-std::exp(12.0f - 12.0f * x) / sampleRate_) : 1.0f;
}

void TransientCore::setFastEnv(float x) {
    fastX_ = x;
    fastCoef_ = followerCoef(x);
}

void TransientCore::setSlowEnv(float x) {
    slowX_ = x;
    slowCoef_ = followerCoef(x);
}

void TransientCore::setSmooth(float x) {
    smoothX_ = x;
    smoothCoef_ = followerCoef(x);
}

void TransientCore::setHighPass(float x) {
    highPassX_ = x;
    detector_.setCutoff(200.0f * x / sampleRate_);
}

void TransientCore::settle() {
    s1_ = s2_ = kFloor;
    peak_ = 1.0f;
    gain_ = gainTarget_;
    attack_ = attackTarget_;
    sustain_ = sustainTarget_;
}

void TransientCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    ZxFilterStage& left = detector_.stages[0];
    ZxFilterStage& right = detector_.stages[1];
    for (int i = 0; i < n; ++i) {
        const float xl = inL[i], xr = inR[i];
        const float hl = 0.5f * detector_.runHighPass(left, xl);
        const float hr = 0.5f * detector_.runHighPass(right, xr);
        // The louder channel drives both, so left and right get equal gains and the stereo image
        // stays put.
        const float e = std::max(std::fabs(hl) + kFloor, std::fabs(hr));
        peak_ = e > peak_ ? e : peak_ + smoothCoef_ * (e - peak_);
        a1_ += shapeFast_ * (peak_ - a1_);
        a2_ += shapeSlow_ * (peak_ - a2_);
        s1_ += fastCoef_ * (peak_ - s1_);
        s2_ += slowCoef_ * (peak_ - s2_);
        followTarget(attack_, attackTarget_, amountGlide_);
        followTarget(sustain_, sustainTarget_, amountGlide_);
        // (a signed amount: through 0 the gain passes 1 from either side)
        float ga = a1_ > a2_ ? ratioGain(a1_ / a2_, curve_, std::fabs(attack_)) : 1.0f;
        // With the fast time shorter than the slow one, s1_ lies below s2_ while the level falls,
        // so this gain acts on decays.
        float gs = s1_ < s2_ ? ratioGain(s2_ / s1_, curve_, std::fabs(sustain_)) : 1.0f;
        // Cutting uses the reciprocal rather than a negative amount, which could push the gain
        // below zero: ratio 1.4 at amount -2.5 gives 1 / 2 = 0.5. The divisor is at least 1.
        if (attack_ < 0.0f)
            ga = 1.0f / ga;
        if (sustain_ < 0.0f)
            gs = 1.0f / gs;
        gain_ += smoothing_ * (gainTarget_ - gain_);
        const float g = gain_ * gs;
        // Equals the input plus (ga - 1) times the detector signal, so ga = 1 leaves the input
        // unchanged.
        float yl = (xl - hl + ga * hl) * g;
        float yr = (xr - hr + ga * hr) * g;
        if (limit_) {
            yl = std::clamp(yl, -1.0f, 1.0f);
            yr = std::clamp(yr, -1.0f, 1.0f);
        }
        outL[i] = yl;
        outR[i] = yr;
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeBiPercent kBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeCutBoost kOutputType("%+.1f", "dB", -20.0f, 20.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeExp kTimeType(nullptr, "s", 0.00001f, 0.1f);
const kxParameterTypeFloat kHighPassType("%.0f", "Hz", 0.0f, 200.0f);
} // namespace

const kxParameterInfo Transient::kParameters[kParameterCount] = {
    {.index = kAttack, .id = "Attack", .defaultValue = 0.5f, .name = "Attack", .type = &kBiPercentType},
    {.index = kAttackLength, .id = "AttackLength", .defaultValue = 0.5f, .name = "Attack Shape", .type = &kPercentType},
    {.index = kSustain, .id = "Sustain", .defaultValue = 0.5f, .name = "Sustain", .type = &kBiPercentType},
    {.index = kOutput, .id = "Output", .defaultValue = 0.5f, .name = "Output", .type = &kOutputType},
    {.index = kLimit, .id = "Limit", .defaultValue = 1.0f, .name = "Limit", .type = &kOnOffType},
    {.index = kFastEnv, .id = "FastEnv", .defaultValue = 0.5f, .name = "Fast Env", .type = &kTimeType},
    {.index = kSlowEnv, .id = "SlowEnv", .defaultValue = 0.8f, .name = "Slow Env", .type = &kTimeType},
    {.index = kSmooth, .id = "Smooth", .defaultValue = 0.8f, .name = "Smooth", .type = &kTimeType},
    {.index = kHighPass, .id = "HPFilterCutoff", .defaultValue = 0.5f, .name = "HP Filter", .type = &kHighPassType},
    {.index = kCurve, .id = "Curve", .defaultValue = 0.35f, .name = "Curve", .type = &kPercentType},
};

Transient::Transient(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

void Transient::applyParameter(int index, float value) {
    switch (index) {
    case kAttack:
        core_.setAttack(value);
        break;
    case kAttackLength:
        core_.setAttackShape(value);
        break;
    case kSustain:
        core_.setSustain(value);
        break;
    case kOutput:
        core_.setOutput(value);
        break;
    case kLimit:
        core_.setLimit(value > 0.5f);
        break;
    case kFastEnv:
        core_.setFastEnv(value);
        break;
    case kSlowEnv:
        core_.setSlowEnv(value);
        break;
    case kSmooth:
        core_.setSmooth(value);
        break;
    case kHighPass:
        core_.setHighPass(value);
        break;
    case kCurve:
        core_.setCurve(value);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
