// The kill EQ: flat when every band passes at 0 dB, deep kills around the crossovers, the band
// gains and the frequency offset.
#include "engine/effects/eq/KillEQ.h"

#include "tests/engine/effects/eq/EqTestSupport.h"

#include <gtest/gtest.h>

using namespace Orb::Zx;
using fxtest::Stereo;

TEST(KillEQ, Contract) {
    fxtest::checkEffectContract("KillEQ");
}

// All bands Thru at 0 dB: the bands add up to an all-pass, flat within 0.1 dB.
TEST(KillEQ, ThruIsFlat) {
    for (float sr : {44100.0f, 96000.0f}) {
        fxtest::StreamAt info(sr, 256);
        fxtest::Created m("KillEQ", &info);
        for (double hz : {30.0, 100.0, 200.0, 600.0, 2000.0, 5000.0, 15000.0})
            EXPECT_NEAR(fxtest::toneDb(*m, sr, hz), 0.0, 0.1) << sr << " " << hz;
    }
}

// A killed band is at least 30 dB down an octave inside it; the other bands pass; a band's gain
// at its top is +12 dB.
TEST(KillEQ, KillsAndGains) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    struct Case {
        int param;
        float value;
        double hz, atMostDb, atLeastDb;
    };
    for (const Case& c : {Case{KillEQ::kLow, 1.0f, 100.0, -30.0, -200.0}, Case{KillEQ::kLow, 1.0f, 4000.0, 0.1, -0.1},
                          Case{KillEQ::kHigh, 1.0f, 4000.0, -30.0, -200.0}, Case{KillEQ::kHigh, 1.0f, 100.0, 0.1, -0.1},
                          Case{KillEQ::kMid, 1.0f, 630.0, -20.0, -200.0},
                          Case{KillEQ::kLowGain, 1.0f, 50.0, 12.1, 11.9}, Case{KillEQ::kHighGain, 0.0f, 8000.0, -60.0, -300.0}}) {
        fxtest::Created m("KillEQ", &info);
        m->setParameter(c.param, c.value);
        const double db = fxtest::toneDb(*m, sr, c.hz);
        EXPECT_LE(db, c.atMostDb) << c.param << " " << c.hz;
        EXPECT_GE(db, c.atLeastDb) << c.param << " " << c.hz;
    }
}

// Freq Offset moves both crossovers together by 16^(4 x - 2); the low crossover stops at 0.9.
TEST(KillEQ, FrequencyOffsetMovesBothCrossovers) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    fxtest::Created m("KillEQ", &info);
    auto& eq = static_cast<KillEQ&>(*m);
    EXPECT_NEAR(eq.core().lowCrossover(), 2.0f * 200.0f / sr, 1e-5f);
    EXPECT_NEAR(eq.core().highCrossover(), 2.0f * 2000.0f / sr, 1e-4f);
    m->setParameter(KillEQ::kFreqOffset, 0.5625f); // x 16^0.25 = 2
    fxtest::takeValues(*m);
    EXPECT_NEAR(eq.core().lowCrossover(), 2.0f * 400.0f / sr, 1e-4f);
    EXPECT_NEAR(eq.core().highCrossover(), 2.0f * 4000.0f / sr, 1e-3f);
    m->setParameter(KillEQ::kFreqOffset, 1.0f);
    m->setParameter(KillEQ::kLowFreq, 1.0f);
    fxtest::takeValues(*m);
    EXPECT_EQ(eq.core().lowCrossover(), 0.9f);
    // A jump of the crossovers is cross-faded: noise through it stays at its level.
    Stereo s(48000);
    s.noise(2, 0.5f);
    m->setParameter(KillEQ::kFreqOffset, 0.0f);
    s.run(*m, 256);
    EXPECT_TRUE(s.clean(1.5f));
}
