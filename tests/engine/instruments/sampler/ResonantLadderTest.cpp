/*
 * Checks the ladder filter in two stages: first the coefficients g and k that resonantFilterTuning
 * derives from cutoff and resonance, then the sound that step produces with them. A filter is
 * tuned before it is stepped, and cutoff is an angle per sample, 2 * pi * Hz / rate.
 */
#include "engine/instruments/sampler/ResonantLadder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/Signal.h"

namespace {

using Orb::Zx::ResonantLadder;

TEST(ResonantLadder, TuningValues) {
    ResonantLadder f;
    struct Case {
        float cutoff, resonance, g, k;
    };
    // w = 0.366 comes from the cutoff whose warped value is 0.366.
    const float c366 = float((-1.0 + std::sqrt(1.0 + 4.0 * 0.426 * 0.366)) / (2.0 * 0.426) / 0.278);
    // The last rows pin the limits: cutoff 100 gives the same g as 2.71, NaN gives g 0, and
    // resonance 2 gives the same k as 1.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, 1.0f, 0.0f, ((0.133956f * 20.0f + 7.0f) * 0.133956f + 2.5f) * 1.0576f},
        {c366, 1.0f, (0.634f * 0.8f + 1.0f) * 0.366f, 1.6763f},
        {c366, 0.0f, (0.634f * 0.8f + 1.0f) * 0.366f, 0.0f},
        {2.71f, 0.0f, 0.99792f, 0.0f},
        {100.0f, 0.5f, 0.99792f, ((0.389376f * 20.0f + 7.0f) * 0.389376f + 2.5f) * 0.5f * 1.0576f * 0.01f},
        {std::numeric_limits<float>::quiet_NaN(), 2.0f, 0.0f, ((0.133956f * 20.0f + 7.0f) * 0.133956f + 2.5f) * 1.0576f},
    };
    // One filter is retuned throughout, so a row also fails if values from the previous row
    // linger.
    for (const Case& c : cases) {
        EXPECT_NEAR(resonantFilterTuning(f, c.cutoff, c.resonance), c.g, 1e-4) << c.cutoff;
        EXPECT_NEAR(f.g, c.g, 1e-4);
        EXPECT_NEAR(f.k, c.k, 1e-4) << c.cutoff << " " << c.resonance;
    }
}

// The low-pass passes its pass band at unit gain, cuts four poles' worth above, and stays finite
// and bounded at full resonance whatever it is fed.
TEST(ResonantLadder, ResponseAndStability) {
    const double rate = 48000.0;
    auto response = [&](double hz, double cutoffHz, float resonance) {
        ResonantLadder f;
        resonantFilterTuning(f, float(2.0 * M_PI * cutoffHz / rate), resonance);
        std::vector<float> out;
        for (int i = 0; i < 48000; ++i)
            out.push_back(f.step(0.1f * float(std::sin(2.0 * M_PI * hz * i / rate))));
        // Skips the first half second, where the filter settles; dividing by the input sine's RMS
        // makes 1.0 unity gain.
        return lumora::test::rms(out.data() + 24000, 24000) / (0.1 / std::sqrt(2.0));
    };
    EXPECT_NEAR(lumora::test::toDb(response(100.0, 2000.0, 0.0f)), 0.0, 0.5);
    EXPECT_LT(lumora::test::toDb(response(16000.0, 1000.0, 0.0f)), -60.0);
    EXPECT_GT(response(1000.0, 1000.0, 1.0f), response(1000.0, 1000.0, 0.0f) * 2.0) << "resonance peaks";
    // 30000 Hz lies above half the rate, so its angle, about 3.93, is past the 2.71 row.
    for (double cutoffHz : {20.0, 200.0, 5000.0, 30000.0}) {
        ResonantLadder f;
        resonantFilterTuning(f, float(2.0 * M_PI * cutoffHz / rate), 1.0f);
        double peak = 0.0;
        bool clean = true;
        for (int i = 0; i < 480000; ++i) { // 10 s of full-scale square and a burst of huge values
            const float x = i < 24000 ? 1e6f : ((i / 40) % 2 ? 1.0f : -1.0f);
            const float y = f.step(x);
            clean = clean && std::isfinite(y) && (y == 0.0f || std::fabs(y) > 1e-30f);
            // Leaves half a second after the burst to recover. std::max would drop a NaN here, so
            // the finite check above covers every sample.
            if (i > 48000)
                peak = std::max(peak, double(std::fabs(y)));
        }
        EXPECT_TRUE(clean) << cutoffHz;
        EXPECT_LT(peak, 8.0) << cutoffHz;
    }
}

} // namespace
