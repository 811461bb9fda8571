// "FinalDelay": the ping-pong at a centred ratio, the two-tap loop away from it, the resonant
// loop held by its limiter, the line cleared on code 11 or All Sound Off, and the free time law.
#include "engine/effects/delay/FinalDelay.h"

#include "tests/engine/effects/ParameterJump.h"
#include "tests/engine/effects/delay/DelayRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace Orb::Zx;
using delaytest::DelayRig;
using delaytest::echoes;
using fxtest::Stereo;

namespace {

// Free Time 0.44 (387.6 ms: 18604 frames at 48 kHz), wet only, feedback as given.
void freeWet(DelayRig& rig, float feedback) {
    rig.set(FinalDelay::kSync, 0.0f);
    rig.set(FinalDelay::kTime, 0.44f);
    rig.set(FinalDelay::kMix, 0.75f); // wet 1, dry 0.25
    rig.set(FinalDelay::kFeedback, feedback);
    rig.warm(48000);
}

const FinalDelayCore& coreOf(DelayRig& rig) {
    return static_cast<FinalDelay&>(*rig.m).core();
}

} // namespace

TEST(FinalDelay, CentredRatioPingPongs) {
    DelayRig rig("FinalDelay");
    freeWet(rig, 0.5f);
    EXPECT_NEAR(0.5 * (1.0 + 3999.0 * 0.44 * 0.44), 387.6, 0.05); // the time shown and produced
    const size_t n = 18604;
    const Stereo s = rig.impulse(3 * n + 100, 0, 1.0f, 0.0f);
    EXPECT_NEAR(s.l[0], 0.25f, 1e-6f); // the dry part
    const auto l = echoes(s.l, 0.05f), r = echoes(s.r, 0.05f);
    ASSERT_GE(r.size(), 1u);
    ASSERT_GE(l.size(), 1u);
    EXPECT_EQ(r[0], n - 1);     // first back on the right
    EXPECT_EQ(l[0], 2 * n - 1); // then on the left
    // Feedback 0.5, the 20 kHz damping smearing each pass alike.
    EXPECT_NEAR(s.l[l[0]] / s.r[r[0]], 0.5f * s.r[r[0]], 0.01f);
}

TEST(FinalDelay, RatioAwayFromTheCentreFeedsTheLongerTap) {
    DelayRig rig("FinalDelay");
    rig.set(FinalDelay::kRatio, 0.505f); // within 0.01 of the centre: still ping-pong
    fxtest::takeValues(*rig.m);
    EXPECT_FALSE(coreOf(rig).ratioActive());
    rig.set(FinalDelay::kRatio, 0.52f);
    rig.set(FinalDelay::kFeedback, 0.4f);
    freeWet(rig, 0.4f);
    const FinalDelayCore& core = coreOf(rig);
    ASSERT_TRUE(core.ratioActive());
    const double T = 0.5 * (1.0 + 3999.0 * double(0.44f) * double(0.44f)) * 0.001 * 48000.0;
    const float c = 1.0f - 0.48f * 1.010101f;
    EXPECT_EQ(core.leftOffset(), 2 * int(float(T)));
    EXPECT_EQ(core.rightOffset(), 2 * int((1.5f - c) * float(T)) - 1);
    const float q = float(core.leftOffset()) / float(core.rightOffset());
    EXPECT_NEAR(core.gainLeft(), 1.0f - (q - 1.0f) * 0.5f * 0.6f, 1e-6f);
    EXPECT_EQ(core.gainRight(), 1.0f);
    // The left tap (the longer) feeds both sides: a left impulse comes back on both.
    const int nL = core.leftOffset() / 2;
    const Stereo s = rig.impulse(size_t(3 * nL), 0, 1.0f, 0.0f);
    const auto r = echoes(s.r, 0.02f);
    ASSERT_GE(r.size(), 1u);
    const int nR = (core.rightOffset() + 1) / 2;
    EXPECT_EQ(r[0], size_t(nL + nR)); // through the left tap, then the right
}

TEST(FinalDelay, ResonantLoopAtFullFeedbackStaysBounded) {
    DelayRig rig("FinalDelay", 48000.0f, 120.0, 512);
    rig.set(FinalDelay::kFeedback, 1.0f);
    rig.set(FinalDelay::kFdbkFilterReso, 1.0f);
    rig.set(FinalDelay::kSync, 0.0f);
    rig.set(FinalDelay::kTime, 0.1f); // a short loop turns over most often
    fxtest::takeValues(*rig.m);
    EXPECT_NEAR(coreOf(rig).feedbackTarget(), std::pow(4.0f, -0.75f), 1e-5f);
    EXPECT_LT(delaytest::peakOverNoise(rig, 60, 7), 4.0f);
    // Feedback 1 with a flat peak: the limiter holds the loop's level near 1.
    rig.set(FinalDelay::kFdbkFilterReso, 0.0f);
    for (int second = 0; second < 10; ++second) {
        Stereo s = Stereo(48000).noise(unsigned(second + 99), 1.0f);
        s.run(*rig.m, 512);
        ASSERT_TRUE(s.clean(100.0f));
    }
    EXPECT_LT(coreOf(rig).limiterLevel(), 3.0f);
}

TEST(FinalDelay, ClearCodeAndAllSoundOffEmptyTheLine) {
    const uint8_t soundOff1[3] = {0xB0, 0x78, 0}, soundOff2[3] = {0xB1, 0x78, 0};
    enum How { kNone, kCode, kMidi1, kMidi2 };
    for (How how : {kNone, kCode, kMidi1, kMidi2}) {
        DelayRig rig("FinalDelay");
        freeWet(rig, 0.5f);
        Stereo s(18604 + 200);
        s.l[0] = 1.0f;
        s.run(*rig.m, 256);
        if (how == kCode) {
            EXPECT_TRUE(rig.m->setData(FinalDelay::kClearCode, nullptr, 0));
        }
        EXPECT_TRUE(rig.m->handleMidi(how == kMidi1 ? soundOff1 : soundOff2));
        EXPECT_FALSE(rig.m->setData(12, nullptr, 0));
        Stereo after(2 * 18604);
        after.run(*rig.m, 256);
        const double left = lumora::test::peak(after.l);
        if (how == kCode || how == kMidi1) {
            EXPECT_LT(left, 1e-6) << how;
        } else {
            EXPECT_GT(left, 0.2) << how; // the second echo, on the left
        }
    }
}

TEST(FinalDelay, MixLawAndTail) {
    struct Case {
        float mix, wet, dry;
    } cases[] = {{0.5f, 1.0f, 1.0f}, {0.25f, 0.25f, 1.0f}, {0.75f, 1.0f, 0.25f}, {0.0f, 0.0f, 1.0f}};
    float unity = 0.0f; // the echo at wet 1 (the 20 kHz damping lowers an impulse's peak)
    for (const Case& c : cases) {
        DelayRig rig("FinalDelay");
        rig.set(FinalDelay::kMix, c.mix);
        rig.set(FinalDelay::kSync, 0.0f);
        rig.set(FinalDelay::kTime, 0.44f);
        rig.set(FinalDelay::kFeedback, 0.0f);
        rig.warm(48000);
        const Stereo s = rig.impulse(18604 + 10, 0, 1.0f, 0.0f);
        EXPECT_NEAR(s.l[0], c.dry, 1e-5f) << c.mix;
        if (c.mix == 0.5f)
            unity = s.r[18603];
        EXPECT_NEAR(s.r[18603], c.wet * unity, 1e-4f) << c.mix;
    }
    EXPECT_GT(unity, 0.8f);
    fxtest::checkEffectContract("FinalDelay", 4.0f, 6.0f);
}

// The low cut's coefficient and the resonant peak glide: a jump of either from one end to the
// other, or of the peak's frequency while the resonance is up, does not click.
TEST(FinalDelay, LowCutAndResonanceJumpWithoutClicks) {
    struct Case {
        int index;
        float from, to, resonance;
    };
    // the peak between 1 and 10 kHz: it does not sweep across the 220 Hz tone on its way
    const Case cases[] = {
        {FinalDelay::kFdbkFilterReso, 0.0f, 1.0f, 0.0f}, {FinalDelay::kFdbkFilterReso, 1.0f, 0.0f, 1.0f},
        {FinalDelay::kLowCut, 0.0f, 1.0f, 0.0f},         {FinalDelay::kLowCut, 1.0f, 0.0f, 0.0f},
        {FinalDelay::kFdbkResoFreq, 0.5f, 1.0f, 1.0f},   {FinalDelay::kFdbkResoFreq, 1.0f, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        DelayRig rig("FinalDelay", 44100.0f);
        rig.set(FinalDelay::kFdbkFilterReso, c.resonance);
        rig.set(c.index, c.from);
        rig.m->prepare(&rig.info);
        const fxtest::JumpSteps steps = fxtest::jumpSteps(*rig.m, 44100.0f, c.index, c.to);
        EXPECT_LT(steps.after, 2.0 * steps.steady) << c.index << ": " << c.from << " -> " << c.to;
    }
}
