#include "tests/support/TypedText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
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
    const double step = std::max(a.step, b.step);
    return std::fabs(a.value - b.value) <= step * 1.001 + 1e-12;
}

std::vector<TypedBack> typedBackMismatches(const kxParameterType& type) {
    std::vector<TypedBack> mismatches;
    auto check = [&](const std::string& shown, float from) {
        const float back = type.fromText(shown.c_str(), from);
        std::string again = shownText(type, back);
        if (!withinOneDisplayStep(shown, again))
            mismatches.push_back({shown, again});
    };
    for (int k = 0; k <= kSweepSteps; ++k) {
        const float x = float(k) / float(kSweepSteps);
        check(shownText(type, x), x < 0.5f ? 1.0f : 0.0f);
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
