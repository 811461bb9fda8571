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

// Reads a wave text back into a position: the position-0 name, "Saw", "Square", the blends
// and the pulse widths. False when the text is none of these (a plain number is then read as
// the position's plain value by the caller).
// [any thread]
bool parseWaveText(const char* text, const char* zeroName, float& x);

// Reads a fade text back ("No Fade", "<t>s fadein", "<t>s fadeout"); false for other texts.
// [any thread]
bool parseLfoFadeText(const char* text, float& x);

// The warp of the centre-warped exponential time: w = (|2x - 1| (2x - 1) + 1) / 2, and its
// inverse.
// [any thread]
float warp(float x);
float unwarp(float w);

} // namespace ProductDisplayText
