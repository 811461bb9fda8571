#pragma once
// Small signal blocks of the tube voice: the half-band all-pass decimator, the click fade of a
// stolen voice, and the cheap cosine and LFO shapes, beside the engine's band-limited steps,
// hysteresis clipper and parabolic sine (engine/core/ZxBandLimitedSteps.h), which the voice uses
// under the names of this namespace. Everything here runs on the audio thread and allocates
// nothing.
#include <cstdint>

#include "engine/core/ZxBandLimitedSteps.h"

namespace tube {

using Orb::Zx::addBandLimitedStep;
using Orb::Zx::addScaledBandLimitedStep;
using Orb::Zx::BandLimitedStepBuffer;
using Orb::Zx::bandLimitedImpulse;
using Orb::Zx::HysteresisState;
using Orb::Zx::insertBandLimitedStep;
using Orb::Zx::kImpulsePhases;
using Orb::Zx::kImpulsePhaseSum;
using Orb::Zx::kImpulseSize;
using Orb::Zx::kImpulseTaps;
using Orb::Zx::parabolicSine;
using Orb::Zx::shapeHysteresis;
using Orb::Zx::takeBandLimitedStep;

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
    float noise[kNoiseSize];
    float fallingSaw[kSawSize];
    float cosine[kCosineSize];
    float pump[kPumpSize];
};
// [any thread]
const TubeTables& tubeTables();

} // namespace tube
