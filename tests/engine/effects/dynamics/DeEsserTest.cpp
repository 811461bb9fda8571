#include "engine/effects/dynamics/DeEsser.h"

#include "tests/engine/effects/dynamics/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;
using fxtest::tone;

namespace {
// Level in dB of a tone through the module relative to its input, measured after settling.
double toneGainDb(kxDSP& m, double hz, float amp, float sr) {
    Stereo s = tone(hz, amp, sr, 32768);
    s.run(m, 256);
    return lumora::test::toDb(lumora::test::toneMagnitude(s.l.data() + 16384, 16384, hz, sr) / amp);
}
} // namespace

TEST(DeEsser, Contract) {
    fxtest::checkEffectContract("DeEsser");
}

// Below the threshold, at Pressure 0 dB, the two bands sum back to an all-pass of the input: flat
// within 0.1 dB across the band, wherever the split is tuned.
TEST(DeEsser, BandsSumToTheAllPassBelowThreshold) {
    for (float sr : {44100.0f, 96000.0f}) {
        fxtest::StreamAt info(sr, 256);
        for (float tune : {0.0f, 0.5f, 1.0f}) {
            fxtest::Created m("DeEsser", &info);
            m->setParameter(DeEsser::kTune, tune);
            m->setParameter(DeEsser::kThreshold, 1.0f);
            for (double hz : {60.0, 500.0, 3000.0, 6000.0, 10000.0, 18000.0})
                EXPECT_NEAR(toneGainDb(*m, hz, 0.1f, sr), 0.0, 0.1)
                    << hz << " Hz, tune " << tune << " at " << sr;
        }
    }
}

// Key Listen plays the high band alone: exactly the quad filter's high-pass half of the input
// (set before prepare, so that no cross-fade into it runs first).
TEST(DeEsser, KeyListenPlaysTheHighBandAlone) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 128);
    fxtest::Created m("DeEsser", &info);
    m->setParameter(DeEsser::kKeyListen, 1.0f);
    m->setParameter(DeEsser::kPressure, 1.0f); // unscaled all the same
    m->prepare(&info);
    Stereo in(9600);
    in.noise(3, 0.8f);
    Stereo out = in;
    out.run(*m, 128);
    ZxQuadFilter ref;
    ref.init();
    ref.setCutoff(float(1000.0 * std::exp(2.7725887 * 0.5) * 1.5 / sr));
    for (size_t i = 0; i < in.l.size(); ++i) {
        ref.process(in.l[i] + 1e-8f);
        ASSERT_NEAR(out.l[i], float(ref.highPass()), 1e-6f) << i;
    }
    EXPECT_LT(toneGainDb(*m, 200.0, 0.5f, sr), -40.0);
}

// Above the threshold the high band is held at the threshold level; low tones pass; Pressure
// lifts the high band below the threshold. Code 5 reports the reduction.
TEST(DeEsser, HoldsSibilanceAtTheThreshold) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    fxtest::Created m("DeEsser", &info);
    m->setParameter(DeEsser::kThreshold, 0.5f); // -30 dB
    m->setParameter(DeEsser::kTune, 0.25f);     // 2 kHz
    const double sibilance = toneGainDb(*m, 9000.0, 0.5f, sr);
    EXPECT_NEAR(sibilance + lumora::test::toDb(0.5), -30.0, 1.0);
    fxtest::MeterReader meter(*m, DeEsser::kMeterCode);
    const float reduction = meter();
    EXPECT_LT(reduction, 0.1f);
    EXPECT_EQ(meter(), reduction);
    EXPECT_NEAR(toneGainDb(*m, 150.0, 0.5f, sr), 0.0, 0.1);

    m->setParameter(DeEsser::kPressure, 0.5f); // +10 dB
    m->setParameter(DeEsser::kThreshold, 1.0f);
    EXPECT_NEAR(toneGainDb(*m, 12000.0, 0.01f, sr), 10.0, 0.2);
    int size = 9;
    EXPECT_EQ(m->getData(9, &size), nullptr);
    EXPECT_EQ(size, 0);
}
