#pragma once
// Small signal blocks of the tube voice: the band-limited step buffer with which oscillators
// place discontinuities between samples, the anti-aliased hysteresis clipper, the half-band
// all-pass decimator, the click fade of a stolen voice, and the cheap sine, cosine and LFO
// shapes. Everything here runs on the audio thread and allocates nothing.
#include <cstdint>

namespace tube {

inline constexpr int kImpulsePhases = 64;
inline constexpr int kImpulseTaps = 16;
inline constexpr int kImpulseSize = kImpulsePhases * kImpulseTaps + 2; // 1026, two closing zeros
inline constexpr float kImpulsePhaseSum = 0.97511f;

// A ring of corrections for the next 16 output samples; taps[position] belongs to the current
// sample.
struct BandLimitedStepBuffer {
    int32_t position = 0;
    float taps[kImpulseTaps] = {};
};

// The band-limited impulse, 64 phases x 16 taps (index = 64 * tap + phase), plus two zeros.
// Built once, thread-safely, on first use.
const float* bandLimitedImpulse();

// Adds a unit impulse whose moment lies fraction (0..1) of a sample before the end of the
// current sample. [audio thread]
void addBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction);
// The same scaled by height. [audio thread]
void addScaledBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height);
// Clamps fraction to 0..1; height 1 adds the unit impulse, |height| > 0.001 the scaled one,
// smaller heights nothing. [audio thread]
void insertBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height);
// Returns the current sample's correction, clears it and advances. [audio thread]
inline float takeBandLimitedStep(BandLimitedStepBuffer* buffer) {
    const int p = buffer->position;
    const float v = buffer->taps[p];
    buffer->taps[p] = 0.0f;
    buffer->position = (p + 1) & (kImpulseTaps - 1);
    return v;
}

// Symmetric hard clip at +-threshold, anti-aliased by averaging the clipped signal over the
// straight line from the previous input to the current one.
struct HysteresisState {
    float sign = 1.0f;
    float last = 0.0f;
    float threshold = 0.5f;
};
// [audio thread]
inline float shapeHysteresis(HysteresisState* state, float x) {
    if (state->sign * x < 0.0f) {
        const float oldLast = state->last;
        state->sign = -state->sign;
        state->last = -state->last;
        if (oldLast > state->threshold)
            state->last = -state->threshold;
    }
    const float u = state->sign * x;
    const float b = state->threshold;
    const float c = state->last;
    float r;
    if (u < b) {
        r = c < b ? (c + u) * 0.5f : b - 0.5f * (b - u) * (b - u) / (c - u);
    } else {
        r = c < b ? b - 0.5f * (b - c) * (b - c) / (u - c) : b;
    }
    state->last = u;
    return state->sign * r;
}

// Two all-pass branches (a + z^-2) / (1 + a z^-2), the second fed one sample later; their sum
// has gain 2 at zero frequency. Called twice per output sample, keeping the second result, it
// decimates a signal computed at twice the sample rate.
struct HalfbandAllpassPair {
    float out1 = 0.0f;
    float a = 0.155f;
    float s1a = 0.0f, s1b = 0.0f;
    float out2 = 0.0f;
    float c = 0.6092f;
    float s2a = 0.0f, s2b = 0.0f;
    float xPrev = 0.0f;
    // [audio thread]
    float process(float x) {
        const float y2 = c * xPrev + s2b;
        const float y1 = a * x + s1b;
        s1b = s1a;
        s1a = x - a * y1;
        s2b = s2a;
        s2a = xPrev - c * y2;
        xPrev = x;
        out1 = y1;
        out2 = y2;
        return y1 + y2;
    }
};

// The last output sample of a stolen voice, decaying by factor per sample.
struct DecayingOffset {
    float left = 0.0f;
    float right = 0.0f;
    float factor = 0.99f;
    bool done = true;
    // Adds the decaying offsets to frames samples. [audio thread]
    void process(float* left, float* right, int frames);
};

// Period 2: 0 at 0, 1 and 2, -1 at 0.5, +1 at 1.5. [any thread]
float parabolicSine(float x);
// cos(x) from a table with linear interpolation; x is clamped to -20 .. 20. [any thread]
float tableCosine(float x);
// Where tableCosine reads: entries index and index + 1 of the table, weighted by 1 - fraction and
// fraction. [any thread]
struct TableCosineRead {
    int index;
    float fraction;
};
TableCosineRead tableCosineRead(float x);
// LFO shapes over phase -1..1: sine, square, saw up, saw down, pump, sample-and-hold (the noise
// table at holdIndex); other shapes give 0. [any thread]
float lfoShapeValue(int shape, float phase, int holdIndex);

// Shared constant tables of the tube engine, built once on first use (thread-safe).
struct TubeTables {
    static constexpr int kNoiseSize = 512;
    static constexpr int kSawSize = 8192;
    static constexpr int kCosineSize = 40001; // cos(0.001 i - 20); the last entry closes 20.0
    static constexpr int kPumpSize = 501;
    float impulse[kImpulseSize];
    float noise[kNoiseSize];
    float fallingSaw[kSawSize];
    float cosine[kCosineSize];
    float pump[kPumpSize];
};
// [any thread]
const TubeTables& tubeTables();

} // namespace tube
