#include "engine/effects/modulation/VintageChorus.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using Orb::Zx::VintageChorus;
using Orb::Zx::VintageChorusCore;

namespace {
constexpr float kSr = 44100.0f;

const VintageChorusCore& coreOf(Created& m) {
    return static_cast<VintageChorus&>(*m).core();
}
} // namespace

TEST(VintageChorus, PlaysInAPatchAndEndsItsTail) {
    fxtest::checkEffectContract("VintageChorus");
}

TEST(VintageChorus, ThreeOfFourParametersArePublic) {
    StreamAt info(kSr, 256);
    Created m("VintageChorus", &info);
    EXPECT_EQ(m->getParameterCount(false), 3);
    EXPECT_EQ(m->getParameterCount(true), 4);
}

TEST(VintageChorus, MixZeroIsTheInput) {
    StreamAt info(kSr, 256);
    Created m("VintageChorus", &info);
    m->setParameter(VintageChorus::kMix, 0.0f);
    m->setParameter(VintageChorus::kFeedback, 1.0f);
    m->prepare(&info);
    Stereo s = Stereo(size_t(kSr)).noise(8, 0.5f);
    const Stereo in = s;
    s.run(*m, 256);
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
}

// Depth 0: the read sits at 1.75 ms whatever the LFO does, and an impulse comes back on the wet
// side there (plus the two samples of the line's write order and the loop low-pass's delay).
TEST(VintageChorus, DepthZeroReadsAtTheBaseDelay) {
    for (float sr : {44100.0f, 96000.0f}) {
        StreamAt info(sr, 64);
        Created m("VintageChorus", &info);
        m->setParameter(VintageChorus::kDepth, 0.0f);
        m->setParameter(VintageChorus::kMix, 1.0f); // right: wet only
        m->prepare(&info);
        Stereo s(size_t(sr / 10));
        s.l[100] = s.r[100] = 0.5f;
        s.run(*m, 64);
        EXPECT_FLOAT_EQ(coreOf(m).readDelay(), 0.00175f * sr);
        const auto peakAt = size_t(std::max_element(s.r.begin(), s.r.end(),
                                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                                   s.r.begin());
        const double ms = double(peakAt - 100) / sr * 1000.0;
        EXPECT_GE(ms, 1.75) << sr;
        EXPECT_LE(ms, 1.75 + 8.0 / sr * 1000.0) << sr;
    }
}

// 'lfo ' reads 1 on the falling half of the LFO: it toggles on and off once per period.
TEST(VintageChorus, LfoLampTogglesOncePerPeriod) {
    StreamAt info(kSr, 64);
    Created m("VintageChorus", &info);
    m->setParameter(VintageChorus::kRate, 1.0f); // 3.2 Hz
    int rises = 0;
    float last = 0.0f;
    for (int b = 0; b < int(kSr) * 5 / 64; ++b) {
        Stereo s(64);
        s.run(*m, 64);
        int size = 0;
        const float lamp = *static_cast<const float*>(m->getData(orb::fourCC("lfo "), &size));
        EXPECT_EQ(size, 4);
        rises += lamp > 0.5f && last < 0.5f;
        last = lamp;
    }
    EXPECT_NEAR(rises, 16, 1); // 3.2 Hz over 5 s
    int size = 1;
    EXPECT_EQ(m->getData(orb::fourCC("what"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// The loop low-pass coefficient follows one fit up to 64 kHz and another above.
TEST(VintageChorus, LoopLowPassFollowsTheRate) {
    for (auto [sr, coef] : {std::pair{44100.0f, 0.672f}, std::pair{96000.0f, 0.376f}}) {
        StreamAt info(sr, 256);
        Created m("VintageChorus", &info);
        EXPECT_NEAR(coreOf(m).loopCoefficient(), coef, 0.001f) << sr;
    }
}
