/*
 * Synthesises one metallic hit sample by sample from three decaying wave table partials. derive
 * turns normalised values into coefficients for the current rate, start copies those settings and
 * sets up the hit, and render advances two clocks that decide when each partial leaves its attack.
 * The partials are summed, clipped and filtered, while their phases grow until beginBlock wraps
 * them.
 */
#include "engine/instruments/drums/DrumMetal.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

constexpr float kEnvelopeFloor = 1e-6f; // a partial envelope below it is 0

// A parabola from 0 at t = 0 to 1 at t = attack. render calls it only while t is below attack, so
// a zero attack never reaches the division.
float attackCurve(float t, float attack) {
    const float o = 1.0f - t / attack;
    return 1.0f - o * o;
}

float decayed(float e, float coef) {
    e *= coef;
    return e < kEnvelopeFloor ? 0.0f : e;
}

} // namespace

void DrumMetalSettings::derive(int parameter) {
    const float x = value[parameter];
    const float sr = sampleRate;
    switch (parameter) {
    case On: on = x > 0.5f; break;
    case Freq1:
        freq[0] = 100.0f + 3900.0f * x;
        // The upper two frequencies are multiples of the first, so they must follow it: 0.067
        // gives a factor of 2.273, which turns 218.95 Hz into 497.7 Hz.
        derive(Freq2);
        derive(Freq3);
        break;
    case Freq2:
    case Freq3: freq[parameter - Freq1] = (1.0f + 19.0f * x) * freq[0]; break;
    case Att: attack = 0.001f * x; break;
    case Lev1:
    case Lev2:
    case Lev3: level[parameter - Lev1] = x * x; break;
    case Dec1:
    case Dec2:
    // The inner exponential is a decay rate per second: 1 gives a time constant of one second, 0
    // about 0.9 ms.
    case Dec3: decay[parameter - Dec1] = std::exp(-std::exp(7.0f - 7.0f * x) / sr); break;
    case Clip: clipDrive = 10000.0f * x * x * x + 1.0f; break;
    case LP: lowPass = x; break;
    case LinDec: linearStep = -1.0f / ((10.0f * x * x * x + 1e-4f) * sr); break;
    case HP: highPass = x; break;
    case Noise: noiseDepth = x; break;
    // Below 0.001 the step is 1, so the first sample already has full gain.
    case FadeIn: fadeInStep = x >= 0.001f ? 1.0f / ((0.05f * x * x + 1e-4f) * sr) : 1.0f; break;
    case Flam: flam = 0.05f * x; break;
    case Freq05: frequencyFactor = x > 0.5f ? 0.5f : 1.0f; break;
    default: break; // stored only
    }
}

void DrumMetal::start(const DrumMetalSettings& settings, float samplePeriod, const int16_t* noiseBand,
                      int noiseFrames, float ratio) {
    s = settings;
    T = samplePeriod;
    const float sr = 1.0f / T;
    noise.set(noiseBand, noiseFrames);
    for (int k = 0; k < 3; ++k) {
        phase[k] = 0.75f;
        increment[k] = T * ratio * s.freq[k] * s.frequencyFactor;
        envelope[k] = 1.0f;
    }
    clock1 = clock2 = 0.0f;
    previous = 0.0f;
    // The low-pass runs two ticks per sample.
    lowPass.setup(sr * 0.5f, 0, s.lowPass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    lowPass.updateCoefficients();
    highPass.setup(sr, 5, s.highPass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    highPass.updateCoefficients();
    fade = 0.0f;
    fadeStep = s.fadeInStep;
}

float DrumMetal::render(bool& allRunning) {
    const float n = noise.read(s.freq[0]);
    const float fm = n * s.noiseDepth + 1.0f;
    const float attack = s.attack;

    float p = 0.0f;
    // Negative until the flam delay has passed, which keeps the first partial silent and its phase
    // and envelope untouched.
    const float t1 = clock1 - s.flam;
    const bool running1 = t1 >= 0.0f && t1 >= attack;
    if (t1 >= 0.0f) {
        if (!running1) {
            p = attackCurve(t1, attack) * s.level[0];
        } else {
            p = DrumWaveTable::S(phase[0]) * envelope[0] * s.level[0];
            envelope[0] = decayed(envelope[0], s.decay[0]);
            phase[0] += fm * increment[0];
        }
    }
    float q;
    const bool running2 = clock2 >= attack;
    if (!running2) {
        q = attackCurve(clock2, attack) * (s.level[1] + s.level[2]);
    } else {
        q = DrumWaveTable::S(phase[2]) * envelope[2] * s.level[2] + DrumWaveTable::S(phase[1]) * envelope[1] * s.level[1];
        for (int k = 1; k < 3; ++k) {
            phase[k] += fm * increment[k];
            envelope[k] = decayed(envelope[k], s.decay[k]);
        }
    }
    allRunning = running1 && running2;

    const float x = (p + q) * 0.25f * s.clipDrive;
    // The first tick takes the midpoint between the last and the current unclipped input, then
    // clips it: 0.4 followed by 3 gives 1.7, clipped to 1. Only the second tick's output goes on,
    // which returns the signal to one value per sample.
    float a = std::clamp((x + previous) * 0.5f, -1.0f, 1.0f), b = a;
    lowPass.tick(a, b, false);
    a = std::clamp(x, -1.0f, 1.0f);
    lowPass.tick(a, b, false);
    previous = x;
    highPass.tick(a, b, false);

    clock1 += T;
    clock2 += T;
    if (fadeStep > 0.0f) {
        fade += fadeStep;
        if (fade >= 1.0f) {
            fade = 1.0f;
            fadeStep = 0.0f;
        }
    }
    return fade * 3.0f * a;
}

} // namespace Orb::Zx
