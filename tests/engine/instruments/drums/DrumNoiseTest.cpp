// The noise-and-grain component: how many grains each mode fires, the end of one-shot groups
// and the groups the list offers, the automatic gain, mono width in every filter layout, the
// random start of "Env-Rand", and stability over random settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/instruments/drums/DrumNoise.h"
#include "tests/engine/instruments/drums/DrumTestSupport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;
using P = DrumNoiseSettings;

constexpr float kRate = 48000.0f;

struct Stereo {
    std::vector<float> left, right;
};

Stereo render(const DrumNoiseSettings& s, const DrumNoiseGroup& group, size_t frames, float sr = kRate,
              DrumNoise* state = nullptr) {
    DrumNoise local;
    DrumNoise& n = state ? *state : local;
    n.start(group, 1.0f / sr, s);
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t i = 0; i < frames; ++i)
        n.render(out.left[i], out.right[i]);
    return out;
}

float listValue(int item, int count) { return float(item) / float(count - 1); }

// Unfiltered noise (one band-pass at mix 0) in short grains at a steady 20 Hz.
DrumNoiseSettings grainTrain(float mode) {
    DrumNoiseSettings s;
    s.reset(kRate);
    s.set(P::Bandpass, listValue(P::OneBand, 6));
    s.set(P::BandWidth, 0.0f); // band mix 0
    s.set(P::GrainMode, mode);
    s.set(P::GrainSpeed, float(std::log(10.0) / std::log(500.0))); // 2 Hz * 10
    s.set(P::GrainSpeedVari, 0.0f);
    s.set(P::GrainDecay, 0.0f);
    s.set(P::GrainSpeedDecay, 0.0f); // every grain of "Count" decays alike
    s.set(P::GrainSmooth, 0.0f);
    return s;
}

// Bursts in a signal: 1 ms windows whose peak rises above 1 % of the whole peak after one below.
int bursts(const std::vector<float>& x, float sr) {
    const size_t w = size_t(sr / 1000.0f);
    const double threshold = 0.01 * peak(x);
    int count = 0;
    bool loud = false;
    for (size_t i = 0; i + w <= x.size(); i += w) {
        const bool now = peak(x.data() + i, w) > threshold;
        count += now && !loud;
        loud = now;
    }
    return count;
}

TEST(DrumNoise, GrainsFiredByEachMode) {
    const DrumTestLayers layers;
    struct Case {
        float mode, envDepth;
        int fired; // grains the clock fires; the hit itself opens with one more
    };
    const Case cases[] = {{listValue(P::Count, 3), 0.0f, 1}, {listValue(P::Count, 3), 1.0f, 10},
                          {listValue(P::Env, 3), 0.0f, 19}};
    for (const Case& c : cases) {
        DrumNoiseSettings s = grainTrain(c.mode);
        s.set(P::GrainSpeedEnvDepth, c.envDepth);
        DrumNoise n;
        const Stereo out = render(s, layers.group, size_t(kRate), kRate, &n);
        EXPECT_EQ(bursts(out.left, kRate), c.fired + 1) << c.mode << " " << c.envDepth;
        if (c.mode == listValue(P::Count, 3)) {
            EXPECT_EQ(n.fired, c.fired);
            // Silent once the last grain has decayed.
            EXPECT_LT(peak(out.left.data() + out.left.size() - 4800, 4800), 1e-6);
        }
    }
}

TEST(DrumNoise, OneShotGroupsEndAndTheListsLastItemsPlayTheLastGroup) {
    const int expected[6] = {0, 1, 2, 2, 2, 2};
    for (int item = 0; item < 6; ++item) {
        DrumNoiseSettings s;
        s.reset(kRate);
        s.set(P::Spektrum, listValue(item, 6));
        EXPECT_EQ(s.group, expected[item]) << item;
    }
    // Long grains, no filter: only the group's end can silence the hit.
    DrumNoiseSettings s = grainTrain(listValue(P::Env, 3));
    s.set(P::GrainDecay, 1.0f);
    for (bool loop : {false, true}) {
        const DrumTestLayers layers(4000, loop);
        const Stereo out = render(s, layers.group, 6000);
        size_t last = 0;
        for (size_t i = 0; i < out.left.size(); ++i)
            if (std::fabs(out.left[i]) > 1e-5f)
                last = i;
        if (loop) {
            EXPECT_EQ(last, out.left.size() - 1);
        } else { // 4000 frames at 1.2 frames per sample
            EXPECT_NEAR(double(last), 3999.0 / 1.2, 2.0);
        }
    }
}

TEST(DrumNoise, AutomaticGainHoldsThePeakAtOne) {
    const DrumTestLayers layers;
    DrumNoiseSettings s = grainTrain(listValue(P::Env, 3));
    s.set(P::GrainDecay, 0.7f);
    s.set(P::AntiBoost, 0.0f);
    DrumNoise n;
    const Stereo out = render(s, layers.group, 24000, kRate, &n);
    EXPECT_LT(n.autoGain, 600.0f);
    const double full = std::max(peak(out.left), peak(out.right)) / double(n.outputGain);
    EXPECT_LE(full, 1.0 + 1e-5);
    EXPECT_GT(full, 0.99);
    // The gain settles: a hit of half the length has already found (nearly) the same gain.
    DrumNoise half;
    render(s, layers.group, 12000, kRate, &half);
    EXPECT_GT(n.autoGain, 0.9f * half.autoGain);
}

TEST(DrumNoise, NarrowWidthIsMonoInEveryLayout) {
    const DrumTestLayers layers;
    for (int layout = 0; layout < 6; ++layout)
        for (float width : {0.005f, 1.0f}) {
            DrumNoiseSettings s;
            s.reset(kRate);
            s.set(P::Bandpass, listValue(layout, 6));
            s.set(P::Width, width);
            s.set(P::FilterEnvDepth, 0.5f);
            const Stereo out = render(s, layers.group, 4800);
            double diff = 0.0;
            for (size_t i = 0; i < out.left.size(); ++i)
                diff = std::max(diff, double(std::fabs(out.left[i] - out.right[i])));
            EXPECT_GT(rms(out.left), 1e-3) << layout;
            if (width < 0.01f) {
                EXPECT_EQ(diff, 0.0) << layout;
            } else {
                EXPECT_GT(diff, 1e-3) << layout;
            }
        }
}

TEST(DrumNoise, OnlyEnvRandVariesFromHitToHit) {
    const DrumTestLayers layers;
    for (int mode : {P::Count, P::EnvRand, P::Env}) {
        DrumNoiseSettings s = grainTrain(listValue(mode, 3));
        s.set(P::GrainSpeedVari, 1.0f);
        s.set(P::GrainSpeedEnvDepth, 0.5f);
        const Stereo a = render(s, layers.group, 9600), b = render(s, layers.group, 9600);
        EXPECT_EQ(a.left == b.left, mode != P::EnvRand) << mode;
    }
}

TEST(DrumNoise, StableOverRandomSettingsAndRates) {
    const DrumTestLayers loop(8820, true, 5), once(4410, false, 6);
    platform::RandomStream rnd(44);
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int trial = 0; trial < 12; ++trial) {
            DrumNoiseSettings s;
            s.reset(sr);
            randomizeDrumSettings(s, rnd);
            DrumNoise n;
            Stereo out{std::vector<float>(size_t(sr / 4)), std::vector<float>(size_t(sr / 4))};
            AudioThreadScope scope;
            n.start(s.group == 0 ? loop.group : once.group, 1.0f / sr, s);
            inRandomBlocks(rnd, out.left.size(), [&](size_t i, size_t count) {
                for (size_t j = i; j < i + count; ++j)
                    n.render(out.left[j], out.right[j]);
            });
            EXPECT_EQ(scope.allocations(), 0u);
            ASSERT_TRUE(isClean(out.left, 8.0f) && isClean(out.right, 8.0f)) << sr << " trial " << trial;
        }
}

} // namespace
