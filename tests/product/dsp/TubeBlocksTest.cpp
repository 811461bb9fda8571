// Small blocks of the tube voice: the band-limited impulse and step buffer, the hysteresis
// clipper, the half-band decimator, the click fade and the cheap sine, cosine and LFO shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TubeTestSupport.h"
#include "product/dsp/BandLimitedSteps.h"

using namespace tube;

TEST(BandLimitedImpulse, TableHasTheDesignedShape) {
    const float* t = bandLimitedImpulse();
    // Ends and closing entries are zero; symmetric about 511.5 with the peak at 511 and 512.
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1023], 0.0f);
    EXPECT_EQ(t[1024], 0.0f);
    EXPECT_EQ(t[1025], 0.0f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(t[i], t[1023 - i]) << i;
    for (int i = 0; i < 1024; ++i)
        ASSERT_LE(t[i], t[512]) << i;
    EXPECT_EQ(t[511], t[512]);
    EXPECT_NEAR(t[512], 0.90813488f, 1e-7f);
    // Phase 0, taps 0 .. 16 (entry 64 * tap). Not symmetric among themselves: entry 448 mirrors
    // 575, not 576.
    const double phaseZero[17] = {0,       -0.00655, -0.01542, 0.02656,  -0.0433, 0.062,
                                  -0.07967, 0.09515, 0.90813,  0.08057,  -0.0738, 0.05938,
                                  -0.04232, 0.02642, -0.01575, -0.00629, 0};
    for (int tap = 0; tap <= kImpulseTaps; ++tap)
        EXPECT_NEAR(t[kImpulsePhases * tap], phaseZero[tap], 2e-5) << "tap " << tap;
    // Every phase's 16 taps sum to the zero-frequency gain 0.97511.
    for (int p = 0; p < kImpulsePhases; ++p) {
        double sum = 0.0;
        for (int k = 0; k < kImpulseTaps; ++k)
            sum += t[kImpulsePhases * k + p];
        ASSERT_NEAR(sum, 0.97511, 2e-6) << "phase " << p;
    }
    // Exactly five zero crossings on each side, about 1.1 samples apart and widening outwards:
    // 70.5, then 70.8, 71.3, 72.3 and 73.7 table steps further out.
    std::vector<double> crossings;
    for (int i = 1; i < 1022; ++i)
        if ((t[i] < 0.0f) != (t[i + 1] < 0.0f))
            crossings.push_back(i + double(t[i]) / double(t[i] - t[i + 1]) - 511.5);
    const double expected[5] = {70.5, 141.3, 212.6, 284.9, 358.6};
    ASSERT_EQ(crossings.size(), 10u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(crossings[size_t(5 + k)], expected[k], 0.1) << k;
        EXPECT_NEAR(crossings[size_t(4 - k)], -expected[k], 0.1) << k;
    }
}

TEST(BandLimitedImpulse, StopBandKeepsImagesSeventyDecibelsDown) {
    // Response of the continuous impulse (the table at 64 points per sample).
    const float* t = bandLimitedImpulse();
    auto response = [t](double f) {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < 1024; ++i) {
            re += t[i] * std::cos(2 * M_PI * f * i / 64.0);
            im -= t[i] * std::sin(2 * M_PI * f * i / 64.0);
        }
        return std::hypot(re, im) / 64.0;
    };
    const double dc = response(0.0);
    EXPECT_NEAR(dc, 0.97511, 1e-4);
    EXPECT_GT(response(0.3) / dc, 0.99); // 14.4 kHz at 48 kHz: flat
    // Images that would fold into the audio band: measured at -71.6 dB at 0.6 cycles per sample
    // (28.8 kHz at 48 kHz) and below -85 dB from 0.61 on.
    for (double f = 0.6; f < 4.0; f += 0.005)
        ASSERT_LT(20 * std::log10(response(f) / dc), f < 0.61 ? -70.0 : -84.0) << f;
}

TEST(BandLimitedStep, FractionsZeroAndOneDifferByOneSample) {
    BandLimitedStepBuffer a, b;
    addBandLimitedStep(&a, 0.0f);
    addBandLimitedStep(&b, 1.0f);
    // Fraction 1 happened one sample earlier: its corrections lead by one sample.
    std::vector<float> ra, rb;
    for (int i = 0; i < 16; ++i) {
        ra.push_back(takeBandLimitedStep(&a));
        rb.push_back(takeBandLimitedStep(&b));
    }
    for (int i = 0; i < 15; ++i)
        EXPECT_FLOAT_EQ(rb[size_t(i)], ra[size_t(i) + 1]) << i;
    EXPECT_FLOAT_EQ(rb[15], 0.0f);
    double sum = 0.0;
    for (float v : ra)
        sum += v;
    EXPECT_NEAR(sum, 0.97511, 1e-5);
    // Taken corrections are cleared.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(takeBandLimitedStep(&a), 0.0f);
}

TEST(BandLimitedStep, InsertHonoursHeightThresholdsAndClampsFractions) {
    struct Case {
        float fraction, height, expectedSum;
    };
    const Case cases[] = {
        {0.3f, 0.0005f, 0.0f},                                   // too small to matter
        {0.3f, -0.0005f, 0.0f},          {0.3f, 1.0f, 0.97511f}, // unit impulse
        {0.3f, -2.5f, -2.5f * 0.97511f},                         // scaled
        {-3.0f, 1.0f, 0.97511f},                                 // fraction clamped to 0
        {7.0f, 0.5f, 0.5f * 0.97511f},                           // fraction clamped to 1
    };
    for (const Case& c : cases) {
        BandLimitedStepBuffer b;
        b.position = 5; // wraps around the ring
        insertBandLimitedStep(&b, c.fraction, c.height);
        double sum = 0.0;
        for (int i = 0; i < 16; ++i)
            sum += takeBandLimitedStep(&b);
        EXPECT_NEAR(sum, c.expectedSum, 1e-5) << c.fraction << " " << c.height;
    }
}

TEST(ShapeHysteresis, ClipsAtTheThresholdAndAveragesBelowIt) {
    HysteresisState s{1.0f, 0.0f, 0.5f};
    float y = 0.0f;
    for (int i = 0; i < 10; ++i)
        y = shapeHysteresis(&s, 1.0f);
    EXPECT_FLOAT_EQ(y, 0.5f);
    HysteresisState q{1.0f, 0.0f, 0.5f};
    shapeHysteresis(&q, 0.2f);
    EXPECT_FLOAT_EQ(shapeHysteresis(&q, 0.4f), 0.3f);
    // Negative signals clip symmetrically, and the output never exceeds the threshold.
    HysteresisState r{1.0f, 0.0f, 0.4f};
    for (int i = 0; i < 2000; ++i) {
        const float v = shapeHysteresis(&r, 3.0f * std::sin(i * 0.05f));
        ASSERT_LE(std::fabs(v), 0.4f + 1e-6f);
    }
    EXPECT_FLOAT_EQ(shapeHysteresis(&r, -5.0f), shapeHysteresis(&r, -5.0f));
    EXPECT_FLOAT_EQ(shapeHysteresis(&r, -5.0f), -0.4f);
}

TEST(HalfbandAllpassPair, PassesLowBandAndRejectsTheImage) {
    // Fed at twice the rate and decimated by keeping every second result.
    auto gainAt = [](double cyclesPerOutputSample) {
        HalfbandAllpassPair hb;
        std::vector<float> out;
        for (int i = 0; i < 16384; ++i) {
            const double t0 = (2.0 * i) * M_PI * cyclesPerOutputSample;
            hb.process(float(std::sin(t0)));
            out.push_back(hb.process(float(std::sin(t0 + M_PI * cyclesPerOutputSample))));
        }
        double sum = 0.0;
        for (size_t i = 4096; i < out.size(); ++i)
            sum += double(out[i]) * out[i];
        return std::sqrt(2.0 * sum / double(out.size() - 4096));
    };
    EXPECT_NEAR(gainAt(0.01), 2.0, 0.02); // gain 2 in the pass band
    EXPECT_LT(gainAt(0.9), 0.1);          // images from the upper half are attenuated
}

TEST(DecayingOffset, FadesOutAndStops) {
    DecayingOffset d;
    std::vector<float> l(4000, 0.0f), r(4000, 0.0f);
    d.process(l.data(), r.data(), 4000); // done after construction: adds nothing
    EXPECT_EQ(l[0], 0.0f);
    d.left = 1.0f;
    d.right = -0.5f;
    d.done = false;
    d.process(l.data(), r.data(), 4000);
    EXPECT_FLOAT_EQ(l[0], 0.99f);
    EXPECT_FLOAT_EQ(r[0], -0.495f);
    int last = 0;
    for (int i = 0; i < 4000; ++i)
        if (std::fabs(l[size_t(i)]) >= 1e-8f)
            last = i;
    EXPECT_NEAR(last, 1833, 2);
    EXPECT_TRUE(d.done);
    EXPECT_EQ(d.left, 0.0f);
}

TEST(SmallShapes, SineCosineAndLfoValues) {
    EXPECT_FLOAT_EQ(parabolicSine(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(parabolicSine(0.5f), -1.0f);
    EXPECT_FLOAT_EQ(parabolicSine(1.5f), 1.0f);
    EXPECT_FLOAT_EQ(tableCosine(0.0f), 1.0f);
    for (float x : {-19.5f, -3.0f, 1.234f, 7.0f, 19.5f})
        EXPECT_NEAR(tableCosine(x), std::cos(x), 1e-6f) << x;
    // The top of the range and beyond read the table's last pair at most and give cos(20); the
    // bottom gives cos(-20).
    for (float x : {19.999f, 19.9999f, 19.999998f, 19.9999999f, 20.0f, 1e9f, -1e9f, -20.0f, NAN}) {
        const TableCosineRead r = tableCosineRead(x);
        EXPECT_GE(r.index, 0) << x;
        EXPECT_LE(r.index + 1, TubeTables::kCosineSize - 1) << x;
        EXPECT_GE(r.fraction, 0.0f) << x;
        EXPECT_LE(r.fraction, 1.0f) << x;
        const float expected = std::isnan(x) ? std::cos(-20.0f) : std::cos(std::clamp(x, -20.0f, 20.0f));
        EXPECT_NEAR(tableCosine(x), expected, 1e-5f) << x;
    }

    EXPECT_FLOAT_EQ(lfoShapeValue(1, 0.0f, 0), 1.0f);
    EXPECT_FLOAT_EQ(lfoShapeValue(1, -0.1f, 0), -1.0f);
    EXPECT_FLOAT_EQ(lfoShapeValue(0, 0.5f, 0), 1.0f);
    EXPECT_FLOAT_EQ(lfoShapeValue(2, 0.3f, 0), 0.3f);
    EXPECT_FLOAT_EQ(lfoShapeValue(3, 0.3f, 0), -0.3f);
    EXPECT_FLOAT_EQ(lfoShapeValue(6, 0.3f, 0), 0.0f);
    // Pump runs from about -0.42 up to 0.5.
    float lo = 1.0f, hi = -1.0f;
    for (float p = -1.0f; p <= 1.0f; p += 0.001f) {
        const float v = lfoShapeValue(4, p, 0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_NEAR(lo, -0.42f, 0.01f);
    EXPECT_NEAR(hi, 0.5f, 0.01f);
    // Sample and hold reads the 16-bit congruential noise: first value (1234 * 13709 + 13849)
    // mod 65536, scaled to -1..1.
    EXPECT_FLOAT_EQ(lfoShapeValue(5, 0.0f, 0),
                    float((1234u * 13709u + 13849u) & 0xffffu) * 3.05180438e-05f - 1.0f);
    for (int i = 0; i < 512; ++i) {
        ASSERT_GE(lfoShapeValue(5, 0.0f, i), -1.0f);
        ASSERT_LE(lfoShapeValue(5, 0.0f, i), 1.00002f);
    }
}
