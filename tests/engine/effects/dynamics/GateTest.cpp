#include "engine/effects/dynamics/Gate.h"

#include "tests/engine/effects/dynamics/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;
using fxtest::tone;

namespace {
// Normalised Highpass / Lowpass value of a frequency (20 Hz .. 20 kHz, exponential).
float frequencyValue(double hz) {
    return float(std::log(hz / 20.0) / 6.907755);
}
} // namespace

TEST(Gate, Contract) {
    fxtest::checkEffectContract("Gate");
}

// Range +100 % closes to 1e-8 (-160 dB), 0 leaves the signal alone, -100 % ducks what is above
// the threshold to 1e-8 and passes what is below.
TEST(Gate, RangeClosesPassesOrDucks) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    struct Case {
        float range, quietGain, loudGain;
    };
    for (const Case& c : {Case{1.0f, 1e-8f, 1.0f}, Case{0.5f, 1.0f, 1.0f}, Case{0.0f, 1.0f, 1e-8f}}) {
        fxtest::Created m("Gate", &info);
        m->setParameter(Gate::kRange, c.range);
        m->setParameter(Gate::kThreshold, 0.5f); // -30 dB
        m->prepare(&info);
        Stereo quiet(48000, 0.001f);
        quiet.run(*m, 256);
        EXPECT_NEAR(quiet.l.back() / 0.001f, c.quietGain, c.quietGain * 1e-3f) << c.range;
        Stereo loud = tone(1000.0, 0.5f, sr, 48000);
        const Stereo in = loud;
        loud.run(*m, 256);
        const double ratio =
            lumora::test::rms(loud.l.data() + 24000, 24000) / lumora::test::rms(in.l.data() + 24000, 24000);
        EXPECT_NEAR(ratio, c.loudGain, c.loudGain * 1e-3) << c.range;
        if (c.range == 0.5f) {
            EXPECT_EQ(loud.l, in.l); // exactly unchanged
        }
    }
}

// Above the threshold the gate opens at once (Attack 0), holds for the Hold time after the last
// sample above it, then closes with the Release time constant.
TEST(Gate, HoldAndReleaseAsTimed) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 64);
    fxtest::Created m("Gate", &info);
    m->setParameter(Gate::kThreshold, 2.0f / 3.0f); // -20 dB
    m->setParameter(Gate::kHold, 0.5f);             // 100 ms
    m->setParameter(Gate::kRelease, 0.25f);         // 10 ms
    m->prepare(&info);
    const size_t burst = 4800, n = 4800 + 9600;
    Stereo s(n, 0.001f);
    for (size_t i = 0; i < burst; ++i)
        s.l[i] = s.r[i] = 0.5f;
    s.run(*m, 64);
    EXPECT_FLOAT_EQ(s.l[0], 0.5f); // opens at once
    const size_t hold = size_t(0.1 * sr);
    auto gainAt = [&](size_t i) { return s.l[i] / 0.001f; };
    EXPECT_NEAR(gainAt(burst + hold - 48), 1.0f, 1e-4f);
    EXPECT_NEAR(gainAt(burst + hold + 480), std::exp(-1.0f), 0.02f); // one time constant later
    EXPECT_LT(gainAt(burst + hold + 2400), 0.01f);

    int size = 0;
    const int32_t* state = static_cast<const int32_t*>(m->getData(Gate::kStateCode, &size));
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*state, GateCore::kHolding); // the last block did not trigger
    Stereo loud(64, 0.5f);
    loud.run(*m, 64);
    EXPECT_EQ(*static_cast<const int32_t*>(m->getData(Gate::kStateCode, &size)), GateCore::kTriggered);
    EXPECT_EQ(m->getData(10, &size), nullptr);
}

// The key filter: Listen plays the band between Highpass and Lowpass; In lets a low tone that is
// outside the band leave the gate closed, however loud.
TEST(Gate, KeyFilterListensAndKeys) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    fxtest::Created m("Gate", &info);
    m->setParameter(Gate::kKeyFilter, 1.0f); // Listen
    m->setParameter(Gate::kHighpass, frequencyValue(1000.0));
    m->setParameter(Gate::kLowpass, frequencyValue(8000.0));
    m->prepare(&info);
    auto level = [&](double hz) {
        Stereo s = tone(hz, 0.5f, sr, 24000);
        s.run(*m, 256);
        return lumora::test::toDb(lumora::test::toneMagnitude(s.l.data() + 12000, 12000, hz, sr) / 0.5);
    };
    EXPECT_LT(level(100.0), -40.0);
    EXPECT_NEAR(level(3000.0), 0.0, 1.5);
    EXPECT_LT(level(18000.0), -10.0);

    m->setParameter(Gate::kKeyFilter, 0.5f); // In
    Stereo low = tone(100.0, 0.5f, sr, 24000);
    low.run(*m, 256);
    EXPECT_LT(lumora::test::peak(low.l.data() + 12000, 12000), 1e-5);
    Stereo high = tone(3000.0, 0.5f, sr, 24000);
    high.run(*m, 256);
    EXPECT_GT(lumora::test::peak(high.l.data() + 12000, 12000), 0.45);
}
