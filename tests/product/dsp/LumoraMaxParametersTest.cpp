#include "product/dsp/LumoraMaxParameters.h"

#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace LumoraMaxParam;

namespace {

std::string textOf(const kxParameterType* type, float x) {
    char out[kxParameterTextSize];
    type->toTextWithUnit(out, sizeof out, x);
    return out;
}

} // namespace

TEST(LumoraMaxParameters, EveryParameterReadsBackItsOwnText) {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    const kxParameterType* dynamicTypes[] = {lumoraMaxWideFinetuneType(), lumoraMaxLowFinetuneType(),
                                             lumoraMaxSyncRateType()};
    auto roundTrip = [](const kxParameterType* type, int index) {
        const bool stepped = type->getStepCount() > 0;
        for (float x : {0.0f, 1.0f, 0.1f, 0.25f, 0.5f, 0.505f, 0.73f, 0.9f}) {
            if (stepped)
                x = type->fromIndex(type->toIndex(x));
            const std::string text = textOf(type, x);
            const float current = x < 0.5f ? 0.95f : 0.05f;
            const float back = type->fromText(text.c_str(), current);
            EXPECT_EQ(textOf(type, back), text) << "index " << index << " x " << x;
            if (stepped) {
                EXPECT_EQ(back, x) << "index " << index << " text " << text;
            }
        }
    };
    for (int i = 0; i < kParamCount; ++i) {
        // The records are packed: copy pointer fields before the test macros take references.
        const kxParameterType* type = table[i].type;
        ASSERT_NE(type, nullptr) << i;
        roundTrip(type, i);
        EXPECT_EQ(table[i].index, i);
    }
    for (const kxParameterType* type : dynamicTypes)
        roundTrip(type, -1);
}

TEST(LumoraMaxParameters, TableShape) {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    std::set<std::string> ids;
    for (int i = 0; i < kParamCount; ++i) {
        const char* id = table[i].id;
        const char* description = table[i].description;
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_EQ(description, nullptr);
        EXPECT_GE(table[i].section, 0);
        EXPECT_LT(table[i].section, kSectionEffects);
        EXPECT_GE(table[i].defaultValue, 0.0f);
        EXPECT_LE(table[i].defaultValue, 1.0f);
    }
    // Part B mirrors part A; only "Part B On" starts off.
    for (int i = 0; i < kPartParamCount; ++i) {
        const kxParameterInfo& a = table[i];
        const kxParameterInfo& b = table[kPartB + i];
        const char* idA = a.id;
        const char* idB = b.id;
        EXPECT_EQ(std::string("B_") + (idA + 2), idB);
        EXPECT_EQ(a.section, b.section) << i;
        const kxParameterType* typeA = a.type;
        const kxParameterType* typeB = b.type;
        EXPECT_EQ(typeA, typeB) << i;
        EXPECT_EQ(a.flags, b.flags) << i;
        if (i != kPartOn) {
            EXPECT_EQ(a.defaultValue, b.defaultValue) << i;
        }
    }
    EXPECT_STREQ(table[kPartB + kPartOn].name, "Part B On");
    EXPECT_EQ(table[kPartB + kPartOn].defaultValue, 0.0f);
    EXPECT_STREQ(table[kEnv3Attack].id, "A_ENV2_A");
    EXPECT_STREQ(table[kEnv3Attack].name, "A Env 3 Attack");
    EXPECT_STREQ(table[kPartB + kEnv4Dest].name, "B Env 4 Dest.");
    EXPECT_STREQ(table[kEco].id, "ECO");
    EXPECT_EQ(table[kUnused1].flags, 3);
    EXPECT_EQ(table[kUnused2].flags, 0);
    EXPECT_EQ(table[kMaster].defaultValue, 0.7071f);
    EXPECT_EQ(table[kCopyPartName].flags, 3);

    char text[kxParameterTextSize];
    table[kVto2Shape].type->toText(text, sizeof text, 0.1f);
    EXPECT_STREQ(text, "70%Noise,30%Sw");
    table[kLfo1Rate].type->toText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "Stopped");
    table[kLfo1Rate].type->toText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "5.01 Hz");
    table[kMaster].type->toText(text, sizeof text, 0.7071f);
    EXPECT_STREQ(text, "0.0");
    // Warped time: 0.25 is 75 ms, 0.5 is 316 ms; typing 100 gives the top, 0.001 the bottom.
    const kxParameterType* time = table[kEnv1Attack].type;
    EXPECT_NEAR(time->toPlain(0.25f), 0.001f * std::exp(11.512925f * 0.375f), 1e-6f);
    EXPECT_NEAR(time->toPlain(0.5f), 0.316f, 1e-3f);
    EXPECT_EQ(time->fromText("100", 0.3f), 1.0f);
    EXPECT_EQ(time->fromText("0.001", 0.3f), 0.0f);
    EXPECT_EQ(time->fromText("fast", 0.3f), 0.3f);
}
