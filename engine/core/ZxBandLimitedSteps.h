#pragma once
// Band-limited discontinuities for oscillators that place their edges between samples, the
// anti-aliased hysteresis clipper and the parabolic sine: small signal blocks shared by the
// product's tube voice and the engine's instruments. Everything here runs on the audio thread
// (the impulse table is compiled in, the 20-tap one built once, on first use) and allocates
// nothing afterwards.
#include <cstdint>

namespace Orb::Zx {

inline constexpr int kImpulsePhases = 64;
inline constexpr int kImpulseTaps = 16;
inline constexpr int kImpulseSize = kImpulsePhases * kImpulseTaps + 2; // 1026, two closing zeros
inline constexpr float kImpulsePhaseSum = 0.97511f;

// A ring of corrections for the next Taps output samples; taps[position] belongs to the current
// sample.
template <int Taps>
struct BandLimitedStepRing {
    static_assert(Taps > 0);
    int32_t position = 0;
    float taps[Taps] = {};
    static int next(int p) {
        if constexpr ((Taps & (Taps - 1)) == 0)
            return (p + 1) & (Taps - 1);
        else
            return p + 1 < Taps ? p + 1 : 0;
    }
};
using BandLimitedStepBuffer = BandLimitedStepRing<kImpulseTaps>;

// A longer step for oscillators that must keep the images of harmonics just above the Nyquist
// frequency out of the top of the band: a Kaiser-windowed sinc of 20 taps with the same phase sum
// as the short step, whose stop band starts just above half the sample rate (a 5 kHz tone's
// 25 kHz harmonic at 48 kHz). Same layout as the short table: index = 64 * tap + phase, two
// closing zeros.
inline constexpr int kLongImpulseTaps = 20;
inline constexpr int kLongImpulseSize = kImpulsePhases * kLongImpulseTaps + 2;
using LongBandLimitedStepBuffer = BandLimitedStepRing<kLongImpulseTaps>;

// The band-limited impulse, 64 phases x 16 taps (index = 64 * tap + phase), plus two zeros:
// a constant table the build computed (ZxBandLimitedImpulseDesign.h). [any thread]
const float* bandLimitedImpulse();
// The 20-tap table, 64 phases x 20 taps plus two zeros, also built once on first use. [any thread]
const float* longBandLimitedImpulse();

// Adds a unit impulse whose moment lies fraction (0..1) of a sample before the end of the
// current sample. [audio thread]
void addBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction);
// The same scaled by height. [audio thread]
void addScaledBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height);
// Clamps fraction to 0..1; height 1 adds the unit impulse, |height| > 0.001 the scaled one,
// smaller heights nothing. [audio thread]
void insertBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height);
// The same on the 20-tap table. [audio thread]
void insertBandLimitedStep(LongBandLimitedStepBuffer* buffer, float fraction, float height);
// Returns the current sample's correction, clears it and advances. [audio thread]
template <int Taps>
inline float takeBandLimitedStep(BandLimitedStepRing<Taps>* buffer) {
    const int p = buffer->position;
    const float v = buffer->taps[p];
    buffer->taps[p] = 0.0f;
    buffer->position = BandLimitedStepRing<Taps>::next(p);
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

// Period 2: 0 at 0, 1 and 2, -1 at 0.5, +1 at 1.5. [any thread]
float parabolicSine(float x);

} // namespace Orb::Zx
