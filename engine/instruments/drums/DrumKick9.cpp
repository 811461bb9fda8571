/*
 * Renders a kick whose body blends a table oscillator with a saturated triangle, adds filtered
 * noise and a pulse, and saturates the sum. derive prepares the settings, start resets a hit and
 * render produces one sample. The nine setting picks one of two paths: with it on, the body sounds
 * from the first sample; with it off, a computed ramp replaces body and noise during the attack
 * and then hands over to the body at a matching level. Both paths share the sweep, the weighting
 * and the output stage.
 */
#include "engine/instruments/drums/DrumKick9.h"

#include <algorithm>
#include <cmath>

#include "engine/instruments/drums/DrumKick.h"

namespace Orb::Zx {

namespace {
constexpr float kPi = 3.14159265f;
}

void DrumKick9Settings::derive(int parameter) {
    const float x = value[parameter];
    const float sr = sampleRate;
    switch (parameter) {
    case On: on = x > 0.5f; break;
    case Level: level = x * x; break;
    case BodyLevel: bodyLevel = x * x; break;
    case Hold: hold = 0.5f * x; break;
    case Decay: decayCoef = drumDecayCoef(4.95f, 4.4f, x, sr); break;
    case Freq: baseFreq = drumKickEndFreq(x); break;
    case PostSatSoft: postKnee = x; break;
    case StartFreq: startFreq = drumKickStartFreq(x); break;
    case PitchSpeed: sweepCoef = drumKickSweepCoef(x, sweepExponent, sr); break;
    case PitchSpeedTweak:
        // The exponent has to be stored before the coefficient that depends on it is derived
        // again.
        sweepExponent = x * x + 1.0f;
        derive(PitchSpeed);
        break;
    case HiLev: highWeight = x * x; break;
    case MidLev: midWeight = x * x; break;
    // The two branches meet at x = 0.5, where both give 3.5; the upper one climbs to 103.5 at x =
    // 1.
    case Sat: satGain = x >= 0.5f ? 100.0f * (2.0f * x - 1.0f) * (2.0f * x - 1.0f) + 3.5f : 10.0f * x * x + 1.0f; break;
    case SatShape: satKnee = x; break;
    case NoiseLev: noiseLevel = 4.0f * x * x; break;
    case NoiseLP: noiseCutoff = x; break;
    case NoiseReso: noiseResonance = x; break;
    case PostSat:
        postGain = 100.0f * x * x + 1.0f;
        // Lowers the output as the saturation gain rises: x = 0.5 gives gain 26 and level 0.7, x =
        // 1 gives gain 101 and level 0.6.
        outputLevel = 1.0f - 0.4f * (1.0f - (1.0f - x) * (1.0f - x));
        break;
    case NoiseDec: noiseDecay = drumDecayCoef(10.0f, 4.0f, x, sr); break;
    case NoiseAtt: noiseAttack = 0.005f * x; break;
    case PulseLev: pulseLevel = 8.0f * x * x; break;
    case PulseDec: pulseDecay = drumDecayCoef(12.0f, 9.6f, x, sr); break;
    case AttackFromStartFreq: attackBlend = x * x; break;
    case StartPhase: startPhase = x; break;
    // Up to 0.5 this is a blend from 0 to 1. Above it alpha runs on to 4, which exaggerates the
    // difference between triangle and table.
    case Alpha: alpha = x > 0.5f ? (x - 0.5f) * 6.0f + 1.0f : 2.0f * x; break;
    // Above 0.99 the coefficient is exactly 1, so alpha holds for the whole hit.
    case AlphaDec: alphaDecay = x > 0.99f ? 1.0f : drumDecayCoef(7.0f, 7.0f, x, sr); break;
    case NineMode:
        nine = x > 0.5f;
        // The two bands lie on opposite sides of 0.5, so new808 implies nine is off and new909
        // implies it is on.
        new808 = x > 0.2f && x < 0.4f;
        new909 = x > 0.6f && x < 0.8f;
        break;
    case PostSatUnbalanced: balance = 1.0f - x; break;
    default: break;
    }
}

// The weighting by frequency: the high weight above 375 Hz (nine flavours only) and the mid
// weight around 100-750 Hz; below 60 Hz it stops for the rest of the hit.
float DrumKick9::gain(float f) {
    const float a = s.nine ? drumHighWeighting(f, s.highWeight) : 1.0f;
    const float F = drumMidShare(f, weightStopped);
    return (F * s.midWeight + 1.0f - F) * a;
}

void DrumKick9::start(const DrumKick9Settings& settings, float samplePeriod, const DrumNoiseGroup& group, float ratio) {
    s = settings;
    T = samplePeriod;
    const float sr = 1.0f / T;
    // With base already at its target, the glide in render has no effect until glideTarget is
    // changed.
    glideCoef = 1.0f;
    base = glideTarget = ratio * s.baseFreq;
    eighties = !s.nine;
    triangle.setSampleRate(sr);
    // With nine on, both oscillators start between a rising zero crossing and the positive peak;
    // with it off, they start at the peak or up to an eighth of a period past it.
    triangle.phase = s.nine ? s.startPhase * kPi * 0.5f + 1.5f * kPi : s.startPhase * kPi * 0.25f;
    bodyPhase = s.nine ? s.startPhase * 0.25f + 0.5f : s.startPhase * 0.125f + 0.75f;
    saturation.set(s.satGain, s.satGain, s.satKnee);
    postSaturation.set(s.postGain, (s.postGain - 1.0f) * s.balance + 1.0f, s.postKnee);
    // Envelope depth 0 keeps the cutoff still, so computing the coefficients once per hit is
    // enough.
    noiseFilter.setup(sr, 2, s.noiseCutoff, s.noiseResonance, 1.0f, 0.0f, true, 1.0f);
    noiseFilter.updateCoefficients();
    noise = group;
    noisePosition = 0.0f;
    layerPosition = 1.0f; // the densest layer
    noiseStopped = noise.frames <= 0;
    offset = 1e-8f;
    noiseEnvelope = 1.0f;
    pulse = s.nine ? s.pulseLevel : 0.0f;
    increment = s.startFreq * T;
    // Blends the set attack time with a quarter period of the start frequency, which is 3.125 ms
    // at 80 Hz.
    attackTime = (1.0f - s.attackBlend) * s.noiseAttack + s.attackBlend * 0.25f / s.startFreq;
    attackGain = 0.0f;
    if (eighties) {
        float f = s.startFreq;
        if (f > base)
            f = std::max(f - fastPow(f - base, s.sweepExponent) * s.sweepCoef, base);
        // Repeats the first sweep step that render takes after the attack, so the ramp ends at the
        // weighting with which the body begins.
        attackGain = gain(f);
    }
    // The start phase lies in 0.75..0.875, where the table stays above 0.7, so the division is
    // well defined.
    normaliser = eighties ? 1.0f / DrumWaveTable::S(bodyPhase) : 1.0f;
    wentNegative = false;
    alpha = s.alpha;
    high = 1.0f;
    // Must follow the gain call above, which can set the flag when the base lies below 60 Hz.
    weightStopped = false;
    elapsed = 0.0f;
    outputGain = s.outputLevel * s.level;
}

float DrumKick9::readNoise() {
    if (noiseStopped) {
        // An alternating 1e-8 instead of 0 keeps the filter state out of denormals after the noise
        // ends.
        offset = -offset;
        return offset;
    }
    // Position 1 selects the last layer with mix 0; l1 is capped, so no layer beyond it is read.
    const float q = layerPosition * float(DrumNoiseGroup::kLayers - 1);
    const int l0 = std::clamp(int(q), 0, DrumNoiseGroup::kLayers - 1);
    const int l1 = std::min(l0 + 1, DrumNoiseGroup::kLayers - 1);
    const float mix = q - float(l0);
    const int i = int(noisePosition);
    const int j = i + 1 < noise.frames ? i + 1 : 0;
    const float w = noisePosition - float(i);
    // Frames are interleaved pairs and only the first sample of each is used. A null layer counts
    // as silence.
    auto left = [&](int layer) {
        const int16_t* d = noise.layer[layer];
        return d ? (1.0f - w) * float(d[2 * i]) + w * float(d[2 * j]) : 0.0f;
    };
    const float n = ((1.0f - mix) * left(l0) + mix * left(l1)) * (1.0f / 32768.0f);
    noisePosition += kNoiseSpeed;
    if (noisePosition >= float(noise.frames)) {
        if (noise.loop)
            noisePosition -= float(noise.frames);
        else
            noiseStopped = true;
    }
    return n;
}

float DrumKick9::render() {
    // 1. Attack stage or decays.
    elapsed += T;
    // With attackTime 0 this is false from the first sample, so the division below never sees 0.
    const bool attack = elapsed < attackTime;
    float h = 1.0f, c = 0.0f;
    if (attack) {
        const float o = elapsed / attackTime, r = 1.0f - o;
        noiseEnvelope = o * o;
        h = o * o * o;
        if (s.new808)
            c = 1.0f - r * r * r * r;
        else if (s.new909)
            c = r;
        else
            c = ((1.0f - r * r * r) + (1.0f - r * r)) * 0.5f;
        c *= attackGain;
    } else {
        noiseEnvelope *= s.noiseDecay;
        // Flushes the tail to exact silence before it reaches denormals.
        if (noiseEnvelope < 1e-10f)
            noiseEnvelope = 0.0f;
        pulse *= s.pulseDecay;
    }
    // 2-3. Glide and sweep.
    base += (glideTarget - base) * glideCoef;
    float f = s.startFreq;
    if (!attack) {
        f = increment / T;
        if (f > base)
            f -= fastPow(f - base, s.sweepExponent) * s.sweepCoef;
        // Also below the base: a legato glide upward raises the base past the pitch.
        f = std::max(f, base);
    }
    increment = f * T;
    // 4. Body.
    float b = 0.0f;
    if (eighties) {
        if (!attack) {
            const float v = DrumWaveTable::S(bodyPhase);
            bodyPhase += increment;
            float k = 1.0f;
            if (!wentNegative && v >= 0.0f) {
                // At the first body sample normaliser * v is 1, so k is 0 and b is 1 whatever the
                // start phase. As v falls to 0, k rises to 1 and b merges into the plain table
                // value.
                k = 1.0f - normaliser * v;
                b = (normaliser * normaliser * v + k) * v;
            } else {
                // The first negative value ends the normalisation for the rest of the hit, so
                // later positive half-waves keep their own height.
                if (v < 0.0f)
                    wentNegative = true;
                b = v;
            }
            // k also holds the triangle back at the handover, so the body still starts at 1.
            b += (saturation.shape(triangle.tick(f)) - v) * alpha * k;
        }
    } else {
        const float t = saturation.shape(triangle.tick(f));
        const float sv = DrumWaveTable::S(bodyPhase);
        bodyPhase += increment;
        b = (t - sv) * alpha + sv;
    }
    alpha *= s.alphaDecay;
    // 5. Body, noise and pulse.
    float y;
    if (eighties && attack) {
        y = c * s.bodyLevel;
    } else {
        const float g = weightStopped ? 1.0f : gain(f);
        // The pulse joins ahead of the filter, so it is filtered too and then scaled by the noise
        // envelope.
        float filtered = 4.0f * s.noiseLevel * readNoise() + pulse, unused = 0.0f;
        noiseFilter.tick(filtered, unused, true);
        y = h * s.bodyLevel * b * g + filtered * noiseEnvelope;
    }
    // 6. Saturation and the high emphasis.
    y = postSaturation.shape(y);
    // The emphasis comes after the clipper, so the onset can pass 1: a weight of 0.36 gives up to
    // 1.36 before outputGain.
    const float out = (1.0f + high * s.highWeight) * y * outputGain;
    high *= s.pulseDecay;
    return out;
}

} // namespace Orb::Zx
