/*
 * Feeds a known signal through the resampler in uneven host blocks and measures frame count,
 * pitch, curve error and settling. Every block keeps one order: beginBlock tells how many engine
 * samples are due, the caller writes that many into both channels, and finishBlock turns them into
 * host frames. The first two tests share a helper that does this with a sine, while the last runs
 * the loop itself, one frame at a time.
 */
#include "product/dsp/LumoraResampler.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Renders a sine at the engine rate through the resampler in blocks of the given sizes.
struct Resampled {
    std::vector<float> out;
    long long engineFrames = 0;
};

Resampled resample(double engineRate, double hostRate, const std::vector<int>& blocks, int repeat,
                   double freq) {
    LumoraResampler r;
    r.reset();
    // The step is engine frames per host frame: 32000 / 48000 gives 0.667, so 256 host frames draw
    // about 171 engine frames.
    r.setStep(engineRate / hostRate);
    Resampled run;
    // Allocated once at the largest host block, so no entry in blocks may exceed kMaxHostFrames.
    std::vector<float> left(LumoraResampler::kMaxHostFrames), right(left.size());
    for (int rep = 0; rep < repeat; ++rep)
        for (int frames : blocks) {
            const int n = r.beginBlock(frames);
            for (int j = 0; j < n; ++j) {
                // The phase comes from the running engine frame total, so the sine continues
                // across block borders; restarting it per block would add jumps that spoil the
                // pitch and error measurements.
                const float s =
                    float(std::sin(2.0 * M_PI * freq * double(run.engineFrames + j) / engineRate));
                r.channel(0)[j] = s;
                r.channel(1)[j] = -s;
            }
            run.engineFrames += n;
            r.finishBlock(frames, n, left.data(), right.data());
            for (int i = 0; i < frames; ++i) {
                EXPECT_FLOAT_EQ(right[size_t(i)], -left[size_t(i)]);
            }
            run.out.insert(run.out.end(), left.begin(), left.begin() + frames);
        }
    return run;
}

const std::vector<int> kOddBlocks = {1, 17, 333, 1023, 7, 1536, 64, 511, 3, 1000};

} // namespace

TEST(LumoraResampler, FramesAndPitchHoldAtEveryRatio) {
    struct Rates {
        double engine, host;
    };
    const Rates rates[] = {{44100, 88200}, {48000, 96000}, {44100, 176400}, {48000, 192000},
                           {32000, 44100}, {32000, 48000}, {32000, 96000},  {32000, 32000}};
    for (const Rates& rt : rates) {
        const int repeat = 12;
        Resampled run = resample(rt.engine, rt.host, kOddBlocks, repeat, 440.0);
        long long hostFrames = 0;
        for (int b : kOddBlocks)
            hostFrames += b;
        hostFrames *= repeat;
        ASSERT_EQ((long long)run.out.size(), hostFrames);
        // The engine renders exactly the samples the host frames span: no drift over time.
        const double expected = double(hostFrames) * rt.engine / rt.host;
        // The tolerance stays at two frames over all 120 blocks, so a rounding loss repeated in
        // each block would fail.
        EXPECT_NEAR(double(run.engineFrames), expected, 2.0) << rt.engine << "/" << rt.host;
        ASSERT_TRUE(lumora::test::isClean(run.out));
        const double f =
            lumora::test::zeroCrossingFrequency(run.out.data() + 1000, run.out.size() - 1000, rt.host);
        EXPECT_NEAR(f, 440.0, 0.05) << rt.engine << "/" << rt.host;
    }
}

TEST(LumoraResampler, InterpolationFollowsTheCurve) {
    // A 440 Hz sine at 32 kHz read out at 48 kHz stays close to the ideal sine, apart from the
    // two-sample latency of the interpolator.
    Resampled run = resample(32000, 48000, {256}, 40, 440.0);
    // Two engine samples at 32 kHz equal three host frames at 48 kHz.
    const double delay = 2.0 / 32000.0;
    double err = 0.0, ref = 0.0;
    for (size_t i = 2000; i < run.out.size(); ++i) {
        const double ideal = std::sin(2.0 * M_PI * 440.0 * (double(i) / 48000.0 - delay));
        err += (run.out[i] - ideal) * (run.out[i] - ideal);
        ref += ideal * ideal;
    }
    // Both sums hold squares, hence the factor 10: -50 dB means error energy below 1/100000 of the
    // sine's.
    EXPECT_LT(10.0 * std::log10(err / ref), -50.0);
}

TEST(LumoraResampler, BlocksWithoutEngineSamplesStillProduceOutput) {
    LumoraResampler r;
    r.reset();
    r.setStep(32000.0 / 192000.0);
    std::vector<float> l(1), rr(1);
    int empty = 0;
    for (int i = 0; i < 60; ++i) {
        const int n = r.beginBlock(1);
        ASSERT_LE(n, 1);
        for (int j = 0; j < n; ++j)
            r.channel(0)[j] = r.channel(1)[j] = 1.0f;
        if (n == 0)
            ++empty;
        r.finishBlock(1, n, l.data(), rr.data());
        ASSERT_TRUE(std::isfinite(l[0]));
    }
    // At a step of 1/6, 60 host frames need only about 10 engine samples, leaving roughly 50
    // blocks with n equal to 0.
    EXPECT_GT(empty, 40);
    // A constant input settles to the constant.
    EXPECT_NEAR(l[0], 1.0f, 1e-6f);
}
