#include "engine/effects/modulation/MultiChorus.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using Orb::Zx::MultiChorus;
using Orb::Zx::MultiChorusCore;

namespace {
constexpr float kSr = 44100.0f;

const MultiChorusCore& coreOf(Created& m) {
    return static_cast<MultiChorus&>(*m).core();
}
} // namespace

TEST(MultiChorus, PlaysInAPatchAndEndsItsTail) {
    fxtest::checkEffectContract("MultiChorus");
}

// Mix 0 passes the input exactly in every layout; Mix 1 leaves no dry signal above the low cut
// and its wet gain is 0.33 at Width 0 and 0.2333 at Width 1.
TEST(MultiChorus, MixEnds) {
    for (float mode : {0.0f, 0.5f, 1.0f})
        for (float wave : {0.0f, 1.0f}) {
            StreamAt info(kSr, 256);
            Created m("MultiChorus", &info);
            m->setParameter(MultiChorus::kMode, mode);
            m->setParameter(MultiChorus::kLfoWave, wave);
            m->setParameter(MultiChorus::kMix, 0.0f);
            m->prepare(&info);
            Stereo s = Stereo(size_t(kSr)).noise(5, 0.5f);
            const Stereo in = s;
            s.run(*m, 256);
            EXPECT_EQ(s.l, in.l) << mode << " " << wave;
            EXPECT_EQ(s.r, in.r) << mode << " " << wave;
        }
    StreamAt info(kSr, 256);
    Created m("MultiChorus", &info);
    for (auto [width, wet] : {std::pair{0.0f, 0.33f}, std::pair{1.0f, 0.2333f}}) {
        m->setParameter(MultiChorus::kMix, 1.0f);
        m->setParameter(MultiChorus::kWidth, width);
        fxtest::takeValues(*m);
        EXPECT_NEAR(coreOf(m).wetTarget(), wet, 1e-4f);
        EXPECT_NEAR(coreOf(m).dryTarget(), 0.0f, 1e-6f);
    }
}

// Width 0 gives identical wet signals on both channels (Mix 1, noise in both).
TEST(MultiChorus, WidthZeroGivesIdenticalWetSignals) {
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        StreamAt info(kSr, 256);
        Created m("MultiChorus", &info);
        m->setParameter(MultiChorus::kMode, mode);
        m->setParameter(MultiChorus::kWidth, 0.0f);
        m->setParameter(MultiChorus::kMix, 1.0f);
        m->setParameter(MultiChorus::kLowCut, 0.0f);
        m->prepare(&info);
        Stereo s = Stereo(size_t(kSr)).noise(6, 0.5f);
        s.run(*m, 256);
        // The low-passed remainder below 5 Hz passes each channel dry; the rest is shared.
        double diff = 0.0, level = 0.0;
        for (size_t i = size_t(kSr / 2); i < s.l.size(); ++i)
            diff += std::pow(s.l[i] - s.r[i], 2.0), level += std::pow(s.l[i], 2.0);
        EXPECT_LT(10.0 * std::log10(diff / level), -30.0) << mode;
    }
}

// Rate 1 Hz: a voice's delay swings with a 1 s period (its LFO), and after prepare the voices
// start about 100 samples back and glide to their targets.
TEST(MultiChorus, VoicesGlideInAndSwingWithTheRate) {
    StreamAt info(kSr, 32);
    Created m("MultiChorus", &info);
    m->setParameter(MultiChorus::kRate, 0.5f); // 1 Hz
    m->setParameter(MultiChorus::kDepth, 0.5f); // 6 ms
    m->setParameter(MultiChorus::kPreDelay, 0.5f);
    m->prepare(&info);
    EXPECT_NEAR(coreOf(m).voiceDelay(0), 100.0f, 1.0f);
    std::vector<float> delay;
    for (int b = 0; b < int(kSr) * 4 / 32; ++b) {
        Stereo s(32);
        s.run(*m, 32);
        delay.push_back(coreOf(m).voiceDelay(0));
    }
    EXPECT_GT(delay[0], 95.0f);
    EXPECT_LE(delay[0], 100.0f + 32.0f + 1e-3f); // growing at most a sample a sample
    // Rising crossings of the mean over the last 3 s, one a second.
    const size_t from = delay.size() / 4;
    double mean = 0.0;
    for (size_t i = from; i < delay.size(); ++i)
        mean += delay[i];
    mean /= double(delay.size() - from);
    std::vector<size_t> ups;
    for (size_t i = from + 1; i < delay.size(); ++i)
        if (delay[i - 1] < mean && delay[i] >= mean)
            ups.push_back(i);
    ASSERT_GE(ups.size(), 2u);
    const double period = double(ups.back() - ups.front()) * 32.0 / kSr / double(ups.size() - 1);
    EXPECT_NEAR(period, 1.0, 0.01);
    const auto [lo, hi] = std::minmax_element(delay.begin() + long(from), delay.end());
    const float swing = 6.0f * 0.001f * kSr * 20.0f / 23.0f; // Depth 6 ms, voice 1 of 4 (sine)
    EXPECT_NEAR(*hi - *lo, swing, 0.05f * swing);
}

// The delay of a voice never grows faster than one sample per sample, even when its target jumps.
TEST(MultiChorus, DelayGrowsAtMostOneSamplePerSample) {
    StreamAt info(kSr, 1);
    Created m("MultiChorus", &info);
    m->setParameter(MultiChorus::kPreDelay, 0.0f);
    m->setParameter(MultiChorus::kDepth, 0.0f);
    m->prepare(&info);
    Stereo warm(4096);
    warm.run(*m, 64);
    m->setParameter(MultiChorus::kPreDelay, 1.0f);
    m->setParameter(MultiChorus::kDepth, 1.0f);
    float last = coreOf(m).voiceDelay(0);
    for (int i = 0; i < 8192; ++i) {
        Stereo one(1);
        one.run(*m, 1);
        const float d = coreOf(m).voiceDelay(0);
        ASSERT_LE(d - last, 1.0f + 1e-3f) << i;
        last = d;
    }
    EXPECT_GT(last, 1000.0f);
}
