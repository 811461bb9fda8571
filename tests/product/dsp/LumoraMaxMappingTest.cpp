#include "product/dsp/LumoraMaxMapping.h"
#include "product/dsp/LumoraMaxParameters.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace LumoraMaxMapping;

TEST(LumoraMaxMapping, MacroCurves) {
    struct Case {
        float v, m;
        int curve;
        float depth, expected;
    };
    const Case cases[] = {
        // curves 0..2 push towards 1 above the centre, towards 0 below it
        {0.5f, 1.0f, 0, 1.0f, 1.0f},
        {0.5f, 0.0f, 0, 1.0f, 0.0f},
        {0.4f, 0.75f, 0, 0.5f, 0.55f},
        {0.0005f, 0.0f, 0, 1.0f, 0.0f},
        {0.0005f, 0.0f, 1, 1.0f, 0.0005f}, // 1 and 2 leave tiny values alone
        {0.0005f, 1.0f, 2, 1.0f, 0.0005f},
        {0.2f, 0.0f, 2, 1.0f, 0.015f}, // the floor, not 0
        {0.2f, 0.25f, 1, 1.0f, 0.1f},
        // curve 3 only lowers
        {0.6f, 1.0f, 3, 1.0f, 0.6f},
        {0.6f, 0.25f, 3, 1.0f, 0.3f},
        // curve 5: away from the centre above it, towards 0.5 below it regardless of depth
        {0.5f, 1.0f, 5, 1.0f, 0.5f},
        {0.8f, 1.0f, 5, 1.0f, 1.0f},
        {0.2f, 1.0f, 5, 1.0f, 0.0f},
        {0.8f, 0.0f, 5, 0.2f, 0.5f},
        {0.2f, 0.0f, 5, 1.0f, 0.5f},
        {0.8f, 0.25f, 5, 1.0f, 0.65f},
        {0.8f, 0.75f, 5, 0.5f, 0.85f},
        // curve 6 only near the centre
        {0.3f, 1.0f, 6, 1.0f, 0.3f},
        {0.55f, 1.0f, 6, 1.0f, 0.6f},
        {0.45f, 0.0f, 6, 1.0f, 0.5f},
        // unknown curve
        {0.3f, 1.0f, 4, 1.0f, 0.3f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(applyMacroOffset(c.v, c.m, c.curve, c.depth), c.expected, 1e-6f)
            << "v " << c.v << " m " << c.m << " curve " << c.curve << " depth " << c.depth;
}

TEST(LumoraMaxMapping, NeutralMacroLeavesEveryValue) {
    for (int curve : {0, 1, 2, 3, 5, 6})
        for (float v = 0.0f; v <= 1.0f; v += 0.001f)
            EXPECT_FLOAT_EQ(applyMacroOffset(v, 0.5f, curve, 1.0f), v) << curve << " " << v;
}

TEST(LumoraMaxMapping, MacroListsAndRows) {
    using namespace LumoraMaxParam;
    EXPECT_EQ(macroOfParameter(kSmartComplexity), kComplexity);
    EXPECT_EQ(macroOfParameter(kSmartEmphasis), kEmphasis);
    EXPECT_EQ(macroOfParameter(kEco), kNoMacro);
    // Length does not re-apply Env 2 Sustain; Modulation leaves drift and dust alone.
    auto length = macroDependents(kLength);
    EXPECT_EQ(length.size(), 14u);
    EXPECT_EQ(std::count(length.begin(), length.end(), kEnv2Sustain), 0);
    auto mod = macroDependents(kModulation);
    EXPECT_EQ(std::count(mod.begin(), mod.end(), kDrift), 0);
    EXPECT_EQ(macroDependents(kComplexity).size(), 16u);
    EXPECT_TRUE(macroDependents(kNoMacro).empty());
    // Every dependent is a part parameter whose row uses that macro or is computed specially.
    for (int m = 0; m < kMacroCount; ++m)
        for (int index : macroDependents(m)) {
            ASSERT_LT(index, 2 * kPartParamCount);
            const PartRow& row = partRow(index % kPartParamCount);
            EXPECT_TRUE(row.special || row.macro == m) << "macro " << m << " index " << index;
        }
    EXPECT_EQ(partRow(kVto1Fine).voice, 5);
    EXPECT_EQ(partRow(kPartLevel).voice, 90);
    EXPECT_EQ(partRow(kPartOn).voice, -1);
}

TEST(LumoraMaxMapping, LoadReduction) {
    const float on[4] = {1, 1, 1, 1};
    // Quad on for all four oscillators with repitch and delay, 2 voices, no doubling: 32 > 8.
    EXPECT_TRUE(loadReduction(on, on, on, 1, false));
    // One oscillator, one voice: 4.
    const float one[4] = {1, 0, 0, 0};
    EXPECT_FALSE(loadReduction(one, one, one, 0, false));
    // Polyphony index 4 counts six voices; doubling doubles.
    const float off[4] = {0, 0, 0, 0};
    EXPECT_TRUE(loadReduction(one, one, off, 4, true));   // 1 x 6 x 2 = 12
    EXPECT_FALSE(loadReduction(one, one, off, 3, false)); // 1 x 4
    EXPECT_FALSE(loadReduction(off, on, on, 4, true));    // no delay amount
}

TEST(LumoraMaxMapping, FinetunePosition) {
    EXPECT_FLOAT_EQ(finetunePosition(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(finetunePosition(12.0f), 1.0f);
    EXPECT_FLOAT_EQ(finetunePosition(-12.0f), 0.0f);
    EXPECT_NEAR(finetunePosition(7.0f), 0.8819f, 1e-4f);
    EXPECT_NEAR(finetunePosition(-3.0f), 0.25f, 1e-6f);
}
