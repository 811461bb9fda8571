/*
 * Converts control positions between 0 and 1 to display text and typed text back to positions. The
 * free functions do the text and curve work; the type classes wrap them. In the wave, fade,
 * stopping-rate and level types, fromText tries the type's own words first and passes other text
 * to its base class. The two parsers write x only when they return true, so a caller may preload
 * it. Wordings and thresholds exist once in the writer and once in the reader, and both must
 * change together or a displayed text no longer reads back.
 */
#include "product/dsp/ProductDisplayTypes.h"

#include "framework/CLocale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace ProductDisplayText {

// The position is rounded to a whole n out of 300, and b is how far n lies into its hundred. With
// the name "Tri", x = 0.25 gives n = 75 and "25%Tri,75%Sw"; x = 0.8 gives n = 240, b = 40 and "30%
// Pulse".
void waveText(char* out, size_t size, float x, const char* zeroName) {
    const int n = int(300.0f * x + 0.5f);
    const int b = n % 100;
    if (n <= 0)
        std::snprintf(out, size, "%s", zeroName);
    else if (n == 100)
        std::snprintf(out, size, "Saw");
    else if (n == 200)
        std::snprintf(out, size, "Square");
    else if (n >= 300)
        std::snprintf(out, size, "1%% Pulse");
    else if (n < 100)
        std::snprintf(out, size, "%d%%%s,%d%%Sw", 100 - b, zeroName, b);
    else if (n < 200)
        std::snprintf(out, size, "%d%%Sw,%d%%Sq", 100 - b, b);
    else
        std::snprintf(out, size, "%d%% Pulse", 50 - b / 2);
}

void lfoFadeText(char* out, size_t size, float x) {
    // The times print with a decimal point whatever the process locale.
    const int capacity = int(std::min<size_t>(size, INT_MAX));
    // x = 0.75 prints 0.25 * 40 = "10.00s fadein" and x = 0.25 prints 80 * 0.0625 = "5.00s
    // fadeout".
    if (x > 0.505f)
        orb::formatC(out, capacity, "%.2fs fadein", double((x - 0.5f) * 40.0f));
    else if (x >= 0.495f)
        orb::formatC(out, capacity, "No Fade");
    else
        orb::formatC(out, capacity, "%.2fs fadeout", double(80.0f * x * x));
}

const char* skipBlanks(const char* s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    return s;
}

namespace {

// True when `text` holds `word` (without regard to case).
bool contains(const char* text, const char* word) {
    const size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, word, n) == 0)
            return true;
    return false;
}

} // namespace

bool parseWaveText(const char* text, const char* zeroName, float& x) {
    if (text == nullptr || zeroName == nullptr)
        return false;
    // The text without blanks around it (a displayed text with unit ends in a blank).
    char buffer[64];
    // Copying lets the trailing blanks be cut without touching the caller's text; input longer
    // than 63 characters is truncated.
    std::snprintf(buffer, sizeof buffer, "%s", skipBlanks(text));
    for (size_t n = std::strlen(buffer); n > 0 && (buffer[n - 1] == ' ' || buffer[n - 1] == '\t');)
        buffer[--n] = 0;
    const char* s = buffer;
    // Stays -1 until a form matches, which the check at the end turns into false.
    int n = -1;
    int a = 0, b = 0;
    if (strcasecmp(s, zeroName) == 0) {
        n = 0;
    } else if (strcasecmp(s, "Saw") == 0) {
        n = 100;
    } else if (strcasecmp(s, "Square") == 0) {
        n = 200;
    } else if (contains(s, "Pulse") && std::sscanf(s, "%d", &a) == 1) {
        const int width = std::clamp(a, 1, 50);
        // Inverts 50 - b / 2: width 25 gives 250. Width 50 would give 200, which displays as
        // "Square", so at least 1 is added and 201 shows "50% Pulse" again.
        n = 200 + std::max(1, 100 - 2 * width);
    } else if (contains(s, "Sq") && std::sscanf(s, "%d%%Sw,%d", &a, &b) == 2) {
        // The second percentage alone sets the position: "40%Sw,60%Sq" gives 160. This form is
        // tested before the next one because its text contains "Sw" too.
        n = 100 + std::clamp(b, 0, 100);
    } else if (contains(s, "Sw") && contains(s, zeroName) && std::sscanf(s, "%d", &a) == 1) {
        const char* comma = std::strchr(s, ',');
        if (comma != nullptr && std::sscanf(comma + 1, "%d", &b) == 1)
            n = std::clamp(b, 0, 100);
    }
    if (n < 0)
        return false;
    x = float(n) / 300.0f;
    return true;
}

bool parseLfoFadeText(const char* text, float& x) {
    if (text == nullptr)
        return false;
    const char* s = skipBlanks(text);
    if (contains(s, "No Fade")) {
        x = 0.5f;
        return true;
    }
    float t = 0.0f;
    if (orb::scanC(s, "%f", &t) != 1 || !std::isfinite(t) || t < 0.0f)
        return false;
    if (contains(s, "fadein")) {
        // Ten seconds give 0.5 + 10 / 40 = 0.75; times above 20 s stop at 1.
        x = std::min(0.5f + t / 40.0f, 1.0f);
        return true;
    }
    if (contains(s, "fadeout")) {
        // Five seconds give sqrt(0.0625) = 0.25. Without the cap a long fade-out would land on the
        // fade-in side of the centre.
        x = std::min(std::sqrt(t / 80.0f), 0.495f);
        return true;
    }
    return false;
}

float warp(float x) {
    // x = 0.75 gives y = 0.5 and a result of 0.625. Multiplying by the absolute value keeps the
    // sign, so the curve rises through the centre.
    const float y = 2.0f * x - 1.0f;
    return (std::fabs(y) * y + 1.0f) * 0.5f;
}

float unwarp(float w) {
    const float y = 2.0f * w - 1.0f;
    // Split by sign because the square root needs a non-negative argument: 0.625 gives y = 0.25
    // and returns 0.75.
    return y >= 0.0f ? 0.5f + 0.5f * std::sqrt(y) : 0.5f - 0.5f * std::sqrt(-y);
}

} // namespace ProductDisplayText

void kxParameterTypeLumoraWave::toText(char* out, int size, float x) const {
    // Checked before the cast, which would turn a negative size into a huge one.
    if (size > 0)
        ProductDisplayText::waveText(out, size_t(size), x, format);
}

float kxParameterTypeLumoraWave::fromText(const char* text, float current) const {
    float x = current;
    if (ProductDisplayText::parseWaveText(text, format, x))
        return x;
    return kxParameterTypeFloat::fromText(text, current);
}

void kxParameterTypeLumoraLFOFade::toText(char* out, int size, float x) const {
    if (size > 0)
        ProductDisplayText::lfoFadeText(out, size_t(size), x);
}

float kxParameterTypeLumoraLFOFade::fromText(const char* text, float current) const {
    float x = current;
    if (ProductDisplayText::parseLfoFadeText(text, x))
        return x;
    return kxParameterTypeFloat::fromText(text, current);
}

void kxParameterTypeStoppingLFO::toText(char* out, int size, float x) const {
    if (size <= 0)
        return;
    if (x == 0.0f) {
        orb::formatC(out, size, "Stopped");
        return;
    }
    kxParameterTypeSquared::toText(out, size, x); // the format carries the unit, so "2 kHz" reads back
}

float kxParameterTypeStoppingLFO::fromText(const char* text, float current) const {
    if (text != nullptr && strncasecmp(ProductDisplayText::skipBlanks(text), "Stop", 4) == 0)
        return 0.0f;
    return kxParameterTypeSquared::fromText(text, current);
}

float kxParameterTypeLumoraLevel::fromText(const char* text, float current) const {
    if (text != nullptr && belowMinText != nullptr) {
        const char* s = ProductDisplayText::skipBlanks(text);
        if (strncasecmp(s, belowMinText, std::strlen(belowMinText)) == 0)
            return 0.0f;
    }
    return kxParameterTypedB::fromText(text, current);
}

float kxParameterTypeWarpedExp::toPlain(float x) const {
    return min * std::exp(logRange * ProductDisplayText::warp(x));
}

float kxParameterTypeWarpedExp::fromText(const char* text, float current) const {
    // The typed time is read by the exponential type's rules (digits, decimal marks, SI
    // prefixes) over a range wide enough to need no repair; the repair into this range is done
    // here with a relative tolerance, so that a time typed as exactly the minimum ("1 ms",
    // "0.001") is not taken for one in the smaller unit because of the float minimum.
    static const kxParameterTypeExp reader(nullptr, nullptr, 1e-15f, 1e15f);
    // -1 lies outside the positions 0..1, so it marks text that could not be read.
    const float position = reader.fromText(text, -1.0f);
    if (position < 0.0f)
        return current;
    constexpr double kTolerance = 1e-4;
    const double lo = double(min) * (1.0 - kTolerance), hi = double(max) * (1.0 + kTolerance);
    double v = double(reader.toPlain(position));
    // Too large a number is retried as thousandths: "250" becomes 0.25 s. If that is still out of
    // range, as with 200000, the result is the maximum.
    if (v > hi) {
        v *= 0.001;
        if (v < lo || v > hi)
            v = max;
    } else if (v < lo) {
        // Too small a number is retried a thousand times larger: 0.0005 becomes 0.5 s, while 1e-7
        // ends at the minimum.
        v *= 1000.0;
        if (v < lo || v > hi)
            v = min;
    }
    // Within the tolerance of an end, the end itself.
    if (v < double(min) * (1.0 + kTolerance))
        v = min;
    if (v > double(max) * (1.0 - kTolerance))
        v = max;
    // The logarithm undoes the exponential of toPlain and yields the warped position; the clamp
    // absorbs rounding at the ends.
    const float u = std::clamp(float(std::log(v / double(min)) / double(logRange)), 0.0f, 1.0f);
    if (u == current)
        return current;
    return ProductDisplayText::unwarp(u);
}
