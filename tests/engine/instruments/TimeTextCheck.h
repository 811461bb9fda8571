#pragma once
// Round trips of the time parameters' texts: the number shown with its unit ("ms" or "s") is the
// parameter's time, and typing that text back gives a value that shows the same text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"

namespace lumora::test {

// The text with its unit, as the editor shows it ("75.0 ms").
inline std::string textWithUnit(const kxParameterType& type, float x) {
    char text[64] = {}, unit[32] = {};
    type.toText(text, sizeof text, x);
    type.getUnit(unit, sizeof unit, x);
    return std::string(text) + " " + unit;
}

// Checks every record of `table` whose unit is "s" or "ms" at a sweep of values (whole-number
// types, whose plain value is already in their unit, are left out); returns how many records it
// checked.
inline int checkTimeTexts(const kxParameterInfo* table, int count) {
    int checked = 0;
    for (int i = 0; i < count; ++i) {
        const kxParameterType* type = table[i].type;
        if (!type || dynamic_cast<const kxParameterTypeInt*>(type))
            continue;
        bool isTime = false;
        for (int step = 0; step <= 40; ++step) {
            const float x = float(step) / 40.0f;
            char text[64] = {}, unit[32] = {};
            type->toText(text, sizeof text, x);
            type->getUnit(unit, sizeof unit, x);
            const bool ms = std::strcmp(unit, "ms") == 0;
            if (!ms && std::strcmp(unit, "s") != 0)
                continue;
            isTime = true;
            SCOPED_TRACE(std::string(table[i].id) + " at " + std::to_string(x) + ": \"" + text + " " + unit + "\"");
            const double shown = std::strtod(text, nullptr) * (ms ? 0.001 : 1.0);
            const double plain = type->toPlain(x);
            // The text rounds to two or three significant digits (at least 0.5 ms).
            EXPECT_NEAR(shown, plain, 0.006 * plain + 0.0005) << "text against the time";
            const std::string typed = std::string(text) + " " + unit;
            const float back = type->fromText(typed.c_str(), x < 0.5f ? 1.0f : 0.0f);
            char again[64] = {};
            type->toText(again, sizeof again, back);
            EXPECT_STREQ(again, text) << "typed back";
        }
        checked += isTime;
    }
    return checked;
}

} // namespace lumora::test
