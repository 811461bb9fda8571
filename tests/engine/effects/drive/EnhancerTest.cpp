#include "engine/effects/drive/Enhancer.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/drive/DriveMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Orb::Zx;
using fxtest::Stereo;
using fxtest::tone;

namespace {
Stereo render(const Stereo& in, drivetest::Settings settings, float sr = 48000.0f) {
    return drivetest::render("Enhancer", in, settings, sr);
}
} // namespace

TEST(Enhancer, Contract) {
    fxtest::checkEffectContract("Enhancer");
}

// All three gains at 0 and Output 1 give the input plus the 1e-8 guard, with harmonics residues of
// the guard's order.
TEST(Enhancer, ZeroGainsPassTheInput) {
    Stereo in(48000);
    in.noise(8, 0.9f);
    const Stereo out = render(in, {});
    for (size_t i = 0; i < in.l.size(); ++i) {
        ASSERT_NEAR(out.l[i], in.l[i] + 1e-8f, 1e-7f) << i;
        ASSERT_NEAR(out.r[i], in.r[i] + 1e-8f, 1e-7f) << i;
    }
}

// HarmPhase "-" inverts the generated harmonics and nothing else: against a run without
// harmonics, the two phases differ by opposite signals, and those carry the harmonics.
TEST(Enhancer, HarmPhaseInvertsOnlyTheHarmonics) {
    const float sr = 48000.0f;
    Stereo in = tone(2000.0, 0.5f, sr, 24000);
    const std::initializer_list<std::pair<int, float>> common = {{Enhancer::kLowGain, 0.6f},
                                                                 {Enhancer::kHighGain, 0.6f}};
    const Stereo base = render(in, common);
    const Stereo plus =
        render(in, {{Enhancer::kLowGain, 0.6f}, {Enhancer::kHighGain, 0.6f}, {Enhancer::kHarmonics, 0.8f}});
    const Stereo minus = render(in, {{Enhancer::kLowGain, 0.6f},
                                     {Enhancer::kHighGain, 0.6f},
                                     {Enhancer::kHarmonics, 0.8f},
                                     {Enhancer::kHarmPhase, 1.0f}});
    std::vector<float> harmonics(in.l.size());
    for (size_t i = 0; i < in.l.size(); ++i) {
        const float up = plus.l[i] - base.l[i], down = minus.l[i] - base.l[i];
        ASSERT_NEAR(up, -down, 1e-5f) << i;
        harmonics[i] = up;
    }
    // Half-wave rectifying the band above 750 Hz adds the even harmonics: 4 kHz appears.
    EXPECT_GT(lumora::test::toneMagnitude(harmonics.data() + 12000, 12000, 4000.0, sr), 0.02);
    EXPECT_LT(lumora::test::toneMagnitude(base.l.data() + 12000, 12000, 4000.0, sr), 1e-4);
}

// Low Gain lifts the lows from the mono sum and High Gain the highs; the other end stays put.
TEST(Enhancer, LowAndHighLifts) {
    const float sr = 48000.0f;
    auto gainDb = [&](double hz, std::initializer_list<std::pair<int, float>> settings) {
        const Stereo out = render(tone(hz, 0.1f, sr, 32768), settings);
        return lumora::test::toDb(lumora::test::toneMagnitude(out.l.data() + 16384, 16384, hz, sr) / 0.1);
    };
    EXPECT_GT(gainDb(100.0, {{Enhancer::kLowGain, 1.0f}}), 3.0);
    EXPECT_NEAR(gainDb(8000.0, {{Enhancer::kLowGain, 1.0f}}), 0.0, 0.5);
    EXPECT_GT(gainDb(8000.0, {{Enhancer::kHighGain, 1.0f}}), 2.0);
    EXPECT_NEAR(gainDb(100.0, {{Enhancer::kHighGain, 1.0f}}), 0.0, 0.5);
}
