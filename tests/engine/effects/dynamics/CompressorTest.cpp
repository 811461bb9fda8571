#include "engine/effects/dynamics/Compressor.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/dynamics/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Orb::Zx;
using fxtest::Stereo;

TEST(Compressor, Contract) {
    fxtest::checkEffectContract("Compressor");
}

namespace {

// The five knee shapes of the design, output dB for inputs -18, -15, ..., +30 dB over the
// threshold, at Knee 0, 0.25, 0.5, 0.75 and 1; the Knee control blends neighbouring rows and Ratio
// blends the result with the unchanged input.
constexpr float kKneeRows[5][17] = {
    {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
    {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
};

double curvePoint(float knee, float ratio, int i) {
    const double k = knee * 3.999;
    const int row = int(k);
    const double frac = k - row;
    const double f = -18.0 + 3.0 * i;
    const double l = kKneeRows[row][i] + (kKneeRows[row + 1][i] - kKneeRows[row][i]) * frac;
    return (l - f) * ratio + f;
}

} // namespace

// In Peak mode settled sines at the curve's 17 input levels come out at the levels the knee rows
// give, and 'KNEE' answers the same curve, for the hard knee, a soft one and one that rises again,
// at several ratios.
TEST(Compressor, PeakModeFollowsItsStaticCurve) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    struct Case {
        float knee, ratio, threshold;
    };
    for (const Case& c : {Case{0.5f, 0.505f, 0.5f}, Case{0.5f, 1.0f, 0.75f}, Case{0.2f, 0.8f, 0.5f},
                          Case{0.85f, 0.6f, 0.25f}}) {
        fxtest::Created m("Compressor", &info);
        m->setParameter(Compressor::kKnee, c.knee);
        m->setParameter(Compressor::kRatio, c.ratio);
        m->setParameter(Compressor::kThreshold, c.threshold);
        int size = 0;
        const auto* curve = static_cast<const float*>(m->getData(orb::fourCC("KNEE"), &size));
        ASSERT_EQ(size, 68);
        const auto* same = static_cast<const float*>(m->getData(13, &size));
        EXPECT_EQ(std::memcmp(curve, same, 68), 0);
        const double thresholdDb = -40.0 + 40.0 * c.threshold;
        for (int i = 0; i < 17; ++i) {
            const double inDb = thresholdDb - 18.0 + 3.0 * i;
            const double expected = curvePoint(c.knee, c.ratio, i);
            EXPECT_NEAR(curve[i], expected, 1e-3) << "knee " << c.knee << " ratio " << c.ratio << " point " << i;
            const double outDb = fxtest::sineLevelDb(*m, sr, 200.0, inDb);
            EXPECT_NEAR(outDb - thresholdDb, expected, 0.5)
                << "knee " << c.knee << " ratio " << c.ratio << " input " << inDb;
        }
    }
}

// Ratio 0 makes every gain 1: only Output scales the signal, whatever the level.
TEST(Compressor, RatioZeroPassesScaledByOutput) {
    const float sr = 44100.0f;
    fxtest::StreamAt info(sr, 128);
    for (float output : {0.25f, 0.5f, 1.0f}) {
        fxtest::Created m("Compressor", &info);
        m->setParameter(Compressor::kRatio, 0.0f);
        m->setParameter(Compressor::kOutput, output);
        m->setParameter(Compressor::kThreshold, 0.0f);
        m->prepare(&info);
        Stereo in(44100);
        in.noise(9, 3.0f);
        Stereo out = in;
        out.run(*m, 128);
        const float g = std::exp((output - 0.5f) * 4.60517f);
        for (size_t i = 0; i < in.l.size(); i += 97) {
            ASSERT_NEAR(out.l[i], in.l[i] * g, 1e-5f * std::fabs(in.l[i] * g) + 1e-7f) << i;
            ASSERT_NEAR(out.r[i], in.r[i] * g, 1e-5f * std::fabs(in.r[i] * g) + 1e-7f) << i;
        }
    }
}

// The gain computer: detector levels up to 2 give exactly 1; the octave table continues the
// curve's last step beyond +30 dB, from 2^31 on in its last segment.
TEST(Compressor, StaticGainEdges) {
    fxtest::StreamAt info(48000.0f, 64);
    Compressor c(nullptr, &info);
    c.prepare(&info);
    for (float v : {0.0f, 1e-20f, 1.0f, 1.999f, 2.0f, std::nanf("")})
        EXPECT_EQ(c.core().staticGain(v), 1.0f) << v;
    EXPECT_LT(c.core().staticGain(2.01f), 1.0f + 1e-6f);
    // Monotonic falling gain over the whole range (hard knee, 2:1), finite at the top.
    float prev = 1.0f;
    for (float v = 2.0f; v < 1e35f; v *= 1.37f) {
        const float g = c.core().staticGain(v);
        EXPECT_LE(g, prev * (1.0f + 1e-6f)) << v;
        EXPECT_TRUE(std::isfinite(g) && g > 0.0f) << v;
        prev = g;
    }
    EXPECT_GT(c.core().staticGain(std::numeric_limits<float>::infinity()), 0.0f);
}

// Each mode stores its Punch and Adapt presets; Opto doubles the threshold factor.
TEST(Compressor, ModesStoreTheirPresets) {
    fxtest::StreamAt info(48000.0f, 64);
    Compressor c(nullptr, &info);
    c.prepare(&info);
    struct Case {
        float mode, punch, adapt, factor;
    };
    const float base = std::exp(0.95f * 9.21034f);
    for (const Case& k :
         {Case{0.5f, 0.4f, 0.0f, 2.0f}, Case{0.0f, 0.0f, 0.75f, 2.0f}, Case{1.0f, 0.1f, 0.25f, 4.0f}}) {
        c.setParameter(Compressor::kPunch, 0.9f);
        c.setParameter(Compressor::kMode, k.mode);
        fxtest::takeValues(c);
        EXPECT_EQ(c.getParameter(Compressor::kPunch), k.punch) << k.mode;
        EXPECT_EQ(c.getParameter(Compressor::kAdapt), k.adapt) << k.mode;
        EXPECT_NEAR(c.core().thresholdFactor(), base * k.factor, base * k.factor * 1e-5f) << k.mode;
    }
    EXPECT_EQ(c.getParameterCount(false), 9);
    EXPECT_EQ(c.getParameterCount(true), 12);
}

// 'metr': the lowest gain since the previous read; two reads without audio between agree; an
// unknown code answers nothing.
TEST(Compressor, MeterReadsTheLowestGain) {
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created m("Compressor", &info);
    fxtest::MeterReader meter(*m, orb::fourCC("metr"));
    EXPECT_EQ(meter(), 1.0f);
    Stereo loud(4800);
    loud.noise(4, 1.0f);
    loud.run(*m, 256);
    const float first = meter();
    EXPECT_LT(first, 0.5f);
    EXPECT_EQ(meter(), first);
    Stereo quiet(4800, 0.0f);
    quiet.run(*m, 256);
    EXPECT_GT(meter(), first);
    int size = 7;
    EXPECT_EQ(m->getData(orb::fourCC("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// The ratio type prints plain ratios and reads typed ones back.
TEST(Compressor, RatioText) {
    const kxParameterTypeCompressorRatio t;
    char buf[kxParameterTextSize];
    t.toText(buf, sizeof buf, 0.0f);
    EXPECT_STREQ(buf, "1.0:1");
    t.toText(buf, sizeof buf, 1.0f);
    EXPECT_STREQ(buf, "100:1");
    EXPECT_NEAR(t.fromText("4", 0.3f), 0.75f * 1.010101f, 1e-5f);
    EXPECT_EQ(t.fromText("0.5", 0.3f), 0.0f);
    EXPECT_EQ(t.fromText("1000", 0.3f), 1.0f);
    EXPECT_EQ(t.fromText("abc", 0.3f), 0.3f);
    EXPECT_EQ(t.fromText("nan", 0.3f), 0.3f);
}
