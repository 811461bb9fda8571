#include "engine/effects/eq/VintageFilter.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kInputGuard = 1e-8f;
constexpr float kFlushBelow = 1e-20f; // states this small are 0 (subnormals are far below)
constexpr float kSeedResonance = 0.9f; // above it a small offset lets the core start by itself
constexpr float kBranchA = 0.155f, kBranchB = 0.6092f;
constexpr float kControlSeconds = 0.0005f;
constexpr float kEnvelopeFloor = 0.0001f;
constexpr float kEnvelopeOffset = 9.21f; // -ln(kEnvelopeFloor): the floor moves nothing
constexpr float kCutoffGlide = 0.03f;    // per control tick
// The cutoff's glide per control tick, of its distance to the target in octaves: half of the
// Env Depth's, since a resonant peak swept up through a tone faster chirps it.
constexpr float kCutoffRatioGlide = 0.015f;

const kxParameterTypeString kModeType("LP24|LP18|LP12|BP|HP");
const kxParameterTypeExp kCutoffType(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypePercent kResonanceType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeFloat kFatType("%.0f", "%", 0.0f, 200.0f);
const kxParameterTypeBiPercent kEnvDepthType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kTimeType(nullptr, "s", 0.01f, 10.0f);
const kxParameterTypeLfoRate kLfoRateType("Hz", 0.01f, 10.0f);
const kxParameterTypedB kOutputType("%+.1f", "dB", -100.0f, 0.0f);

// The resonance saturator: a soft clip of slope 2 at 0 that peaks at +-1/3.
inline float saturate(float v) {
    const float q = std::fabs(v + 0.25f) - std::fabs(v - 0.25f);
    return q - (4.0f / 3.0f) * q * q * q;
}
} // namespace

void VintageFilterCore::prepare(const ZxEffectSetup& setup) {
    rate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    left_ = Channel{};
    right_ = Channel{};
    tracker_ = 0.0f;
    countdown_ = 1;
    phase_ = 0.0;
    envelope_ = power_ = kEnvelopeFloor;
    tickSamples_ = std::max(1, int(rate_ * kControlSeconds + 0.5f));
    tickInverse_ = 1.0f / float(tickSamples_);
    dcCoef_ = 150.0f / rate_;
    trackerCoef_ = 3000.0f / rate_;
    prepared_ = true;
    for (int i = 0; i < kControls; ++i)
        derive(i);
    mode_ = targetMode_;
    cutoff_ = targetCutoff_;
    envDepthNow_ = envDepth_;
    resonance_ = targetResonance_;
    out_ = targetOut_;
    fade_ = 0.0f;
    // The per-sample cutoff starts where the first control tick aims it (the envelope at its
    // floor and the LFO at phase 0 move nothing), so that sound present at the start is not
    // passed by a wide-open filter for a tick.
    g_ = std::min(cutoff_, kMaxCutoff);
    gStep_ = 0.0f;
}

void VintageFilterCore::set(int index, float x) {
    if (index < 0 || index >= kControls)
        return;
    x_[index] = x;
    if (prepared_)
        derive(index);
}

void VintageFilterCore::setSongTime(double beatsPerSample, double songBeats) {
    songBeats_ = songBeats;
    if (beatsPerSample != beatsPerSample_) {
        beatsPerSample_ = beatsPerSample;
        if (sync_)
            derive(kLfoRate);
    }
}

void VintageFilterCore::derive(int index) {
    const float x = x_[index];
    switch (index) {
    case kMode:
        targetMode_ = std::clamp(kModeType.toIndex(x), 0, kModes - 1);
        break;
    case kCutoff: {
        const float b = kCutoffType.toPlain(x) / rate_ * 0.87271f;
        targetCutoff_ = (0.426f * b + 1.0f) * b;
        break;
    }
    case kResonance:
        targetResonance_ = 0.9f * x + 0.05f;
        break;
    case kFat:
        fat_ = 8.0f * x * x * x;
        break;
    case kEnvDepth:
        envDepth_ = 8.0f * (x - 0.5f) * std::fabs(x - 0.5f);
        break;
    case kAttack:
    case kRelease: {
        const float c = 1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * x));
        (index == kAttack ? attack_ : release_) = c;
        break;
    }
    case kLfoDepth:
        lfoDepth_ = 16.0 * double(x) * double(x);
        break;
    case kLfoRate:
        syncedRate_ = 2.0 * syncedCyclesPerBeat(x);
        increment_ = tickSamples_ * (sync_ ? syncedRate_ * beatsPerSample_ : 2.0 * kLfoRateType.toPlain(x) / rate_);
        break;
    case kLfoSync:
        sync_ = x >= 0.5f;
        derive(kLfoRate);
        break;
    case kOutput:
        targetOut_ = x * x;
        break;
    default:
        break;
    }
}

double VintageFilterCore::syncedTarget() const {
    return lockedPhase(songBeats_, syncedRate_, 1.0, phase_);
}

void VintageFilterCore::settle(int n) {
    mode_ = targetMode_;
    cutoff_ = targetCutoff_;
    envDepthNow_ = envDepth_;
    resonance_ = targetResonance_;
    out_ = targetOut_;
    fade_ = 0.0f;
    if (sync_) {
        phase_ = syncedTarget();
        if (phase_ >= 1.0)
            phase_ -= 2.0;
    } else {
        phase_ += double(n) * tickInverse_ * increment_;
        if (!std::isfinite(phase_))
            phase_ = 0.0;
        phase_ -= 2.0 * std::floor((phase_ + 1.0) * 0.5);
    }
}

void VintageFilterCore::controlTick(double increment) {
    const float power = power_ * tickInverse_;
    envelope_ += (power - envelope_) * (power > envelope_ ? attack_ : release_);
    power_ = float(tickSamples_) * kEnvelopeFloor;
    phase_ += increment;
    if (phase_ > 1.0)
        phase_ -= 2.0;
    else if (phase_ < -1.0) // the song lock may steer it backwards
        phase_ += 2.0;
    // The cutoff glides along equal ratios: its range spans three decades, and a glide by equal
    // steps would carry it from the bottom past most of the audible band within the first tick.
    cutoff_ *= glideRatio(targetCutoff_, cutoff_, kCutoffRatioGlide);
    // Env Depth glides like the cutoff: a jump of it moves the cutoff without a click.
    followTarget(envDepthNow_, envDepth_, kCutoffGlide);
    const double lfo = (1.0 - std::fabs(phase_)) * phase_ * lfoDepth_;
    const double env = (std::log(std::max(envelope_, kEnvelopeFloor)) + kEnvelopeOffset) * envDepthNow_;
    const float u = float(std::exp(lfo + env));
    const float wanted = std::min(u * cutoff_, kMaxCutoff); // an infinite u stops at the top
    gStep_ = (wanted - g_) * tickInverse_;
}

// One pass of a channel's core at the doubled rate: the four stages fed with `input`, the
// response of the current mode blended toward the next one by p.
float VintageFilterCore::pass(Channel& ch, float input, float c, float p) const {
    const float y1 = ch.y1 + c * (input + ch.x - 2.0f * ch.y1);
    const float y2 = ch.y2 + c * (y1 + ch.y1 - 2.0f * ch.y2);
    const float y3 = ch.y3 + c * (y2 + ch.y2 - 2.0f * ch.y3);
    const float y4 = ch.y4 + c * (y3 + ch.y3 - 2.0f * ch.y4);
    ch.x = input;
    ch.y1 = y1;
    ch.y2 = y2;
    ch.y3 = y3;
    ch.y4 = y4;
    ch.bp = y3 - y1;
    ch.hp = input - 2.0f * y1 + y2;
    const float* taps = &ch.y4; // y4, y3, y2, bp, hp, x: modes 0..4 and the input
    return taps[mode_] + (taps[mode_ + 1] - taps[mode_]) * p;
}

float VintageFilterCore::decimate(Channel& ch, float first, float second) const {
    float a = 0.0f, b = 0.0f;
    for (const float in : {first, second}) {
        a = kBranchA * in + ch.a2;
        ch.a2 = ch.a1;
        ch.a1 = in - kBranchA * a;
        b = kBranchB * ch.held + ch.b2;
        ch.b2 = ch.b1;
        ch.b1 = ch.held - kBranchB * b;
        ch.held = in;
    }
    return a + b;
}

void VintageFilterCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The song-locked LFO steers toward the song position: 4 x the phase error per second.
    double increment = increment_;
    if (sync_)
        increment += (syncedTarget() - phase_) * 4.0 * tickSamples_ / rate_;

    // Mode cross-fade: one mode step at a time, each begun at a block start.
    float goal = 0.0f;
    if (mode_ < targetMode_) {
        if (fade_ > 0.97f) {
            ++mode_;
            fade_ = 0.0f;
        }
        goal = mode_ < targetMode_ ? 1.0f : 0.0f;
    }
    if (mode_ >= targetMode_) {
        if (fade_ < 0.03f) {
            if (targetMode_ < mode_) {
                --mode_;
                fade_ = 1.0f;
            } else {
                fade_ = 0.0f;
            }
        }
        goal = 0.0f;
    }
    float fadeStep = 0.0f;
    if (!(mode_ == targetMode_ && fade_ <= 0.0f) && n > 0) {
        fadeStep = fade_ < goal ? coef_ : -coef_;
        if (fade_ + fadeStep * float(n) > 1.0f)
            fadeStep = (1.0f - fade_) / float(n);
        else if (fade_ + fadeStep * float(n) < 0.0f)
            fadeStep = -fade_ / float(n);
    }

    const float offset = kInputGuard + (resonance_ > kSeedResonance ? resonance_ * 0.0001f : 0.0f);
    // The output gain glides in pieces short enough never to pass its target.
    forEachGlidePiece(n, coef_, [&](int from, int m) {
        const float outStep = glideStep(targetOut_, out_, coef_);
        run(inL, inR, outL, outR, from, from + m, increment, offset, fadeStep, outStep);
    });
    if (fade_ > 1.0f)
        fade_ = 1.0f;
    else if (fade_ < 0.0f)
        fade_ = 0.0f;
    // On silence the high-pass taps, and the decimator and DC blocker behind them, die away
    // towards 0 (the input guard is a constant): they are flushed before they turn subnormal.
    for (Channel* ch : {&left_, &right_})
        for (float* v : {&ch->bp, &ch->hp, &ch->a1, &ch->a2, &ch->b1, &ch->b2, &ch->held, &ch->dc})
            if (std::fabs(*v) < kFlushBelow)
                *v = 0.0f;
}

void VintageFilterCore::run(const float* inL, const float* inR, float* outL, float* outR, int from, int to,
                            double increment, float offset, float fadeStep, float outStep) {
    for (int i = from; i < to; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = tickSamples_;
            controlTick(increment);
        }
        g_ = std::min(g_ + gStep_, kMaxCutoff); // no rounding past the ceiling
        if (resonance_ != targetResonance_) // a jump of the feedback would ring out as a click
            followTarget(resonance_, targetResonance_, coef_);
        const float xL = inL[i] + offset, xR = inR[i] + offset;
        const float s = xL + xR - tracker_;
        power_ += s * s;
        tracker_ += s * trackerCoef_;

        const float tL = saturate(left_.y4 - fat_ * xL), tR = saturate(right_.y4 - fat_ * xR);
        const float g = g_;
        float c = g >= 0.2f ? g : g * (1.0f - (tL + tR) * (0.2f - g));
        c *= 1.0f + 0.8f * (1.0f - c);
        const float w = (0.6f - g) * (0.6f - g);
        const float k = ((3.5f * w + 3.02f) * w + 0.68f) * resonance_;

        const float p = fade_;
        const float firstL = pass(left_, xL - tL * k, c, p);
        const float firstR = pass(right_, xR - tR * k, c, p);
        const float secondL = pass(left_, -saturate(left_.y4) * k, c, p + fadeStep);
        const float secondR = pass(right_, -saturate(right_.y4) * k, c, p + fadeStep);
        fade_ += fadeStep;

        out_ += outStep;
        const float dL = decimate(left_, firstL, secondL), dR = decimate(right_, firstR, secondR);
        left_.dc += (dL - left_.dc) * dcCoef_;
        right_.dc += (dR - right_.dc) * dcCoef_;
        outL[i] = (dL - left_.dc) * out_;
        outR[i] = (dR - right_.dc) * out_;
    }
}

const kxParameterInfo VintageFilter::kParameters[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Mode", &kModeType, nullptr, 2},
    {kCutoff, "Cutoff", 0, 0.5f, "Cutoff", &kCutoffType, nullptr, 0},
    {kResonance, "Resonance", 0, 0.5f, "Resonance", &kResonanceType, nullptr, 0},
    {kFat, "Fat", 0, 0.5f, "Fat", &kFatType, nullptr, 0},
    {kEnvDepth, "EnvDepth", 0, 0.5f, "Env Depth", &kEnvDepthType, nullptr, 0},
    {kAttack, "Attack", 0, 0.1f, "Attack", &kTimeType, nullptr, 0},
    {kRelease, "Release", 0, 0.25f, "Release", &kTimeType, nullptr, 0},
    {kLfoDepth, "LfoDepth", 0, 0.0f, "LFO Depth", &kEffectPercentType, nullptr, 0},
    {kLfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &kLfoRateType, nullptr, 0},
    {kLfoSync, "LfoSync", 0, 0.0f, "LFO Sync", &kxOnOffType, nullptr, 0},
    {kOutput, "Output", 0, 1.0f, "Output", &kOutputType, nullptr, 0},
};

bool VintageFilter::prepare(kxStreamInfo* info) {
    core_.setSongTime(safeBeatsPerSample(info ? info : streamInfo), 0.0);
    return ZxEffectModule::prepare(info);
}

void VintageFilter::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    core_.setSongTime(safeBeatsPerSample(streamInfo), std::fabs(songBeats(streamInfo)));
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

const kxParameterType* VintageFilter::displayType(int index, const float* values) {
    if (index == kLfoRate && kxOnOffType.toIndex(values[kLfoSync]) != 0)
        return &kSyncedRateType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
