/*
 * Converts normalised parameter values to display text and plain values, and reads typed text back
 * into normalised values. The base class maps the range onto whole steps; the float family
 * replaces that with curves, and the integer family builds switches, notes and lists on it. A
 * subclass that changes toPlain or toText has to keep fromText as its inverse, or text typed back
 * would move the parameter. Typed numbers in a related unit, such as seconds for a type in
 * milliseconds, are converted through typedUnitScale. The types keep no parameter value
 * themselves: the caller passes the current one, which several readers return when the text holds
 * no number.
 */
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "framework/CLocale.h"

namespace {

// Copies `text` into the caller's buffer, cut to fit.
void copyText(char* out, int size, const char* text) {
    if (!out || size <= 0)
        return;
    // Null counts as empty text, and with n at 0 the memcpy is skipped, so it does not receive the
    // null. One byte is kept for the terminator: size 4 turns "Volume" into "Vol".
    const size_t n = std::min(std::strlen(text ? text : ""), size_t(size - 1));
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
}

// trunc(v) as an int, saturated instead of overflowing (NaN reads as 0).
int32_t truncToInt(double v) {
    // NaN is the one value unequal to itself. It has to be caught here because both range tests
    // below are false for it, and converting it to an integer is undefined.
    if (!(v == v))
        return 0;
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// Clamps into [0, 1]; NaN gives 0.
float clamp01(float v) {
    // The order of the tests matters: NaN fails v > 0.0f and so falls to 0 instead of passing
    // through.
    return v > 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f;
}

int scanInt(const char* text, int value) {
    // The by-value parameter doubles as the scan target, so the caller's fallback comes back when
    // scanC stores nothing.
    orb::scanC(text, "%d", &value);
    return value;
}

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

} // namespace

// Turns "-0.0" into "0.0" and "+0" into "0" but leaves "-0.5" alone, because a digit from 1 to 9
// after the leading zero shows that the number is not zero.
void stripSignOfZero(char* text) {
    if (!text || (text[0] != '+' && text[0] != '-') || text[1] != '0')
        return;
    for (const char* p = text + 2; *p; ++p)
        if (*p >= '1' && *p <= '9')
            return;
    // The length still counts the sign, so moving that many bytes from text + 1 takes the
    // terminator along.
    std::memmove(text, text + 1, std::strlen(text));
}

bool typedTextStartsWith(const char* text, const char* word) {
    if (!text || !word)
        return false;
    const char* typed = skipBlanks(text);
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // A prefix is enough, so "-inf dB" matches "-Inf", and an empty word matches every text. The
    // test of *typed stops at the end of a shorter text before the pointer can pass it.
    for (; *word; ++word, ++typed)
        if (!*typed || fold(*typed) != fold(*word))
            return false;
    return true;
}

// ---- kxParameterType ------------------------------------------------------------------------

kxParameterType::kxParameterType(const char* format_, const char* unit_, int32_t offset_, int32_t steps_,
                                 uint8_t flags_)
    : format(format_), unit(unit_), offset(offset_), steps(steps_), flags(flags_) {}

void kxParameterType::getUnit(char* out, int size, float) const {
    copyText(out, size, unit);
}

void kxParameterType::toTextWithUnit(char* out, int size, float x) const {
    if (!out || size <= 0)
        return;
    toText(out, size, x);
    const int used = int(std::strlen(out));
    // The blank and the new terminator need two bytes beyond the number; without them the number
    // stands alone.
    if (used + 1 >= size)
        return;
    // The text is terminated again before getUnit appends to it. A type without a unit leaves the
    // blank at the end.
    out[used] = ' ';
    out[used + 1] = 0;
    getUnit(out + used + 1, size - used - 1, x);
}

int32_t kxParameterType::toIndex(float x) const {
    // Adding 0.5 before truncation rounds to the nearest step: 4 steps and x = 0.6 give 2.9, so
    // step 2. The offset is added in 64 bits because the sum may not fit an int32_t.
    const int32_t i = std::min(steps, truncToInt(double(steps) * double(x) + 0.5));
    return int32_t(std::clamp<int64_t>(int64_t(offset) + i, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

float kxParameterType::fromIndex(int32_t index) const {
    if (index <= offset)
        return 0.0f;
    // Together with the test above this also catches a type with 0 steps, so the division below
    // cannot see a zero divisor. With offset -12 and 24 steps, index 0 gives 12 / 24 = 0.5.
    if (int64_t(index) >= int64_t(offset) + steps)
        return 1.0f;
    return float(double(int64_t(index) - offset) / double(steps));
}

float kxParameterType::fromText(const char*, float current) const {
    // The base type cannot read text, so the parameter stays where it is.
    return current;
}
float kxParameterType::toPlain(float x) const {
    return float(toIndex(x));
}

float kxParameterType::step(float x, int32_t count, int32_t mode) const {
    // Mode 2 is the coarse step, ten times the fine one: from 0.98 one coarse step would reach
    // 1.03 and is held at 1.
    return clamp01(x + float(count) * (mode == 2 ? 0.05f : 0.005f));
}

int32_t kxParameterType::getStepCount() const {
    return steps;
}
const char* const* kxParameterType::getValueList(int32_t* countOut) const {
    if (countOut)
        *countOut = 0;
    return nullptr;
}
uint8_t kxParameterType::getFlags() const {
    return flags;
}
void kxParameterType::setFlags(uint8_t f) {
    flags = f;
}
float kxParameterType::getReservedValue() const {
    return 0.0f;
}
float kxParameterType::getHostScale() const {
    return 1.0f;
}

// ---- Float family ---------------------------------------------------------------------------

namespace {

// The unit a type shows: its unit, or the word after the number in its format ("%.0f ms").
std::string shownUnit(const char* format, const char* unit) {
    // A unit made of blanks alone counts as none, and the format is searched instead.
    while (unit && *unit == ' ')
        ++unit;
    if (unit && *unit)
        return unit;
    // Starts at the last percent sign: for "%.0f ms" the scan passes the conversion up to its f,
    // then the blank, and takes "ms". For a format ending in "%%" no letter follows, so the result
    // is empty.
    const char* p = format ? std::strrchr(format, '%') : nullptr;
    if (!p)
        return {};
    while (*p && !std::isalpha(static_cast<unsigned char>(*p)))
        ++p; // the conversion's flags, width and precision
    if (*p)
        ++p; // its letter
    while (*p == ' ')
        ++p;
    const char* end = p;
    while (std::isalpha(static_cast<unsigned char>(*end)))
        ++end;
    return std::string(p, end);
}

// The number of typed text in the unit the type shows (see typedUnitScale).
float scanInShownUnit(const char* text, float fallback, const char* format, const char* unit) {
    const float v = orb::scanFiniteFloat(text, fallback);
    if (!text || v == fallback)
        return v;
    // A scale of 0 means that no conversion applies: for a type shown in ms, "2 s" becomes 2000
    // while "2 ms" stays 2.
    const float scale = typedUnitScale(text, format, unit);
    return scale > 0.0f ? v * scale : v;
}

} // namespace

// Returns the factor from the typed unit to the shown one, or 0 when the text has no unit, the
// same unit or one without a known relation. Callers must test for 0 before they multiply.
float typedUnitScale(const char* text, const char* format, const char* unit) {
    if (!text)
        return 0.0f;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    // An e belongs to the number just when a digit or sign follows, so "1e3 ms" is skipped up to
    // the blank and the unit is read as "ms".
    while ((*p >= '0' && *p <= '9') || *p == '.' || *p == '+' || *p == '-' ||
           ((*p == 'e' || *p == 'E') && ((p[1] >= '0' && p[1] <= '9') || p[1] == '-' || p[1] == '+')))
        ++p;
    while (*p == ' ')
        ++p;
    const char* end = p;
    while (std::isalpha(static_cast<unsigned char>(*end)))
        ++end;
    const std::string typed(p, end), shown = shownUnit(format, unit);
    struct Relation {
        const char *typed, *shown;
        float scale;
    };
    static constexpr Relation kRelations[] = {
        {"s", "ms", 1000.0f}, {"ms", "s", 0.001f}, {"kHz", "Hz", 1000.0f}, {"Hz", "kHz", 0.001f}};
    // Equal length plus a matching start means equality without regard to case. Without the length
    // test "sec" would pass as "s". The shown unit must match exactly.
    for (const Relation& r : kRelations)
        if (shown == r.shown && typed.size() == std::strlen(r.typed) &&
            typedTextStartsWith(typed.c_str(), r.typed))
            return r.scale;
    return 0.0f;
}

kxParameterTypeFloat::kxParameterTypeFloat(const char* format_, const char* unit_, float min_, float max_,
                                           uint8_t flags_)
    : kxParameterType(format_, unit_, 0, 0, flags_), min(min_), max(max_) {}

float kxParameterTypeFloat::toPlain(float x) const {
    return min + (max - min) * x;
}

void kxParameterTypeFloat::toText(char* out, int size, float x) const {
    orb::formatC(out, size, format ? format : "%.2f", double(toPlain(x)));
    // A small negative value such as -0.001 prints as "-0.00"; the sign is dropped so that the
    // display does not waver between two zeros.
    if (min < 0.0f)
        stripSignOfZero(out);
}

float kxParameterTypeFloat::fromText(const char* text, float current) const {
    float v = scanInShownUnit(text, toPlain(current), format, unit);
    // A range may run backwards with min above max, but std::clamp needs its limits in order.
    const float lo = std::min(min, max), hi = std::max(min, max);
    v = std::clamp(v, lo, hi);
    if (max == min)
        return 0.0f;
    // The added 1 serves the reversed range: with min 10 and max 0, typed 4 gives 4 / -10 + 1 =
    // 0.6, and toPlain(0.6) is 4 again.
    return (v - lo) / (max - min) + (min > max ? 1.0f : 0.0f);
}

float kxParameterTypeSquared::toPlain(float x) const {
    // Squaring gives finer control near min: in a range of 0 to 100 the middle position is 25.
    return min + (max - min) * x * x;
}

float kxParameterTypeSquared::fromText(const char* text, float current) const {
    if (max == min)
        return 0.0f;
    float v = scanInShownUnit(text, toPlain(current), format, unit);
    v = std::clamp(v, std::min(min, max), std::max(min, max));
    // In a reversed range numerator and denominator both change sign, so the quotient stays
    // positive. The floor at 0 keeps a negative argument from the square root.
    return std::sqrt(std::max(0.0f, (v - min) / (max - min)));
}

float kxParameterTypeBiSquared::toPlain(float x) const {
    // Squares the distance from the centre and keeps its sign: with max 12, x = 0.75 gives 3, x =
    // 0.25 gives -3 and x = 0.5 gives 0. min takes no part in this curve.
    const float y = 2.0f * x - 1.0f;
    return y >= 0.0f ? y * y * max : -y * y * max;
}

float kxParameterTypeBiSquared::fromText(const char* text, float current) const {
    const float v = scanInShownUnit(text, toPlain(current), format, unit);
    // With max 0 every position shows the same value, so the text cannot choose one and the centre
    // is used.
    if (max == 0.0f)
        return 0.5f;
    // Works on the magnitude and restores the sign afterwards: typed -3 with max 12 gives r =
    // 0.25, root 0.5, then -0.5, which maps to 0.25. Larger magnitudes stop at the ends.
    const float r = std::fabs(v) / std::fabs(max);
    float m = r > 1.0f ? 1.0f : std::sqrt(r);
    if (v < 0.0f)
        m = -m;
    return (m + 1.0f) * 0.5f;
}

kxParameterTypePower::kxParameterTypePower(const char* format_, const char* unit_, float min_, float max_,
                                           float exponent_, uint8_t flags_)
    : kxParameterTypeFloat(format_, unit_, min_, max_, flags_), exponent(exponent_) {}

float kxParameterTypePower::toPlain(float x) const {
    // A negative base with a fractional exponent would give NaN, so x is held at 0 from below.
    return min + (max - min) * std::pow(std::max(0.0f, x), exponent);
}

float kxParameterTypePower::fromText(const char* text, float current) const {
    // These two cases would divide by zero below: an empty range and the reciprocal of the
    // exponent.
    if (max == min || exponent == 0.0f)
        return 0.0f;
    float v = scanInShownUnit(text, toPlain(current), format, unit);
    v = std::clamp(v, std::min(min, max), std::max(min, max));
    // The reciprocal exponent undoes toPlain: in a range of 0 to 8 with exponent 3, typed 1 gives
    // 1/8 and the cube root 0.5.
    return clamp01(std::pow(std::max(0.0f, (v - min) / (max - min)), 1.0f / exponent));
}

// ---- Exp ------------------------------------------------------------------------------------

namespace {

const char kPrefixes[] = "pnum kMGT"; // index 4 is no prefix

// Scales a plain value into 1 .. 1000 and reports the prefix it then needs.
double scaleToPrefix(double a, int* prefix) {
    int p = 4;
    if (a > 0.0) {
        // The limits lie just inside 1 and 1000 because the number is rounded for display: 999.7
        // moves up and shows as "1.00" with k instead of "1000". The bounds on p keep the index
        // inside kPrefixes, and zero or negative values pass unscaled without a prefix.
        while (a < 0.9995 && p > 0) {
            a *= 1000.0;
            --p;
        }
        while (a > 999.5 && p < 8) {
            a *= 0.001;
            ++p;
        }
    }
    *prefix = p;
    return a;
}

} // namespace

// The logarithm needs both ends above zero. Otherwise logRange stays 0, toPlain returns min at
// every position, and fromText has to avoid dividing by it.
kxParameterTypeExp::kxParameterTypeExp(const char* format_, const char* unit_, float min_, float max_,
                                       uint8_t flags_)
    : kxParameterTypeFloat(format_, unit_, min_, max_, flags_),
      logRange(min_ > 0.0f && max_ > 0.0f ? std::log(max_ / min_) : 0.0f) {}

float kxParameterTypeExp::toPlain(float x) const {
    // Equal moves of x multiply the value by equal factors: from 20 to 20000 the middle is about
    // 632, the geometric mean.
    return min * std::exp(logRange * x);
}

void kxParameterTypeExp::toText(char* out, int size, float x) const {
    const double plain = toPlain(x);
    if (format) {
        orb::formatC(out, size, format, plain);
        return;
    }
    int prefix;
    // Shows three significant digits. The limits allow for rounding, so 9.997 prints as "10.0" and
    // not as "10.00".
    const double a = scaleToPrefix(plain, &prefix);
    orb::formatC(out, size, a >= 99.95 ? "%.0f" : (a >= 9.995 ? "%.1f" : "%.2f"), a);
}

void kxParameterTypeExp::getUnit(char* out, int size, float x) const {
    if (format) {
        copyText(out, size, unit);
        return;
    }
    int prefix;
    // Runs the same scaling as toText so that the prefix fits the number printed there: 0.02 with
    // unit "s" shows as "20.0" and "ms". A change to the scaling must reach both.
    scaleToPrefix(toPlain(x), &prefix);
    if (prefix == 4)
        orb::formatC(out, size, "%s", unit ? unit : "");
    else
        orb::formatC(out, size, "%c%s", kPrefixes[prefix], unit ? unit : "");
}

float kxParameterTypeExp::fromText(const char* text, float current) const {
    if (!text || !*text)
        return current;
    // A type with its own format shows a fixed unit, so a related typed unit is converted here.
    // Without a format the text goes to the prefix reader below.
    if (const float scale = format ? typedUnitScale(text, format, unit) : 0.0f; scale > 0.0f) {
        const double typed = double(orb::scanFiniteFloat(text, 0.0f)) * double(scale);
        // The negated test also turns NaN away before the logarithm.
        if (!(typed > 0.0))
            return current;
        if (logRange == 0.0f)
            return 0.0f;
        return clamp01(float(std::log(std::clamp(typed, double(min), double(max)) / min) / logRange));
    }
    // fraction is the weight of the next decimal digit. In "4k7" the 4 goes to value, k sets
    // exponent to 3 and fraction to 0.1, and the 7 makes 4.7, so the result is 4700.
    double value = 0.0, fraction = 0.0; // fraction 0: still in the integer part
    int exponent = 0;
    const size_t ownUnitLength = unit ? std::strlen(unit) : 0;
    bool digits = false;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Blanks and control characters may stand between digits, so "1 000" reads as 1000.
        if (c <= 32)
            continue;
        // The type's own unit typed after the number is no prefix ("1000 ms" of a type in ms is
        // 1000 of it).
        if (ownUnitLength > 0 && std::strncmp(p, unit, ownUnitLength) == 0) {
            // One less than the unit's length, because the loop's own ++p steps over the last
            // character.
            p += ownUnitLength - 1;
            continue;
        }
        if (c >= '0' && c <= '9') {
            digits = true;
            if (fraction == 0.0) {
                value = value * 10.0 + (c - '0');
            } else {
                value += (c - '0') * fraction;
                fraction *= 0.1;
            }
            continue;
        }
        int prefixExponent = 0;
        switch (c) {
        case '.':
        case ',':
            // Point and comma both start the decimals. A second separator must not reset the
            // weight, so "1.2.5" reads as 1.25.
            if (fraction == 0.0)
                fraction = 0.1;
            continue;
        case 'p':
            prefixExponent = -12;
            break;
        case 'n':
            prefixExponent = -9;
            break;
        case 'u':
            prefixExponent = -6;
            break;
        case 'm':
            prefixExponent = -3;
            break;
        case 'k':
            prefixExponent = 3;
            break;
        case 'M':
            prefixExponent = 6;
            break;
        case 'G':
            prefixExponent = 9;
            break;
        case 'T':
            prefixExponent = 12;
            break;
        default:
            // Other characters are passed over, so the letters of "440 Hz" leave the number as it
            // is.
            continue;
        }
        exponent += prefixExponent;
        // A prefix letter also serves as the decimal point, unless one was typed before it.
        if (fraction == 0.0)
            fraction = 0.1;
    }
    // The exponent is a sum of multiples of 3, so it is used up exactly, and at most one of the
    // two loops runs.
    for (int e = exponent; e >= 3; e -= 3)
        value *= 1000.0;
    for (int e = exponent; e <= -3; e += 3)
        value *= 0.001;
    if (digits && value == 0.0) // a zero shown for the bottom of the range ("0.0" of 0.01)
        value = min;
    // Text without digits leaves value at 0 and keeps the current position; this also protects the
    // logarithm below.
    if (!(value > 0.0))
        return current;
    // The range ends are floats and the typed number a double: "1 ms" against a minimum of
    // 0.001f must count as inside, so compare with a tolerance of float precision.
    const double lo = double(min) * (1.0 - 1e-6), hi = double(max) * (1.0 + 1e-6);
    // A number outside the range is tried once with a factor of 1000, as if a prefix had been left
    // out. In a range of 0.001 to 10, "500" becomes 0.5, while "50000" becomes 50, still too
    // large, and ends at max.
    if (value > hi) {
        value *= 0.001;
        if (value < lo || value > hi)
            value = max;
    } else if (value < lo) {
        value *= 1000.0;
        if (value < lo || value > hi)
            value = min;
    }
    // Takes off what the tolerance let through, so the ratio below stays inside the range.
    value = std::clamp(value, double(min), double(max));
    if (logRange == 0.0f)
        return 0.0f;
    return clamp01(float(std::log(value / min) / logRange));
}

// ---- Sec ------------------------------------------------------------------------------------

kxParameterTypeSec::kxParameterTypeSec(const char* format_, const char* unit_, float min_, float max_,
                                       float linearScale_, uint8_t flags_)
    : kxParameterTypeFloat(format_, unit_, min_, max_, flags_),
      logRange(min_ > 0.0f && max_ > 0.0f ? std::log(max_ / min_) : 0.0f), linearScale(linearScale_) {}

float kxParameterTypeSec::toPlain(float x) const {
    // The exponential curve cannot reach 0, so the lowest 2 percent of the travel follow a
    // straight line down to it. A linearScale of 0 switches the line off.
    if (x < 0.02f && linearScale > 0.0f)
        return linearScale * x;
    return min * std::exp(logRange * x);
}

void kxParameterTypeSec::toText(char* out, int size, float x) const {
    const double plain = toPlain(x);
    if (format)
        orb::formatC(out, size, format, plain);
    else if (plain >= 0.9995)
        orb::formatC(out, size, plain >= 99.95 ? "%.0f" : (plain >= 9.995 ? "%.1f" : "%.2f"), plain);
    else
        orb::formatC(out, size, "%.0f", plain * 1000.0);
}

void kxParameterTypeSec::getUnit(char* out, int size, float x) const {
    copyText(out, size, toPlain(x) >= 0.9995f ? "s" : "ms");
}

float kxParameterTypeSec::fromText(const char* text, float current) const {
    float v = orb::scanFiniteFloat(text, toPlain(current));
    // An m anywhere in the text means milliseconds, so "250 ms" is 0.25; a number without it is
    // taken as seconds.
    if (text && std::strchr(text, 'm'))
        v *= 0.001f;
    if (!(v > 0.0f))
        return 0.0f;
    // Undoes the straight part of toPlain: with linearScale 0.05 it ends at 0.001, and "0.5 ms"
    // gives 0.0005 / 0.05 = 0.01. With linearScale 0 the limit is 0, so the division is not
    // reached.
    if (v < linearScale * 0.02f)
        return v / linearScale;
    v = std::clamp(v, min, max);
    if (logRange == 0.0f)
        return 0.0f;
    return clamp01(std::log(v / min) / logRange);
}

// ---- dB -------------------------------------------------------------------------------------

kxParameterTypedB::kxParameterTypedB(const char* format_, const char* unit_, float min_, float max_,
                                     const char* belowMinText_, uint8_t flags_)
    : kxParameterTypeFloat(format_, unit_, min_, max_, flags_), belowMinText(belowMinText_) {}

float kxParameterTypedB::toPlain(float x) const {
    // Zero has no logarithm, so the bottom of the travel gets a fixed low level.
    if (x < 1e-20f)
        return -200.0f;
    // The square makes this 40 * log10(x): half travel lies about 12 dB below max, and x = 1 is
    // max itself.
    return 20.0f * std::log10(x * x) + max;
}

void kxParameterTypedB::toText(char* out, int size, float x) const {
    const float plain = toPlain(x);
    // Positions whose level falls below min show the substitute text instead of a number.
    if (plain >= min) {
        orb::formatC(out, size, format ? format : "%+.1f", double(plain));
        stripSignOfZero(out);
    } else {
        copyText(out, size, belowMinText);
    }
}

float kxParameterTypedB::dBToNormalised(float dB) const {
    if (dB < min)
        return 0.0f;
    // 0.025 is 1/40, the inverse of the factor in toPlain: 12 dB below max gives 10 to the power
    // of -0.3, about 0.5. Levels above max are held at 1.
    return std::pow(10.0f, (std::min(dB, max) - max) * 0.025f);
}

bool kxParameterTypedB::typedBelowMin(const char* text) const {
    // An empty word would match every typed text as a prefix, so it is ruled out first.
    return belowMinText && *belowMinText && typedTextStartsWith(text, belowMinText);
}

float kxParameterTypedB::fromText(const char* text, float current) const {
    // The text shown below the minimum ("-Inf") typed back is the bottom of the range.
    if (typedBelowMin(text))
        return 0.0f;
    return dBToNormalised(orb::scanFiniteFloat(text, toPlain(current)));
}

// ---- Pan ------------------------------------------------------------------------------------

kxParameterTypePan::kxParameterTypePan(const char* letters, float range, uint8_t flags_)
    : kxParameterTypeFloat(letters, nullptr, 0.0f, range, flags_) {}

void kxParameterTypePan::toText(char* out, int size, float x) const {
    // Here format is not a printf format but the letters for left, centre and right; with fewer
    // than three the default set is used.
    const char* letters = format && std::strlen(format) >= 3 ? format : "LCR";
    // max spans both sides, so one side reaches half of it: with max 100, x = 0.25 shows "L 25"
    // and x = 0 shows "L 50". A distance that rounds to 0 shows the centre mark.
    const int d = truncToInt(std::fabs(double(x) - 0.5) * max + 0.5);
    if (d != 0)
        orb::formatC(out, size, "%.1s %d", x <= 0.5f ? letters : letters + 2, d);
    else
        orb::formatC(out, size, "<%.1s>", letters + 1);
}

float kxParameterTypePan::fromText(const char* text, float current) const {
    (void)current;
    if (!text || max <= 0.0f)
        return 0.5f;
    const char* letters = format && std::strlen(format) >= 3 ? format : "LCR";
    const char* p = skipBlanks(text);
    const char mark = *p;
    // A minus sign or the first letter, in either case, selects the left side.
    const bool left = mark == '-' || (mark && std::tolower(static_cast<unsigned char>(mark)) ==
                                                  std::tolower(static_cast<unsigned char>(letters[0])));
    // The scan starts after the mark: with max 100, "L 25" gives 25 and then 0.5 - 0.25 = 0.25.
    // The centre text "<C>" holds no number, reads as 0 and returns 0.5.
    const float v = std::clamp(mark ? orb::scanFiniteFloat(p + 1, 0.0f) : 0.0f, 0.0f, max * 0.5f);
    return left ? 0.5f - v / max : 0.5f + v / max;
}

// ---- Int family -----------------------------------------------------------------------------

kxParameterTypeInt::kxParameterTypeInt(const char* format_, const char* unit_, int32_t offset_,
                                       int32_t steps_, int32_t coarseStep_, uint8_t flags_)
    : kxParameterType(format_, unit_, offset_, steps_, flags_), coarseStep(coarseStep_) {}

void kxParameterTypeInt::toText(char* out, int size, float x) const {
    orb::formatC(out, size, format ? format : "%d", toIndex(x));
    // A format that prints a sign would show "+0"; the zero goes without one.
    stripSignOfZero(out);
}

float kxParameterTypeInt::fromText(const char* text, float current) const {
    // The limit of 1e9 keeps the rounded number inside an int32_t; fromIndex then holds it to the
    // type's own range.
    if (const float scale = typedUnitScale(text, format, unit); scale > 0.0f)
        return fromIndex(int32_t(std::lround(std::clamp(orb::scanFiniteFloat(text, 0.0f) * scale, -1e9f, 1e9f))));
    return fromIndex(scanInt(text, toIndex(current)));
}

float kxParameterTypeInt::step(float x, int32_t count, int32_t mode) const {
    // Mode 2 moves by coarseStep, other modes by one: with coarseStep 12 and count -1, index 60
    // becomes 48. The sum is built in 64 bits and limited before the cast, so a large count cannot
    // overflow.
    const int64_t target = int64_t(toIndex(x)) + int64_t(count) * (mode == 2 ? coarseStep : 1);
    return fromIndex(int32_t(std::clamp<int64_t>(target, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max())));
}

kxParameterTypeOnOff::kxParameterTypeOnOff() : kxParameterTypeInt("%d", nullptr, 0, 1, 1) {}

void kxParameterTypeOnOff::toText(char* out, int size, float x) const {
    copyText(out, size, x > 0.5f ? "On" : "Off");
}

float kxParameterTypeOnOff::fromText(const char* text, float) const {
    if (!text)
        return 0.0f;
    // The letter n tells "On" from "Off", and a nonzero digit counts as on, so "10" is on and "0"
    // is off. The current value plays no part.
    for (const char* p = text; *p; ++p)
        if ((*p >= '1' && *p <= '9') || *p == 'N' || *p == 'n')
            return 1.0f;
    return 0.0f;
}

kxParameterTypeOff123::kxParameterTypeOff123(const char* zeroText, int32_t steps_, int32_t coarseStep_)
    : kxParameterTypeInt(zeroText, nullptr, 0, steps_, coarseStep_) {}

void kxParameterTypeOff123::toText(char* out, int size, float x) const {
    const int32_t i = toIndex(x);
    // format carries the text for index 0, so it is copied and not used as a printf format.
    if (i == 0)
        copyText(out, size, format);
    else
        orb::formatC(out, size, "%d", i);
}

float kxParameterTypeOff123::fromText(const char* text, float) const {
    // Text without a number reads as 0, so the zero text typed back selects index 0 without being
    // compared.
    return fromIndex(scanInt(text, 0));
}

// ---- Note -----------------------------------------------------------------------------------

std::atomic<int> kxParameterTypeNote::displaySetting_{3};

int kxParameterTypeNote::displaySetting() {
    // Relaxed order is enough because the setting is a single number that guards no other data.
    return displaySetting_.load(std::memory_order_relaxed);
}
void kxParameterTypeNote::setDisplaySetting(int setting) {
    displaySetting_.store(setting, std::memory_order_relaxed);
}

kxParameterTypeNote::kxParameterTypeNote(int32_t offset_, int32_t steps_, int32_t coarseStep_,
                                         const char* format_)
    : kxParameterTypeInt(format_, nullptr, offset_, steps_, coarseStep_) {}

void kxParameterTypeNote::toText(char* out, int size, float x) const {
    // Twelve names in cells of three bytes, padded after the terminator where the name has one
    // letter, so 3 * (n % 12) is the start of a name: note 61 gives 3 and "C#".
    static const char kNames[] = "C\0 C#\0D\0 D#\0E\0 F\0 F#\0G\0 G#\0A\0 A#\0B\0 ";
    const int32_t n = toIndex(x);
    if (n < 0 || n > 127) {
        copyText(out, size, "-");
        return;
    }
    const int setting = displaySetting();
    // Setting 0 shows the plain note number. Otherwise the setting is the octave printed for note
    // 60: with 3, 60 / 12 = 5 and 3 + 5 - 5 gives "C3".
    if (setting == 0)
        orb::formatC(out, size, "%d", n);
    else
        orb::formatC(out, size, format ? format : "%s%d", kNames + 3 * (n % 12), setting + n / 12 - 5);
}

float kxParameterTypeNote::fromText(const char* text, float current) const {
    if (!text)
        return current;
    const char* p = skipBlanks(text);
    // Semitones above C, in the order of the letters, so a comes first with 9.
    static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7}; // a..g
    int semitone = 0;
    const int letter = std::tolower(static_cast<unsigned char>(*p));
    const bool hasLetter = letter >= 'a' && letter <= 'g';
    if (hasLetter) {
        semitone = kSemitones[letter - 'a'];
        ++p;
        if (*p == '#') {
            ++semitone;
            ++p;
        } else if (*p == 'b') {
            // A b after the letter lowers the note: with setting 3, "Cb3" is -1 + 60 = 59. The
            // semitone may become negative here because the octave is added later.
            --semitone;
            ++p;
        }
    } else if (*p == '-') {
        // A leading minus is read as the "-" that toText shows outside 0 to 127: the bottom end
        // when the range starts below 0, otherwise the top end.
        return offset < 0 ? 0.0f : 1.0f;
    }
    const int value = scanInt(p, -99);
    // -99 marks a failed scan, so a letter without an octave keeps the current note.
    if (value <= -99)
        return current;
    int64_t note = value;
    if (hasLetter) {
        int setting = displaySetting();
        // Note names can be typed even while plain numbers are shown; they then use octave setting
        // 3.
        if (setting <= 0)
            setting = 3;
        // Inverse of the octave in toText: "F#2" with setting 3 is 6 + 12 * (2 - 3 + 5) = 54. The
        // arithmetic runs in 64 bits because the typed octave can be large.
        note = semitone + 12 * (int64_t(value) - setting + 5);
    }
    if (note <= offset)
        return 0.0f;
    if (note >= int64_t(offset) + steps)
        return 1.0f;
    return float(double(note - offset) / double(steps));
}

// ---- String ---------------------------------------------------------------------------------

kxParameterTypeString::kxParameterTypeString(const char* list) : kxParameterTypeInt("%d", nullptr, 0, 0, 1) {
    if (list)
        setValueList(list);
}

kxParameterTypeString::~kxParameterTypeString() {
    freeItems();
}

void kxParameterTypeString::freeItems() {
    // The entries of items point into text_, so the two arrays are freed as a pair and no entry is
    // freed on its own.
    delete[] items;
    delete[] text_;
    items = nullptr;
    text_ = nullptr;
    count = 0;
}

void kxParameterTypeString::setValueList(const char* list) {
    freeItems();
    if (!list)
        return;
    const size_t length = std::strlen(list);
    // Two bars separate three items, so "a|b|c" gives n = 3 and steps = 2. An empty list still has
    // one item, the empty text.
    const int32_t n = int32_t(std::count(list, list + length, '|')) + 1;
    // Holds the copy while the second allocation can still throw; after that release hands it on,
    // and the members take both arrays at the end.
    std::unique_ptr<char[]> copyOwner(new char[length + 1]);
    char** array = new char*[size_t(n)];
    char* copy = copyOwner.release();
    std::memcpy(copy, list, length + 1);
    int32_t i = 0;
    array[i++] = copy;
    for (char* p = copy; *p; ++p) {
        if (*p == '|') {
            *p = 0;
            // The next item starts behind the bar. The loop's ++p also moves past the zero just
            // written, so its end test does not stop there.
            array[i++] = p + 1;
        }
    }
    text_ = copy;
    items = array;
    count = n;
    steps = n - 1;
}

void kxParameterTypeString::toText(char* out, int size, float x) const {
    const int32_t i = toIndex(x);
    copyText(out, size, i >= 0 && i < count ? items[i] : "");
}

const char* const* kxParameterTypeString::getValueList(int32_t* countOut) const {
    // The array stays the property of this type and the next setValueList frees it, so callers
    // must not keep the pointer across that call.
    if (countOut)
        *countOut = count;
    return items;
}

float kxParameterTypeString::fromText(const char* text, float current) const {
    if (!text || count == 0)
        return current;
    const char* typed = skipBlanks(text);
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // The score is twice the matched characters plus 1 when the item was used up. Typed "Saw"
    // therefore scores 7 for "Saw" and 6 for "Sawtooth", while "Sawt" picks the longer one.
    int bestScore = 0, bestItem = 0;
    for (int32_t item = 0; item < count; ++item) {
        const char* t = typed;
        const char* s = items[item];
        int matched = 0;
        for (;;) {
            // Blanks are skipped on both sides, so "LowPass" finds "Low Pass"; blanks in the typed
            // text add to the score.
            while (isBlank(*t)) {
                ++t;
                ++matched;
            }
            while (isBlank(*s))
                ++s;
            if (!*s || !*t ||
                std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*t)))
                break;
            ++matched;
            ++s;
            ++t;
        }
        const int score = 2 * matched + (*s == 0 ? 1 : 0);
        // The strict comparison lets the first of several equal items win.
        if (score > bestScore) {
            bestScore = score;
            bestItem = item;
        }
    }
    // With no character matched and no empty item in the list, the score is 0 and the parameter
    // stays put.
    return bestScore == 0 ? current : fromIndex(bestItem);
}

const kxParameterTypeOnOff kxOnOffType;

// ---- Engine types ---------------------------------------------------------------------------

namespace Orb::Zx {

namespace {
// Bounds the loop in kxParameterTypeLfoRate::fromText, so it ends even if the steps do not settle.
constexpr int kMaxNewtonSteps = 60;
}

kxParameterTypeDelayRatio::kxParameterTypeDelayRatio() : kxParameterTypeFloat(nullptr, nullptr, 0.0f, 1.0f) {}

void kxParameterTypeDelayRatio::toText(char* out, int size, float x) const {
    // The larger side is shown as 100: x = 0 gives "50:100", x = 0.5 gives "100:100" and x = 1
    // gives "100:50".
    if (x <= 0.5f)
        orb::formatC(out, size, "%.0f:100", double(100.0f * x + 50.0f));
    else
        orb::formatC(out, size, "100:%.0f", double(150.0f - 100.0f * x));
}

float kxParameterTypeDelayRatio::fromText(const char* text, float current) const {
    float a = 100.0f, b = 100.0f;
    // A single number leaves b at 100, so "80" is read as 80:100 and gives 0.3.
    const int read = orb::scanC(text, "%f:%f", &a, &b);
    if (read <= 0 || !std::isfinite(a) || !std::isfinite(b))
        return current;
    float r;
    // Just the ratio counts, so "50:40" equals "100:80" and gives 1.5 - 0.8 = 0.7. The second
    // branch mirrors this for a smaller first number.
    if (a >= b && a > 0.1f)
        r = 1.5f - b / a;
    else if (a < b && b > 0.1f)
        r = a / b - 0.5f;
    else
        r = a;
    return clamp01(r);
}

// The coefficients make the curve meet both ends: with min 0.1 and max 20 they are 1.8 and 144.8,
// so y = -0.5 gives 1 - 0.9 = 0.1 and y = 0.5 gives 1 + 0.9 + 18.1 = 20.
kxParameterTypeLfoRate::kxParameterTypeLfoRate(const char* unit_, float min_, float max_, uint8_t flags_)
    : kxParameterTypeFloat(nullptr, unit_, min_, max_, flags_), linearCoef(2.0f * (1.0f - min_)),
      cubicCoef(8.0f * (max_ - 1.0f - (1.0f - min_))) {}

float kxParameterTypeLfoRate::toPlain(float x) const {
    // Measured from the centre, where the value is 1. The cubic term has no slope there, so the
    // straight lower half and the curved upper half join without a kink.
    const float y = x - 0.5f;
    if (y < 0.0f)
        return 1.0f + linearCoef * y;
    return 1.0f + linearCoef * y + cubicCoef * y * y * y;
}

void kxParameterTypeLfoRate::toText(char* out, int size, float x) const {
    const double plain = toPlain(x);
    orb::formatC(out, size, plain >= 9.95 ? "%.1f" : "%.2f", plain);
}

float kxParameterTypeLfoRate::fromText(const char* text, float current) const {
    const float v = scanInShownUnit(text, toPlain(current), format, unit);
    // The lower half is linear and can be inverted directly: with min 0.1, typed 0.55 gives -0.45
    // / 1.8 + 0.5 = 0.25. A linearCoef of 0 means the whole half shows 1, so the centre is
    // returned.
    if (v < 1.0f)
        return linearCoef == 0.0f ? 0.5f : clamp01(std::max(0.0f, (v - 1.0f) / linearCoef + 0.5f));
    if (v > max)
        return 1.0f;
    // Newton's method on cubicCoef y³ + linearCoef y + 1 = v from y = 0.25, run until it has
    // converged: four steps alone leave wide ranges far off (typed 1.00 would read as 1.11).
    double y = 0.25;
    for (int i = 0; i < kMaxNewtonSteps; ++i) {
        const double f = cubicCoef * y * y * y + linearCoef * y + 1.0 - v;
        const double d = 3.0 * cubicCoef * y * y + linearCoef;
        // A flat tangent gives no next step and would divide by zero, so the last estimate stands.
        if (d == 0.0)
            break;
        const double step = f / d;
        y -= step;
        if (std::fabs(step) < 1e-9)
            break;
    }
    // Moves the offset from the centre back to the 0 to 1 position and trims small overshoot at
    // the ends.
    return clamp01(float(y + 0.5));
}

} // namespace Orb::Zx
