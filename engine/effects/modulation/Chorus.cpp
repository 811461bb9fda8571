/*
 * Reads one mono delay line at two LFO-driven positions and adds one reading to each dry input.
 * The setters store a value and a target, set changed_ and clear glideLeft_ so that a fresh glide
 * starts. process() cuts a block into spans; processPiece() turns targets into per-sample steps at
 * a span's start, then runs LFO, taps, outputs and line write for each sample. The setters convert
 * with sampleRate_, so prepare() stores the rate before it runs them again.
 */
#include "engine/effects/modulation/Chorus.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kLineSeconds = 0.05f;
constexpr int kGuard = 3;
constexpr int kMinLength = 4;
constexpr float kFeedbackScale = 0.245f;
constexpr float kMixFeedbackGate = 0.01f; // below this Mix the line does not recirculate
// A one-pole with a coefficient above 1 passes steady signals unchanged and lifts the highs, up to
// 1.46 / 0.54 = 2.7 times at half the sample rate. At 2 or more it would be unstable.
constexpr float kOutputSmoothing = 1.46f;
constexpr float kDenormalGuard = 1e-8f;

inline double wrap2(double x) {
    while (x > 2.0)
        x -= 2.0;
    return x;
}
} // namespace

void ChorusCore::prepare(float sampleRate, float smoothingCoef) {
    sampleRate_ = sampleRate;
    coef_ = smoothingCoef;
    setRate(rateHz_);
    setDepthMs(depthMs_);
    setPreDelayMs(preDelayMs_);
    setMix(mix_);
    // A few samples at the least: the taps need a line of two or more whatever the rate.
    length_ = std::max(int(kLineSeconds * sampleRate), kMinLength);
    maxDelay_ = float(length_ - 2);
    line_.allocate(length_, kGuard);
    write_ = 0;
    for (Ramp* r : {&dry_, &depth_, &preDelay_, &offset_, &sineShare_})
        r->current = r->target, r->inc = 0.0f;
    wet_.current = feedback_.current = 0.0f;
    phase_ = leftPhase_ = 0.0;
    smoothL_ = smoothR_ = 0.0f;
    changed_ = true;
    glideLeft_ = 0;
}

void ChorusCore::setRate(float hz) {
    rateHz_ = hz;
    // One LFO cycle spans 2 phase units. The rate has no ramp: the phase runs on from where it is,
    // so the delay does not jump.
    lfoInc_ = double(hz) * 2.0 / sampleRate_;
    changed_ = true;
    glideLeft_ = 0;
}

void ChorusCore::setDepthMs(float ms) {
    depthMs_ = ms;
    depth_.target = 0.001f * ms * sampleRate_;
    changed_ = true;
    glideLeft_ = 0;
}

void ChorusCore::setPreDelayMs(float ms) {
    preDelayMs_ = ms;
    preDelay_.target = 0.001f * ms * sampleRate_;
    changed_ = true;
    glideLeft_ = 0;
}

void ChorusCore::setFeedback(float x) {
    feedbackX_ = x;
    feedback_.target = mix_ < kMixFeedbackGate ? 0.0f : kFeedbackScale * x;
    changed_ = true;
    glideLeft_ = 0;
}

void ChorusCore::setSineShape(bool sine) {
    sineShare_.target = sine ? 1.0f : 0.0f;
    changed_ = true;
    glideLeft_ = 0;
}

void ChorusCore::setOffset(float x) {
    // With x = 0.75 the offset is 2.5, which wraps to 0.5: the right LFO runs a quarter cycle from
    // the left. With x = 0.5 it is a whole cycle, so both channels move together.
    offset_.target = 2.0f * x + 1.0f;
    changed_ = true;
    glideLeft_ = 0;
}

void ChorusCore::setMix(float x) {
    mix_ = x;
    dry_.target = 1.0f - x * x;
    // The wet gain acts on the line's input. At x = 1 it is 0.25, and two equal inputs read by a
    // double tap give 0.25 x 2 x 2 = 1; at x = 0.5 dry and wet both come to 0.75.
    wet_.target = 0.5f * x - 0.25f * x * x;
    setFeedback(feedbackX_);
}

// Two linear reads half a sample apart, summed.
inline float ChorusCore::tap(float delay) const {
    const int i = int(delay);
    float f = delay - float(i);
    // write_ moves downwards, so older samples lie above it. The delay is at most length_ - 2,
    // which lets one subtraction bring the index back into the line.
    int j = write_ + i;
    if (j >= length_)
        j -= length_;
    const float* b = line_.data;
    const float r1 = b[j] + (b[j + 1] - b[j]) * f;
    f += 0.5f;
    if (f > 1.0f) {
        f -= 1.0f;
        ++j;
    }
    const float r2 = b[j] + (b[j + 1] - b[j]) * f;
    return r1 + r2;
}

void ChorusCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return; // not prepared
    // The glides are linear between the points of a grid that runs on across calls (and
    // restarts at a change), no longer than the smoothing allows, so that no control overshoots
    // its target and the course does not depend on the caller's block size.
    forEachGlideSpan(n, coef_, glideLeft_, [&](int done, int m, bool start) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m, start);
    });
}

void ChorusCore::settle(int n) {
    phase_ = std::fmod(phase_ + lfoInc_ * double(n), 2.0);
    leftPhase_ = wrap2(phase_ + double(offset_.current));
}

void ChorusCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n,
                              bool start) {
    if (!start) {
        // Within a span the steps set at its start go on.
    } else if (changed_) {
        bool moving = false;
        // Offsets 2 apart give the same phases, so the current one may be restated near its target
        // and glide the short way.
        offset_.current = withinHalfCycleOf(offset_.current, offset_.target);
        for (Ramp* r : {&dry_, &wet_, &feedback_, &offset_, &depth_, &preDelay_, &sineShare_}) {
            r->inc = glideStep(r->target, r->current, coef_);
            moving |= r->inc != 0.0f;
        }
        moving |= std::fabs(preDelay_.target - preDelay_.current) > 0.001f * preDelay_.current + 0.1f;
        moving |= std::fabs(depth_.target - depth_.current) > 0.001f * depth_.current + 0.1f;
        // The delay times move at a half and a quarter of the computed step, since a moving read
        // position bends the pitch.
        depth_.inc *= 0.5f;
        preDelay_.inc *= 0.25f;
        changed_ = moving;
    } else {
        // Without this the steps of the last span would carry on past the targets.
        for (Ramp* r : {&dry_, &wet_, &feedback_, &offset_, &depth_, &preDelay_, &sineShare_})
            r->inc = 0.0f;
    }

    float* b = line_.data;
    for (int s = 0; s < n; ++s) {
        dry_.current += dry_.inc;
        wet_.current += wet_.inc;
        feedback_.current += feedback_.inc;
        offset_.current += offset_.inc;
        depth_.current += depth_.inc;
        preDelay_.current += preDelay_.inc;
        sineShare_.current += sineShare_.inc;
        const double offset = offset_.current;
        phase_ = wrap2(phase_ + lfoInc_);
        const double e = wrap2(phase_ + offset);
        leftPhase_ = e;
        // The left phase already includes the offset once; adding it again puts the right one
        // offset further on.
        const double eR = wrap2(offset + e);
        float tL = float(e > 1.0 ? 2.0 - e : e);
        float tR = float(eR > 1.0 ? 2.0 - eR : eR);
        const float sine = sineShare_.current;
        if (sine == 1.0f) {
            tL = (3.0f - 2.0f * tL) * tL * tL;
            tR = (3.0f - 2.0f * tR) * tR * tR;
        } else if (sine != 0.0f) { // between the shapes
            tL += ((3.0f - 2.0f * tL) * tL * tL - tL) * sine;
            tR += ((3.0f - 2.0f * tR) * tR * tR - tR) * sine;
        }
        const float dL = std::clamp(depth_.current * tL + preDelay_.current, 0.0f, maxDelay_);
        const float dR = std::clamp(depth_.current * tR + preDelay_.current, 0.0f, maxDelay_);
        lastLeftDelay_ = dL;
        // Both taps are read before this frame is written, so a delay of 0 returns the previous
        // frame and the feedback needs no cell that is still to come.
        const float uL = tap(dL);
        const float uR = tap(dR);
        smoothL_ += kOutputSmoothing * (uL - smoothL_);
        smoothR_ += kOutputSmoothing * (uR - smoothR_);
        if (--write_ < 0) {
            write_ = length_ - 1;
            // Copied before the coming pass overwrites these cells, so that reads across the end
            // still find the older samples.
            b[length_] = b[0];
            b[length_ + 1] = b[1];
            b[length_ + 2] = b[2];
        }
        const float xL = inL[s], xR = inR[s];
        outL[s] = xL * dry_.current + smoothL_;
        outR[s] = xR * dry_.current + smoothR_;
        b[write_] = (uL + uR) * feedback_.current + (xL + xR) * wet_.current + kDenormalGuard;
    }
}

namespace {
const kxParameterTypeLfoRate kRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeSquared kMsType("%.2f", "ms", 0.0f, 24.0f);
const kxParameterTypeString kWaveType("Tri|Sine");
const kxParameterTypeFloat kOffsetType("%+.0f", "deg", -180.0f, 180.0f);
} // namespace

const kxParameterInfo Chorus::kParameters[kParameterCount] = {
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.25f, .name = "Depth", .type = &kMsType},
    {.index = kPreDelay, .id = "PreDelay", .defaultValue = 0.5f, .name = "Delay", .type = &kMsType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.0f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kLfoWave, .id = "LfoWave", .defaultValue = 1.0f, .name = "LFO Wave", .type = &kWaveType},
    {.index = kLfoPhase, .id = "LfoPhase", .defaultValue = 0.75f, .name = "Offset", .type = &kOffsetType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

void Chorus::applyParameter(int index, float value) {
    const kxParameterType* type = kParameters[index].type;
    switch (index) {
    case kRate:
        core_.setRate(type->toPlain(value));
        break;
    case kDepth:
        core_.setDepthMs(type->toPlain(value));
        break;
    case kPreDelay:
        core_.setPreDelayMs(type->toPlain(value));
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kLfoWave:
        core_.setSineShape(type->toIndex(value) == 1);
        break;
    case kLfoPhase:
        core_.setOffset(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

const void* Chorus::getData(uint32_t code, int* size) {
    if (code == orb::fourCC("lfo ")) {
        lamp_ = core_.lfoLamp() ? 1.0f : 0.0f;
        *size = sizeof(float);
        // Points into the module, so the value lasts until the next 'lfo ' query overwrites it.
        return &lamp_;
    }
    return ZxEffect::getData(code, size);
}

} // namespace Orb::Zx
