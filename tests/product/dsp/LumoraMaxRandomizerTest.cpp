/*
 * Checks how the randomizer turns a draw between 0 and 1 into a parameter value. Fixed draws are
 * compared with expected targets, parameters are checked for being skipped or picked from a list,
 * and the fine tune is sampled many times for its musical steps. Random results come from the
 * generator that platform::srand seeds, so the tests that count or compare them seed it first.
 */
#include "product/dsp/LumoraMaxRandomizer.h"

#include "platform/Random.h"
#include "product/dsp/LumoraMaxMapping.h"
#include "product/dsp/LumoraMaxParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace LumoraMaxParam;
using Rule = LumoraMaxRandomizer::Rule;

TEST(LumoraMaxRandomizer, TargetRules) {
    struct Case {
        int i;
        float m, expected;
    };
    // In the kVto1Fine row for 0.9, 0.8 cubed is 0.512 and half of 1.512 gives 0.756, a little
    // above the centre of 0.5.
    const Case cases[] = {
        {kVto1Range, 0.05f, 0.0f},
        {kVto1Range, 0.5f, 0.65f},
        {kVto2Range, 1.0f, 1.0f},
        {kVto1Fine, 0.3f, 0.5f},
        {kVto1Fine, 0.9f, 0.5f * (0.8f * 0.8f * 0.8f + 1.0f)},
        {kVto1DelayAmount, 0.4f, 0.0f},
        {kVto2DelayAmount, 0.75f, 0.5f},
        {kVtaPan, 0.9f, 0.5f},
        {kModDepth1, 0.2f, 0.375f},
        {kVto1QuadDetune, 0.0f, 0.0f},
        {kGlideTime, 0.9f, 0.0f},
        {kEnv1Attack, 0.4f, 0.25f},
        {kHpfCutoff, 0.95f, 0.0f},
        {kHpfCutoff, 0.9f, 1.0f},
        {kLpfCutoff, 0.5f, 0.75f},
        {kVtaVolume, 0.8f, 0.5f},
        {kPartLevel, 0.25f, 0.5f},
        {kLfo1Fade, 0.3f, 0.5f},
        {kLfo2Fade, 1.0f, 1.0f},
        {kLfo1Sync, 0.6f, 1.0f},
        {kLfo2Sync, 0.5f, 0.0f},
        {kModDest1, 0.37f, 0.37f},
        {kVto1Shape, 0.37f, 0.37f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LumoraMaxRandomizer::target(c.i, c.m), c.expected, 1e-5f) << c.i << " " << c.m;
    for (int i : {kVto1Quad, kVto2Quad, kGlideMode, kEnvRetrigger, kVto1Repitch, kVto2Repitch, kBandpass})
        EXPECT_EQ(LumoraMaxRandomizer::rule(i), Rule::kSkip) << i;
    for (int i : {kFilterRouting, kLfo1Shape, kEnvSelect, kEnv4Dest, kVto2Sync})
        EXPECT_EQ(LumoraMaxRandomizer::rule(i), Rule::kList) << i;
}

TEST(LumoraMaxRandomizer, FinetuneBetweenDrawsLandsOnSemitonesMostlyIntervals) {
    platform::srand(7);
    std::set<int> seen;
    int intervals = 0;
    const int runs = 2000;
    for (int k = 0; k < runs; ++k) {
        // The draw is 0.7 on each pass; the results differ because target() takes random numbers
        // of its own.
        const float t = LumoraMaxRandomizer::target(kVto1Fine, 0.7f);
        // Back from parameter to pitch: 0.5 is no detune, and t = 0.75 gives y = 0.5, so 12 * 0.5
        // * 0.5 = 3 semitones.
        const float y = 2.0f * t - 1.0f;
        const float semis = 12.0f * y * std::fabs(y);
        const int s = int(std::lround(semis));
        ASSERT_NEAR(semis, float(s), 1e-3f);
        ASSERT_LE(std::abs(s), 12);
        seen.insert(s);
        // Unison, fourth, fifth and octave, up or down.
        if (s == 0 || std::abs(s) == 5 || std::abs(s) == 7 || std::abs(s) == 12)
            ++intervals;
    }
    EXPECT_GT(seen.size(), 8u);
    EXPECT_GT(intervals, runs * 7 / 10);
}

TEST(LumoraMaxRandomizer, ReseededGeneratorRepeats) {
    auto sequence = [] {
        std::vector<float> v;
        for (int i = 0; i < 6; ++i)
            v.push_back(LumoraMaxRandomizer::sectionAmount());
        for (int i = 0; i < kPartParamCount; ++i)
            v.push_back(LumoraMaxRandomizer::target(i, LumoraMaxRandomizer::draw()));
        return v;
    };
    platform::srand(1234);
    const auto a = sequence();
    // Without the second seeding the next call would continue the sequence instead of repeating
    // it.
    platform::srand(1234);
    EXPECT_EQ(sequence(), a);
    for (int i = 0; i < 6; ++i) {
        EXPECT_GE(a[size_t(i)], 0.1f);
        EXPECT_LE(a[size_t(i)], 1.0f);
    }
}
