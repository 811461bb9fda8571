// The grain cloud: grain rate and length at the defaults, Probability 0, the pitch of the grains
// and its quantisation, the feedback loop at its top, the history made in prepare, and the
// effect contract.
#include "engine/effects/rhythm/GrainCloud.h"
#include "tests/engine/effects/BufferEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace fxtest;
using Orb::Zx::GrainCloud;

constexpr float kRate = 48000.0f;

} // namespace

// Defaults: ten grains a second, each 0.2 s long (two sound at a time), from a history of 16 s
// allocated in prepare: playing allocates nothing.
TEST(GrainCloud, DefaultsStartTenGrainsASecondOfAFifthOfASecond) {
    PatchRig rig("GrainCloud", kRate, 480);
    auto& cloud = static_cast<GrainCloud&>(rig.module());
    EXPECT_EQ(cloud.historySize(), 2 * int(16.0f * kRate));
    const long before = cloud.grainsStarted();
    Stereo s{size_t(2 * kRate)};
    s.noise(1, 0.5f);
    size_t allocations = 0;
    int most = 0, sum = 0, blocks = 0;
    for (size_t at = 0; at < s.l.size(); at += 480) {
        Stereo block{480};
        std::copy_n(s.l.begin() + long(at), 480, block.l.begin());
        std::copy_n(s.r.begin() + long(at), 480, block.r.begin());
        {
            lumora::test::AudioThreadScope audio;
            rig.play(block);
            allocations += audio.allocations();
        }
        most = std::max(most, cloud.sounding());
        sum += cloud.sounding();
        ++blocks;
        ASSERT_TRUE(block.clean());
    }
    EXPECT_EQ(cloud.grainsStarted() - before, 20);
    EXPECT_EQ(most, 2);
    EXPECT_NEAR(double(sum) / blocks, 2.0, 0.1); // each lives 0.2 s: two overlap all the time
    EXPECT_EQ(allocations, 0u);
}

// Probability 0 starts no grain: the output is the dry signal at the dry gain.
TEST(GrainCloud, ZeroProbabilityLeavesTheDrySignal) {
    PatchRig rig("GrainCloud", kRate, 256);
    rig.set(GrainCloud::kProbability, 0.0f);
    rig.set(GrainCloud::kMix, 0.5f);
    Stereo in{size_t(2 * kRate)};
    in.noise(2, 0.5f);
    Stereo out = in;
    rig.play(out);
    EXPECT_EQ(static_cast<GrainCloud&>(rig.module()).sounding(), 0);
    // A grain of the first block (before the value arrived) and the low cut's memory of it have
    // died away.
    for (size_t i = size_t(1.5 * kRate); i < in.l.size(); ++i) {
        ASSERT_NEAR(out.l[i], 0.75f * in.l[i], 1e-6f) << i;
        ASSERT_NEAR(out.r[i], 0.75f * in.r[i], 1e-6f) << i;
    }
}

// Pitch +12 on 220 Hz makes 440 Hz dominant; -12 makes 110 Hz; 0 keeps 220 Hz.
TEST(GrainCloud, GrainPitchFollowsPitch) {
    for (float semitones : {12.0f, -12.0f, 0.0f}) {
        PatchRig rig("GrainCloud", kRate, 256);
        rig.set(GrainCloud::kPitch, (semitones + 12.0f) / 24.0f);
        Stereo s = tone(220.0, 0.5f, kRate, size_t(3 * kRate));
        rig.play(s);
        ASSERT_TRUE(s.clean());
        const std::vector<float> tail(s.l.begin() + long(kRate), s.l.end());
        const double expected = 220.0 * std::exp2(semitones / 12.0);
        const double there = lumora::test::toneMagnitude(tail.data(), tail.size(), expected, kRate);
        for (double other : {110.0, 220.0, 440.0}) {
            if (other != expected) {
                EXPECT_LT(lumora::test::toneMagnitude(tail.data(), tail.size(), other, kRate), 0.1 * there)
                    << semitones << " " << other;
            }
        }
        EXPECT_NEAR(lumora::test::cents(peakNear(tail, kRate, expected), expected), 0.0, 10.0) << semitones;
    }
}

// Quantize "Octaves" with random pitch 100 %: every grain is at -12, 0 or +12 semitones, and all
// three come; "Fifths" adds -5 and +7.
TEST(GrainCloud, QuantizedRandomPitchKeepsToTheScale) {
    struct Case {
        float quantize;
        std::set<int> allowed;
    };
    for (const Case& c : {Case{1.0f, {-12, 0, 12}}, Case{5.0f / 6.0f, {-12, -5, 0, 7, 12}}}) {
        PatchRig rig("GrainCloud", kRate, 96);
        auto& cloud = static_cast<GrainCloud&>(rig.module());
        rig.set(GrainCloud::kRandomPitch, 1.0f);
        rig.set(GrainCloud::kPitchQuantize, c.quantize);
        rig.set(GrainCloud::kRate, 1.0f); // 100 grains a second
        rig.set(GrainCloud::kLength, 0.1f);
        std::set<int> heard;
        long seen = cloud.grainsStarted();
        for (int block = 0; block < 2000; ++block) {
            Stereo s{96};
            s.noise(unsigned(block), 0.5f);
            rig.play(s);
            if (cloud.grainsStarted() != seen) {
                seen = cloud.grainsStarted();
                const float st = cloud.lastSemitones();
                ASSERT_EQ(st, std::round(st));
                ASSERT_TRUE(c.allowed.count(int(st))) << st;
                heard.insert(int(st));
            }
        }
        EXPECT_EQ(heard, c.allowed);
    }
}

// Feedback at its top stays bounded over 60 s of full-scale noise, with short and long grains,
// shifted up, reversed, with the shortest and a long feedback delay.
TEST(GrainCloud, TopFeedbackStaysBounded) {
    struct Case {
        std::initializer_list<std::pair<int, float>> settings;
    };
    const Case cases[] = {
        {{}},
        {{{GrainCloud::kRate, 1.0f}, {GrainCloud::kLength, 1.0f}}},
        {{{GrainCloud::kPitch, 1.0f}, {GrainCloud::kDirection, 1.0f / 3.0f}, {GrainCloud::kFeedbackDelay, 0.3f}}},
        {{{GrainCloud::kLength, 0.2f}, {GrainCloud::kHighCut, 1.0f}, {GrainCloud::kLowCut, 0.0f}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        StreamAt info(kRate, 512);
        Created m("GrainCloud", &info);
        m->setParameter(GrainCloud::kFeedback, 1.0f);
        for (const auto& [index, value] : c.settings)
            m->setParameter(index, value);
        double loudest = 0.0;
        for (int second = 0; second < 60; ++second) {
            Stereo s{size_t(kRate)};
            s.noise(unsigned(second), 1.0f);
            s.run(*m, 512);
            ASSERT_TRUE(s.clean(64.0f)) << second;
            loudest = std::max(loudest, lumora::test::peak(s.l));
        }
        EXPECT_LT(loudest, 16.0);
    }
}

// Over silent input the tail lasts while the grains can still read sound from the history: at the
// defaults it ends within a few seconds of a burst (not after the whole 16 s history), and with
// the grains reading 4 s back it lasts until they have played the burst.
TEST(GrainCloud, TailEndsOnceTheGrainsCanReachNoSound) {
    const struct {
        float delay;
        double atLeast, atMost; // seconds of silent input
    } cases[] = {{0.0f, 0.0, 3.0}, {1.0f, 4.0, 12.0}};
    for (const auto& c : cases) {
        StreamAt info(kRate, 512);
        Created m("GrainCloud", &info);
        m->setParameter(GrainCloud::kDelay, c.delay);
        Stereo(size_t(kRate)).noise(8, 0.5f).run(*m, 512);
        const double ran = double(framesUntilSilent(*m, 512, long(20.0f * kRate))) / kRate;
        EXPECT_GT(ran, c.atLeast) << c.delay;
        EXPECT_LT(ran, c.atMost) << c.delay;
    }
}

TEST(GrainCloud, MeetsTheEffectContract) {
    checkEffectContract("GrainCloud", 0.0f, 3.0f);
    sweepParametersWithNoise("GrainCloud", GrainCloud::kParameterCount);
    hostileTempos("GrainCloud", {{GrainCloud::kDelay, 1.0f}, {GrainCloud::kRandomDelay, 1.0f}, {GrainCloud::kPitch, 1.0f}});
}
