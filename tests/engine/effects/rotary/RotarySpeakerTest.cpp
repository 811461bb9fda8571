#include "engine/effects/rotary/RotarySpeaker.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
// A rotary speaker created through the registry, its core at hand.
struct Cabinet {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Cabinet(float sr, std::initializer_list<std::pair<int, float>> settings = {})
        : info(sr, 256), m("RotarySpeaker", &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    const RotarySpeakerCore& core() { return static_cast<RotarySpeaker&>(*m).core(); }
    void run(Stereo& s) { s.run(*m, 256); }
};

constexpr float kSlowSpeed = 0.0f, kStop = 0.5f, kFastSpeed = 1.0f;
} // namespace

TEST(RotarySpeaker, Contract) {
    fxtest::checkEffectContract("RotarySpeaker");
}

TEST(RotarySpeaker, MixZeroIsTheInputAndBalanceShows) {
    Cabinet c(48000.0f, {{RotarySpeaker::kMix, 0.0f}});
    Stereo in(9600);
    in.noise(6, 0.7f);
    Stereo out = in;
    c.run(out);
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);
    char text[32];
    RotarySpeaker::kParameters[RotarySpeaker::kBalance].type->toText(text, sizeof text, 0.3f);
    EXPECT_STREQ(text, "70:30");
}

// From Slow to Fast the horn reaches its speed in about a second, the drum in about four; the
// output's amplitude modulation of a horn-band tone then follows the horn's rate.
TEST(RotarySpeaker, RotorsAccelerateAtTheirRates) {
    for (float sr : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(sr);
        Cabinet c(sr, {{RotarySpeaker::kSpeed, kSlowSpeed}});
        Stereo quiet(size_t(sr / 2));
        quiet.noise(1, 0.1f);
        c.run(quiet);
        const float hornSlow = c.core().hornHz(), drumSlow = c.core().drumHz();
        c.m->setParameter(RotarySpeaker::kSpeed, kFastSpeed);
        double hornTime = -1.0, drumTime = -1.0;
        float hornFast = 0.0f, drumFast = 0.0f;
        for (int b = 0; b < int(8.0f * sr / 256); ++b) {
            Stereo s(256);
            s.noise(unsigned(b), 0.1f);
            c.run(s);
            const double t = (b + 1) * 256.0 / sr;
            hornFast = c.core().hornHz();
            drumFast = c.core().drumHz();
            if (hornTime < 0 && hornFast >= 0.9f * (1669.12f / 256.0f))
                hornTime = t;
            if (drumTime < 0 && drumFast >= 0.9f * (92.32f / 16.0f))
                drumTime = t;
        }
        std::printf("%.0f Hz: horn %.2f -> %.2f Hz, 90 %% after %.2f s; drum %.2f -> %.2f Hz, after %.2f s\n", sr,
                    hornSlow, hornFast, hornTime, drumSlow, drumFast, drumTime);
        EXPECT_NEAR(hornSlow, 217.6f / 256.0f, 0.01f);
        EXPECT_NEAR(hornFast, 1669.12f / 256.0f, 0.05f);
        EXPECT_NEAR(hornTime, 0.95, 0.25);
        EXPECT_NEAR(drumTime, 3.4, 0.8);
        // Amplitude modulation of a 3 kHz tone at the fast horn rate.
        Stereo tone = fxtest::tone(3000.0, 0.25f, sr, size_t(4.0f * sr));
        c.run(tone);
        const size_t hop = size_t(sr / 1000.0f);
        std::vector<float> envelope;
        for (size_t i = 0; i + hop <= tone.l.size(); i += hop)
            envelope.push_back(float(lumora::test::rms(tone.l.data() + i, hop)));
        const double mean = lumora::test::rms(envelope);
        for (float& e : envelope)
            e -= float(mean);
        const double am = lumora::test::peakFrequency(lumora::test::magnitudeSpectrum(envelope.data(), envelope.size()),
                                                       1000.0, 2.0);
        std::printf("  amplitude modulation at %.2f Hz\n", am);
        // The directivity has two main lobes: the strongest line is a harmonic of the horn rate.
        const double harmonic = std::round(am / (1669.12 / 256.0));
        EXPECT_GE(harmonic, 1.0);
        EXPECT_LE(harmonic, 2.0);
        EXPECT_NEAR(am, harmonic * 1669.12 / 256.0, 0.4);
    }
}

// Stop brakes both rotors and parks the horn at 2.2 sixteenths and the drum at 0.33.
TEST(RotarySpeaker, StopParksTheRotors) {
    Cabinet c(48000.0f);
    Stereo s(size_t(48000 * 12));
    s.noise(3, 0.2f);
    Stereo first(48000);
    first.noise(2, 0.2f);
    c.run(first);
    c.m->setParameter(RotarySpeaker::kSpeed, kStop);
    c.run(s);
    EXPECT_NEAR(c.core().hornAngle(), 2.2f, 0.05f);
    EXPECT_NEAR(c.core().drumPhase(), 0.33f, 0.02f);
    EXPECT_LT(std::fabs(c.core().hornHz()), 0.01f);
    EXPECT_TRUE(s.clean());
}

// Model B's lattice runs at the rate over 3 (44.1 kHz) or 6 (96 kHz) state sets with its own
// coefficients: the cabinet responses at the two rates agree within a few dB up to 7 kHz.
TEST(RotarySpeaker, ModelBCabinetAtTwoRates) {
    auto responseDb = [](float sr, double hz) {
        const bool high = sr > 46000.0f;
        float gain = high ? RotarySpeakerCore::kModelBHighGain : RotarySpeakerCore::kModelBLowGain;
        ZxLatticeFilter f;
        f.setup(high ? RotarySpeakerCore::kModelBHigh : RotarySpeakerCore::kModelBLow, RotarySpeakerCore::kModelOrder,
                &gain, RotarySpeakerCore::latticeSets(sr));
        const size_t n = size_t(sr);
        std::vector<float> y(n);
        for (size_t i = 0; i < n; ++i)
            y[i] = f.tick(float(std::sin(2.0 * std::numbers::pi * hz * double(i) / sr)));
        return lumora::test::toDb(lumora::test::toneMagnitude(y.data() + n / 2, n / 2, hz, sr));
    };
    EXPECT_EQ(RotarySpeakerCore::latticeSets(96000.0f), 6);
    double worst = 0.0, worstHz = 0.0;
    for (double hz : {200.0, 500.0, 1000.0, 2000.0, 3000.0, 4000.0, 5000.0, 7000.0}) {
        const double d = std::fabs(responseDb(44100.0f, hz) - responseDb(96000.0f, hz));
        if (d > worst)
            worst = d, worstHz = hz;
    }
    std::printf("model B cabinet: largest difference 44.1 / 96 kHz %.2f dB at %.0f Hz\n", worst, worstHz);
    EXPECT_LT(worst, 12.0);
}
