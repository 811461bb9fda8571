#include "engine/effects/dynamics/Dyn3Compressor.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/dynamics/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
constexpr float kFourToOne = 0.75f / 0.99f; // 1 / (1 - 0.99 x) = 4
}

TEST(Dyn3Compressor, Contract) {
    fxtest::checkEffectContract("Dyn3Compressor");
}

// 4:1 with a hard knee at -30 dB: a slope of 1 below the threshold and 0.25 above it, measured
// with settled sines; Output 0 adds (almost) no makeup.
TEST(Dyn3Compressor, RatioSetsTheSlopeAboveTheKnee) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    fxtest::Created m("Dyn3Compressor", &info);
    m->setParameter(Dyn3Compressor::kThreshold, 0.5f);
    m->setParameter(Dyn3Compressor::kRatio, kFourToOne);
    m->setParameter(Dyn3Compressor::kKnee, 0.0f);
    m->setParameter(Dyn3Compressor::kOutput, 0.0f);
    auto level = [&](double in) { return fxtest::sineLevelDb(*m, sr, 500.0, in); };
    const double below = (level(-40.0) - level(-50.0)) / 10.0;
    const double above = (level(-6.0) - level(-20.0)) / 14.0;
    EXPECT_NEAR(below, 1.0, 0.02);
    EXPECT_NEAR(above, 0.25, 0.02);
    EXPECT_NEAR(level(-20.0), -30.0 + 10.0 * 0.25, 0.5);
}

// The gain computer: Knee 0 is a hard knee; a soft knee joins the two straight parts without a
// step; Ratio 0 changes nothing in any segment.
TEST(Dyn3Compressor, KneeSegments) {
    fxtest::StreamAt info(48000.0f, 64);
    Dyn3Compressor d(nullptr, &info);
    d.prepare(&info);
    d.setParameter(Dyn3Compressor::kThreshold, 0.5f); // T = -4.98 octaves
    d.setParameter(Dyn3Compressor::kRatio, kFourToOne);
    const float T = -9.965784f * 0.5f;
    d.setParameter(Dyn3Compressor::kKnee, 0.0f);
    fxtest::takeValues(d);
    EXPECT_NEAR(d.core().gainChange(T - 0.01f), 0.0f, 1e-6f);
    EXPECT_NEAR(d.core().gainChange(T + 1.0f), -0.75f, 1e-5f);
    EXPECT_NEAR(d.core().gainChange(T + 3.0f), -2.25f, 1e-5f);

    d.setParameter(Dyn3Compressor::kKnee, 0.5f); // W = 2.49 octaves
    fxtest::takeValues(d);
    const float W = 4.982892f * 0.5f;
    for (float edge : {T - W / 2, T + W / 2}) {
        EXPECT_NEAR(d.core().gainChange(edge - 1e-3f), d.core().gainChange(edge + 1e-3f), 2e-3f) << edge;
    }
    EXPECT_NEAR(d.core().gainChange(T), -0.75f * W / 8.0f, 1e-4f); // the knee's middle
    EXPECT_NEAR(d.core().gainChange(T + 3.0f), -2.25f, 1e-4f);     // above it: the straight line

    d.setParameter(Dyn3Compressor::kRatio, 0.0f);
    fxtest::takeValues(d);
    for (float level : {-12.0f, T, 0.0f, 3.0f})
        EXPECT_NEAR(d.core().gainChange(level), 0.0f, 1e-6f) << level;
}

// Ratio 0 (1:1) applies only the makeup, 2^(0.4 log2(x^2 + 0.00233) + 3.5).
TEST(Dyn3Compressor, RatioZeroAppliesOnlyTheMakeup) {
    fxtest::StreamAt info(44100.0f, 128);
    for (float output : {0.0f, 0.5f, 1.0f}) {
        fxtest::Created m("Dyn3Compressor", &info);
        m->setParameter(Dyn3Compressor::kRatio, 0.0f);
        m->setParameter(Dyn3Compressor::kOutput, output);
        m->prepare(&info);
        Stereo in(22050);
        in.noise(3, 2.0f);
        Stereo out = in;
        out.run(*m, 128);
        const double makeup = std::exp2(0.4 * std::log2(output * output + 0.00233) + 3.5);
        for (size_t i = 0; i < in.l.size(); i += 101)
            ASSERT_NEAR(out.l[i], in.l[i] * makeup, 1e-4 * makeup) << output << " " << i;
    }
}

// The level table: an envelope of 0 reads -10 octaves, full scale 0, above it the last segment goes
// on; NaN and negative envelopes read the first entry instead of indexing outside the table, and
// infinite input keeps the envelope finite.
TEST(Dyn3Compressor, LevelTableIsBoundedForHostileEnvelopes) {
    fxtest::StreamAt info(48000.0f, 64);
    Dyn3Compressor d(nullptr, &info);
    d.prepare(&info);
    EXPECT_EQ(d.core().levelOctaves(0.0f), -10.0f);
    EXPECT_NEAR(d.core().levelOctaves(1.0f), 0.0f, 1e-4f);
    EXPECT_NEAR(d.core().levelOctaves(0.5f), -1.0f, 1e-3f);
    EXPECT_NEAR(d.core().levelOctaves(2.0f), 4095.999f * (std::log2(1.0f) - std::log2(4095.0f / 4096.0f)),
                2e-2f);
    for (float bad : {std::nanf(""), -1.0f, -1e30f})
        EXPECT_EQ(d.core().levelOctaves(bad), -10.0f) << bad;
    EXPECT_TRUE(std::isfinite(d.core().levelOctaves(1e30f)));

    Stereo hot(64, std::numeric_limits<float>::infinity());
    unsigned status = 0;
    float* ch[2] = {hot.l.data(), hot.r.data()};
    const float* in[2] = {hot.l.data(), hot.r.data()};
    d.process(in, ch, 64, &status, 0);
    EXPECT_TRUE(std::isfinite(d.core().envelope()));
}

// 'metr' answers the lowest linear gain of the gain computer since the previous 'metr' read
// (1 = none), like the Compressor's; two reads without audio agree. 'rmtl' relaxes its minimum
// toward no reduction on every read; 'rmtr' repeats the last 'rmtl'.
TEST(Dyn3Compressor, Meters) {
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created m("Dyn3Compressor", &info);
    fxtest::MeterReader metr(*m, orb::fourCC("metr")), rmtl(*m, orb::fourCC("rmtl")),
        rmtr(*m, orb::fourCC("rmtr")), omtl(*m, orb::fourCC("omtl"));
    EXPECT_EQ(metr(), 1.0f);
    Stereo loud(9600);
    loud.noise(4, 1.0f);
    loud.run(*m, 256);
    const float gain = metr();
    EXPECT_LT(gain, 0.7f);
    EXPECT_EQ(metr(), gain);

    const float r1 = rmtl();
    EXPECT_GT(r1, 0.0f);
    EXPECT_EQ(rmtr(), r1);
    const float r2 = rmtl();
    EXPECT_NEAR(1.0f - r2, 0.9f * (1.0f - r1) + 0.1f, 1e-6f);
    EXPECT_GT(omtl(), 0.5f);
    int size = 3;
    EXPECT_EQ(m->getData(orb::fourCC("KNEE"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// A 0.25 saw switched on after silence: the attack lets the onset through for its attack time,
// then no sample leaves above the settled output peak + 1 dB, at the fastest, default and
// slowest attacks and at every rate.
TEST(Dyn3Compressor, OnsetSettlesWithinTheAttackTime) {
    for (float sr : {44100.0f, 48000.0f, 96000.0f})
        for (float attack : {0.0f, 0.5f, 1.0f}) {
            fxtest::StreamAt info(sr, 256);
            fxtest::Created m("Dyn3Compressor", &info);
            m->setParameter(Dyn3Compressor::kAttack, attack);
            m->prepare(&info);
            const size_t silence = size_t(sr / 4), n = silence + size_t(sr);
            Stereo s(n);
            for (size_t i = silence; i < n; ++i) {
                const double ph = std::fmod(double(i - silence) * 110.0 / sr, 1.0);
                s.l[i] = s.r[i] = float(0.25 * (2.0 * ph - 1.0));
            }
            s.run(*m, 256);
            const double seconds = 0.00001 * std::pow(0.3 / 0.00001, double(attack));
            const size_t tail = n - size_t(sr / 4), settledFrom = silence + size_t((seconds + 1.0 / 110.0) * sr);
            const double settled = lumora::test::peak(s.l.data() + tail, n - tail);
            const double after = lumora::test::peak(s.l.data() + settledFrom, tail - settledFrom);
            const double onset = lumora::test::peak(s.l.data() + silence, settledFrom - silence);
            EXPECT_LE(20.0 * std::log10(after / settled), 1.0) << sr << " Hz, attack " << attack;
            EXPECT_GT(onset, settled) << sr << " Hz, attack " << attack; // the transient passes
        }
}
