/*
 * Turns normalised envelope settings into segment records and plays them one control step at a
 * time. EnvelopeParams holds the converted settings and raises a version count on each change;
 * ZxEnvelope compares that count in refresh and adjusts the running segment. Within a segment x
 * runs from 1 down to 0 and the level is x * span + offset, so offset is the target and span the
 * distance still to cover. start must come first, since it sets the parameters and gains the other
 * methods read; step then advances x and enters the next stage when x falls below 0.
 */
#include "engine/core/ZxEnvelope.h"

#include "framework/CLocale.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
// The upper half of the time curve: e^(((x - 0.5) x 12.42068 + 3) x (x - 0.5) - 4.60517), so that
// T(0.5) = M / 100 (e^-4.60517) and T(1) = M.
constexpr double kCurveSlope = 12.42068;
constexpr double kCurveBase = 3.0;
constexpr double kLogHundredth = 4.60517;
// The lower half: M x 0.04 x x^2, meeting the upper half at x = 0.5.
constexpr double kLowerScale = 0.04;
// Curve strength: a ratio of up to 10000 (e^9.2103405) between the two ends of a segment.
constexpr float kCurveLogRange = -9.2103405f;
// 0..96 dB of velocity sensitivity in natural-log units.
constexpr float kVelocityLogRange = -11.0524f;
// A kill fade lasts at most half the normalised time range.
constexpr float kKillTimeScale = 0.5f;
} // namespace

// ---- time curve ----------------------------------------------------------------------------

float ZxEnvelopeTimeCurve::toTime(float x, float max) {
    if (x < 0.5f)
        return float(double(max) * kLowerScale * double(x) * double(x));
    const double d = double(x) - 0.5;
    return float(double(max) * std::exp((d * kCurveSlope + kCurveBase) * d - kLogHundredth));
}

// Inverse of toTime. The upper branch solves the quadratic in the exponent for x, with rounded
// constants; the lower one undoes 0.04 * x * x. At v = max / 100 both give about 0.5, so they join
// there. Values at or above max give 1, negative ones 0.
float ZxEnvelopeTimeCurve::fromTime(double v, double max) {
    if (v >= max)
        return 1.0f;
    if (v >= max / 100.0)
        return float(0.37918 + 0.28376 * std::sqrt(std::log(v / max) + 4.7865));
    if (v >= 0.0)
        return float(std::sqrt(25.0 * v / max));
    return 0.0f;
}

void ZxEnvelopeTimeCurve::secondsText(char* out, int size, float x, float max) {
    const float t = toTime(x, max);
    // The limits lie half a display digit below 1, 10 and 0.1 seconds, so the format changes
    // before rounding would add a digit: 0.25 s shows as 250, 1.5 s as 1.50 and 12 s as 12.0.
    // secondsUnit has to use the same 0.995 limit or number and unit would disagree.
    if (t >= 0.995f)
        orb::formatC(out, size, t >= 9.995f ? "%.1f" : "%.2f", double(t));
    else
        orb::formatC(out, size, t >= 0.0995f ? "%.0f" : "%.1f", double(t) * 1000.0);
}

void ZxEnvelopeTimeCurve::secondsUnit(char* out, int size, float x, float max) {
    orb::formatC(out, size, "%s", toTime(x, max) >= 0.995f ? "s" : "ms");
}

void ZxEnvelopeTimeCurve::sixteenthsText(char* out, int size, float x, float max) {
    const float t = toTime(x, max);
    orb::formatC(out, size, t >= 9.995f ? "%.1f" : "%.2f", double(t));
}

float ZxEnvelopeTimeCurve::parse(const char* text, float current, float max) {
    float v = toTime(current, max);
    if (text && orb::scanC(text, "%f", &v) == 1 && std::isfinite(v)) {
        // A bare number is in seconds; "ms" typed after it (as the text shows it) counts.
        if (const float scale = typedUnitScale(text, nullptr, "s"); scale > 0.0f)
            v *= scale;
    } else {
        // The scan may already have stored an infinity or a NaN in v, so the current time is
        // worked out again.
        v = toTime(current, max);
    }
    return fromTime(v, max);
}

// ---- display types -------------------------------------------------------------------------

ZxEnvelopeTime::ZxEnvelopeTime(float max) : kxParameterTypeFloat(nullptr, "s", 0.0f, max) {}

void ZxEnvelopeTime::toText(char* out, int size, float x) const {
    ZxEnvelopeTimeCurve::secondsText(out, size, x, max);
}

void ZxEnvelopeTime::getUnit(char* out, int size, float x) const {
    ZxEnvelopeTimeCurve::secondsUnit(out, size, x, max);
}

float ZxEnvelopeTime::fromText(const char* text, float current) const {
    return ZxEnvelopeTimeCurve::parse(text, current, max);
}

float ZxEnvelopeTime::toPlain(float x) const {
    return ZxEnvelopeTimeCurve::toTime(x, max);
}

ZxEnvelopeTimeSync::ZxEnvelopeTimeSync(float max) : ZxEnvelopeTime(max) {
    unit = "/16th";
}

void ZxEnvelopeTimeSync::toText(char* out, int size, float x) const {
    ZxEnvelopeTimeCurve::sixteenthsText(out, size, x, max);
}

void ZxEnvelopeTimeSync::getUnit(char* out, int size, float) const {
    orb::formatC(out, size, "%s", unit);
}

// ---- EnvelopeParams ------------------------------------------------------------------------

EnvelopeParams::EnvelopeParams() {
    segments[Attack] = {0.0f, 0.0f, 0.5f, 1.0f};
    segments[Hold] = {0.0f, 0.0f, 0.0f, 1.0f};
    segments[Decay] = {0.5f, 0.0f, 0.0f, 0.0f};
    segments[Release] = {0.1f, 0.0f, 0.0f, 0.0f};
    segments[Kill] = {0.05f, 0.0f, 0.0f, 0.0f};
    // Set through setParameter so that both derived values agree: 0.5 gives a velocityLogMin of
    // about -2.76 and a velocityMin of about 0.063.
    setParameter(VelSens, 0.5f);
}

// Velocity and key settings are bipolar: 0.5 gives factor 0 (no effect), 0 gives +1 and 1 gives
// -1. Levels are squared here, so 0.5 is stored as 0.25, but sustain stays unsquared because
// decayTarget adds the velocity part first.
void EnvelopeParams::setParameter(int32_t setting, float v) {
    auto seg = [&](int s) -> SegmentRecord& { return segments[s]; };
    switch (setting) {
    case InitLevel:
        initLevel = v * v;
        break;
    case AttackTime:
        seg(Attack).time = v;
        break;
    case HoldTime:
        seg(Hold).time = v;
        break;
    case DecayTime:
        seg(Decay).time = v;
        break;
    case AttackVel:
        seg(Attack).velocityFactor = 1.0f - 2.0f * v;
        break;
    case HoldVel:
        seg(Hold).velocityFactor = 1.0f - 2.0f * v;
        break;
    case DecayVel:
        seg(Decay).velocityFactor = 1.0f - 2.0f * v;
        break;
    case AttackCurve:
        seg(Attack).curve = v;
        break;
    case HoldCurve:
        seg(Hold).curve = v;
        break;
    case DecayCurve:
        seg(Decay).curve = v;
        break;
    case AttackLevel:
        seg(Attack).level = v * v;
        break;
    case HoldLevel:
        seg(Hold).level = v * v;
        break;
    case SustainLevel:
        sustain = v;
        break;
    case SustainVel:
        sustainVelocity = 1.0f - 2.0f * v;
        break;
    case ReleaseTime:
        seg(Release).time = v;
        break;
    case ReleaseVel:
        seg(Release).velocityFactor = 1.0f - 2.0f * v;
        break;
    case ReleaseCurve:
        seg(Release).curve = v;
        break;
    case ReleaseKey:
        releaseKeyTrack = 1.0f - 2.0f * v;
        break;
    case EnvKeytrack:
        keyTrack = 1.0f - 2.0f * v;
        break;
    case VelSens:
        velocityLogMin = kVelocityLogRange * v * v;
        velocityMin = std::exp(velocityLogMin);
        break;
    case VelCurve:
        // With 5.9 the top setting 1.0 still truncates to 5, and 0.5 gives 2; the clamp catches
        // settings outside 0..1.
        velocityCurve = std::clamp(int32_t(5.9f * v), int32_t(0), int32_t(Decibel));
        break;
    case Sync:
        sync = v >= 0.5f;
        break;
    case VoiceMuteFadeout:
        seg(Kill).time = kKillTimeScale * v;
        break;
    default:
        break; // 22 and the re-damper (23) store nothing here
    }
    // Raised after the value is stored: an envelope whose acquire load sees the new count also
    // sees the new value.
    version.fetch_add(1, std::memory_order_release);
}

void EnvelopeParams::setControlRate(float rate) {
    controlRate = rate;
    version.fetch_add(1, std::memory_order_release);
}

void EnvelopeParams::setSyncScale(float scale) {
    syncScale = scale;
    version.fetch_add(1, std::memory_order_release);
}

// ---- ZxEnvelope ----------------------------------------------------------------------------

float ZxEnvelope::segmentLength(int32_t segment) const {
    const EnvelopeParams::SegmentRecord& s = params->segments[segment];
    const float t = std::clamp(velocityOffset * s.velocityFactor + s.time + timeMod[segment], 0.0f, 1.0f);
    float n = ZxEnvelopeTimeCurve::toTime(t) * params->controlRate * keyFactor;
    if (params->sync)
        n *= params->syncScale;
    return n;
}

// Chooses mul and add so that repeating x = x * mul + add takes x from 1 to 0 in n steps. Curve 0
// falls fast at first, curve 1 slowly at first. n must be above 0, which callers ensure with a
// minimum of 0.999 or 1.
void ZxEnvelope::setCurve(float n, float curve) {
    const float g = (0.5f - curve) * 2.0f;
    // Close to curve 0.5 the general formula approaches 0 / 0, so a straight line is used instead.
    if (g >= -0.05f && g <= 0.05f) {
        mul = 1.0f;
        add = -1.0f / n;
        return;
    }
    const float gl = g * kCurveLogRange;
    mul = std::exp(gl / n);
    add = (mul - 1.0f) / (std::exp(-gl) - 1.0f);
}

// The velocity part is added before squaring: sustain 0.8 with factor 1 gives 0.64 at full
// velocity but 0.09 at velocity 0.5.
float ZxEnvelope::decayTarget() const {
    const float s = std::clamp(velocityOffset * params->sustainVelocity + params->sustain, 0.0f, 1.0f);
    return s * s;
}

float ZxEnvelope::start(const EnvelopeParams* p, float v, float key) {
    params = p;
    versionSeen = p->version.load(std::memory_order_acquire);
    velocityOffset = v - 1.0f;
    keyLog = key;
    oneShot = 0;
    gate = 1.0f;
    float f;
    switch (p->velocityCurve) {
    case EnvelopeParams::Inverse:
        f = 1.0f - v * v;
        break;
    case EnvelopeParams::Linear:
        f = v;
        break;
    case EnvelopeParams::Squared:
        f = v * v;
        break;
    case EnvelopeParams::Cubed:
        f = v * v * v;
        break;
    case EnvelopeParams::Decibel:
        f = -1.0f;
        break;
    default:
        f = v * (v + 1.0f) / 2.0f;
        break;
    }
    // The negative marker selects a gain that is exponential in velocity, from velocityMin at 0 to
    // 1 at full velocity. The other curves blend between velocityMin and 1 by f: f = 0.5 with a
    // minimum of 0.063 gives about 0.53.
    velocityGain = f < 0.0f ? std::exp((1.0f - v) * p->velocityLogMin) : (1.0f - f) * p->velocityMin + f;
    keyFactor = std::exp(keyLog * p->keyTrack);
    // enterStage takes offset as the level the attack starts from, and its length depends on
    // velocityOffset and keyFactor, so all of these must be set before the call.
    offset = p->initLevel * velocityGain;
    span = 0.0f;
    x = 1.0f;
    enterStage(Attack);
    return value();
}

void ZxEnvelope::enterStage(int32_t a) {
    if (!params)
        a = Finished;
    if (a >= Attack && a <= Decay) {
        const EnvelopeParams::SegmentRecord* s = &params->segments[a];
        if (a == Hold && velocityOffset * s->velocityFactor + s->time + timeMod[Hold] <= 0.0f) {
            a = Decay;
            s = &params->segments[Decay];
        }
        stage = a;
        // The previous segment's target, not its last value, is the starting level, so the small
        // overshoot of x below 0 does not carry over.
        float b = offset;
        offset = (a == Decay ? decayTarget() : s->level) * velocityGain;
        float n = segmentLength(a);
        // A segment shorter than one step ends at the next step, because 0.999 takes x below 0 at
        // once. An attack also starts part of the way up: n = 0.25 begins at 0.75 squared, about
        // 56 percent of the way, and n = 0 begins at the peak.
        if (n < 1.0f) {
            if (a == Attack)
                b += (offset - b) * (1.0f - n) * (1.0f - n);
            n = 0.999f;
        }
        x = 1.0f;
        span = b - offset;
        setCurve(n, s->curve);
        return;
    }
    if (a == Sustain) {
        // A one-shot has no held stage, and a silent sustain has nothing to hold; with a level of
        // 0 the release branch goes straight on to Finished.
        if (oneShot || offset <= 0.0f) {
            enterStage(Release);
            return;
        }
        stage = Sustain;
        span = 0.0f;
        x = 1.0f;
        mul = 1.0f;
        add = 0.0f;
        return;
    }
    if (a == Release || a == Kill) {
        gate = 0.0f;
        // Starts from the present level to avoid a jump. Halfway up a linear attack from 0 to 1, x
        // is 0.5, span -1 and offset 1, so the release begins at 0.5.
        const float b = std::max(x, 0.0f) * span + offset;
        if (b > 0.0f) {
            stage = a;
            span = b;
            offset = 0.0f;
            x = 1.0f;
            // Must precede segmentLength, which multiplies by keyFactor: from here on the release
            // key tracking replaces the general one.
            keyFactor = std::exp(params->releaseKeyTrack * keyLog);
            setCurve(std::max(segmentLength(a), 1.0f), params->segments[a].curve);
            return;
        }
    }
    stage = Finished;
    offset = span = 0.0f;
    x = 1.0f;
    mul = 1.0f;
    add = 0.0f;
}

float ZxEnvelope::step() {
    x = x * mul + add;
    // Stage numbers follow playing order, so adding 1 moves on. After Release the level is 0, and
    // enterStage then ends in Finished. Sustain and Finished keep x at 1 and are not left this
    // way.
    if (x < 0.0f)
        enterStage(stage + 1);
    return x;
}

void ZxEnvelope::refresh() {
    if (!params)
        return;
    const int32_t v = params->version.load(std::memory_order_acquire);
    if (v == versionSeen)
        return;
    versionSeen = v;
    switch (stage) {
    case Attack:
        // x is kept, so the attack goes on from its present level at the new speed; its target is
        // not changed.
        setCurve(std::max(segmentLength(Attack), 0.999f), params->segments[Attack].curve);
        break;
    case Hold:
    case Decay: {
        const float target = (stage == Decay ? decayTarget() : params->segments[Hold].level) * velocityGain;
        if (target != offset) {
            // Restates the present level against the new target so that nothing jumps: span 0.5, x
            // 0.4 and offset 0.4 give 0.6, and a target of 0.2 makes span 0.4 with x back at 1.
            span = span * x + offset - target;
            x = 1.0f;
            offset = target;
        }
        setCurve(std::max(segmentLength(stage), 0.999f), params->segments[stage].curve);
        break;
    }
    case Sustain: {
        const float target = decayTarget() * velocityGain;
        if (target != offset) {
            // A held note returns to Decay to glide to the new sustain level; span is negative
            // when that level is higher, and the same recurrence then rises.
            stage = Decay;
            span = value() - target;
            x = 1.0f;
            offset = target;
            setCurve(std::max(segmentLength(Decay), 0.999f), params->segments[Decay].curve);
        }
        break;
    }
    case Release:
        setCurve(std::max(segmentLength(Release), 1.0f), params->segments[Release].curve);
        break;
    default:
        break;
    }
}

void ZxEnvelope::release(bool kill) {
    // Clears any modulation of the kill time before segmentLength reads it. A kill also acts on
    // one-shots and on notes already releasing, whereas a plain release is ignored for both.
    timeMod[Kill] = 0.0f;
    if (kill)
        enterStage(Kill);
    else if (!oneShot && stage < Release)
        enterStage(Release);
}

} // namespace Orb::Zx
