#include "engine/effects/modulation/Phaser.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

#include <cmath>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using Orb::Zx::Phaser;
using Orb::Zx::PhaserCore;

namespace {

constexpr float kSr = 48000.0f;

struct PhaserRig {
    StreamAt info;
    Created m;
    explicit PhaserRig(float sr = kSr, int block = 256) : info(sr, block), m("Phaser", &info) {}
    const PhaserCore& core() { return static_cast<Phaser&>(*m).core(); }
    void set(int index, float v) { m->setParameter(index, v); }
};

// Notch frequency of an all-pass coefficient a = 1 - 2 pi f / sr.
double sweepHz(float a, float sr) {
    return (1.0 - a) * sr / 6.283185307179586;
}

} // namespace

TEST(Phaser, PlaysInAPatchAndEndsItsTail) {
    fxtest::checkEffectContract("Phaser");
}

// Six poles, Mix 0.5, no feedback, Depth 0: the response to white noise has three notches, and
// Mix 0 leaves the input as it is.
TEST(Phaser, SixPolesShowThreeNotches) {
    PhaserRig p;
    p.set(Phaser::kPoles, 2.0f / 3.0f);
    p.set(Phaser::kFeedback, 0.0f);
    p.set(Phaser::kDepth, 0.0f);
    p.set(Phaser::kMix, 0.5f);
    p.m->prepare(&p.info);
    const size_t n = 1 << 15;
    Stereo s = Stereo(n * 9).noise(3, 0.5f);
    const Stereo in = s;
    s.run(*p.m, 256);
    // Averaged power spectra of output and input over eight windows after the first.
    std::vector<double> out(n / 2 + 1), ref(n / 2 + 1);
    for (size_t w = 1; w < 9; ++w) {
        const auto so = lumora::test::magnitudeSpectrum(s.l.data() + w * n, n);
        const auto si = lumora::test::magnitudeSpectrum(in.l.data() + w * n, n);
        for (size_t k = 0; k < out.size() && k < so.size(); ++k)
            out[k] += so[k] * so[k], ref[k] += si[k] * si[k];
    }
    // Smooth over 1/48 octave-ish (9 bins), then count the dips below -20 dB between 20 Hz and
    // 20 kHz.
    int notches = 0;
    bool inNotch = false;
    const double binHz = kSr / double(n);
    for (size_t k = size_t(20 / binHz); k < size_t(20000 / binHz); ++k) {
        double o = 0, r = 0;
        for (size_t j = k - 4; j <= k + 4; ++j)
            o += out[j], r += ref[j];
        const bool deep = 10.0 * std::log10(o / r) < -20.0;
        notches += deep && !inNotch;
        inNotch = deep;
    }
    EXPECT_EQ(notches, 3);
}

// Depth 1 with Center 0.5 sweeps the coefficients' frequency over 100 Hz .. 10 kHz; Depth 0 parks
// it at the Center frequency (1 kHz).
// A change of the pole count cross-fades the two chains: no sample step after it is larger
// than twice the steady one, between every pair of layouts and at every rate.
TEST(Phaser, PoleChangesDoNotClick) {
    const float poles[4] = {0.0f, 0.333333f, 0.666667f, 1.0f}; // 2, 4, 6, 8
    for (float sr : {44100.0f, 96000.0f})
        for (int from = 0; from < 4; ++from)
            for (int to = 0; to < 4; ++to) {
                if (from == to)
                    continue;
                PhaserRig rig(sr);
                rig.set(Phaser::kPoles, poles[from]);
                rig.set(Phaser::kRate, 0.0f); // the slowest sweep: steady steps stay steady
                rig.m->prepare(&rig.info);
                const auto steps = fxtest::jumpSteps(*rig.m, sr, Phaser::kPoles, poles[to], 0.5, 0.01, 0.3);
                EXPECT_LE(steps.after, 2.0 * steps.steady)
                    << 2 * (from + 1) << " -> " << 2 * (to + 1) << " poles at " << sr << ": steady " << steps.steady;
            }
}

TEST(Phaser, DepthAndCenterSetTheSweep) {
    struct Case {
        float depth;
        double lo, hi;
    } cases[] = {{1.0f, 100.0, 10000.0}, {0.0f, 1000.0, 1000.0}};
    for (const Case& c : cases) {
        PhaserRig p;
        p.set(Phaser::kDepth, c.depth);
        p.set(Phaser::kCentre, 0.5f);
        p.set(Phaser::kRate, 0.5f); // 1 Hz
        Stereo s(size_t(kSr) * 2);
        double lo = 1e9, hi = 0;
        Stereo(size_t(kSr / 2)).run(*p.m, 256); // the sweep glides to the new Depth
        for (int b = 0; b < int(kSr) * 2 / 256; ++b) {
            Stereo block(256);
            block.run(*p.m, 256);
            const double f = sweepHz(p.core().coefficient(0), kSr);
            lo = std::min(lo, f), hi = std::max(hi, f);
        }
        EXPECT_NEAR(lo, c.lo, 0.05 * c.lo) << c.depth;
        EXPECT_NEAR(hi, c.hi, 0.05 * c.hi) << c.depth;
    }
}

// The coefficients are aimed every 16 samples at 44.1 kHz, 17 at 48 kHz and 34 at 96 kHz: the
// per-sample change of the coefficient is constant between aims.
TEST(Phaser, CoefficientsMoveAtTheControlRate) {
    struct Case {
        float sr;
        int period;
    } cases[] = {{44100.0f, 16}, {48000.0f, 17}, {96000.0f, 34}};
    for (const Case& c : cases) {
        PhaserRig p(c.sr, 1);
        p.set(Phaser::kRate, 1.0f);
        p.set(Phaser::kDepth, 1.0f);
        EXPECT_EQ(p.core().controlBlock(), c.period);
        std::vector<int> changes; // samples at which the coefficient took a new step
        float step = p.core().coefficientStep(0);
        for (int i = 0; i < 40 * c.period; ++i) {
            Stereo one(1);
            one.run(*p.m, 1);
            if (p.core().coefficientStep(0) != step)
                changes.push_back(i);
            step = p.core().coefficientStep(0);
        }
        ASSERT_GT(changes.size(), 10u) << c.sr;
        for (size_t k = 1; k < changes.size(); ++k)
            EXPECT_EQ(changes[k] - changes[k - 1], c.period) << c.sr;
    }
}

// Feedback at its top (0.92) in every layout, with and without the low cut, at the lowest and a
// high rate: noise gives bounded, clean output.
TEST(Phaser, TopFeedbackStaysBounded) {
    for (float poles : {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f})
        for (float cut : {0.0f, 1.0f})
            for (float sr : {22050.0f, 96000.0f}) {
                PhaserRig p(sr, 512);
                p.set(Phaser::kPoles, poles);
                p.set(Phaser::kLowCut, cut);
                p.set(Phaser::kFeedback, 1.0f);
                p.set(Phaser::kDepth, 1.0f);
                p.set(Phaser::kCentre, 1.0f);
                p.set(Phaser::kMix, 1.0f);
                Stereo s = Stereo(size_t(sr) * 5).noise(11, 1.0f);
                s.run(*p.m, 512);
                ASSERT_TRUE(s.clean(16.0f)) << poles << " " << cut << " " << sr;
            }
}

// Synced at "4" at 120 BPM: one sweep per beat, and after a jump of the song position the LFO
// closes on the position's phase (time constant a quarter second).
TEST(Phaser, SyncedSweepLocksToTheSongPosition) {
    PhaserRig p(kSr, 256);
    p.info.setTempo(120.0);
    p.set(Phaser::kSync, 1.0f);
    p.set(Phaser::kRate, 9.0f / 15.0f); // "4": one cycle a beat
    auto phaseError = [&]() {
        const double beats = p.info.getSongPosition();
        double target = std::fmod(beats * 2.0 + 2.0 * 0.6, 2.0) - 1.0;
        double e = target - p.core().phase();
        while (e > 1.0)
            e -= 2.0;
        while (e < -1.0)
            e += 2.0;
        return std::fabs(e);
    };
    p.info.setSongPosition(7.3);
    const double initial = phaseError();
    const int quarterSecond = int(kSr / 4 / 256);
    double atQuarterSecond = 0.0;
    int wraps = 0;
    double last = p.core().phase();
    for (int b = 0; b < int(kSr) * 4 / 256; ++b) {
        Stereo s(256);
        s.run(*p.m, 256);
        p.info.advancePosition(256);
        if (b == quarterSecond - 1)
            atQuarterSecond = phaseError();
        if (b * 256 > int(kSr) * 2) // the last 2 s: locked, one wrap a beat
            wraps += p.core().phase() < last;
        last = p.core().phase();
    }
    EXPECT_GT(initial, 0.5);
    EXPECT_NEAR(atQuarterSecond / initial, std::exp(-1.0), 0.08);
    EXPECT_LT(phaseError(), 0.01);
    EXPECT_NEAR(wraps, 4, 1); // 4 beats in 2 s
}
