#pragma once
// The instrument's own display types: oscillator wave shapes with blend texts, LFO fade times,
// an LFO rate that can stop, and the centre-warped exponential time of the envelopes and glide.
#include "framework/kxParameterType.h"

#include <cstddef>

// Oscillator wave shape 0..300: the format field holds the name of the wave at position 0
// ("Tri", "Noise"); 100 is a full saw, 200 a full square, 300 the narrowest pulse.
class kxParameterTypeLumoraWave : public kxParameterTypeFloat {
public:
    explicit kxParameterTypeLumoraWave(const char* zeroName)
        : kxParameterTypeFloat(zeroName, nullptr, 0.0f, 300.0f) {}
    // [any thread]
    void toText(char* out, int size, float x) const override;
    // [main thread] Reads the displayed texts back; a plain number is a position 0..300.
    float fromText(const char* text, float current) const override;
};

// LFO fade 0..1: fade-in above the centre (up to 20 s), fade-out below it (up to 80 s).
class kxParameterTypeLumoraLFOFade : public kxParameterTypeFloat {
public:
    kxParameterTypeLumoraLFOFade() : kxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    // [any thread]
    void toText(char* out, int size, float x) const override;
    // [main thread] Reads the displayed texts back; a plain number is the position.
    float fromText(const char* text, float current) const override;
};

// LFO rate 0.01 + 19.99 x² Hz that shows "Stopped" at exactly 0.
class kxParameterTypeStoppingLFO : public kxParameterTypeSquared {
public:
    kxParameterTypeStoppingLFO() : kxParameterTypeSquared("%.2f Hz", nullptr, 0.01f, 20.0f) {}
    // [any thread]
    void toText(char* out, int size, float x) const override;
    // [main thread] "Stopped" reads as 0.
    float fromText(const char* text, float current) const override;
};

// Level in dB that also reads its below-minimum text ("-Inf") back, as silence.
class kxParameterTypeLumoraLevel : public kxParameterTypedB {
public:
    kxParameterTypeLumoraLevel(const char* format, const char* unit, float min, float max)
        : kxParameterTypedB(format, unit, min, max) {}
    // [main thread]
    float fromText(const char* text, float current) const override;
};

// Exponential time 0.001..100 s run through a signed square around the centre, so the middle of
// the control is finer: plain = min e^(k w), w = (|2x - 1| (2x - 1) + 1) / 2.
class kxParameterTypeWarpedExp : public kxParameterTypeExp {
public:
    kxParameterTypeWarpedExp() : kxParameterTypeExp(nullptr, "s", 0.001f, 100.0f) {}
    // [any thread]
    float toPlain(float x) const override;
    // [main thread]
    float fromText(const char* text, float current) const override;
};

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

// The text after leading blanks and tabs.
// [any thread]
const char* skipBlanks(const char* text);

// The warp of the centre-warped exponential time: w = (|2x - 1| (2x - 1) + 1) / 2, and its
// inverse.
// [any thread]
float warp(float x);
float unwarp(float w);

} // namespace ProductDisplayText
