// The measurement helpers are checked against signals whose answers are known, so a DSP test
// that relies on them cannot pass by a fault of the helper.
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {
std::vector<float> sine(double f, double sr, size_t n, double amp = 1.0) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(amp * std::sin(2.0 * std::numbers::pi * f * double(i) / sr));
    return x;
}
} // namespace

TEST(Signal, MeasuresKnownSine) {
    auto x = sine(440.0, 48000.0, 1 << 15, 0.5);
    EXPECT_NEAR(lumora::test::zeroCrossingFrequency(x.data(), x.size(), 48000.0), 440.0, 0.05);
    EXPECT_NEAR(lumora::test::toneMagnitude(x.data(), x.size(), 440.0, 48000.0), 0.5, 0.01);
    EXPECT_NEAR(lumora::test::rms(x), 0.5 / std::sqrt(2.0), 1e-3);
    auto spec = lumora::test::magnitudeSpectrum(x.data(), x.size());
    EXPECT_NEAR(lumora::test::peakFrequency(spec, 48000.0), 440.0, 1.0);
    EXPECT_NEAR(lumora::test::toDb(lumora::test::peak(x)), -6.02, 0.05);
}

TEST(Signal, CanaryCatchesDirtySamples) {
    std::vector<float> x(8, 0.25f);
    EXPECT_TRUE(lumora::test::isClean(x));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::denorm_min(), 17.0f}) {
        auto y = x;
        y[5] = bad;
        EXPECT_FALSE(lumora::test::isClean(y)) << bad;
    }
}
