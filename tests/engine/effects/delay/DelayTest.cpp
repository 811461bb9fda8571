// "Delay" and "DynamicDelay": echo spacing and decay, the ratio, the feedback modes, the
// cross-fade of a time change, the envelope and the silence tail of the line's length.
#include "engine/effects/delay/Delay.h"

#include "tests/engine/effects/delay/DelayRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Orb::Zx;
using delaytest::DelayRig;
using delaytest::echoes;
using delaytest::item;
using fxtest::Stereo;

namespace {

constexpr int kListA = 17;

// Mono feedback (the default), wet only, high cut open.
void wetOnly(DelayRig& rig, float time, int mix) {
    rig.set(Delay::kTime, time);
    rig.set(mix, 1.0f);
    rig.warm(48000);
}

} // namespace

TEST(Delay, SyncedQuarterEchoesEveryHalfSecondAtTheFeedbackLevel) {
    DelayRig rig("Delay");
    wetOnly(rig, item(6, kListA), Delay::kMix); // "4" at 120 BPM
    const Stereo s = rig.impulse(24000 * 5 + 100, 10, 1.0f, 1.0f);
    const auto at = echoes(s.l, 0.01f);
    ASSERT_GE(at.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(at[k], 10 + 24000 * (k + 1)) << k;
    for (size_t k = 1; k < 4; ++k)
        EXPECT_NEAR(s.l[at[k]] / s.l[at[k - 1]], 0.475f, 0.005f) << k; // 0.95 x Feedback 0.5
    EXPECT_EQ(echoes(s.r, 0.01f), at);
}

TEST(Delay, RatioShortensOneSide) {
    DelayRig rig("Delay");
    rig.set(Delay::kTime, item(9, kListA)); // "2": 48000 frames
    rig.set(Delay::kRatio, 0.25f);
    rig.set(Delay::kMode, 0.5f); // Stereo
    rig.set(Delay::kMix, 1.0f);
    rig.warm(48000);
    const Stereo s = rig.impulse(2 * 48000 + 100, 0, 1.0f, 1.0f);
    const auto l = echoes(s.l, 0.01f), r = echoes(s.r, 0.01f);
    ASSERT_GE(l.size(), 2u);
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(l[0], 36121u);
    EXPECT_EQ(l[1], 2u * 36121u);
    EXPECT_EQ(r[0], 48000u);
    // Both channels lose the same level per second: left 0.76^0.75 a pass, right 0.76 at 0.8.
    rig.set(Delay::kFeedback, 0.8f);
    fxtest::takeValues(*rig.m);
    const auto& core = static_cast<Delay&>(*rig.m).core();
    EXPECT_NEAR(core.feedbackRight(), 0.76f, 1e-6f);
    EXPECT_NEAR(core.feedbackLeft(), std::pow(0.76f, 0.75f), 1e-6f);
}

TEST(Delay, CrossModeAlternatesSides) {
    DelayRig rig("Delay");
    rig.set(Delay::kTime, item(6, kListA));
    rig.set(Delay::kMode, 1.0f); // Cross
    rig.set(Delay::kMix, 1.0f);
    rig.warm(48000);
    const Stereo s = rig.impulse(4 * 24000 + 100, 0, 1.0f, 0.0f);
    for (int k = 1; k <= 4; ++k) {
        const size_t at = size_t(24000 * k);
        const bool right = k % 2 == 1;
        EXPECT_GT(std::fabs((right ? s.r : s.l)[at]), 0.05f) << k;
        EXPECT_LT(std::fabs((right ? s.l : s.r)[at]), 1e-3f) << k;
    }
}

TEST(Delay, TimeChangeCrossFadesWithoutAStep) {
    DelayRig rig("Delay", 48000.0f, 120.0, 64);
    rig.set(Delay::kMix, 0.5f);
    const size_t n = 48000 * 2;
    Stereo s = fxtest::tone(440.0, 0.5f, 48000.0f, n);
    const size_t change = 48000;
    auto maxStep = [&](size_t from, size_t to) {
        float most = 0.0f;
        for (size_t i = from + 1; i < to; ++i)
            most = std::max({most, std::fabs(s.l[i] - s.l[i - 1]), std::fabs(s.r[i] - s.r[i - 1])});
        return most;
    };
    const auto& core = static_cast<Delay&>(*rig.m).core();
    long fadeFrames = -1;
    for (size_t at = 0; at < n; at += 64) {
        if (at == change)
            rig.set(Delay::kTime, item(3, kListA)); // "8": a quarter second
        float* ch[2] = {s.l.data(), s.r.data()};
        const float* in[2] = {s.l.data(), s.r.data()};
        unsigned status = 0;
        rig.m->process(in, ch, 64, &status, int(at));
        if (at >= change && fadeFrames < 0 && !core.changing())
            fadeFrames = long(at + 64 - change);
    }
    EXPECT_LT(maxStep(change, change + 4800), 1.5f * maxStep(change - 24000, change));
    EXPECT_NEAR(double(fadeFrames), 48000.0 / 32.0, 64.0); // 1/32 s
    EXPECT_EQ(core.leftOffset(), 2 * 12000);
}

// After the input stops the module runs the line's length (2 int(4 rate) frames) past its last
// output above 1e-6, then reports silence.
TEST(Delay, TailIsTheLineLengthPastTheLastEcho) {
    for (float rate : {44100.0f, 48000.0f}) {
        DelayRig rig("Delay", rate, 120.0, 64);
        rig.set(Delay::kFeedback, 0.0f);
        rig.set(Delay::kMix, 1.0f);
        rig.warm(size_t(rate));
        Stereo s(64);
        s.l[0] = s.r[0] = 1.0f;
        s.run(*rig.m, 64);
        long frames = 64, lastLoud = 0, silentAt = -1;
        while (frames < long(rate) * 12 && silentAt < 0) {
            Stereo q(64);
            unsigned status = fxtest::kStatusInputSilent;
            float* ch[2] = {q.l.data(), q.r.data()};
            const float* in[2] = {q.l.data(), q.r.data()};
            rig.m->process(in, ch, 64, &status, 0);
            if (status & fxtest::kStatusOutputSilent)
                silentAt = frames;
            for (int i = 0; i < 64; ++i)
                if (std::fabs(q.l[size_t(i)]) > 1e-6f || std::fabs(q.r[size_t(i)]) > 1e-6f)
                    lastLoud = frames + i;
            frames += 64;
        }
        const long tail = 2L * long(4.0f * rate);
        EXPECT_GT(lastLoud, long(rate * 0.5f)) << rate; // the echo itself
        EXPECT_GE(silentAt, lastLoud + tail - 64) << rate;
        EXPECT_LE(silentAt, lastLoud + tail + 128) << rate;
    }
}

TEST(Delay, MeetsTheEffectContract) {
    // Feedback 0.475 a half second rings for about 9 s above 1e-6 before the 8 s tail runs.
    fxtest::checkEffectContract("Delay", 8.0f, 11.0f);
    fxtest::checkEffectContract("DynamicDelay", 8.0f, 11.0f);
}

TEST(Delay, TopFeedbackStaysBoundedForAMinute) {
    for (const char* type : {"Delay", "DynamicDelay"}) {
        for (float mode : {0.0f, 0.5f, 1.0f}) {
            DelayRig rig(type, 48000.0f, 120.0, 512);
            rig.set(Delay::kFeedback, 1.0f);
            rig.set(Delay::kMode, mode);
            rig.set(Delay::kTime, 0.0f); // the shortest loop turns over most often
            if (std::string(type) == "DynamicDelay")
                rig.set(DynamicDelay::kEnvFbk, 1.0f); // the envelope raises nothing above 1
            EXPECT_LT(delaytest::peakOverNoise(rig, 60), 100.0f) << type << " " << mode;
        }
    }
}

TEST(Delay, AnyTempoKeepsTheLengthsInsideTheLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double spb : {1e-300, 1e-3, 1e300, std::numeric_limits<double>::max(), inf, nan, 0.0, -5.0}) {
        DelayRig rig("Delay");
        rig.info.setSamplesPerBeat(&spb);
        rig.m->hostInfoChanged(1, 0.0);
        rig.set(Delay::kTime, 1.0f);
        Stereo s = Stereo(9600).noise(3, 0.5f);
        s.run(*rig.m, 256);
        EXPECT_TRUE(s.clean()) << spb;
        const auto& core = static_cast<Delay&>(*rig.m).core();
        EXPECT_GE(core.leftOffset(), 2) << spb;
        EXPECT_LE(core.leftOffset(), core.lineLength()) << spb;
        EXPECT_LE(core.rightOffset(), core.lineLength()) << spb;
    }
}

TEST(Delay, EightBeatsAtSixtyHalveOnceToFillTheLine) {
    DelayRig rig("Delay", 48000.0f, 60.0);
    rig.set(Delay::kTime, 1.0f); // "8/4"
    fxtest::takeValues(*rig.m);
    const auto& core = static_cast<Delay&>(*rig.m).core();
    EXPECT_DOUBLE_EQ(core.baseLength(), 4.0 * 48000.0);
    // The tempo doubles: the synced time follows it.
    rig.info.setTempo(120.0);
    rig.m->hostInfoChanged(1, 120.0);
    EXPECT_DOUBLE_EQ(core.baseLength(), 4.0 * 48000.0); // 8 beats at 120 = 4 s, fits
    rig.info.setTempo(240.0);
    rig.m->hostInfoChanged(1, 240.0);
    EXPECT_DOUBLE_EQ(core.baseLength(), 2.0 * 48000.0);
}

// EnvFbk 0: the echoes that need the loop are muted while the input is louder than 0.1.
TEST(DynamicDelay, LoudInputMutesTheFeedback) {
    auto secondEcho = [](bool loud) {
        DelayRig rig("DynamicDelay");
        rig.set(DynamicDelay::kTime, item(6, kListA));
        rig.set(DynamicDelay::kMode, 0.5f); // Stereo: the left loop hears only the left input
        rig.set(DynamicDelay::kEnvFbk, 0.0f);
        rig.set(DynamicDelay::kEnvMix, 0.5f); // the wet level does not follow the envelope
        rig.set(DynamicDelay::kMix, 1.0f);
        rig.warm(48000);
        Stereo s(3 * 24000);
        s.l[0] = 1.0f;
        if (loud)
            std::fill(s.r.begin() + 1, s.r.end(), 0.5f);
        s.run(*rig.m, 256);
        return std::make_pair(std::fabs(s.l[24000]), std::fabs(s.l[48000]));
    };
    const auto quiet = secondEcho(false), loud = secondEcho(true);
    EXPECT_GT(quiet.first, 0.9f);
    EXPECT_NEAR(quiet.second / quiet.first, 0.475f, 0.01f);
    EXPECT_GT(loud.first, 0.9f); // the first echo does not pass the loop
    EXPECT_LT(loud.second, 1e-3f);
}

TEST(DynamicDelay, PtccTurnsSyncOff) {
    DelayRig rig("DynamicDelay");
    wetOnly(rig, 0.3532f, DynamicDelay::kMix);
    rig.set(DynamicDelay::kEnvMix, 0.5f);
    rig.set(DynamicDelay::kEnvFbk, 0.5f);
    EXPECT_FALSE(rig.m->setData(orb::fourCC("PTCX"), nullptr, 0));
    EXPECT_TRUE(rig.m->setData(orb::fourCC("PTCC"), nullptr, 0));
    EXPECT_EQ(rig.m->getParameter(DynamicDelay::kSync), 0.0f);
    rig.warm(4800);
    // Free 0.3532: (1 + 3999 x^2) ms = 499.88 ms, 23994 frames.
    const Stereo s = rig.impulse(30000, 0, 1.0f, 1.0f);
    const auto at = echoes(s.l, 0.01f);
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(at[0], 23994u);
}
