#include "engine/effects/drive/TubeDrive.h"
#include "engine/effects/TubeCurve.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
// Level in dB of a sine of amplitude a at f through the module (in place, block 256).
double gainDb(kxDSP& m, double f, float sr, float a) {
    const size_t settle = size_t(sr / 2), measure = 16384;
    Stereo s(settle + measure);
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] = s.r[i] = a * float(std::sin(2.0 * std::numbers::pi * f * double(i) / sr));
    s.run(m, 256);
    return lumora::test::toDb(lumora::test::toneMagnitude(s.l.data() + settle, measure, f, sr) / a);
}
} // namespace

TEST(TubeDrive, Contract) {
    fxtest::checkEffectContract("TubeDrive");
}

// The shared curve is the odd polynomial over the whole range its callers use, and it rises.
TEST(TubeDrive, TubeCurveIsTheOddPolynomial) {
    float prev = -10.0f;
    for (int i = 0; i <= 4000; ++i) {
        const double x = -2.0 + 4.0 * i / 4000.0;
        const double want = x - 0.1025 * x * x * x + 0.002914 * x * x * x * x * x;
        const float got = tubeCurve(float(x));
        EXPECT_NEAR(got, want, 1e-6) << x;
        EXPECT_GT(got, prev) << x;
        prev = got;
    }
    EXPECT_NEAR(tubeCurve(2.0f), 1.273248f, 1e-6f);
    EXPECT_NEAR(tubeCurve(-0.22f), TubeDriveCore::kRestingLevel, 1e-5f);
}

// The defaults pass small signals at unity across the band; at the bottom the DC tracker (a
// one-pole high-pass at 250 rad/s, 40 Hz) takes its share: -0.64 dB at 100 Hz, with the curve's
// slope at the bias (-0.13 dB) on top. Drive and Headroom give the gains their table values.
TEST(TubeDrive, DefaultsPassSmallSignalsAtUnity) {
    for (float sr : {44100.0f, 96000.0f}) {
        fxtest::StreamAt info(sr, 256);
        for (double f : {100.0, 200.0, 1000.0, 2500.0, 5000.0}) {
            fxtest::Created m("TubeDrive", &info);
            const double corner = 250.0 / (2.0 * std::numbers::pi);
            const double dcTracker = lumora::test::toDb(f / std::hypot(f, corner));
            EXPECT_NEAR(gainDb(*m, f, sr, 0.01f), f < 150.0 ? dcTracker : 0.0, 0.5) << f << " Hz at " << sr;
        }
    }
    fxtest::StreamAt info(48000.0f, 256);
    TubeDrive d(nullptr, &info);
    d.prepare(&info);
    EXPECT_NEAR(d.core().driveGainTarget(), 1.728f, 1e-5f);
    EXPECT_NEAR(d.core().outputGainTarget(), 0.578704f, 1e-5f);
    d.setParameter(TubeDrive::kDrive, 1.0f);
    d.setParameter(TubeDrive::kHeadroom, 1.0f);
    fxtest::takeValues(d);
    EXPECT_NEAR(d.core().headroomGain(), 3.24805f, 1e-4f);
    EXPECT_NEAR(d.core().driveGainTarget(), 9.97800f, 1e-3f);
    EXPECT_NEAR(d.core().outputGainTarget(), std::exp(0.0f) * (6.66667f / 3.24805f) * 0.303547f, 1e-4f);
}

// Driven hard, the curve adds odd and (through the bias) even harmonics; the level stays bounded.
TEST(TubeDrive, DriveAddsHarmonicsWithBoundedLevel) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    auto thd = [&](float drive) {
        TubeDrive d(nullptr, &info);
        d.setParameter(TubeDrive::kDrive, drive);
        d.prepare(&info);
        Stereo s(65536);
        for (size_t i = 0; i < s.l.size(); ++i)
            s.l[i] = s.r[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 500.0 * double(i) / sr));
        s.run(d, 256);
        const float* x = s.l.data() + 32768;
        const double h1 = lumora::test::toneMagnitude(x, 32768, 500.0, sr);
        const double h2 = lumora::test::toneMagnitude(x, 32768, 1000.0, sr);
        const double h3 = lumora::test::toneMagnitude(x, 32768, 1500.0, sr);
        EXPECT_LT(lumora::test::peak(x, 32768), 2.0);
        return std::sqrt(h2 * h2 + h3 * h3) / h1;
    };
    const double clean = thd(0.0f), driven = thd(1.0f);
    EXPECT_LT(clean, 0.05);
    EXPECT_GT(driven, 3.0 * clean);
    EXPECT_GT(driven, 0.05);
}

// Silence at the start gives silence out (the DC trackers rest at the bias's level): no click;
// an infinite input gives the curve's top, not NaN.
TEST(TubeDrive, NoClickAtStartAndInfiniteInputIsLimited) {
    fxtest::StreamAt info(44100.0f, 64);
    fxtest::Created m("TubeDrive", &info);
    Stereo s(4410);
    s.run(*m, 64);
    EXPECT_LT(lumora::test::peak(s.l), 1e-4);
    Stereo hot(64, std::numeric_limits<float>::infinity());
    hot.r.assign(64, std::numeric_limits<float>::quiet_NaN());
    hot.run(*m, 64);
    EXPECT_TRUE(hot.clean());
}
