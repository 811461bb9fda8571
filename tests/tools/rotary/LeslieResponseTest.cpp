// The rotary speaker's generated responses: the file the build ships reads back as made, in the
// layout the module accepts; each response is free of DC, the horn's taps move with the rotor
// (the band above the crossover changes from angle to angle), the drum modulates the low band,
// and the overall gain is as documented.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "engine/content/ContentFolder.h"
#include "engine/content/Sample.h"
#include "engine/content/ZxContent.h"
#include "engine/effects/rotary/ConvolutionLeslie.h"
#include "tools/rotary/LeslieResponse.h"

namespace {

using namespace lumora::leslie;

// Gain at hz of response k of the file's values (stored rotated by one frame).
double gainAt(const std::vector<float>& values, int k, double hz) {
    std::complex<double> sum = 0.0;
    for (int d = 0; d < kLength; ++d) {
        const double h = values[size_t(k * kLength + (d + 1) % kLength)];
        sum += h * std::polar(1.0, -2.0 * std::numbers::pi * hz * d / kRate);
    }
    return std::abs(sum);
}

TEST(LeslieResponse, ShippedFileReadsBackInTheModulesLayout) {
    const std::vector<float> values = makeResponses();
    ASSERT_EQ(values.size(), size_t(kLength) * kAngles);
    Orb::Zx::ZxContent store;
    Orb::Zx::ZxContentItem* item = store.load(Orb::Zx::contentPath(Orb::Zx::ConvolutionLeslie::kResponseFile).c_str());
    ASSERT_NE(item, nullptr) << "the build makes the file";
    const Orb::Zx::LeslieResponse r = Orb::Zx::leslieResponseOf(item);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.length, kLength);
    EXPECT_EQ(r.angles, kAngles);
    EXPECT_EQ(static_cast<Orb::Zx::Sample*>(item)->rate, 44100.0f);
    EXPECT_EQ(0, std::memcmp(r.data, values.data(), values.size() * sizeof(float)));
    Orb::Zx::releaseContentItem(item);
}

TEST(LeslieResponse, RotorMovesTheHornAndTheDrum) {
    const std::vector<float> values = makeResponses();
    double average = 0.0;
    int averaged = 0;
    double hornLow = 1e9, hornHigh = 0.0, drumLow = 1e9, drumHigh = 0.0;
    for (int k = 0; k < kAngles; ++k) {
        double dc = 0.0;
        for (int m = 0; m < kLength; ++m)
            dc += values[size_t(k * kLength + m)];
        EXPECT_LT(std::abs(dc), 1e-5) << k;
        const double horn = gainAt(values, k, 2000.0), drum = gainAt(values, k, 100.0);
        hornLow = std::min(hornLow, horn), hornHigh = std::max(hornHigh, horn);
        drumLow = std::min(drumLow, drum), drumHigh = std::max(drumHigh, drum);
        for (double hz = 200.0; hz <= 4000.0; hz *= 1.1, ++averaged)
            average += gainAt(values, k, hz);
    }
    EXPECT_GT(hornHigh / hornLow, 3.0);
    EXPECT_GT(drumHigh / drumLow, 1.5);
    EXPECT_NEAR(average / averaged, kWetGain, 0.15 * kWetGain);
    // Nothing above the horn's band gets through at the horn's strength.
    for (int k = 0; k < kAngles; k += 16)
        EXPECT_LT(gainAt(values, k, 15000.0), 0.25 * kWetGain) << k;
}

} // namespace
