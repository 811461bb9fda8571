#pragma once
// Reading back the texts of display types that name their values in words ("Saw", "95% El-Sta.",
// "Neutral"): the value whose own text is the one typed.
#include <cctype>
#include <cstring>

#include "framework/kxParameterType.h"

namespace Orb::Zx {

// Copies the text into key without blanks and in lower case (cut to the key's size).
inline void shownTextKey(const char* text, char* key, int size) {
    int n = 0;
    for (const char* p = text; p && *p && n + 1 < size; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            key[n++] = char(std::tolower(static_cast<unsigned char>(*p)));
    key[n] = 0;
}

// Looks for `typed` among the texts of `type` (with or without its unit) at 3000 steps of the
// normalised range; on a match `*value` is the middle of the run of steps that show it. A text
// none of them shows (a bare number) is left to the caller. [any thread; prints up to 3001 texts]
inline bool findShownValue(const kxParameterType& type, const char* typed, float* value) {
    constexpr int kSteps = 3000;
    char want[96];
    shownTextKey(typed, want, sizeof want);
    if (!want[0])
        return false;
    int first = -1, last = -1;
    for (int i = 0; i <= kSteps; ++i) {
        const float x = float(i) / float(kSteps);
        char text[64] = {}, unit[32] = {}, shown[96];
        type.toText(text, sizeof text, x);
        type.getUnit(unit, sizeof unit, x);
        shownTextKey(text, shown, sizeof shown);
        bool match = std::strcmp(shown, want) == 0;
        if (!match && unit[0]) {
            const size_t n = std::strlen(shown);
            char withUnit[32];
            shownTextKey(unit, withUnit, sizeof withUnit);
            match = std::strncmp(want, shown, n) == 0 && std::strcmp(want + n, withUnit) == 0;
        }
        if (match) {
            first = first < 0 ? i : first;
            last = i;
        } else if (first >= 0) {
            break;
        }
    }
    if (first < 0)
        return false;
    *value = float(first + last) / float(2 * kSteps);
    return true;
}

} // namespace Orb::Zx
