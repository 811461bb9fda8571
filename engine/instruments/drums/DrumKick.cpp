/*
 * Turns normalised kick parameters into per-sample settings and renders the kick from them. derive
 * runs ahead of a hit, start copies the settings and resets the running state, and render sweeps
 * increment down to the transposed end frequency. The current frequency then sets the noise speed,
 * the fading of distortion and rumble, and the weighting of the output. The frequency, decay and
 * weighting helpers also serve DrumKick9.
 */
#include "engine/instruments/drums/DrumKick.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

float drumKickStartFreq(float x) { return 80.0f * std::exp(std::log(14000.0f / 80.0f) * x); }
float drumKickEndFreq(float x) { return 30.0f + 50.0f * x; }

// A higher speed or exponent gives a smaller coefficient. With exponent 1 the rate falls from
// exp(8.16), about 3500 per second at speed 0, to about 7.8 at speed 1.
float drumKickSweepCoef(float speed, float exponent, float sampleRate) {
    const float a = 1.0f - 0.42f * speed;
    return 1.0f - std::exp(-std::exp(8.16f - (1.0f - a * a) * ((exponent - 1.0f) * 0.7f + 1.0f) * 9.21f) / sampleRate);
}

float drumHighWeighting(float f, float weight) {
    if (f <= 375.0f)
        return 1.0f;
    const float m = std::min(f / 375.0f - 1.0f, 1.0f);
    return m * weight + 1.0f - m;
}

// stop is set but never cleared here; the caller resets it for each hit. The squared ramp gives
// 0.25 at 80 Hz, where F is 0.5.
float drumMidShare(float f, bool& stop) {
    if (f < 60.0f) {
        stop = true;
        return 0.0f;
    }
    float F = 1.0f;
    if (f < 100.0f)
        F = std::min((f - 60.0f) * 0.025f, 1.0f);
    else if (f > 750.0f)
        F = std::max(1.0f - (f - 750.0f) * 0.0026666666f, 0.0f);
    return F * F;
}

// A larger x decays more slowly: with a = 4.95 and b = 4.4 the time constant grows from about 24
// ms at 0 to about 1.9 s at 1.
float drumDecayCoef(float a, float b, float x, float sampleRate) {
    return std::exp(-0.3f * std::exp(a - b * x) / sampleRate);
}

void DrumKickSettings::derive(int parameter) {
    const float x = value[parameter];
    switch (parameter) {
    case On: on = x > 0.5f; break;
    case Level: level = x * x; break;
    case Hold: hold = x * 0.5f; break;
    case Decay: decayCoef = drumDecayCoef(4.95f, 4.4f, x, sampleRate); break;
    case Click: click = x; break;
    case Freq: endFreq = drumKickEndFreq(x); break;
    case StartFreq: startFreq = drumKickStartFreq(x); break;
    case PitchSpeed: sweepCoef = drumKickSweepCoef(x, sweepExponent, sampleRate); break;
    case PitchSpeedTweak:
        sweepExponent = x * x + 1.0f;
        // sweepCoef depends on the exponent, so it is derived again.
        derive(PitchSpeed);
        break;
    case Attack: attackWeight = x * x; break;
    case Punch: punchWeight = x * x; break;
    case Rumble: rumble = 1.8f * x; break;
    case Dist: distortion = 0.9f * x; break;
    case DistType: altShape = x > 0.5f; break;
    case Harm: harm2 = x * x; break;
    case HarmTrack: harmTrack = x > 0.5f; break;
    case HarmDecay: harmDecayCoef = drumDecayCoef(4.4f, 3.85f, x, sampleRate); break;
    case Harm05: harm3 = x * x; break;
    case RumbleFadeIn: rumbleFadeInMs = 100.0f * x; break;
    case StartDec: startRampMs = 50.0f * x; break;
    default: break; // stored only
    }
}

void DrumKick::start(const DrumKickSettings& settings, float samplePeriod, float ratio, const int16_t* noiseBand,
                     int noiseFrames) {
    s = settings;
    T = samplePeriod;
    const float sr = 1.0f / T;
    // Phase 0.5 is a zero crossing and 0.75 the positive peak, so click sets the size of the jump
    // at the onset.
    osc.p1 = osc.p2 = osc.p3 = 0.5f + s.click * 0.25f;
    noise.set(noiseBand, noiseFrames);
    increment = s.startFreq * T; // the start frequency is not transposed
    endFreq = ratio * s.endFreq;
    inc2Fixed = 2.0f * endFreq * T;
    inc3Fixed = 3.0f * endFreq * T;
    distortion = s.distortion;
    harm2 = s.harm2;
    harm3 = s.harm3;
    rumbleGain = 1.0f;
    if (s.rumbleFadeInMs <= 0.0f) {
        rumbleLevel = 1.0f;
        rumbleStep = 0.0f;
    } else {
        rumbleLevel = 0.0f;
        rumbleStep = 1.0f / (s.rumbleFadeInMs * 0.001f * sr);
    }
    ramp = 1.0f;
    const float rampSamples = s.startRampMs * 0.001f * sr;
    // A ramp shorter than one sample ends in the first render, which also avoids dividing by 0.
    rampStep = rampSamples < 1.0f ? 1.0f : 1.0f / rampSamples;
    punchStop = false;
    distFall = std::exp(-0.8073704f * T);
    rumbleFall = std::exp(-3.7660515f * T);
}

float DrumKick::render() {
    // 1. The sweep toward the end frequency.
    float f = increment / T;
    // fastPow needs a positive base. A hit that starts at or below endFreq skips the sweep and
    // stays at its start pitch.
    if (f > endFreq) {
        f -= fastPow(f - endFreq, s.sweepExponent) * s.sweepCoef;
        // The step can exceed the gap: with exponent 2, a gap of 1000 Hz and a coefficient of
        // 0.002 it is 2000 Hz.
        f = std::max(f, endFreq);
        increment = f * T;
    }
    // 2-5. Rumble: band noise read at a speed that follows the pitch, fading with the sweep's end.
    const float n = noise.read(f);
    float r = s.rumble;
    if (f < 100.0f)
        r *= 0.007f * f + 0.3f;
    if (f < 1.5f * endFreq) {
        distortion *= distFall;
        rumbleGain *= rumbleFall;
    }
    // Latched before the step, so a fade-in begins at exactly 0.
    const float rl = rumbleLevel;
    if (rumbleStep > 0.0f) {
        rumbleLevel += rumbleStep;
        if (rumbleLevel >= 1.0f) {
            rumbleLevel = 1.0f;
            rumbleStep = 0.0f;
        }
    }
    // 6-7. The partials.
    const float inc2 = s.harmTrack ? 2.0f * increment : inc2Fixed;
    const float inc3 = s.harmTrack ? 3.0f * increment : inc3Fixed;
    float o;
    // The noise scales only the increment passed to the oscillator; the stored one stays
    // untouched, so the sweep is not disturbed.
    const float sv = osc.tick((1.0f + rumbleGain * std::max(r, 0.0f) * rl * n) * increment, inc2, harm2, inc3, harm3, o);
    harm2 *= s.harmDecayCoef;
    harm3 *= s.harmDecayCoef;
    // 8. Body shape.
    const float sp = 1.5f * sv, u = distortion;
    float y;
    // With distortion 0 both shapes return sv, since the division undoes the factor 1.5.
    if (!s.altShape) {
        const float B = 4.708f * u * u;
        y = (((sp > 0.0f ? 0.0f : B) * sp + 1.0f + u * u) * sp - 0.25f * B) / 1.5f;
    } else {
        // This bend leaves |sp| = 1 alone, shrinks smaller values and grows larger ones: with u =
        // 0.3, sp = 0.5 becomes 0.35 before the division.
        const float C = -6.6667f * u * u;
        y = ((sp > 0.0f ? -C : C) * sp + C + 1.0f) * sp / 1.5f;
    }
    // The overtones join after the clamp, so they bypass the shaping and the sum can pass ±1.
    y = std::clamp(y, -1.0f, 1.0f) + o;
    // 9. Attack and punch weighting by the current frequency.
    float D = 1.0f;
    // Once f drops below 60 Hz, D stays 1 for the rest of the hit. Both weights are already 1
    // there, so nothing jumps.
    if (!punchStop) {
        const float F = drumMidShare(f, punchStop);
        D = drumHighWeighting(f, s.attackWeight) * (F * s.punchWeight + 1.0f - F);
    }
    // 10. The start ramp blends from the unweighted to the weighted body.
    ramp = std::max(ramp - rampStep, 0.0f);
    return ((1.0f - ramp) * D + ramp) * s.level * y;
}

} // namespace Orb::Zx
