#pragma once
// The two oscillators of an AnaloguePoly voice: phase accumulators whose waveform integrates
// trains of band-limited impulses, so that the wrap, the pulse edge and a hard-sync reset are all
// band-limited. Oscillator 1 (the master) reports where in a sample it wrapped and blends toward
// a triangle; oscillator 2 (the slave) can restart at the master's wraps and blends toward
// interpolated noise. Each runs as one sub-oscillator or as four summed ones (the quad form).
// The steps are the 20-tap ones: the short table lets a harmonic just above the Nyquist frequency
// fold back into the top of the band. All state is plain data inside the voice; everything runs on the audio thread.
#include <cstdint>

#include "engine/core/ZxBandLimitedSteps.h"

namespace Orb::Zx {

// The shape controls shared by every sub-oscillator of one oscillator: the sawtooth level L,
// the pulse width w and the blend g (triangle on the master, noise on the slave).
struct BlepShape {
    float level = 1.0f;
    float width = 0.5f;
    float blend = 0.0f;
};

// One master sub-oscillator.
struct BlepMaster {
    float phase = 0.0f;
    LongBandLimitedStepBuffer main;
    LongBandLimitedStepBuffer square;
    bool segment = false; // the phase is still before the width edge of this period
    bool half = false;    // the half-period step of this period is still to come
    float sq = -2.24575f;
    float out = 0.681337f;
};

// One slave sub-oscillator.
struct BlepSlave {
    float phase = 0.0f;
    LongBandLimitedStepBuffer main;
    bool segment = true;
    float out = 0.5f;
    float blended = 0.5f;
};

// The slave's interpolated noise source (one per oscillator, shared by its sub-oscillators).
struct BlepNoise {
    float phase = 1.0f;
    float rate = 0.0f;
    float previous = 0.0f;
    float current = 0.0f;
};

class BlepOscillator {
public:
    static constexpr float kNoWrap = -1.0f;
    // The sawtooth, square, pulse and triangle (or noise) controls of a shape value u, clamped
    // to -1..1.99: -1 triangle (noise), 0 sawtooth, 1 square, up to 1.99 a 0.5 % pulse.
    static BlepShape shapeOf(float u);

    // One sample of a master sub-oscillator with increment a (at most 0.15); wrap receives the
    // position of this sample's wrap (the fraction of the sample from the wrap to its end) or -1.
    static float renderMaster(BlepMaster& s, const BlepShape& shape, float a, float* wrap);
    // One sample of a slave sub-oscillator, hard-synced when sync > -1 (the master's wrap
    // position in this sample). The noise value n is blended in by the shape's blend.
    static float renderSlave(BlepSlave& s, const BlepShape& shape, float a, float sync, float n);
    // Advances the noise source by one sample with this sample's white input; answers the
    // interpolated value.
    static float renderNoise(BlepNoise& noise, float input);

    // Sets a slave's phase and presets its integrator to the ideal waveform value there.
    static void resetSlave(BlepSlave& s, const BlepShape& shape, float phase);
    // Random start phases 0.1..0.9 for the four slave sub-oscillators, from rand values 0..32767.
    static void randomizeSlaveQuad(BlepSlave* s4, const BlepShape& shape, const int* randomValues);

private:
    static void widthEdge(LongBandLimitedStepBuffer& main, bool& segment, float phase, float a, const BlepShape& shape);
};

// ---- inline bodies (per sample) ----

inline BlepShape BlepOscillator::shapeOf(float u) {
    if (!(u >= -1.0f))
        u = -1.0f;
    if (u > 1.99f)
        u = 1.99f;
    if (u < 0.0f)
        return {1.0f, 0.5f, -u};
    if (u < 1.0f)
        return {1.0f - u, 0.5f, 0.0f};
    return {0.0f, 0.5f * u, 0.0f};
}

inline void BlepOscillator::widthEdge(LongBandLimitedStepBuffer& main, bool& segment, float phase, float a,
                                      const BlepShape& shape) {
    if (segment && phase >= shape.width) {
        insertBandLimitedStep(&main, (phase - shape.width) / a, shape.level - 1.0f);
        segment = false;
    } else if (!segment && phase < shape.width) {
        // The width moved above the phase: the rising edge now (position clamped to 0).
        insertBandLimitedStep(&main, (phase - shape.width) / a, 1.0f - shape.level);
        segment = true;
    }
}

inline float BlepOscillator::renderMaster(BlepMaster& s, const BlepShape& shape, float a, float* wrap) {
    constexpr float kSquareHeight = 6.0f;
    constexpr float kLeak = 0.1f;
    s.phase += a;
    *wrap = kNoWrap;
    if (s.phase >= 1.0f) {
        *wrap = (1.0f - s.phase + a) / a;
        if (s.segment && shape.level < 1.0f)
            insertBandLimitedStep(&s.main, (s.phase - shape.width) / a, shape.level - 1.0f);
        s.phase -= 1.0f;
        insertBandLimitedStep(&s.main, s.phase / a, 1.0f);
        insertBandLimitedStep(&s.square, s.phase / a, kSquareHeight);
        s.segment = true;
        s.half = true;
    }
    widthEdge(s.main, s.segment, s.phase, a, shape);
    if (s.phase >= 0.5f && s.half) {
        insertBandLimitedStep(&s.square, (s.phase - 0.5f) / a, -kSquareHeight);
        s.half = false;
    }
    const float e = takeBandLimitedStep(&s.square);
    s.sq += e - a * s.sq;
    const float r = takeBandLimitedStep(&s.main);
    s.out += (r - a * shape.level) * (1.0f - shape.blend) - shape.blend * a * s.sq - kLeak * a * s.out;
    return s.out;
}

inline float BlepOscillator::renderSlave(BlepSlave& s, const BlepShape& shape, float a, float sync, float n) {
    constexpr float kLeak = 0.1f;
    if (sync > kNoWrap) {
        float e = s.phase + a * sync; // the phase at the master's wrap
        if (e >= 1.0f) {
            if (s.segment && shape.level < 1.0f)
                insertBandLimitedStep(&s.main, (e - shape.width) / a, shape.level - 1.0f);
            e -= 1.0f;
            insertBandLimitedStep(&s.main, e / a, 1.0f);
            s.segment = true;
        }
        widthEdge(s.main, s.segment, e, a, shape);
        const float h = 0.5f - ((1.0f - shape.level) * (s.segment ? 0.5f : -0.5f) + (0.5f - e) * shape.level);
        insertBandLimitedStep(&s.main, 1.0f - sync, h);
        s.segment = true;
        s.phase = (1.0f - sync) * a;
    } else {
        s.phase += a;
    }
    if (s.phase >= 1.0f) {
        if (s.segment && shape.level < 1.0f)
            insertBandLimitedStep(&s.main, (s.phase - shape.width) / a, shape.level - 1.0f);
        s.phase -= 1.0f;
        insertBandLimitedStep(&s.main, s.phase / a, 1.0f);
        s.segment = true;
    }
    widthEdge(s.main, s.segment, s.phase, a, shape);
    const float r = takeBandLimitedStep(&s.main);
    s.out += r - a * shape.level - kLeak * a * s.out;
    s.blended = s.out + shape.blend * (n - s.out);
    return s.blended;
}

inline float BlepOscillator::renderNoise(BlepNoise& noise, float input) {
    noise.phase += noise.rate;
    if (noise.phase >= 1.0f) {
        noise.previous = noise.current;
        noise.current = input;
        noise.phase -= 1.0f;
        if (noise.phase >= 1.0f) // a rate above one value per sample holds the newest value
            noise.phase = 0.0f;
    }
    return noise.previous + (noise.current - noise.previous) * noise.phase;
}

inline void BlepOscillator::resetSlave(BlepSlave& s, const BlepShape& shape, float phase) {
    s.phase = phase;
    s.segment = phase < shape.width; // so the width edge is not placed twice
    const float b = phase >= shape.width ? -0.5f : 0.5f;
    s.out = s.blended = b + shape.level * (0.5f - phase - b);
}

inline void BlepOscillator::randomizeSlaveQuad(BlepSlave* s4, const BlepShape& shape, const int* randomValues) {
    constexpr float kRandomToPhase = 2.4414809e-5f; // 0.8 / 32767: phases 0.1 .. 0.9
    for (int k = 0; k < 4; ++k)
        resetSlave(s4[k], shape, 0.1f + float(randomValues[k]) * kRandomToPhase);
}

} // namespace Orb::Zx
