#include "engine/effects/drive/DiodeClip.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/RateLevel.h"
#include "tests/engine/effects/drive/DriveMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;
using fxtest::tone;

namespace {
using drivetest::Settings;
constexpr float kUnityLevel = 0.31622777f; // 10 x^2 = 1

Stereo render(const Stereo& in, Settings settings, float sr = 48000.0f, int block = 256, int prepared = 256) {
    return drivetest::render("DiodeClip", in, settings, sr, block, prepared);
}
} // namespace

TEST(DiodeClip, Contract) {
    fxtest::checkEffectContract("DiodeClip", 1.0f);
}

// A 500 Hz sine that steps from 0.1 to 0.4 becomes an odd-harmonic square whose level follows
// the step (Solo: only the wet signal).
TEST(DiodeClip, SquareFollowsTheEnvelope) {
    const float sr = 48000.0f;
    Stereo in = tone(500.0, 0.1f, sr, 48000);
    for (size_t i = 24000; i < in.l.size(); ++i)
        in.l[i] *= 4.0f, in.r[i] *= 4.0f;
    const Stereo out = render(in, {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kLevel, kUnityLevel}}, sr);
    const double quiet = lumora::test::rms(out.l.data() + 12000, 12000);
    const double loud = lumora::test::rms(out.l.data() + 36000, 12000);
    EXPECT_NEAR(loud / quiet, 4.0, 0.4);
    const float* tail = out.l.data() + 30000;
    const double third = drivetest::harmonicDb(tail, 16384, 500.0, 3, sr);
    const double second = drivetest::harmonicDb(tail, 16384, 500.0, 2, sr);
    std::printf("loud/quiet %.2f, 3rd %+.1f dB, 2nd %+.1f dB re fundamental\n", loud / quiet, third, second);
    EXPECT_GT(third, -10.0);
    EXPECT_LT(second, third - 20.0);
}

// Level is a linear gain of 10 x^2 on the wet signal: 2.5 at 0.5; Solo with Level 0 is silent;
// Wide inverts the right wet signal.
TEST(DiodeClip, LevelSoloAndWide) {
    const float sr = 48000.0f;
    Stereo in = tone(700.0, 0.3f, sr, 9600);
    const Stereo unity = render(in, {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kLevel, kUnityLevel}}, sr);
    const Stereo half = render(in, {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kLevel, 0.5f}}, sr);
    for (size_t i = 100; i < in.l.size(); i += 13)
        ASSERT_NEAR(half.l[i], 2.5f * unity.l[i], 1e-5f + 1e-4f * std::fabs(half.l[i])) << i;
    const Stereo silent = render(in, {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kLevel, 0.0f}}, sr);
    EXPECT_EQ(lumora::test::peak(silent.l), 0.0);
    EXPECT_EQ(lumora::test::peak(silent.r), 0.0);
    const Stereo wide = render(in, {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kWide, 1.0f}}, sr);
    for (size_t i = 0; i < in.l.size(); i += 7)
        ASSERT_EQ(wide.r[i], -wide.l[i]) << i;
    // Without Solo the dry signal is added unchanged.
    const Stereo mixed = render(in, {{DiodeClip::kLevel, kUnityLevel}}, sr);
    for (size_t i = 0; i < in.l.size(); i += 11)
        ASSERT_NEAR(mixed.l[i], in.l[i] + unity.l[i], 1e-6f) << i;
}

// Oversampling makes the square at twice the rate through the low-pass: less of a 5 kHz square's
// harmonics fold back at 44.1 kHz.
TEST(DiodeClip, OversamplingLowersAliases) {
    const float sr = 44100.0f;
    const size_t n = 32768;
    const Stereo in = tone(5000.0, 0.5f, sr, 2 * n);
    const Settings on = {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kOutLP, 1.0f}};
    const Stereo over = render(in, on, sr);
    const Stereo plain = render(in, {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kOutLP, 1.0f}, {DiodeClip::kOversampling, 0.0f}}, sr);
    const double a = drivetest::aliasDb(over.l.data() + n, n, 5000.0, sr);
    const double b = drivetest::aliasDb(plain.l.data() + n, n, 5000.0, sr);
    std::printf("aliases of a 5 kHz square: %.1f dB oversampled, %.1f dB plain\n", a, b);
    EXPECT_LT(a, b - 3.0);
}

// Blocks longer than the announced size run in pieces through the work buffers: the same output.
TEST(DiodeClip, LongBlocksRunInPieces) {
    Stereo in(48000);
    in.noise(9, 0.5f);
    const Stereo small = render(in, {}, 48000.0f, 64, 64);
    const Stereo large = render(in, {}, 48000.0f, 1536, 64);
    EXPECT_EQ(small.l, large.l);
    EXPECT_EQ(small.r, large.r);
    EXPECT_TRUE(large.clean());
}

// The oversampled square is band-limited to the same audio band at every rate: a multitone keeps
// its 44.1 kHz level within 0.5 dB up to 192 kHz (without oversampling the raw square keeps all
// its harmonics up to the rate's Nyquist, as that mode is meant to).
TEST(DiodeClip, LevelIsTheSameAtEveryRate) {
    const double reference = fxtest::multitoneLevelDb("DiodeClip", 44100.0f);
    for (float sr : {48000.0f, 96000.0f, 192000.0f})
        EXPECT_NEAR(fxtest::multitoneLevelDb("DiodeClip", sr), reference, 0.5) << sr << " Hz";
}
