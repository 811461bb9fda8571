#include "engine/effects/modulation/VintageFlanger.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/modulation/RingingTail.h"

#include <gtest/gtest.h>

#include <cmath>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using Orb::Zx::VintageFlanger;
using Orb::Zx::VintageFlangerCore;

namespace {
constexpr float kSr = 44100.0f;

const VintageFlangerCore& coreOf(Created& m) {
    return static_cast<VintageFlanger&>(*m).core();
}
} // namespace

TEST(VintageFlanger, EndsItsTailOnceItsOutputDiesAway) {
    fxtest::checkRingingTail("VintageFlanger", 0.2f, 0.5f);
}

TEST(VintageFlanger, MixZeroEqualsTheInputExactly) {
    StreamAt info(kSr, 256);
    Created m("VintageFlanger", &info);
    m->setParameter(VintageFlanger::kMix, 0.0f);
    m->setParameter(VintageFlanger::kFeedback, 1.0f);
    m->prepare(&info);
    Stereo s = Stereo(size_t(kSr)).noise(4, 0.7f);
    const Stereo in = s;
    s.run(*m, 256);
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
}

// Feedback gain and input gain along the control, the headroom floor at its ends, and 'Zxzz'.
TEST(VintageFlanger, FeedbackAndHeadroomMapping) {
    struct Case {
        float feedback, gain, input;
    } cases[] = {{0.0f, 0.0f, 1.0f}, {0.6f, 0.66f, 1.0f}, {1.0f, 1.135f, 0.5f}};
    StreamAt info(kSr, 256);
    Created m("VintageFlanger", &info);
    for (const Case& c : cases) {
        m->setParameter(VintageFlanger::kFeedback, c.feedback);
        fxtest::takeValues(*m);
        EXPECT_NEAR(coreOf(m).feedbackGain(), c.gain, 1e-5f) << c.feedback;
        EXPECT_NEAR(coreOf(m).inputGainTarget(), c.input, 1e-5f) << c.feedback;
    }
    for (auto [v, floor] : {std::pair{0.0f, -0.0158f}, std::pair{1.0f, -0.192f}}) {
        m->setParameter(VintageFlanger::kHeadroom, v);
        fxtest::takeValues(*m);
        EXPECT_NEAR(coreOf(m).headroomFloor(), floor, 0.0005f) << v;
    }
    EXPECT_TRUE(m->setData(orb::fourCC("Zxzz"), nullptr, 0));
    fxtest::takeValues(*m);
    EXPECT_FLOAT_EQ(coreOf(m).feedbackGain(), 0.85f);
    EXPECT_FALSE(m->setData(orb::fourCC("nope"), nullptr, 0));
}

// Depth 0 at any rate keeps the delay within 0.80 .. 0.85 ms.
TEST(VintageFlanger, DepthZeroKeepsTheDelayNearAMillisecond) {
    for (float rate : {0.0f, 0.5f, 1.0f}) {
        StreamAt info(kSr, 64);
        Created m("VintageFlanger", &info);
        m->setParameter(VintageFlanger::kDepth, 0.0f);
        m->setParameter(VintageFlanger::kRate, rate);
        m->prepare(&info);
        float lo = 1e9f, hi = 0.0f;
        for (int b = 0; b < int(kSr) * 3 / 64; ++b) {
            Stereo s(64);
            s.run(*m, 64);
            lo = std::min(lo, coreOf(m).delaySamples()), hi = std::max(hi, coreOf(m).delaySamples());
        }
        EXPECT_GE(lo / kSr * 1000.0f, 0.799f) << rate;
        EXPECT_LE(hi / kSr * 1000.0f, 0.851f) << rate;
    }
}

// Feedback 1 (loop gain 1.135) stays bounded by the clipped band-pass at every headroom, rate and
// depth, over 30 s of noise (the fed-back signal is bounded at low rates).
TEST(VintageFlanger, TopFeedbackStaysBounded) {
    for (float headroom : {0.0f, 1.0f})
        for (float depth : {0.0f, 1.0f})
            for (float sr : {22050.0f, 32000.0f, 44100.0f, 96000.0f}) {
                StreamAt info(sr, 512);
                Created m("VintageFlanger", &info);
                m->setParameter(VintageFlanger::kFeedback, 1.0f);
                m->setParameter(VintageFlanger::kHeadroom, headroom);
                m->setParameter(VintageFlanger::kDepth, depth);
                m->setParameter(VintageFlanger::kMix, 1.0f);
                for (int second = 0; second < 30; ++second) {
                    Stereo s = Stereo(size_t(sr)).noise(unsigned(second), 1.0f);
                    s.run(*m, 512);
                    ASSERT_TRUE(s.clean(16.0f)) << headroom << " " << depth << " " << sr << " at " << second;
                }
            }
}

// At full feedback the loop sustains itself; once the input has been silent for a second the gain
// is held within the 'Zxzz' cap and the loop rings out, and with input again it is the one set.
TEST(VintageFlanger, FullFeedbackRingsOutAfterASecondOfSilence) {
    StreamAt info(kSr, 512);
    Created m("VintageFlanger", &info);
    m->setParameter(VintageFlanger::kFeedback, 1.0f);
    Stereo(size_t(kSr)).noise(4, 0.5f).run(*m, 512);
    const long ran = fxtest::framesUntilSilent(*m, 512, long(10.0f * kSr));
    EXPECT_LT(ran, long(2.0f * kSr));
    Stereo(512).noise(5, 0.5f).run(*m, 512);
    EXPECT_NEAR(coreOf(m).feedbackGain(), 1.0f + 1.5f * 0.09f, 1e-5f);
}

// Digital zeros that nobody flags silent count as silence: after a second of them full feedback is
// held within the cap and the loop rings out (it rang on at -20 dBFS for more than a minute).
TEST(VintageFlanger, FullFeedbackRingsOutOnUnflaggedZeros) {
    StreamAt info(kSr, 512);
    Created m("VintageFlanger", &info);
    m->setParameter(VintageFlanger::kFeedback, 1.0f);
    EXPECT_LT(fxtest::peakAfterUnflaggedZeros(*m, kSr, 4.0), 1e-4f);
}
