#include "engine/effects/OverlapFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using Orb::Zx::fftInPlace;
using Orb::Zx::OverlapFFT;

namespace {

std::vector<float> randomValues(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(2 * size_t(count));
    for (float& v : x)
        v = d(rng);
    return x;
}

// Passes every frame through unchanged.
struct Identity : OverlapFFT {
    int frames = 0;
    void processFrame(float*, int) override { ++frames; }
};

} // namespace

// The forward transform against a direct double-precision DFT, and forward then inverse giving
// count x the input.
TEST(OverlapFFT, TransformMatchesTheDirectSumAndInvertsToCountTimesTheInput) {
    for (int count : {1, 2, 8, 64, 2048}) {
        SCOPED_TRACE(count);
        const std::vector<float> input = randomValues(count, unsigned(count));
        std::vector<float> x = input;
        fftInPlace(x.data(), count, false, nullptr, 0.0f, 0);
        double worst = 0.0, scale = 0.0;
        for (int k = 0; k < count; k += std::max(1, count / 64)) {
            std::complex<double> sum = 0.0;
            for (int n = 0; n < count; ++n)
                sum += std::complex<double>(input[2 * size_t(n)], input[2 * size_t(n) + 1]) *
                       std::polar(1.0, -2.0 * std::numbers::pi * double(n) * k / count);
            worst = std::max(worst, std::abs(sum - std::complex<double>(x[2 * size_t(k)], x[2 * size_t(k) + 1])));
            scale = std::max(scale, std::abs(sum));
        }
        EXPECT_LT(worst, 1e-5 * std::max(scale, 1.0));
        fftInPlace(x.data(), count, true, nullptr, 0.0f, 0);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(x[i], float(count) * input[i], 1e-4f * float(count)) << i;
    }
}

// The inverse transform rotates the values whose float index lies above start and below count
// by amount x phases[i]; amount 0 or no phases rotate nothing.
TEST(OverlapFFT, InverseRotatesTheChosenValues) {
    const int count = 16;
    std::vector<float> phases(2 * count, 0.5f);
    for (auto [amount, table, rotated] : {std::tuple{0.0f, true, false}, std::tuple{1.0f, false, false},
                                          std::tuple{1.0f, true, true}}) {
        std::vector<float> x(2 * count, 0.0f);
        x[4] = 1.0f; // value 2 (float index 4) and value 12 (float index 24, above count)
        x[24] = 1.0f;
        std::vector<float> plain = x;
        fftInPlace(plain.data(), count, true, nullptr, 0.0f, 0);
        fftInPlace(x.data(), count, true, table ? phases.data() : nullptr, amount, 2);
        // Undo the plain transform's part for value 12 (unrotated) and compare value 2's.
        fftInPlace(x.data(), count, false, nullptr, 0.0f, 0);
        EXPECT_NEAR(x[24] / count, 1.0f, 1e-5f);
        EXPECT_NEAR(x[25] / count, 0.0f, 1e-5f);
        EXPECT_NEAR(x[4] / count, rotated ? std::cos(0.5f) : 1.0f, 1e-5f);
        EXPECT_NEAR(x[5] / count, rotated ? std::sin(0.5f) : 0.0f, 1e-5f);
    }
}

// After reset the output stays exactly 0 until the frame that starts at 1365 completes (683
// samples); with a hook that changes nothing the frames then rebuild the input one frame later,
// scaled by the window's overlap sum (about 2.25), and a second reset allocates nothing.
TEST(OverlapFFT, FramesOverlapAddTheInputOneFrameLater) {
    Identity fft;
    fft.reset();
    const float* window = fft.window();
    ASSERT_EQ(fft.frameSize(), 2048);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    const int n = 3 * 2048 + 100;
    std::vector<float> in(n), out(n), copy(n);
    for (float& v : in)
        v = d(rng);
    // Odd pieces, in place.
    copy = in;
    for (int at = 0, piece = 1; at < n; at += piece, piece = piece * 3 % 1000 + 1) {
        const int len = std::min(piece, n - at);
        const float* src[1] = {copy.data() + at};
        float* dst[2] = {copy.data() + at, out.data() + at};
        fft.process(src, dst, len);
    }
    for (int i = 0; i < 683; ++i)
        ASSERT_EQ(out[size_t(i)], 0.0f) << i;
    EXPECT_EQ(out[683], 0.0f); // the window is 0 at a frame's first position
    EXPECT_NE(out[684], 0.0f);
    EXPECT_EQ(copy, out);
    for (int i = 2048; i < n; ++i)
        ASSERT_NEAR(out[size_t(i)], 2.25f * in[size_t(i - 2048)], 0.01f) << i;
    EXPECT_EQ(fft.frames, 9); // each frame completed three times
    fft.reset();
    EXPECT_EQ(fft.window(), window);
    const float zero = 0.0f;
    float a = 1.0f, b = 1.0f;
    const float* src[1] = {&zero};
    float* dst[2] = {&a, &b};
    fft.process(src, dst, 1);
    EXPECT_EQ(a, 0.0f);
}
