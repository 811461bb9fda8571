#include "engine/effects/modulation/VintagePhaser.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using Orb::Zx::VintagePhaserCore;

namespace {

VintagePhaserCore makePhaser(float sr, int model, float rateHz = 1.0f) {
    VintagePhaserCore p;
    p.setRate(rateHz);
    p.setDepth(0.5f);
    p.setFeedback(0.0f);
    p.setOffset(0.5f);
    p.setRateMode(false);
    p.setModel(model);
    p.setMix(0.5f);
    p.prepare(sr);
    p.setSmoothingCoef(32.0f / sr);
    return p;
}

// Notch frequency implied by the first coefficient: u = c1 + 1 is about 2 pi f / sr.
double sweepHz(const VintagePhaserCore& p, int ch, float sr) {
    return (p.coefficient(ch) + 1.0) * sr / 6.283185307179586;
}

} // namespace

// Over one LFO period the sweep of "Ninety" at Depth 0.5 runs between 100^(1 + lo) and
// 100^(1 + hi) Hz (lo 0.3, hi 0.71); a 1 kHz tone inside that range is notched out at times.
TEST(VintagePhaser, NotchesMoveWithTheLfo) {
    const float sr = 48000.0f;
    VintagePhaserCore p = makePhaser(sr, VintagePhaserCore::kNinety);
    double lo = 1e9, hi = 0.0;
    float x = 0.0f, y = 0.0f;
    for (int i = 0; i < 2 * 48000; ++i) {
        p.process(&x, &x, &y, &y, 1);
        if (i > 48000)
            lo = std::min(lo, sweepHz(p, 0, sr)), hi = std::max(hi, sweepHz(p, 0, sr));
    }
    EXPECT_NEAR(lo, std::pow(100.0, 1.3), 0.05 * std::pow(100.0, 1.3));
    EXPECT_NEAR(hi, std::pow(100.0, 1.71), 0.05 * std::pow(100.0, 1.71));

    VintagePhaserCore q = makePhaser(sr, VintagePhaserCore::kNinety);
    const int n = 2 * 48000;
    std::vector<float> tone(n), l(n), r(n);
    for (int i = 0; i < n; ++i)
        tone[size_t(i)] = 0.5f * float(std::sin(6.283185307179586 * 1000.0 * i / sr));
    q.process(tone.data(), tone.data(), l.data(), r.data(), n);
    double quietest = 1e9, loudest = 0.0;
    for (int w = 48000; w + 480 <= n; w += 480) {
        const double level = lumora::test::rms(l.data() + w, 480);
        quietest = std::min(quietest, level);
        loudest = std::max(loudest, level);
    }
    EXPECT_GT(lumora::test::toDb(loudest / quietest), 15.0);
}

// Offset 0.5 in phase mode sweeps both channels together, 0 or 1 half a period apart; in rate
// mode Offset 1 runs the right LFO four times as fast.
TEST(VintagePhaser, OffsetAndRateModeMoveTheRightLfo) {
    const float sr = 48000.0f;
    struct Case {
        float offset;
        double phaseGap; // |left - right| folded into 0..1
    } cases[] = {{0.5f, 0.0}, {0.0f, 1.0}, {1.0f, 1.0}};
    for (const Case& c : cases) {
        VintagePhaserCore p = makePhaser(sr, VintagePhaserCore::kVibe);
        p.setOffset(c.offset);
        p.prepare(sr);
        std::vector<float> buf(4800, 0.0f);
        p.process(buf.data(), buf.data(), buf.data(), buf.data(), 4800);
        double gap = std::fabs(p.phase(0) - p.phase(1));
        gap = std::min(gap, 2.0 - gap);
        EXPECT_NEAR(gap, c.phaseGap, 1e-3) << c.offset;
    }

    VintagePhaserCore p = makePhaser(sr, VintagePhaserCore::kVibe);
    p.setRateMode(true);
    p.setOffset(1.0f);
    int wrapsL = 0, wrapsR = 0;
    double lastL = p.phase(0), lastR = p.phase(1);
    std::vector<float> buf(64, 0.0f);
    for (int b = 0; b < 48000 * 4 / 64; ++b) {
        p.process(buf.data(), buf.data(), buf.data(), buf.data(), 64);
        wrapsL += p.phase(0) < lastL;
        wrapsR += p.phase(1) < lastR;
        lastL = p.phase(0), lastR = p.phase(1);
    }
    EXPECT_EQ(wrapsL, 4); // 1 Hz over 4 s
    EXPECT_NEAR(wrapsR, 16, 1);
}

// Every model stays stable with feedback and depth at maximum: noise gives bounded, clean output
// and the ringing dies away once the input stops. At 22.05 kHz the top of the deepest sweeps lies
// above what the rate can hold.
TEST(VintagePhaser, EveryModelStableAtMaximumFeedback) {
    for (int model = 0; model < VintagePhaserCore::kModelCount; ++model) {
        for (float rate : {0.1f, 10.0f})
            for (float sr : {22050.0f, 44100.0f}) {
                VintagePhaserCore p = makePhaser(sr, model, rate);
                p.setFeedback(1.0f);
                p.setDepth(1.0f);
                p.setMix(1.0f);
                std::mt19937 rng{static_cast<unsigned>(model)};
                std::uniform_real_distribution<float> d(-1.0f, 1.0f);
                const int n = 10 * 44100;
                std::vector<float> l(n), r(n);
                for (int i = 0; i < n; ++i)
                    l[size_t(i)] = i < n / 2 ? d(rng) : 0.0f, r[size_t(i)] = l[size_t(i)];
                for (int i = 0; i < n; i += 256)
                    p.process(l.data() + i, r.data() + i, l.data() + i, r.data() + i, std::min(256, n - i));
                EXPECT_TRUE(lumora::test::isClean(l, 12.0f)) << "model " << model << " at " << sr;
                EXPECT_TRUE(lumora::test::isClean(r, 12.0f)) << "model " << model << " at " << sr;
                EXPECT_LT(lumora::test::peak(l.data() + n - 44100, 44100), 1e-3)
                    << "model " << model << " at " << sr;
            }
    }
}

// Right after prepare the coefficients glide from 0 to their first aims over 64 samples.
TEST(VintagePhaser, CoefficientsGlideInAfterPrepare) {
    VintagePhaserCore p = makePhaser(48000.0f, VintagePhaserCore::kStone);
    float x = 0.0f, y = 0.0f;
    p.process(&x, &x, &y, &y, 1);
    const float first = p.coefficient(0);
    for (int i = 1; i < 64; ++i)
        p.process(&x, &x, &y, &y, 1);
    const float aim = p.coefficient(0);
    EXPECT_NEAR(first, aim / 64.0f, 1e-6f);
    EXPECT_LT(aim, -0.5f);
}

// With its settings steady since prepare nothing glides: the feedback of the 4-stage models
// starts at its settled value, so the render does not depend on the smoothing coefficient (which
// the block size of the host sets).
TEST(VintagePhaser, SteadySettingsRenderAlikeAtEverySmoothingCoefficient) {
    constexpr float kSr = 48000.0f;
    constexpr int kFrames = 24000;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    std::vector<float> in(kFrames);
    for (int i = 0; i < kFrames; ++i)
        in[size_t(i)] = 0.25f * std::sin(6.2831853f * 110.0f * float(i) / kSr) + noise(random);
    for (int model : {VintagePhaserCore::kVibe, VintagePhaserCore::kStone, VintagePhaserCore::kNinety}) {
        for (float feedback : {0.0f, 0.7f}) {
            std::vector<float> out[2];
            const float coefs[2] = {32.0f / kSr, 1.0f / 4096.0f};
            for (int k = 0; k < 2; ++k) {
                VintagePhaserCore p = makePhaser(kSr, model);
                p.setFeedback(feedback);
                p.prepare(kSr);
                p.setSmoothingCoef(coefs[k]);
                out[k].resize(kFrames);
                std::vector<float> right(kFrames);
                p.process(in.data(), in.data(), out[k].data(), right.data(), kFrames);
            }
            float worst = 0.0f;
            for (int i = 0; i < kFrames; ++i)
                worst = std::max(worst, std::fabs(out[0][size_t(i)] - out[1][size_t(i)]));
            EXPECT_LT(worst, 1e-6f) << "model " << model << " feedback " << feedback;
        }
    }
}
