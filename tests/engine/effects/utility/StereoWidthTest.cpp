/*
 * Checks the stereo width effect by running noise, constant levels and an impulse through it and
 * comparing the output with the input or with values worked out from it. Settings that must hold
 * from the first sample are set before prepare, while the mode test sets its value between blocks
 * so that the change happens in running audio. Some checks also read the core's state, such as its
 * current mode, delay and coefficients, to tie what is heard to what happens inside.
 */
#include "engine/effects/utility/StereoWidth.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
// Asks the given instance for its parameter info on each call, so a display that depends on that
// instance's mode shows up here.
std::string text(kxDSP& m, int index, float x) {
    char buf[kxParameterTextSize];
    m.getParameterInfo(index)->type->toTextWithUnit(buf, sizeof buf, x);
    return buf;
}
} // namespace

TEST(StereoWidth, Contract) {
    fxtest::checkEffectContract("StereoWidth");
}

// The defaults pass left and right unchanged; Width 0 gives the mid signal on both sides.
TEST(StereoWidth, DefaultsPassAndWidthZeroIsMono) {
    for (float sr : {44100.0f, 96000.0f}) {
        fxtest::StreamAt info(sr, 256);
        Stereo in(20000);
        in.noise(6, 0.9f);
        {
            fxtest::Created m("StereoWidth", &info);
            Stereo out = in;
            out.run(*m, 256);
            for (size_t i = 0; i < in.l.size(); ++i) {
                ASSERT_NEAR(out.l[i], in.l[i], 1e-6f) << i;
                ASSERT_NEAR(out.r[i], in.r[i], 1e-6f) << i;
            }
        }
        fxtest::Created m("StereoWidth", &info);
        m->setParameter(StereoWidth::kWidth, 0.0f);
        m->prepare(&info);
        Stereo out = in;
        out.run(*m, 256);
        for (size_t i = 0; i < in.l.size(); ++i) {
            // For example, left 0.8 and right 0.2 must give 0.5 on both sides.
            const float mid = (in.l[i] + in.r[i]) / 2.0f;
            ASSERT_NEAR(out.l[i], mid, 1e-6f) << i;
            ASSERT_NEAR(out.r[i], mid, 1e-6f) << i;
        }
    }
}

// A Mode change fades the output below 1 % before the new mode sounds, then fades back in.
TEST(StereoWidth, ModeChangeFadesOutFirst) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 64);
    // Each target mode gets a fresh module, so both fades start from mode 0.
    for (float to : {0.5f, 1.0f}) {
        fxtest::Created m("StereoWidth", &info);
        auto& width = static_cast<StereoWidth&>(*m);
        Stereo warm(4800, 0.5f);
        warm.run(*m, 64);
        m->setParameter(StereoWidth::kMode, to);
        float lastPeak = 1.0f;
        bool switched = false;
        // 400 blocks of 64 samples limit the wait to about 0.53 s.
        for (int b = 0; b < 400 && !switched; ++b) {
            Stereo s(64, 0.5f);
            s.r.assign(64, 0.3f);
            s.run(*m, 64);
            if (width.core().currentMode() != 0) {
                switched = true;
                // lastPeak still belongs to the block before the switch, so its end must lie below
                // 0.005. A switch in the very first block fails, as lastPeak starts at 1.
                EXPECT_LT(lastPeak, 0.01f * 0.5f) << "block " << b;
            }
            lastPeak = float(
                std::max(lumora::test::peak(s.l.data() + 60, 4), lumora::test::peak(s.r.data() + 60, 4)));
        }
        EXPECT_TRUE(switched) << to;
        Stereo after(48000);
        after.noise(2, 0.5f);
        const Stereo in = after;
        after.run(*m, 64);
        // Only the second half second is measured, which leaves the first for the fade in.
        const double ratio =
            lumora::test::rms(after.l.data() + 24000, 24000) / lumora::test::rms(in.l.data() + 24000, 24000);
        EXPECT_GT(ratio, 0.5) << to; // faded back in
    }
}

// Delay holds the right channel back by up to 8 ms (whole samples) in Adjust mode.
TEST(StereoWidth, DelayHoldsTheRightChannelBack) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 128);
    fxtest::Created m("StereoWidth", &info);
    m->setParameter(StereoWidth::kDelay, 1.0f);
    m->prepare(&info);
    // 8 ms at 48000 Hz is 0.008 x 48000 = 384 samples.
    EXPECT_EQ(static_cast<StereoWidth&>(*m).core().delaySamples(), 384.0f);
    Stereo s(2048);
    s.r[100] = 1.0f;
    s.run(*m, 128);
    size_t at = 0;
    for (size_t i = 0; i < s.r.size(); ++i)
        if (std::fabs(s.r[i]) > std::fabs(s.r[at]))
            at = i;
    EXPECT_EQ(at, 100u + 384u);
    EXPECT_NEAR(s.r[at], 1.0f, 1e-5f);
}

// Phase mode shows frequencies for Low, Mid and High, "Off" at the top of Mid and High, on this
// instance only; the top sets the stage's coefficient to -0.999.
TEST(StereoWidth, PhaseModeDisplayIsPerInstance) {
    fxtest::StreamAt info(48000.0f, 128);
    StereoWidth a(nullptr, &info), b(nullptr, &info);
    a.prepare(&info);
    b.prepare(&info);
    EXPECT_EQ(text(a, StereoWidth::kMid, 1.0f), "200 %");
    // The text must change at once, with no block processed in between.
    a.setParameter(StereoWidth::kMode, 1.0f);
    EXPECT_EQ(text(a, StereoWidth::kMid, 1.0f), " Off");
    EXPECT_EQ(text(b, StereoWidth::kMid, 1.0f), "200 %");
    EXPECT_NE(text(a, StereoWidth::kLow, 0.0f).find("Hz"), std::string::npos);
    a.setParameter(StereoWidth::kHigh, 1.0f);
    fxtest::takeValues(a);
    EXPECT_EQ(a.core().allpassCoefficient(0, StereoWidthCore::kHigh), -0.999f);
    EXPECT_EQ(a.core().allpassCoefficient(1, StereoWidthCore::kHigh), -0.999f);
    a.setParameter(StereoWidth::kMode, 0.0f);
    EXPECT_EQ(text(a, StereoWidth::kMid, 1.0f), "200 %");
}
