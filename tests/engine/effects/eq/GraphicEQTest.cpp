// The graphic EQ: each band's boost peaks at its octave, setting a band moves only its window of
// gains, and the output gain reaches its ends.
#include "engine/effects/eq/GraphicEQ.h"

#include "tests/engine/effects/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;

TEST(GraphicEQ, Contract) {
    fxtest::checkEffectContract("GraphicEQ");
}

// Each band at +12 dB (the others flat) peaks within a third of an octave of its centre.
TEST(GraphicEQ, EachBandPeaksAtItsOctave) {
    const double centres[10] = {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
        fxtest::StreamAt info(sr, 512);
        for (int band = 0; band < 10; ++band) {
            fxtest::Created m("GraphicEQ", &info);
            m->setParameter(band, 1.0f);
            double hz = 0.0, best = -100.0; // the loudest of sines a sixth of an octave apart
            for (int k = -6; k <= 6; ++k) {
                const double f = centres[band] * std::exp2(k / 6.0);
                if (f > 0.45 * sr)
                    continue;
                const double db = fxtest::toneDb(*m, sr, f, 512);
                if (db > best)
                    best = db, hz = f;
            }
            EXPECT_GT(best, 10.0) << sr << " band " << band;
            EXPECT_LT(std::fabs(std::log2(hz / centres[band])), 1.0 / 3.0) << sr << " band " << band << " " << hz;
        }
    }
}

// A band's gain target depends on its neighbours: cutting Band63 moves the targets of bands 0-2
// only; the output moves only itself.
TEST(GraphicEQ, SettingABandMovesItsWindowOnly) {
    fxtest::StreamAt info(48000.0f, 512);
    struct Case {
        int param;
        int first, last; // targets that change
    };
    // Band31's window is 0-2, but band 2's limit comes from bands 1 and 3 only.
    for (const Case& c : {Case{GraphicEQ::kBand63, 0, 2}, Case{GraphicEQ::kBand31, 0, 1}, Case{GraphicEQ::kBand1k, 4, 6},
                          Case{GraphicEQ::kOutput, 10, 10}}) {
        fxtest::Created m("GraphicEQ", &info);
        auto& eq = static_cast<GraphicEQ&>(*m);
        float before[11];
        std::copy(eq.core().bank(0).target, eq.core().bank(0).target + 11, before);
        m->setParameter(c.param, 0.0f); // a full cut: the neighbours' limits move too
        fxtest::takeValues(*m);
        for (int j = 0; j < 11; ++j) {
            const bool moved = eq.core().bank(0).target[j] != before[j];
            EXPECT_EQ(moved, j >= c.first && j <= c.last) << c.param << " target " << j;
            EXPECT_EQ(eq.core().bank(1).target[j], eq.core().bank(0).target[j]);
        }
    }
}

// With a neighbour fully cut and the band at 0.5 the band's exponent is -1.295; the output at its
// top is 10 times its norm.
TEST(GraphicEQ, NeighbourCutAndOutputRange) {
    fxtest::StreamAt info(48000.0f, 512);
    fxtest::Created m("GraphicEQ", &info);
    auto& eq = static_cast<GraphicEQ&>(*m);
    m->setParameter(GraphicEQ::kBand500, 0.0f);
    m->setParameter(GraphicEQ::kOutput, 1.0f);
    fxtest::takeValues(*m);
    const auto& b = eq.core().bank(0);
    EXPECT_NEAR(b.target[5] / b.norm[5], std::exp(-1.295f), 1e-5f);
    EXPECT_NEAR(b.target[10], 10.0f * 0.318f, 0.01f);
    const double boosted = fxtest::toneDb(*m, 48000.0f, 3000.0);
    m->setParameter(GraphicEQ::kOutput, 0.5f);
    EXPECT_NEAR(boosted - fxtest::toneDb(*m, 48000.0f, 3000.0), 20.0, 0.1);
}

// At rates too low to hold the 16 kHz band's centre, the flat bank stays within the ripple it has
// at 44.1 kHz (-2.4 .. +0.8 dB) up to the top of the band the rate holds: the band folded back
// from above Nyquist lifted 9 kHz by 5.5 dB at 22.05 kHz.
TEST(GraphicEQ, FlatBankStaysFlatWhereTheTopBandIsAboveNyquist) {
    for (float sr : {22050.0f, 32000.0f}) {
        fxtest::StreamAt info(sr, 256);
        fxtest::Created m("GraphicEQ", &info);
        for (double hz = 1000.0; hz < 0.48 * sr; hz += 500.0) {
            const double db = fxtest::toneDb(*m, sr, hz);
            EXPECT_GT(db, -2.5) << sr << " Hz rate, tone " << hz;
            EXPECT_LT(db, 1.5) << sr << " Hz rate, tone " << hz;
        }
    }
}

// A band moved while the module runs reaches its target at any block size: its gain takes its
// turn to glide across calls, also in blocks shorter than the eleven gains.
TEST(GraphicEQ, AMovedBandReachesItsTargetInShortBlocks) {
    const float sr = 48000.0f;
    double levels[3] = {};
    const int blocks[3] = {256, 4, 1};
    for (int b = 0; b < 3; ++b) {
        fxtest::StreamAt info(sr, blocks[b]);
        fxtest::Created m("GraphicEQ", &info);
        m->setParameter(5, 1.0f); // the 1 kHz band at its top, after prepare
        levels[b] = fxtest::toneDb(*m, sr, 1000.0, blocks[b]);
    }
    EXPECT_GT(levels[0], 10.0);
    for (int b = 1; b < 3; ++b)
        EXPECT_NEAR(levels[b], levels[0], 0.05) << "blocks of " << blocks[b];
}
