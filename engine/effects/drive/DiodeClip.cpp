#include "engine/effects/drive/DiodeClip.h"

#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kFloor = 1e-8f;
// Quantiser of the held decision input: offset, scale and step (about 1 / scale).
constexpr float kQuantOffset = (0.5f - 0.001f) * 0.25f + 0.001f + 100.0f;
constexpr float kQuantScale = 8385381.0f;
constexpr float kQuantStep = 1.1925516e-7f;
constexpr float kInputDamping = 1.111f, kDamping = 1.414f;
constexpr float kOversampledBand = 0.45f, kOversampledBandHz = kOversampledBand * 44100.0f;
} // namespace

void DiodeClipCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    for (DelayBuffer& w : work_)
        w.allocate(setup.maxBlockSize + 1, 0);
    for (ZxBiquad* f : {&inputFilters_[0], &inputFilters_[1], &outputFilters_[0], &outputFilters_[1]}) {
        f->init(sampleRate_);
        f->rampEnabled = false;
    }
    designFilters();
    for (ZxBiquad* f : {&inputFilters_[0], &inputFilters_[1], &outputFilters_[0], &outputFilters_[1]})
        f->rampEnabled = true;
    oversampler_.init();
    oversampler_.setMode(ZxFilterBank7::kModeLowPass);
    // The band of the oversampled square: 0.45 of the rate at 44.1 kHz and below, the same
    // 19.8 kHz above it, so that higher rates do not add ultrasonic energy to the level.
    oversampler_.setCutoff(std::min(kOversampledBand, kOversampledBandHz / sampleRate_));
    countdown_ = 1;
    holdPhase_ = 0.5f;
    maxHoldStep_ = sampleRate_ * 0.0022727272f;
    reload_ = std::max(1, int(sampleRate_ * 0.00073f));
    heldCoef_ = 100.0f / sampleRate_;
    holdExponent_ = std::log(sampleRate_ / 50000.0f);
    holdStep_ = std::max(holdExponent_, 1.0f);
    setEnvelopeRate(envX_);
    level_ = levelTarget_;
    ch_[0] = ch_[1] = Channel{};
}

void DiodeClipCore::designFilters() {
    setInputHighPass(inHpHz_);
    setOutputHighPass(outHpHz_);
    setOutputLowPass(outLpHz_);
}

void DiodeClipCore::setInputHighPass(float hz) {
    inHpHz_ = hz;
    inputFilters_[0].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::OnePoleHighPass, true);
    inputFilters_[1].setMode(2.0f * hz / sampleRate_, kInputDamping, 0.0f, ZxBiquad::HighPass, true);
}

void DiodeClipCore::setOutputHighPass(float hz) {
    outHpHz_ = hz;
    outputFilters_[0].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::HighPass, true);
}

void DiodeClipCore::setOutputLowPass(float hz) {
    outLpHz_ = hz;
    outputFilters_[1].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::OnePoleLowPass, true);
}

void DiodeClipCore::setEnvelopeRate(float x) {
    envX_ = x;
    envCoef_ = 1.0f - std::exp(-std::exp(12.0f - 12.0f * x) / sampleRate_);
}

void DiodeClipCore::settle() {
    ch_[0].env = ch_[1].env = kFloor;
    level_ = levelTarget_;
}

void DiodeClipCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int piece = std::max(1, int(work_[0].length));
    for (int done = 0; done < n; done += piece) {
        const int m = std::min(piece, n - done);
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    }
}

// The square of one channel for the high-passed sample e: polarity from the held, quantised
// input against its slow average, amplitude from the envelope; at twice the rate through the
// oversampling low-pass when it is on.
inline float DiodeClipCore::decide(Channel& c, ZxFilterStage& section, float e, bool take) {
    c.env += envCoef_ * (std::fabs(e) + kFloor - c.env);
    if (take)
        c.held = (std::trunc(kQuantScale * e + kQuantOffset) - kQuantOffset) * kQuantStep;
    c.smoothHeld += heldCoef_ * (c.held - c.smoothHeld);
    const float v = c.held - c.smoothHeld - e;
    if (!oversampling_)
        return v >= 0.0f ? c.env : -c.env;
    const float first = (v + c.previous) * 0.5f >= 0.0f ? c.env : -c.env;
    const float second = v >= 0.0f ? c.env : -c.env;
    c.previous = v;
    oversampler_.runLowPass(section, first);
    return 0.5f * oversampler_.runLowPass(section, second);
}

void DiodeClipCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float* wl = work_[0].data;
    float* wr = work_[1].data;
    if (!wl || !wr)
        return;
    std::copy(inL, inL + n, wl);
    std::copy(inR, inR + n, wr);
    ZxBiquad::processCascade(inputFilters_, 2, wl, wr, n);
    for (int i = 0; i < n; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = reload_;
            holdStep_ = std::clamp(std::exp(holdExponent_), 1.0f, maxHoldStep_);
        }
        holdPhase_ -= 1.0f;
        const bool take = holdPhase_ < 0.0f;
        if (take)
            holdPhase_ += holdStep_;
        wl[i] = decide(ch_[0], oversampler_.stages[0], wl[i], take);
        wr[i] = decide(ch_[1], oversampler_.stages[1], wr[i], take);
    }
    ZxBiquad::processCascade(outputFilters_, 2, wl, wr, n);
    const float sideSign = wide_ ? -1.0f : 1.0f;
    for (int i = 0; i < n; ++i) {
        level_ += smoothing_ * (levelTarget_ - level_);
        outL[i] = inL[i] * dry_ + level_ * wl[i];
        outR[i] = inR[i] * dry_ + level_ * sideSign * wr[i];
    }
    for (Channel& c : ch_)
        if (std::fabs(c.smoothHeld) < kFloor)
            c.smoothHeld = 0.0f;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeFloat kInHpType("%.0f", "Hz", 200.0f, 800.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeFloat kOutHpType("%.0f", "Hz", 1000.0f, 4000.0f);
const kxParameterTypeFloat kOutLpType("%.0f", "Hz", 2000.0f, 12000.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
} // namespace

const kxParameterInfo DiodeClip::kParameters[kParameterCount] = {
    {.index = kInHP, .id = "InHP", .defaultValue = 0.5f, .name = "Input HP", .type = &kInHpType},
    {.index = kEnvRate, .id = "EnvRate", .defaultValue = 0.5f, .name = "Env Speed", .type = &kPercentType},
    {.index = kOutHP, .id = "OutHP", .defaultValue = 0.33333f, .name = "Output HP", .type = &kOutHpType},
    {.index = kOutLP, .id = "OutLP", .defaultValue = 0.4f, .name = "Output LP", .type = &kOutLpType},
    {.index = kWide, .id = "Wide", .defaultValue = 0.0f, .name = "Wide", .type = &kOnOffType},
    {.index = kSolo, .id = "Solo", .defaultValue = 0.0f, .name = "Solo", .type = &kOnOffType},
    {.index = kOversampling, .id = "Oversampling", .defaultValue = 1.0f, .name = "Oversampling", .type = &kOnOffType},
    {.index = kLevel, .id = "Level", .defaultValue = 0.5f, .name = "Level", .type = &kLevelType},
};

void DiodeClip::applyParameter(int index, float value) {
    switch (index) {
    case kInHP:
        core_.setInputHighPass(kInHpType.toPlain(value));
        break;
    case kEnvRate:
        core_.setEnvelopeRate(value);
        break;
    case kOutHP:
        core_.setOutputHighPass(kOutHpType.toPlain(value));
        break;
    case kOutLP:
        core_.setOutputLowPass(kOutLpType.toPlain(value));
        break;
    case kWide:
        core_.setWide(value > 0.5f);
        break;
    case kSolo:
        core_.setSolo(value > 0.5f);
        break;
    case kOversampling:
        core_.setOversampling(value > 0.5f);
        break;
    case kLevel:
        core_.setLevel(value);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
