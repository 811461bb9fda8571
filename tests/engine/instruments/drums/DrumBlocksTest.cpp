// The drum voice's building blocks measured alone: the wave table, the fast power function, the
// shapers, the ladder filter, the biquads and the looped noise reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "engine/instruments/drums/DrumBlocks.h"
#include "platform/Random.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;

TEST(DrumWaveTable, ShapeValuesAndSymmetry) {
    EXPECT_FLOAT_EQ(DrumWaveTable::S(0.25f), -1.0f);
    EXPECT_FLOAT_EQ(DrumWaveTable::S(0.125f), -0.71875f);
    EXPECT_NEAR(DrumWaveTable::S(0.375f), -0.69196f, 1e-5);
    EXPECT_FLOAT_EQ(DrumWaveTable::S(0.75f), 1.0f);
    EXPECT_EQ(DrumWaveTable::shape[0], 0.0f);
    EXPECT_EQ(DrumWaveTable::shape[5000], 0.0f);
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < DrumWaveTable::kSize; ++i) {
        const float s = DrumWaveTable::shape[size_t(i)];
        lo = std::min(lo, s);
        hi = std::max(hi, s);
        // Index 0 is left out because its mirror would be kSize, one past the last index this loop
        // visits.
        if (i > 0) {
            ASSERT_FLOAT_EQ(DrumWaveTable::shape[size_t(DrumWaveTable::kSize - i)], -s) << i;
        }
        ASSERT_FLOAT_EQ(DrumWaveTable::cube[size_t(i)], s * s * s);
    }
    EXPECT_NEAR(hi, 1.00046f, 2e-5);
    EXPECT_NEAR(lo, -1.00046f, 2e-5);
    // A morph of 1 gives the cube of the shape, which keeps the sign: -0.71875 becomes -0.3713.
    EXPECT_FLOAT_EQ(DrumWaveTable::morph(0.125f, 1.0f), -0.71875f * 0.71875f * 0.71875f);
}

TEST(DrumWaveTable, PhasesOutsideOnePeriodWrap) {
    // Frequency modulation can carry a phase below 0 (or past 1) inside a block.
    for (float p : {0.1f, 0.3f, 0.6f, 0.95f}) {
        EXPECT_NEAR(DrumWaveTable::S(p - 1.0f), DrumWaveTable::S(p), 1e-4) << p;
        EXPECT_NEAR(DrumWaveTable::S(p - 3.0f), DrumWaveTable::S(p), 1e-4) << p;
        EXPECT_NEAR(DrumWaveTable::S(p + 2.0f), DrumWaveTable::S(p), 1e-4) << p;
    }
    // A phase that is not finite has no place in the table, and converting it to an integer index
    // is undefined in C++. The answer is silence instead.
    EXPECT_EQ(DrumWaveTable::S(std::nanf("")), 0.0f);
    EXPECT_EQ(DrumWaveTable::S(INFINITY), 0.0f);
}

TEST(DrumBlocks, FastPowWithinATenthOfAPercent) {
    EXPECT_NEAR(fastPow(2.0f, 3.0f), 8.0f, 0.008f);
    // The sweeps raise frequency distances (0..14000 Hz) to exponents 1..2.
    double worst = 0.0;
    // The steps in x are geometric, so small and large distances are covered equally densely. The
    // step in p is 1/16, exact in binary, so the loop does reach 2.0.
    for (double x = 0.01; x < 14000.0; x *= 1.037)
        for (double p = 1.0; p <= 2.0; p += 0.0625) {
            const double exact = std::pow(x, p);
            // The error is relative, because results run up to 14000 squared, about 2e8, where an
            // absolute limit would mean nothing.
            worst = std::max(worst, std::fabs(fastPow(float(x), float(p)) - exact) / exact);
        }
    EXPECT_LT(worst, 1e-3);
    EXPECT_EQ(fastPow(0.0f, 1.5f) < 1e-30f, true);
    // The true result, 1e60, is beyond a float's largest value of about 3.4e38; the function has
    // to stay finite there.
    EXPECT_TRUE(std::isfinite(fastPow(1e30f, 2.0f)));
}

TEST(DrumBlocks, KneeClipperAndBend) {
    DrumKneeClipper k;
    // The arguments are the gain for positive input, the gain for negative input and the half
    // width w of the knee around 1.
    k.set(1.0f, 1.0f, 0.1f);
    EXPECT_FLOAT_EQ(k.shape(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(k.shape(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(k.shape(-2.0f), -1.0f);
    // The knee joins both lines smoothly: value and slope continuous at 1 ± w.
    EXPECT_NEAR(k.shape(0.9f), 0.9f, 1e-5);
    EXPECT_NEAR(k.shape(1.1f), 1.0f, 1e-5);
    EXPECT_LT(k.shape(1.0f), 1.0f);
    // With w = 0.1 the coefficients are -1/(4w), (1 + w)/(2w) and (2 - w - 1/w)/4 = -2.025. The
    // curve gives 0.9 with slope 1 at 0.9, 0.975 at 1, and 1 with slope 0 at 1.1, so it meets both
    // lines without a corner.
    const float a = -2.5f, b = 5.5f, c = (2.0f - 0.1f - 10.0f) / 4.0f; // the knee polynomial
    for (float d : {0.91f, 0.95f, 1.0f, 1.05f, 1.09f})
        EXPECT_NEAR(k.shape(d), (a * d + b) * d + c, 1e-5) << d;
    // Separate gains per sign.
    k.set(2.0f, 0.5f, 0.1f);
    EXPECT_FLOAT_EQ(k.shape(0.2f), 0.4f);
    EXPECT_FLOAT_EQ(k.shape(-0.2f), -0.1f);
    // A knee of width 0 would divide by zero: it is the smallest knee instead.
    k.set(1.0f, 1.0f, 0.0f);
    for (float x = -3.0f; x <= 3.0f; x += 0.001f)
        ASSERT_TRUE(std::isfinite(k.shape(x)) && std::fabs(k.shape(x)) <= 1.0f) << x;

    // drumBend: no bend at amount 0 (x), the sign-dependent curvature otherwise, clamped.
    EXPECT_FLOAT_EQ(drumBend(1.5f, 0.4f, 0.0f), 0.4f);
    // B is -1.6667 and the input times 1.5 is 0.3, so the bracket is 1 - 1.6667 + 0.5 = -0.1667.
    // Input 0.2 becomes -0.0333 and -0.2 becomes 0.0333: this bend is strong enough to turn the
    // sign, and it does so alike on both sides.
    const float B = -6.6667f * 0.25f;
    EXPECT_NEAR(drumBend(1.5f, 0.2f, 0.5f), (1.0f + B - 0.3f * B) * 0.3f / 1.5f, 1e-6);
    EXPECT_NEAR(drumBend(1.5f, -0.2f, 0.5f), (1.0f + B - 0.3f * B) * -0.3f / 1.5f, 1e-6);
    EXPECT_FLOAT_EQ(drumBend(1.5f, 5.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(drumBend(1.5f, -5.0f, 0.0f), -1.0f);
}

TEST(DrumBlocks, TriangleAndPartialOscillators) {
    DrumTriangleLfo lfo;
    lfo.setSampleRate(48000.0f);
    std::vector<float> tri(48000);
    for (float& v : tri)
        v = lfo.tick(100.0f);
    // The triangle starts at its top, not at zero. One period of 100 Hz is 480 samples, so sample
    // 240 is the bottom.
    EXPECT_FLOAT_EQ(tri[0], 1.0f);
    EXPECT_NEAR(tri[240], -1.0f, 1e-3); // half a period of 100 Hz
    EXPECT_NEAR(zeroCrossingFrequency(tri.data(), tri.size(), 48000.0), 100.0, 0.05);
    EXPECT_NEAR(peak(tri), 1.0, 1e-4);

    DrumPartialOsc osc;
    const float T = 1.0f / 48000.0f;
    std::vector<float> fund(48000), over(48000);
    for (size_t i = 0; i < fund.size(); ++i) {
        // The fundamental is the return value, and the two overtones are written together to the
        // last argument. Increments are in periods per sample, which is why each frequency is
        // multiplied by T.
        fund[i] = osc.tick(110.0f * T, 220.0f * T, 0.5f, 330.0f * T, 0.25f, over[i]);
        // The phases are wrapped once per 256 samples, as at the end of a block, not at each tick.
        // The second holds 187 wraps, and a jump at any of them would disturb the frequencies
        // measured below.
        if (i % 256 == 255)
            osc.wrap();
    }
    EXPECT_NEAR(zeroCrossingFrequency(fund.data(), fund.size(), 48000.0), 110.0, 0.05);
    EXPECT_NEAR(toneMagnitude(over.data(), over.size(), 220.0, 48000.0), 0.5, 0.06);
    EXPECT_NEAR(toneMagnitude(over.data(), over.size(), 330.0, 48000.0), 0.25, 0.04);
    EXPECT_LT(toneMagnitude(over.data(), over.size(), 110.0, 48000.0), 0.01);
}

TEST(DrumBlocks, NoisyOscillatorBlendsTowardSmoothedNoise) {
    // The noise comes from the platform's seeded generator, so a fixed seed makes the level
    // measured at the end repeatable.
    platform::srand(7);
    float state = 0.0f;
    std::vector<float> pure(48000), noisy(48000);
    for (size_t i = 0; i < pure.size(); ++i) {
        // The product i * 200 stays below 2^24 and is exact in a float, so the phase does not
        // drift as a running sum would.
        const float phase = float(i) * 200.0f / 48000.0f;
        pure[i] = drumNoisyOsc(phase - std::floor(phase), 0.0f, state, 0.1f);
    }
    EXPECT_NEAR(zeroCrossingFrequency(pure.data(), pure.size(), 48000.0), 200.0, 0.1);
    state = 0.0f;
    for (float& v : noisy)
        v = drumNoisyOsc(0.0f, 1.0f, state, 0.1f); // S(0) = 0: noise alone
    EXPECT_TRUE(isClean(noisy, 1.0f));
    // A one-pole with c = 0.1 smooths uniform noise (rms 0.577) to sqrt(c/(2-c)) of it.
    EXPECT_NEAR(rms(noisy), 0.5774 * std::sqrt(0.1 / 1.9), 0.02);
}

TEST(DrumBlocks, NoiseLoopSpeedAndSeam) {
    const std::vector<int16_t> ramp = {0, 1000, 2000, 3000};
    DrumNoiseLoop loop;
    EXPECT_EQ(loop.read(100.0f), 0.0f); // no data
    loop.set(ramp.data(), int(ramp.size()));
    // The speed is in percent, so 100 moves one frame per read. Nine reads cross the seam twice,
    // at i = 4 and i = 8.
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(loop.read(100.0f), float(ramp[size_t(i % 4)]) / 32768.0f) << i;
    // Half speed interpolates, and the last frame interpolates toward the first.
    loop.set(ramp.data(), int(ramp.size()));
    // Setting the data again rewinds the loop. Read 1 is then at position 0.5, between 0 and 1000,
    // and read 7 at 3.5, between 3000 and the first frame's 0.
    std::vector<float> half(8);
    for (float& v : half)
        v = loop.read(50.0f);
    EXPECT_FLOAT_EQ(half[1], 500.0f / 32768.0f);
    EXPECT_FLOAT_EQ(half[7], 1500.0f / 32768.0f);
    // Far more than a loop per sample stays in reach.
    loop.set(ramp.data(), int(ramp.size()));
    // 1e6 percent is 10000 frames per read in a loop of 4. Subtracting the length once would leave
    // the position at 9996, so the wrap has to take off whole multiples.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(std::isfinite(loop.read(1e6f)));
    EXPECT_LT(loop.position, 4.0f);
}

// Rendered response of a ladder over a sine.
double ladderGain(DrumLadderFilter f, double freq, double sr) {
    std::vector<float> out(size_t(sr / 2));
    for (size_t i = 0; i < out.size(); ++i) {
        float l = float(std::sin(2.0 * M_PI * freq * double(i) / sr)), r = l;
        f.tick(l, r, false);
        out[i] = l;
    }
    const size_t skip = out.size() / 2;
    return toneMagnitude(out.data() + skip, out.size() - skip, freq, sr);
}

TEST(DrumLadderFilter, MixZeroPassesAndCutoffFollowsSetting) {
    DrumLadderFilter f;
    f.setup(48000.0f, 0, 0.5f, 0.0f, 0.5f, 0.0f, false, 0.0f);
    f.updateCoefficients();
    platform::RandomStream rnd(3);
    for (int i = 0; i < 1000; ++i) {
        const float l = rnd.nextUnit() - 0.5f, r = rnd.nextUnit() - 0.5f;
        float a = l, b = r;
        f.tick(a, b, true);
        // Exact equality is meant: with a mix of 0 the input comes back bit for bit, not merely
        // close.
        ASSERT_EQ(a, l);
        ASSERT_EQ(b, r);
    }
    // The cutoff is 23.37 Hz e^(8 cutoff) with the envelope at 0: cutoff 0.5 is 1276 Hz.
    f.setup(48000.0f, 0, 0.5f, 0.0f, 0.5f, 0.0f, true, 1.0f);
    f.updateCoefficients();
    EXPECT_NEAR(f.cutoffHz(0.0f), 23.37f * std::exp(4.0f), 1.0f);
    const double pass = ladderGain(f, 100.0, 48000.0);
    // The level in the pass band is compared with kInputGain, not with 1, because the ladder
    // scales its input by that gain.
    EXPECT_NEAR(toDb(pass / DrumLadderFilter::kInputGain), 0.0, 0.5);
    // Four poles: about -24 dB per octave well above the cutoff.
    const double a = ladderGain(f, 2500.0, 48000.0), b = ladderGain(f, 5000.0, 48000.0);
    EXPECT_NEAR(toDb(a / b), 24.0, 4.0);
    EXPECT_LT(toDb(a / pass), -20.0);
}

TEST(DrumLadderFilter, BoundedAtFullResonanceEveryOutput) {
    for (int sel = 0; sel <= 5; ++sel)
        for (float sr : {22050.0f, 48000.0f, 192000.0f}) {
            DrumLadderFilter f;
            // At cutoff 1 the formula asks for 23.37 e^8, about 69.7 kHz, even with the envelope
            // at 0. That is above half the sample rate at 22050 and 48000 Hz, so the coefficients
            // are tried at their limit as well.
            f.setup(sr, sel, 1.0f, 1.0f, 0.0f, 2.0f, false, 1.0f);
            f.updateCoefficients();
            platform::RandomStream rnd(11);
            std::vector<float> out(20000);
            for (size_t i = 0; i < out.size(); ++i) {
                // A loud burst of 100 samples excites the filter, then the input is silent: what
                // remains is the resonance ringing by itself, which must neither grow nor turn
                // into NaN.
                float l = i < 100 ? 8.0f * (rnd.nextUnit() - 0.5f) : 0.0f, r = l;
                f.tick(l, r, true);
                if (i % 64 == 0)
                    f.updateCoefficients();
                out[i] = l;
            }
            EXPECT_TRUE(isClean(out, 8.0f)) << sel << " " << sr;
        }
}

TEST(DrumLadderFilter, EnvelopeStepsToHalfAndDecays) {
    DrumLadderFilter f;
    f.setup(48000.0f, 0, 0.2f, 0.0f, 0.5f, 3.0f, true, 1.0f);
    float l = 0.0f, r = 0.0f;
    f.tick(l, r, true);
    const float coef = 1.0f - std::exp(-std::exp(2.0f) / 48000.0f);
    // The first tick moves toward 0.5 but does not jump there. The coefficient is about 1.54e-4,
    // so the envelope goes from 1 to 0.999923.
    EXPECT_FLOAT_EQ(f.envelope, 1.0f + (0.5f - 1.0f) * coef);
    float prev = f.envelope;
    for (int i = 0; i < 200000; ++i) {
        f.tick(l, r, true);
        // Equal values are allowed, since the envelope stays at 0 for the rest of the run once it
        // is flushed.
        ASSERT_LE(f.envelope, prev);
        prev = f.envelope;
    }
    EXPECT_EQ(f.envelope, 0.0f); // flushed below 1e-8
}

// |H| of the textbook designs, in double.
double textbookDb(int type, double f0, double Q, double sr, double f) {
    const double w0 = 2.0 * M_PI * f0 / sr, alpha = std::sin(w0) / (2.0 * Q), c = std::cos(w0);
    double b[3], a[3] = {1.0 + alpha, -2.0 * c, 1.0 - alpha};
    if (type == 1) {
        b[0] = b[2] = (1.0 - c) / 2.0;
        b[1] = 1.0 - c;
    } else if (type == 2) {
        b[0] = b[2] = (1.0 + c) / 2.0;
        b[1] = -(1.0 + c);
    } else {
        const double rho = std::sin(M_PI / 4.0 - w0 / 2.0) / std::sin(M_PI / 4.0 + w0 / 2.0);
        b[0] = (1.0 + rho) / 2.0;
        b[1] = -(1.0 + rho) / 2.0;
        b[2] = 0.0;
        a[0] = 1.0;
        a[1] = -rho;
        a[2] = 0.0;
    }
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / sr), z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2)));
}

TEST(DrumBiquad, DesignsMatchTextbookResponseAndTickRendersIt) {
    struct Case {
        int type;
        double f0, Q, sr;
    };
    const Case cases[] = {{1, 5000, 0.5, 44100}, {1, 12000, 5.5, 48000}, {2, 2000, 0.7, 44100},
                          {2, 9000, 10.5, 96000}, {3, 300, 1, 48000},    {3, 8000, 1, 44100}};
    for (const Case& c : cases) {
        DrumBiquad bq;
        bq.design(c.type, float(c.f0), float(c.Q), float(1.0 / c.sr));
        // The sweep stops at 0.45 of the rate: at half the rate a low-pass has a gain of 0, whose
        // decibels are minus infinity and cannot be compared.
        for (double f = 50.0; f < c.sr * 0.45; f *= 1.3) {
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / c.sr), z2 = z1 * z1;
            const double ours = 20.0 * std::log10(std::abs((double(bq.b0) + double(bq.b1) * z1 + double(bq.b2) * z2) /
                                                           (1.0 + double(bq.a1) * z1 + double(bq.a2) * z2)));
            ASSERT_NEAR(ours, textbookDb(c.type, c.f0, c.Q, c.sr, f), 0.1) << c.type << " " << c.f0 << " @" << f;
        }
        // The tick renders the designed gain.
        const double f = c.f0 * 0.7;
        // A sine at 0.7 of the design frequency is close enough to the corner for a wrong state
        // update to change its level, which the coefficients alone would not reveal.
        std::vector<float> out(size_t(c.sr / 4));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = bq.tick(float(std::sin(2.0 * M_PI * f * double(i) / c.sr)));
        const size_t skip = out.size() / 2;
        EXPECT_NEAR(toDb(toneMagnitude(out.data() + skip, out.size() - skip, f, c.sr)),
                    textbookDb(c.type, c.f0, c.Q, c.sr, f), 0.1)
            << c.type;
    }
    // Above the Nyquist frequency at a low rate the design stays stable just below it.
    DrumBiquad bq;
    // 15 kHz lies above the 11025 Hz that this rate can carry. The impulse response is followed
    // for a whole second, so a pole outside the unit circle would grow past the limit of 100.
    bq.design(1, 15000.0f, 10.5f, 1.0f / 22050.0f);
    std::vector<float> out(22050);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = bq.tick(i == 0 ? 1.0f : 0.0f);
    EXPECT_TRUE(isClean(out, 100.0f));
}

} // namespace
