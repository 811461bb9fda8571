// The three-band EQ: flat at its defaults, the band gains at their ends measured, the editor curve
// and markers, and the point-count message.
#include "engine/effects/eq/ThreeBandEQ.h"

#include "tests/engine/effects/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Orb::Zx;
using fxtest::Stereo;

TEST(ThreeBandEQ, Contract) {
    fxtest::checkEffectContract("ThreeBandEQ");
}

TEST(ThreeBandEQ, DefaultsPassTheInputWithinRounding) {
    fxtest::StreamAt info(44100.0f, 256);
    fxtest::Created m("ThreeBandEQ", &info);
    Stereo s(8192);
    s.noise(4, 0.9f);
    const Stereo in = s;
    s.run(*m, 256);
    for (size_t i = 0; i < s.l.size(); ++i) {
        ASSERT_NEAR(s.l[i], in.l[i], 1e-5f) << i;
        ASSERT_NEAR(s.r[i], in.r[i], 1e-5f) << i;
    }
}

// Low Gain at its top lifts the lows by 15 dB, Mid Gain at its top the mid frequency by 15 dB;
// at their bottoms they cut by as much; the far bands stay near 0 dB.
TEST(ThreeBandEQ, BandGainsReachFifteenDecibels) {
    const float sr = 44100.0f;
    fxtest::StreamAt info(sr, 256);
    struct Case {
        int param;
        float value;
        double hz, expectDb, tolDb;
    };
    const double mid = 800.0; // MidFreq at 0.5
    for (const Case& c : {Case{ThreeBandEQ::kLowGain, 1.0f, 10.0, 15.0, 0.5}, Case{ThreeBandEQ::kLowGain, 0.0f, 10.0, -15.0, 0.5},
                          Case{ThreeBandEQ::kLowGain, 1.0f, 10000.0, 0.0, 0.5}, Case{ThreeBandEQ::kMidGain, 1.0f, mid, 15.0, 0.5},
                          Case{ThreeBandEQ::kMidGain, 0.0f, mid, -15.0, 0.5}, Case{ThreeBandEQ::kMidGain, 1.0f, 20.0, 0.0, 0.5},
                          Case{ThreeBandEQ::kHighGain, 1.0f, 20000.0, 15.0, 1.0}, Case{ThreeBandEQ::kHighGain, 1.0f, 50.0, 0.0, 0.5}}) {
        fxtest::Created m("ThreeBandEQ", &info);
        m->setParameter(c.param, c.value);
        EXPECT_NEAR(fxtest::toneDb(*m, sr, c.hz), c.expectDb, c.tolDb) << c.param << " " << c.value << " " << c.hz;
    }
}

// Full boost and the narrowest Q at the top of the mid range: the glide's damping limit keeps the
// resonator stable, and the steady path after it too.
TEST(ThreeBandEQ, StableAtTheTopOfItsRanges) {
    for (float sr : {44100.0f, 22050.0f}) {
        fxtest::StreamAt info(sr, 512);
        fxtest::Created m("ThreeBandEQ", &info);
        for (int p = 0; p < ThreeBandEQ::kParameterCount; ++p)
            m->setParameter(p, 1.0f);
        Stereo s(size_t(sr) * 2);
        s.noise(5, 0.5f);
        s.run(*m, 512);
        EXPECT_TRUE(s.clean(200.0f)) << sr;
    }
}

TEST(ThreeBandEQ, CurveMarkersAndPointCount) {
    fxtest::StreamAt info(44100.0f, 256);
    fxtest::Created m("ThreeBandEQ", &info);
    int size = 0;
    const auto* markers = static_cast<const int32_t*>(m->getData(ThreeBandEQ::kCodeMarkers, &size));
    ASSERT_EQ(size, 24);
    const int32_t expected[6] = {0, 289, 51, 494, 341, 511};
    EXPECT_EQ(std::memcmp(markers, expected, 24), 0);

    const auto* flat = static_cast<const float*>(m->getData(ThreeBandEQ::kCodeCurve, &size));
    ASSERT_EQ(size, 511 * 4);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(flat[i], 0.0f) << i;

    m->setParameter(ThreeBandEQ::kMidGain, 1.0f);
    m->setParameter(ThreeBandEQ::kLowGain, 1.0f);
    m->setParameter(ThreeBandEQ::kHighGain, 0.0f);
    const auto* c = static_cast<const float*>(m->getData(ThreeBandEQ::kCodeCurve, &size));
    const int centre = int((0.867f * 0.5f + 0.1f) * 511.0f);
    // A sketch: the bell's top near the mid frequency, the shelves' full gains at the ends (each
    // overlapping the others a little).
    EXPECT_NEAR(c[centre], 15.0f, 1.5f);
    EXPECT_NEAR(std::max_element(c + 100, c + 450) - c, centre, 3);
    EXPECT_NEAR(c[0], 15.0f, 0.5f);
    EXPECT_NEAR(c[511], -15.0f, 0.5f);

    for (int32_t bad : {0, -3, 513, 100000}) {
        EXPECT_FALSE(m->setData(ThreeBandEQ::kCodePointCount, &bad, 4)) << bad;
        m->getData(ThreeBandEQ::kCodeCurve, &size);
        EXPECT_EQ(size, 511 * 4);
    }
    int32_t small = 2;
    EXPECT_FALSE(m->setData(ThreeBandEQ::kCodePointCount, &small, 3));
    EXPECT_TRUE(m->setData(ThreeBandEQ::kCodePointCount, &small, 4));
    m->getData(ThreeBandEQ::kCodeCurve, &size);
    EXPECT_EQ(size, 4);
    int32_t one = 1;
    EXPECT_TRUE(m->setData(ThreeBandEQ::kCodePointCount, &one, 4));
    EXPECT_NE(m->getData(ThreeBandEQ::kCodeCurve, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ThreeBandEQ, QDisplayShowsAndReadsTheQ) {
    const kxParameterTypeQ q;
    char text[32];
    q.toText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "0.95");
    EXPECT_NEAR(q.fromText("0.95", 0.2f), 0.5f, 2e-3f); // 0.95 is the rounded text
    EXPECT_EQ(q.fromText("0.1", 0.2f), 0.0f);
    EXPECT_EQ(q.fromText("50", 0.2f), 1.0f);
    EXPECT_EQ(q.fromText("abc", 0.2f), 0.2f);
}
