#pragma once
// The instrument's own display types: oscillator wave shapes with blend texts, LFO fade times,
// an LFO rate that can stop, and the centre-warped exponential time of the envelopes and glide.
#include <cstddef>

// Text and curve routines of the product display types, shared by the type classes.
namespace ProductDisplayText {

// Wave shape at x: position 0 is the named wave, 100 saw, 200 square, 300 the narrowest pulse,
// blends between them. `zeroName` is the name of position 0 ("Tri", "Noise").
// [any thread]
void waveText(char* out, size_t size, float x, const char* zeroName);

// LFO fade: fade-in time above the centre, "No Fade" around it, fade-out time below it.
// [any thread]
void lfoFadeText(char* out, size_t size, float x);

// The warp of the centre-warped exponential time: w = (|2x - 1| (2x - 1) + 1) / 2, and its
// inverse.
// [any thread]
float warp(float x);
float unwarp(float w);

} // namespace ProductDisplayText
