#include "tests/support/TypedText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/kxParameterType.h"

namespace lumora::test {

namespace {

constexpr int kSweepSteps = 40; // 41 values across the range

// A text read as a number with its last digit's weight, and the words after it.
struct Reading {
    bool numeric = false;
    double value = 0.0;
    double step = 0.0;
    std::string words;
};

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

Reading read(const std::string& text) {
    Reading r;
    const std::string t = trimmed(text);
    const char* begin = t.c_str();
    char* end = nullptr;
    r.value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(r.value)) {
        r.words = t;
        return r;
    }
    r.numeric = true;
    const char* dot = std::find(begin, static_cast<const char*>(end), '.');
    int decimals = 0;
    for (const char* p = dot; p < end && dot != end; ++p)
        decimals += std::isdigit(static_cast<unsigned char>(*p)) ? 1 : 0;
    r.step = std::pow(10.0, -decimals);
    r.words = trimmed(end);
    // One unit for a time and for a frequency, so that "999 ms" and "1.00 s" are neighbours.
    struct Prefixed {
        const char* unit;
        const char* base;
        double scale;
    };
    const Prefixed prefixed[] = {{"ms", "s", 1e-3}, {"us", "s", 1e-6}, {"kHz", "Hz", 1e3}};
    for (const Prefixed& p : prefixed)
        if (r.words == p.unit) {
            r.words = p.base;
            r.value *= p.scale;
            r.step *= p.scale;
        }
    return r;
}

} // namespace

std::string shownText(const kxParameterType& type, float x) {
    char text[kxParameterTextSize] = {}, unit[kxParameterTextSize] = {};
    type.toText(text, sizeof text, x);
    type.getUnit(unit, sizeof unit, x);
    return trimmed(std::string(text) + " " + unit);
}

bool withinOneDisplayStep(const std::string& shown, const std::string& again) {
    if (trimmed(shown) == trimmed(again))
        return true;
    const Reading a = read(shown), b = read(again);
    if (!a.numeric || !b.numeric || a.words != b.words)
        return false;
    return std::fabs(a.value - b.value) <= a.step * 1.001 + 1e-12;
}

// The text in the other unit of its kind ("10.0 ms" as "0.01 s", "2.50 kHz" as "2500 Hz"), or
// empty for a text in no such unit.
std::string inOtherUnit(const std::string& shown) {
    const Reading r = read(shown);
    if (!r.numeric)
        return {};
    const std::string t = trimmed(shown);
    const bool ms = t.size() > 2 && t.compare(t.size() - 2, 2, "ms") == 0;
    const bool s = !ms && t.size() > 2 && t.compare(t.size() - 2, 2, " s") == 0;
    const bool khz = t.size() > 3 && t.compare(t.size() - 3, 3, "kHz") == 0;
    const bool hz = !khz && r.words == "Hz";
    char text[64] = {};
    if (ms || khz) // read() gave the value in seconds or hertz
        std::snprintf(text, sizeof text, "%.9g %s", r.value, ms ? "s" : "Hz");
    else if (s)
        std::snprintf(text, sizeof text, "%.9g ms", r.value * 1000.0);
    else if (hz && r.value >= 20.0) // an audio frequency, as a user might type it in kHz
        std::snprintf(text, sizeof text, "%.9g kHz", r.value / 1000.0);
    return text;
}

std::vector<TypedBack> typedBackMismatches(const kxParameterType& type) {
    std::vector<TypedBack> mismatches;
    auto check = [&](const std::string& shown, const std::string& typed, float from) {
        const float back = type.fromText(typed.c_str(), from);
        std::string again = shownText(type, back);
        if (!withinOneDisplayStep(shown, again))
            mismatches.push_back({typed, again});
    };
    for (int k = 0; k <= kSweepSteps; ++k) {
        const float x = float(k) / float(kSweepSteps);
        const std::string shown = shownText(type, x);
        check(shown, shown, x < 0.5f ? 1.0f : 0.0f);
        // The same value typed in the other unit of its kind gives the same text.
        if (const std::string other = inOtherUnit(shown); !other.empty())
            check(shown, other, x < 0.5f ? 1.0f : 0.0f);
    }
    int32_t count = 0;
    const char* const* items = type.getValueList(&count);
    for (int32_t i = 0; items && i < count; ++i) {
        const float x = type.fromIndex(type.offset + i);
        const float back = type.fromText(items[i], x < 0.5f ? 1.0f : 0.0f);
        if (type.toIndex(back) != type.offset + i)
            mismatches.push_back({items[i], shownText(type, back)});
    }
    return mismatches;
}

} // namespace lumora::test
