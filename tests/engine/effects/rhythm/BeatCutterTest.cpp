#include "engine/effects/rhythm/BeatCutter.h"

#include "tests/engine/effects/rhythm/TempoRig.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using Orb::Zx::BeatCutter;
using lumora::test::TempoRig;

namespace {

BeatCutter& cutter(TempoRig& rig) { return static_cast<BeatCutter&>(*rig.module); }

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

// Correlation of a[i] with b[i - lag] over [from, to).
double correlation(const std::vector<float>& a, const std::vector<float>& b, long from, long to, long lag = 0) {
    double ab = 0, aa = 0, bb = 0;
    for (long i = from; i < to; ++i) {
        const double x = a[size_t(i)], y = b[size_t(i - lag)];
        ab += x * y, aa += x * x, bb += y * y;
    }
    return ab / std::sqrt(aa * bb + 1e-30);
}

// A first-order high-pass at 30 Hz: the cutter's own gentle high-pass sits below it.
std::vector<float> above30Hz(const std::vector<float>& x, float rate) {
    const float a = std::exp(-2.0f * float(M_PI) * 30.0f / rate);
    std::vector<float> y(x.size());
    float prevX = 0, prevY = 0;
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = prevY = a * (prevY + x[i] - prevX), prevX = x[i];
    return y;
}

} // namespace

// With every probability at 0 (or every step weight at 0, or a gate time that never gates) the
// live input passes: only the 1 ms crossfades at the step starts touch it.
TEST(BeatCutter, WithoutEventsTheInputPasses) {
    const auto in = noise(44100 * 3, 1);
    enum Case { kNothing, kZeroWeights, kLongGate };
    for (Case c : {kNothing, kZeroWeights, kLongGate}) {
        TempoRig rig("BeatCutter");
        if (c == kZeroWeights) {
            const uint8_t zero[16] = {};
            ASSERT_TRUE(rig.module->setData(18, zero, 16));
            for (int p : {BeatCutter::kRepeat, BeatCutter::kReorder, BeatCutter::kGate, BeatCutter::kScratch, BeatCutter::kFreeze})
                rig.set(p, 1.0f);
        } else if (c == kLongGate) {
            rig.set(BeatCutter::kGateNow, 1.0f);
            rig.set(BeatCutter::kGate, 1.0f);
            rig.set(BeatCutter::kGateTime, 1.0f);
        }
        std::vector<float> l, r;
        rig.render(in, in, 256, l, r);
        EXPECT_TRUE(lumora::test::isClean(l) && lumora::test::isClean(r));
        const auto a = above30Hz(l, 44100.0f), b = above30Hz(in, 44100.0f);
        EXPECT_GT(correlation(a, b, 4410, long(in.size())), 0.999) << "case " << c;
        EXPECT_NEAR(lumora::test::rms(l), lumora::test::rms(in), 0.02 * lumora::test::rms(in));
    }
}

// RepeatNow replays the previous step on every odd step: in the middle of an odd step the output
// is the input of one step earlier; on even steps it is the live input.
TEST(BeatCutter, RepeatNowReplaysThePreviousStepOnOddSteps) {
    const auto in = noise(44100 * 4, 2);
    TempoRig rig("BeatCutter");
    rig.set(BeatCutter::kRepeatNow, 1.0f);
    std::vector<float> l, r;
    rig.render(in, in, 128, l, r);
    const long step = long(22050 * 0.25); // 1/16 at 120 BPM
    int odd = 0, even = 0;
    for (long s = 2; s < 14; ++s) { // the first step starts at the first sample, not on the grid
        const long from = s * step + step / 4, to = s * step + 3 * step / 4;
        if (s & 1) {
            // The steps are 5512 or 5513 samples long: one of the two lags matches.
            const double best = std::max(correlation(l, in, from, to, step), correlation(l, in, from, to, step + 1));
            EXPECT_GT(best, 0.99) << "step " << s;
            ++odd;
        } else {
            EXPECT_GT(correlation(l, in, from, to, 0), 0.99) << "step " << s;
            ++even;
        }
    }
    EXPECT_GT(odd, 5);
    EXPECT_GT(even, 5);
}

TEST(BeatCutter, SpeedsGiveTheirGridAndTheShownStepFollows) {
    const struct {
        float x;
        int steps;
        double length;
    } cases[] = {{0.0f, 16, 0.5}, {1.0f / 3.0f, 16, 0.25}, {2.0f / 3.0f, 12, 2.0 / 3.0}, {1.0f, 12, 1.0 / 3.0}};
    for (const auto& c : cases) {
        TempoRig rig("BeatCutter");
        rig.set(BeatCutter::kSpeed, c.x);
        std::vector<float> one(1, 0.1f), l, r;
        rig.render(one, one, 1, l, r); // the value reaches the audio thread with the next block
        EXPECT_EQ(cutter(rig).steps(), c.steps);
        EXPECT_DOUBLE_EQ(cutter(rig).stepLength(), c.length);
        int starts = 0, size = 0;
        double last = -10.0;
        for (int i = 0; i < 44100 * 2; ++i) {
            rig.render(one, one, 1, l, r);
            const double next = cutter(rig).nextStepTime();
            if (next != last) {
                if (starts > 0) {
                    EXPECT_NEAR(next - last, c.length, 1e-9) << c.steps << " steps";
                }
                last = next;
                ++starts;
                const int shown = *static_cast<const int32_t*>(rig.module->getData(20, &size));
                EXPECT_EQ(shown, cutter(rig).currentStep() == 0 ? c.steps - 1 : cutter(rig).currentStep() - 1)
                    << "the step playing is the one before the next";
            }
        }
        EXPECT_NEAR(starts, int(4.0 / c.length), 1);
    }
}

TEST(BeatCutter, WeightsMessageIsCheckedAndAnswered) {
    TempoRig rig("BeatCutter");
    uint8_t w[17];
    for (int i = 0; i < 17; ++i)
        w[i] = uint8_t(i * 10);
    EXPECT_FALSE(rig.module->setData(18, w, 15));
    EXPECT_FALSE(rig.module->setData(18, w, 17));
    EXPECT_FALSE(rig.module->setData(19, w, 16));
    EXPECT_TRUE(rig.module->setData(18, w, 16));
    int size = 0;
    const void* back = rig.module->getData(18, &size);
    ASSERT_EQ(size, 16);
    EXPECT_EQ(std::memcmp(back, w, 16), 0);
}

// Every kind of event at full probability, including the gate time of 0 that would leave a
// slice of no length, with every scratch type, keeps the output finite and bounded; so do tempos
// that no host sends.
TEST(BeatCutter, EveryEventAndAbsurdTemposStayClean) {
    const auto in = noise(44100 * 2, 3);
    for (float type = 0.0f; type <= 1.0f; type += 0.125f) {
        TempoRig rig("BeatCutter", 48000.0f, 140.0, 512);
        for (int p : {BeatCutter::kRepeat, BeatCutter::kReorder, BeatCutter::kGate, BeatCutter::kScratch, BeatCutter::kFreeze})
            rig.set(p, 0.8f);
        rig.set(BeatCutter::kGateTime, 0.0f);
        rig.set(BeatCutter::kScratchType, type);
        rig.set(BeatCutter::kRandomRate, 1.0f);
        rig.set(BeatCutter::kRandomSweep, 1.0f);
        std::vector<float> l, r;
        rig.render(in, in, 512, l, r);
        EXPECT_TRUE(lumora::test::isClean(l, 8.0f) && lumora::test::isClean(r, 8.0f)) << "type " << type;
        EXPECT_EQ(rig.audioAllocations, 0u);
    }
    for (double bpm : {0.0, 1e-6, 1e7, double(NAN)}) {
        TempoRig rig("BeatCutter");
        rig.set(BeatCutter::kRepeat, 1.0f);
        rig.set(BeatCutter::kFreeze, 1.0f);
        rig.info.storeTempo(&bpm);
        const double bps = bpm / 60.0 / 44100.0, spb = 1.0 / bps;
        rig.info.setBeatsPerSample(&bps);
        rig.info.setSamplesPerBeat(&spb);
        std::vector<float> l, r;
        rig.render(in, in, 256, l, r);
        EXPECT_TRUE(lumora::test::isClean(l, 8.0f) && lumora::test::isClean(r, 8.0f)) << bpm << " BPM";
    }
}

// A start or a relocation of the transport starts a step at once; steps then follow the grid.
TEST(BeatCutter, TransportJumpStartsAStepAndKeepsTheGrid) {
    TempoRig rig("BeatCutter");
    std::vector<float> block(256, 0.1f), l, r;
    rig.render(block, block, 256, l, r);
    rig.info.setSongPosition(17.37);
    rig.module->hostInfoChanged(0x8, 0.0);
    EXPECT_DOUBLE_EQ(cutter(rig).nextStepTime(), 17.37);
    rig.render(block, block, 256, l, r);
    // Steps start 1 ms ahead of the grid, so that the fade-in is complete on the beat.
    const double next = cutter(rig).nextStepTime() + 0.001 * rig.info.getTempo() / 60.0;
    EXPECT_NEAR(next * 4.0 - std::round(next * 4.0), 0.0, 1e-6) << "back on the sixteenth grid";
}
