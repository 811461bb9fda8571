// Shared filter blocks, judged by measurement: sines through each block, magnitudes compared with
// the response each design promises, and noise through every cut-off and width of the ranges.
#include "engine/core/ZxFilterBlocks.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

using namespace Orb::Zx;
using lumora::test::isClean;
using lumora::test::toDb;
using lumora::test::toneMagnitude;

namespace {
constexpr double kPi = std::numbers::pi;
constexpr size_t kSettle = 8192; // samples dropped before measuring
constexpr size_t kMeasure = 16384;

std::vector<float> sine(double f, double sr, size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(std::sin(2.0 * kPi * f * double(i) / sr));
    return x;
}

// Level in dB of a sine of frequency f after the per-sample function.
template <class Fn> double gainDbAt(double f, double sr, Fn&& fn) {
    auto x = sine(f, sr, kSettle + kMeasure);
    for (auto& v : x)
        v = float(fn(v));
    return toDb(toneMagnitude(x.data() + kSettle, kMeasure, f, sr));
}

// One sample through a section's first channel.
float tickOnce(ZxMultiFilter& f, float x) {
    f.process(&x, 1);
    return x;
}

std::vector<float> noise(size_t n, float amp, uint32_t seed = 7) {
    std::vector<float> x(n);
    uint32_t s = seed;
    for (auto& v : x) {
        s = s * 1664525u + 1013904223u;
        v = amp * (float(s >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return x;
}
} // namespace

TEST(ZxQuadFilter, HalfBandAndWarpedCutoffsPassAndStop) {
    const double sr = 48000.0, nyq = sr / 2.0;
    struct Case {
        float cutoff;
        double pass, stop; // probe frequencies as fractions of Nyquist
    };
    for (const Case& c : {Case{0.5f, 0.2, 0.8}, Case{0.25f, 0.08, 0.5}, Case{0.75f, 0.4, 0.95}}) {
        ZxQuadFilter f;
        f.init();
        f.setCutoff(c.cutoff);
        const double pass = gainDbAt(c.pass * nyq, sr, [&](float x) { return f.process(x); });
        f.init();
        f.setCutoff(c.cutoff);
        const double stop = gainDbAt(c.stop * nyq, sr, [&](float x) { return f.process(x); });
        EXPECT_NEAR(pass, 0.0, 0.2) << c.cutoff;
        EXPECT_LT(stop, -35.0) << c.cutoff;
    }
}

TEST(ZxQuadFilter, CutoffIsClampedAndStableAtEveryCutoff) {
    ZxQuadFilter hi, top, lo, bottom;
    hi.setCutoff(2.0f);
    top.setCutoff(0.999f);
    lo.setCutoff(0.0f);
    bottom.setCutoff(0.0004f);
    EXPECT_EQ(hi.k, top.k);
    EXPECT_EQ(hi.a1A, top.a1A);
    EXPECT_EQ(lo.k, bottom.k);
    EXPECT_EQ(lo.a2B, bottom.a2B);

    const auto in = noise(20000, 1.0f);
    for (float cut : {0.0004f, 0.001f, 0.01f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.99f, 0.999f}) {
        ZxQuadFilter f;
        f.init();
        f.setCutoff(cut);
        std::vector<float> out(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = float(f.process(in[i]));
        EXPECT_TRUE(isClean(out, 4.0f)) << cut;
        // Silence afterwards decays rather than running away or turning subnormal.
        std::vector<float> tail(48000);
        for (auto& v : tail)
            v = float(f.process(0.0));
        EXPECT_LT(lumora::test::peak(tail.data() + 40000, 8000), 1e-3) << cut;
        EXPECT_TRUE(isClean(tail, 4.0f)) << cut;
    }
}

// The half-band set-up keeps the single-precision pi / 2 in its angle: the warping coefficient is
// a little below 0 rather than 0, and the branch coefficients are the prototype's.
TEST(ZxQuadFilter, HalfBandCoefficientsAndDcGain) {
    ZxQuadFilter f;
    f.init();
    EXPECT_NEAR(f.k, -2.1855695e-8, 1e-15);
    EXPECT_NEAR(f.a2A, -0.1489, 1e-15);
    EXPECT_NEAR(f.a2B, -0.6017, 1e-15);
    EXPECT_NEAR(f.a1A, -5.0e-8, 2e-9);
    EXPECT_NEAR(f.a1B, -7.0e-8, 2e-9);
    EXPECT_EQ(f.offset, double(-1e-10f));

    // A constant settles at itself plus twice the guard: unity gain at DC in both branches.
    for (double c : {0.25, -0.7, 0.0}) {
        f.init();
        f.setCutoff(0.1f);
        double y = 0.0;
        for (int i = 0; i < 20000; ++i)
            y = f.process(c);
        EXPECT_NEAR(y, c - 2e-10, 1e-14) << c;
    }
    // NaN and values below the range give the lowest cut-off, values above it the highest.
    ZxQuadFilter low, nan, neg, high;
    low.setCutoff(0.0004f);
    nan.setCutoff(std::nanf(""));
    neg.setCutoff(-3.0f);
    high.setCutoff(1.0f);
    EXPECT_EQ(nan.k, low.k);
    EXPECT_EQ(neg.a1B, low.a1B);
    EXPECT_TRUE(std::isfinite(nan.a1A) && std::isfinite(nan.a2B));
    ZxQuadFilter top;
    top.setCutoff(0.999f);
    EXPECT_EQ(high.k, top.k);
}

// The half-power point lies at the set cut-off, and the low-pass and its high-pass half (branch A
// minus branch B) are power complementary at every frequency.
TEST(ZxQuadFilter, HalfPowerAtCutoffAndComplementaryHighPass) {
    const double sr = 48000.0, nyq = sr / 2.0;
    for (float cutoff : {0.02f, 0.1f, 0.3f, 0.5f, 0.8f}) {
        ZxQuadFilter atCutFilter;
        atCutFilter.init();
        atCutFilter.setCutoff(cutoff);
        const double atCut = gainDbAt(cutoff * nyq, sr, [&](float x) { return atCutFilter.process(x); });
        EXPECT_NEAR(atCut, -3.0103, 0.2) << cutoff;
        for (double probe : {0.3, 0.9, 1.1, 2.0}) {
            // A whole number of cycles in the measured span keeps the tone measurement exact.
            const double cycles = std::round(std::min(cutoff * probe, 0.95) * nyq * kMeasure / sr);
            const double hz = cycles * sr / double(kMeasure);
            ZxQuadFilter f;
            f.init();
            f.setCutoff(cutoff);
            std::vector<float> hp;
            const double lp = gainDbAt(hz, sr, [&](float x) {
                const float y = f.process(x);
                hp.push_back(float(f.highPass()));
                return y;
            });
            const double hpDb = toDb(toneMagnitude(hp.data() + kSettle, kMeasure, hz, sr));
            const double sum = std::pow(10.0, lp / 10.0) + std::pow(10.0, hpDb / 10.0);
            EXPECT_NEAR(sum, 1.0, 1e-4) << cutoff << " at " << hz;
        }
    }
}

TEST(ZxShelfFilter, PeaksAtItsFrequencyAndIsFlatAway) {
    const float sr = 48000.0f;
    struct Case {
        float freq, gainDb;
    };
    for (const Case& c : {Case{1000.0f, 12.0f}, Case{1000.0f, -12.0f}, Case{5000.0f, 6.0f}}) {
        ZxShelfFilter f;
        f.set(c.freq, std::pow(10.0f, c.gainDb / 20.0f), 0.0f, sr, true);
        auto run = [&](double hz) {
            f.state[0] = f.state[1] = f.state[2] = 0.0f;
            return gainDbAt(hz, sr, [&](float x) { return f.process(x); });
        };
        EXPECT_NEAR(run(c.freq), c.gainDb, 0.1) << c.freq << " " << c.gainDb;
        EXPECT_NEAR(run(c.freq / 20.0), 0.0, 0.5);
        EXPECT_NEAR(run(std::min(c.freq * 4.0f, 20000.0f)), 0.0, 1.5);
    }
    ZxShelfFilter f;
    f.state[0] = 1.0f;
    f.set(1000.0f, 2.0f, 123.0f, sr, false);
    EXPECT_EQ(f.state[0], 1.0f); // no reset keeps the state
    f.set(1000.0f, 2.0f, 123.0f, sr, true);
    EXPECT_EQ(f.state[0], 0.0f);
}

// What a frequency shifter needs of the splitter: a sine at f modulated by a 100 Hz quadrature
// oscillator, sin(t) I - cos(t) Q, keeps f + 100 Hz at the input level and leaves f - 100 Hz at
// least 40 dB below it across the band (and the other way round with -sin(t)).
TEST(ZxAllpassBank, UnwantedSidebandStaysFortyDecibelsDown) {
    const double sr = 48000.0, shift = 100.0;
    for (double hz : {300.0, 1000.0, 5000.0, 12000.0, 18000.0}) {
        for (double sign : {1.0, -1.0}) {
            ZxAllpassBank bank;
            bank.init();
            const size_t n = kSettle + size_t(sr);
            std::vector<float> y(n);
            for (size_t i = 0; i < n; ++i) {
                const double t = 2.0 * kPi * shift * double(i) / sr;
                float a, b;
                bank.process(float(0.5 * std::sin(2.0 * kPi * hz * double(i) / sr)), a, b);
                y[i] = float(sign * std::sin(t) * a - std::cos(t) * b);
            }
            const float* w = y.data() + kSettle;
            const double wanted = toneMagnitude(w, size_t(sr), hz + sign * shift, sr);
            const double other = toneMagnitude(w, size_t(sr), hz - sign * shift, sr);
            EXPECT_NEAR(toDb(wanted / 0.5), 0.0, 0.05) << hz << " " << sign;
            EXPECT_LT(toDb(other / wanted), -40.0) << hz << " " << sign;
        }
    }
}

namespace {
struct ResponseCase {
    const char* name;
    int type;
    float freq, width, gainDb; // freq as a fraction of Nyquist
    double probe;              // fraction of Nyquist
    double expectDb, tolDb;
};

const ResponseCase kResponses[] = {
    {"LP1 at cut-off", ZxMultiFilter::OnePoleLowPass, 0.1f, 1.0f, 0.0f, 0.1, -3.01, 0.1},
    {"LP1 low", ZxMultiFilter::OnePoleLowPass, 0.1f, 1.0f, 0.0f, 0.005, 0.0, 0.05},
    {"LP1 high", ZxMultiFilter::OnePoleLowPass, 0.1f, 1.0f, 0.0f, 0.8, -25.78, 0.1},
    {"HP1 at cut-off", ZxMultiFilter::OnePoleHighPass, 0.1f, 1.0f, 0.0f, 0.1, -3.01, 0.1},
    {"HP1 low", ZxMultiFilter::OnePoleHighPass, 0.1f, 1.0f, 0.0f, 0.005, -26.10, 0.1},
    {"HP1 high", ZxMultiFilter::OnePoleHighPass, 0.1f, 1.0f, 0.0f, 0.9, 0.0, 0.05},
    {"LP at cut-off", ZxMultiFilter::LowPass, 0.1f, 1.41421f, 0.0f, 0.1, -3.01, 0.1},
    {"LP pass", ZxMultiFilter::LowPass, 0.1f, 1.41421f, 0.0f, 0.01, 0.0, 0.05},
    {"LP stop", ZxMultiFilter::LowPass, 0.1f, 1.41421f, 0.0f, 0.4, -24.0, 3.0},
    {"LP resonant", ZxMultiFilter::LowPass, 0.1f, 0.1f, 0.0f, 0.1, 20.0, 0.1},
    {"HP at cut-off", ZxMultiFilter::HighPass, 0.1f, 1.41421f, 0.0f, 0.1, -3.01, 0.1},
    {"HP stop", ZxMultiFilter::HighPass, 0.1f, 1.41421f, 0.0f, 0.025, -24.0, 1.0},
    {"HP pass", ZxMultiFilter::HighPass, 0.1f, 1.41421f, 0.0f, 0.8, 0.0, 0.1},
    {"Peak boost centre", ZxMultiFilter::Peak, 0.1f, 1.0f, 12.0f, 0.1, 12.0, 0.05},
    {"Peak cut centre", ZxMultiFilter::Peak, 0.1f, 1.0f, -12.0f, 0.1, -12.0, 0.05},
    {"Peak away", ZxMultiFilter::Peak, 0.1f, 0.2f, 12.0f, 0.6, 0.0, 0.3},
    {"Low shelf lows", ZxMultiFilter::LowShelf, 0.1f, 1.41421f, 12.0f, 0.002, 12.0, 0.1},
    {"Low shelf highs", ZxMultiFilter::LowShelf, 0.1f, 1.41421f, 12.0f, 0.9, 0.0, 0.2},
    {"High shelf lows", ZxMultiFilter::HighShelf, 0.1f, 1.41421f, -12.0f, 0.002, 0.0, 0.1},
    {"High shelf highs", ZxMultiFilter::HighShelf, 0.1f, 1.41421f, -12.0f, 0.9, -12.0, 0.2},
    {"Unknown type passes", 9, 0.1f, 1.0f, 0.0f, 0.3, 0.0, 0.01},
};
} // namespace

// Each type's measured level at a few frequencies, and the display response agrees with it.
TEST(ZxMultiFilter, SevenTypesShowTheirResponses) {
    const double sr = 192000.0; // above 96 kHz the response function evaluates the filter as is
    for (const ResponseCase& c : kResponses) {
        ZxMultiFilter f;
        f.init(float(sr));
        f.rampEnabled = false;
        f.setMode(c.freq, c.width, c.gainDb, c.type, true);
        const double measured = gainDbAt(c.probe * sr / 2.0, sr, [&](float x) { return tickOnce(f, x); });
        EXPECT_NEAR(measured, c.expectDb, c.tolDb) << c.name;
        float freqs[2] = {float(c.probe), float(c.probe)}, mags[2] = {};
        EXPECT_TRUE(f.magnitudeResponse(freqs, mags, 1));
        EXPECT_NEAR(toDb(mags[0]), measured, 0.05) << c.name;
        EXPECT_EQ(mags[0], mags[1]);
    }
}

TEST(ZxMultiFilter, BypassKeepsPolesAndPassesTheSignal) {
    struct Case {
        int type;
        float gainDb;
        bool enable, active;
    };
    const Case cases[] = {
        {ZxMultiFilter::Peak, 0.05f, true, false},      {ZxMultiFilter::Peak, 0.1f, true, true},
        {ZxMultiFilter::Peak, -0.05f, true, false},     {ZxMultiFilter::LowShelf, 0.0f, true, false},
        {ZxMultiFilter::LowPass, 0.0f, true, true},     {ZxMultiFilter::LowPass, 0.0f, false, false},
        {ZxMultiFilter::HighShelf, 6.0f, false, false},
    };
    for (const Case& c : cases) {
        ZxMultiFilter f;
        f.init(48000.0f);
        f.setMode(0.2f, 1.0f, c.gainDb, c.type, c.enable);
        EXPECT_EQ(f.pending.on(), c.active) << c.type << " " << c.gainDb;
        EXPECT_EQ(f.pending.count(), f.appliedCount + 1); // cross-fading is on after init: it waits
        EXPECT_FALSE(f.idle());
        EXPECT_EQ(f.current, ZxMultiFilter::Coefs{}); // still the neutral set of init
        f.rampEnabled = false;
        f.setMode(0.2f, 1.0f, c.gainDb, c.type, c.enable);
        EXPECT_TRUE(f.idle());
        EXPECT_EQ(f.on, c.active);
        if (!c.active) {
            EXPECT_EQ(f.current.b0, 1.0f);
            EXPECT_EQ(f.current.b1, -f.current.a1);
            EXPECT_EQ(f.current.b2, -f.current.a2);
            EXPECT_NE(f.current.a1, 0.0f); // the poles stay
            auto x = noise(4096, 0.5f);
            const auto y = x;
            f.process(x.data(), int(x.size()));
            EXPECT_EQ(x, y); // off: untouched
        }
    }
    ZxMultiFilter f;
    f.init(8000.0f);
    EXPECT_EQ(f.sampleRate, 32000.0f);
    EXPECT_FLOAT_EQ(f.ramp.rate, 89.37601f / 32000.0f);
    f.setMode(2.0f, 9.0f, 60.0f, 4, true);
    EXPECT_EQ(f.frequency, 0.999f);
    EXPECT_EQ(f.width, 5.0f);
    EXPECT_EQ(f.gainDb, 48.0f);
    f.setMode(std::nanf(""), std::nanf(""), std::nanf(""), 4, true);
    EXPECT_EQ(f.frequency, ZxMultiFilter::kMinFrequency);
    EXPECT_EQ(f.width, ZxMultiFilter::kMinWidth);
    EXPECT_EQ(f.gainDb, 0.0f);
}

namespace {
// The set a design gives when applied at once.
ZxMultiFilter::Coefs designedSet(float rate, float fr, float q, float g, int type, bool enable = true) {
    ZxMultiFilter f;
    f.init(rate);
    f.rampEnabled = false;
    f.setMode(fr, q, g, type, enable);
    return f.current;
}
} // namespace

// Off and idle passes audio bit for bit; a design is picked up at the end of the next call (which
// still runs with the old set), and its fade ends on the frame the ramp's length gives, with the
// pending set then in use exactly.
TEST(ZxBiquad, DesignIsPickedUpAfterOneCallAndFadesInOverTwentyMilliseconds) {
    struct Case {
        float rate;
        int fadeFrames;
    };
    for (const Case& c : {Case{44100.0f, 884}, Case{48000.0f, 962}, Case{96000.0f, 1924}}) {
        SCOPED_TRACE(c.rate);
        ZxBiquad f;
        f.init(c.rate);
        auto l = noise(512, 0.5f, 1), r = noise(512, 0.5f, 2);
        const auto l0 = l, r0 = r;
        f.process(l.data(), r.data(), 512);
        EXPECT_EQ(l, l0);
        EXPECT_EQ(r, r0);
        EXPECT_TRUE(f.idle());
        f.setMode(0.05f, 1.0f, 12.0f, ZxMultiFilter::Peak, true);
        f.process(l.data(), r.data(), 512); // runs off, picks the design up at its end
        EXPECT_EQ(l, l0);
        EXPECT_TRUE(f.fading);
        f.setMode(0.3f, 1.0f, -6.0f, ZxMultiFilter::Peak, true); // waits for the fade to end
        int frames = 0;
        float x = 0.25f, y = 0.25f;
        while (f.fading && frames < 100000) {
            f.process(&x, &y, 1);
            ++frames;
        }
        EXPECT_EQ(frames, c.fadeFrames);
        EXPECT_EQ(f.current, designedSet(c.rate, 0.05f, 1.0f, 12.0f, ZxMultiFilter::Peak));
        EXPECT_TRUE(f.on);
        EXPECT_FALSE(f.idle()); // the second design is still pending
        float a = 0.0f, b = 0.0f;
        f.process(&a, &b, 0); // frames = 0 still picks up
        EXPECT_TRUE(f.fading);
        EXPECT_EQ(f.target, designedSet(c.rate, 0.3f, 1.0f, -6.0f, ZxMultiFilter::Peak));
    }
}

TEST(ZxBiquad, OnlyTheLastOfSeveralDesignsIsFadedInAndSmallStatesAreFlushed) {
    ZxBiquad f;
    f.init(48000.0f);
    f.setMode(0.1f, 1.0f, 6.0f, ZxMultiFilter::LowShelf, true);
    f.setMode(0.2f, 0.7f, 0.0f, ZxMultiFilter::LowPass, true);
    const uint32_t designs = f.pending.count();
    EXPECT_EQ(designs, f.appliedCount + 2);
    f.state[0] = 5e-16;
    f.state[1] = 2e-15;
    f.state[2] = -5e-16;
    f.state[9] = 5e-16; // not in use by two channels
    float a = 0.0f, b = 0.0f;
    f.process(&a, &b, 0);
    EXPECT_EQ(f.target, designedSet(48000.0f, 0.2f, 0.7f, 0.0f, ZxMultiFilter::LowPass));
    EXPECT_EQ(f.appliedCount, designs);
    EXPECT_EQ(f.state[0], 0.0);
    EXPECT_EQ(f.state[1], 2e-15);
    EXPECT_EQ(f.state[2], 0.0);
    EXPECT_EQ(f.state[9], 5e-16);
    f.processSurround(&a, &a, &a, &a, &a, 0);
    EXPECT_EQ(f.state[9], 0.0);
}

// Modes 2, 3, 5 and 6 against the audio-EQ cookbook (a0-normalised, alpha = sin w / 2Q), mode 4
// against its all-pass form H = 1 + (K - 1)/2 (1 - A(z)), each evaluated here in double from the
// formulas, and against a sine measured through the section.
TEST(ZxBiquad, DesignsMatchTheirTextbookResponses) {
    using cd = std::complex<double>;
    struct Case {
        int type;
        double f, q, gainDb;
    };
    const Case cases[] = {
        {ZxMultiFilter::LowPass, 0.05, 0.707, 0},  {ZxMultiFilter::LowPass, 0.3, 4.0, 0},
        {ZxMultiFilter::HighPass, 0.02, 0.707, 0}, {ZxMultiFilter::HighPass, 0.4, 2.0, 0},
        {ZxMultiFilter::Peak, 0.05, 1.0, 12},      {ZxMultiFilter::Peak, 0.2, 3.0, -9},
        {ZxMultiFilter::LowShelf, 0.01, 0.9, 9},   {ZxMultiFilter::LowShelf, 0.1, 1.0, -12},
        {ZxMultiFilter::HighShelf, 0.3, 0.8, 6},   {ZxMultiFilter::HighShelf, 0.05, 1.0, -15},
    };
    const double rate = 48000.0;
    for (const Case& c : cases) {
        const double w0 = kPi * c.f, cw = std::cos(w0), sw = std::sin(w0), alpha = sw / (2.0 * c.q);
        const double A = std::pow(10.0, c.gainDb / 40.0), K = std::pow(10.0, c.gainDb / 20.0);
        auto cookbook = [&](double w) -> double {
            const cd z1 = std::polar(1.0, -w), z2 = z1 * z1;
            double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
            switch (c.type) {
            case ZxMultiFilter::LowPass:
                b0 = b2 = (1 - cw) / 2, b1 = 1 - cw, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
                break;
            case ZxMultiFilter::HighPass:
                b0 = b2 = (1 + cw) / 2, b1 = -(1 + cw), a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
                break;
            case ZxMultiFilter::LowShelf: {
                const double e = 2 * std::sqrt(A) * alpha;
                b0 = A * ((A + 1) - (A - 1) * cw + e), b1 = 2 * A * ((A - 1) - (A + 1) * cw);
                b2 = A * ((A + 1) - (A - 1) * cw - e), a0 = (A + 1) + (A - 1) * cw + e;
                a1 = -2 * ((A - 1) + (A + 1) * cw), a2 = (A + 1) + (A - 1) * cw - e;
                break;
            }
            case ZxMultiFilter::HighShelf: {
                const double e = 2 * std::sqrt(A) * alpha;
                b0 = A * ((A + 1) + (A - 1) * cw + e), b1 = -2 * A * ((A - 1) + (A + 1) * cw);
                b2 = A * ((A + 1) + (A - 1) * cw - e), a0 = (A + 1) - (A - 1) * cw + e;
                a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - e;
                break;
            }
            default: { // peaking: all-pass p with pole radius from t = sin(w0 / 2) / Q
                const double t = std::sin(w0 / 2) / c.q;
                const double p = K > 1 ? (t - 1) / (t + 1) : (t - K) / (t + K);
                const cd ap = (-p + (1 - p) * -cw * z1 + z2) / (1.0 + (1 - p) * -cw * z1 - p * z2);
                // Regalia-Mitra: H = (1 + ap)/2 + K (1 - ap)/2 for a boost; for a cut the
                // bandwidth is set on the cut side, so the same form holds with p from K.
                return std::abs((1.0 + ap) / 2.0 + K * (1.0 - ap) / 2.0);
            }
            }
            return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
        };
        ZxBiquad f;
        f.init(float(rate));
        f.rampEnabled = false;
        f.setMode(float(c.f), float(1.0 / c.q), float(c.gainDb), c.type, true);
        for (double probe : {0.002, 0.02, 0.05, 0.1, 0.2, 0.3, 0.45, 0.7}) {
            const double w = kPi * probe;
            const cd z1 = std::polar(1.0, -w), z2 = z1 * z1;
            const auto& k = f.current;
            const double ours = std::abs((double(k.b0) + double(k.b1) * z1 + double(k.b2) * z2) /
                                         (1.0 - double(k.a1) * z1 - double(k.a2) * z2));
            EXPECT_NEAR(toDb(ours), toDb(cookbook(w)), 0.02) << c.type << " f " << c.f << " at " << probe;
        }
        const double probe = c.f;
        const double measured = gainDbAt(probe * rate / 2.0, rate, [&](float x) { return tickOnce(f, x); });
        EXPECT_NEAR(measured, toDb(cookbook(kPi * probe)), 0.05) << c.type << " f " << c.f;
    }
}

// Five channels share one set and keep their own state; the two-channel routine is the same
// filter.
TEST(ZxBiquad, ChannelsAreIndependent) {
    ZxBiquad f, g;
    for (ZxBiquad* s : {&f, &g}) {
        s->init(48000.0f);
        s->rampEnabled = false;
        s->setMode(0.01f, 0.3f, 0.0f, ZxMultiFilter::LowPass, true);
    }
    std::vector<std::vector<float>> ch(5, std::vector<float>(256, 0.0f));
    ch[3][0] = 1.0f;
    f.processSurround(ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), ch[4].data(), 256);
    for (int c : {0, 1, 2, 4})
        EXPECT_EQ(lumora::test::peak(ch[c]), 0.0) << c;
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    r[0] = 1.0f;
    g.process(l.data(), r.data(), 256);
    EXPECT_EQ(r, ch[3]);
    EXPECT_GT(lumora::test::peak(r), 0.0);
}

// Sections in series: the fused cascade gives what the sections give one after the other, bit for
// bit, through designs, fades, sections switched off and the states they flush.
TEST(ZxBiquad, CascadeEqualsTheSectionsInTurn) {
    constexpr int kCount = 4;
    ZxBiquad a[kCount], b[kCount];
    for (int j = 0; j < kCount; ++j) {
        a[j].init(44100.0f);
        b[j].init(44100.0f);
    }
    std::vector<std::vector<float>> x(5), y(5);
    for (int c = 0; c < 5; ++c)
        x[size_t(c)] = noise(20000, 0.5f, uint32_t(c + 1));
    y = x;
    const int blocks[] = {1, 17, 512, 300, 1000, 64, 2000, 3000, 7000, 6009};
    int at = 0, call = 0;
    for (int n : blocks) {
        for (ZxBiquad* set : {a, b}) { // the same designs on both, now and then
            if (call == 1)
                set[0].setMode(0.01f, 1.414f, 0.0f, ZxMultiFilter::HighPass, true);
            if (call == 2)
                set[2].setMode(0.1f, 0.5f, 9.0f, ZxMultiFilter::Peak, true);
            if (call == 6) {
                set[0].setMode(0.01f, 1.414f, 0.0f, ZxMultiFilter::HighPass, false);
                set[3].setMode(0.5f, 1.0f, -6.0f, ZxMultiFilter::HighShelf, true);
            }
        }
        const bool surround = call % 2 == 1;
        float* px[5];
        float* py[5];
        for (int c = 0; c < 5; ++c)
            px[c] = x[size_t(c)].data() + at, py[c] = y[size_t(c)].data() + at;
        if (surround) {
            ZxBiquad::processCascadeSurround(a, kCount, px, n);
            for (ZxBiquad& f : b)
                f.processSurround(py[0], py[1], py[2], py[3], py[4], n);
        } else {
            ZxBiquad::processCascade(a, kCount, px[0], px[1], n);
            for (ZxBiquad& f : b)
                f.process(py[0], py[1], n);
        }
        at += n;
        ++call;
    }
    EXPECT_EQ(x, y);
    EXPECT_NE(x[0], noise(20000, 0.5f, 1)); // it filtered
    for (int j = 0; j < kCount; ++j)
        EXPECT_EQ(a[j].current, b[j].current) << j;
}

// A design published on another thread while the audio thread picks designs up: every set taken
// is one whole design, never a mix of two.
TEST(ZxBiquad, DesignsFromAnotherThreadArriveWhole) {
    ZxBiquad f;
    f.init(48000.0f);
    const auto A = designedSet(48000.0f, 0.01f, 1.0f, 12.0f, ZxMultiFilter::Peak);
    const auto B = designedSet(48000.0f, 0.6f, 0.2f, -20.0f, ZxMultiFilter::HighShelf);
    std::atomic<bool> stop{false};
    std::thread designer([&] {
        for (int i = 0; !stop.load(); ++i)
            if (i % 2)
                f.setMode(0.01f, 1.0f, 12.0f, ZxMultiFilter::Peak, true);
            else
                f.setMode(0.6f, 0.2f, -20.0f, ZxMultiFilter::HighShelf, true);
    });
    int taken = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken < 200 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        float a = 0.0f, b = 0.0f;
        f.fading = false; // skip the fade so that every call can pick up
        f.process(&a, &b, 0);
        if (f.fading) {
            ++taken;
            ASSERT_TRUE(f.target == A || f.target == B);
        }
    }
    stop = true;
    designer.join();
    EXPECT_GE(taken, 200);
}

TEST(ZxMultiFilter, BelowNinetySixKilohertzEvaluatesTheDoubledRate) {
    ZxMultiFilter f;
    f.init(44100.0f);
    f.setMode(0.1f, 1.41421f, 0.0f, ZxMultiFilter::LowPass, true);
    ZxMultiFilter ref;
    ref.init(192000.0f);
    ref.setMode(0.05f, 1.41421f, 0.0f, ZxMultiFilter::LowPass, true);
    float in[3] = {1.0f, 0.1f, 0.2f}, out[3], half[3] = {0.5f, 0.05f, 0.1f}, outRef[3];
    f.magnitudeResponse(in, out, 2);
    ref.magnitudeResponse(half, outRef, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], outRef[i], 1e-5f) << i;
    EXPECT_NEAR(toDb(out[1]), -3.01, 0.1); // the cut-off stays at the same normalised frequency
}

// Every type at every edge of the frequency, width and gain ranges: poles inside the unit
// circle, and noise comes out finite and decays.
TEST(ZxMultiFilter, StableAtEveryCutoffAndWidth) {
    const auto in = noise(8192, 0.01f);
    for (int type = 0; type <= 6; ++type)
        for (float fr : {0.0001f, 0.001f, 0.01f, 0.1f, 0.5f, 0.9f, 0.99f, 0.999f})
            for (float q : {0.0004f, 0.01f, 0.1f, 1.0f, 2.0f, 5.0f})
                for (float g : {-48.0f, 6.0f, 48.0f}) {
                    ZxMultiFilter f;
                    f.init(48000.0f);
                    f.rampEnabled = false;
                    f.setMode(fr, q, g, type, true);
                    const auto& c = f.current;
                    // Characteristic z^2 - a1 z - a2: stable when |a2| < 1 and |a1| < 1 - a2.
                    ASSERT_LT(std::abs(c.a2), 1.0f) << type << " " << fr << " " << q;
                    ASSERT_LT(std::abs(double(c.a1)), 1.0 - double(c.a2)) << type << " " << fr << " " << q;
                    std::vector<float> out(in.size() + 2 * 48000, 0.0f);
                    std::copy(in.begin(), in.end(), out.begin());
                    f.process(out.data(), int(out.size()));
                    ASSERT_TRUE(std::isfinite(lumora::test::peak(out))) << type << " " << fr;
                    // Narrow resonances at the lowest cut-offs ring for a long time; they must
                    // not grow (windows longer than the slowest ring's period).
                    const size_t w = 24000;
                    const double tailEnd = lumora::test::peak(out.data() + out.size() - w, w);
                    const double tailMid = lumora::test::peak(out.data() + out.size() - 3 * w, w);
                    EXPECT_LE(tailEnd, tailMid * 1.001 + 1e-12) << type << " " << fr << " " << q << " " << g;
                }
}

TEST(ZxGainStage, GainIsClampedSnappedAndFadedIn) {
    struct Case {
        float in, storedDb;
        bool active;
    };
    for (const Case& c : {Case{60.0f, 48.0f, true}, Case{-60.0f, -48.0f, true}, Case{0.05f, 0.0f, false},
                          Case{-6.0f, -6.0f, true}}) {
        ZxGainStage g;
        g.setGain(c.in);
        EXPECT_EQ(g.gainDb, c.storedDb);
        EXPECT_EQ(g.on, c.active); // without cross-fade it takes effect at once
        EXPECT_FLOAT_EQ(g.currentGain, std::pow(10.0f, c.storedDb / 20.0f));
    }
    ZxGainStage g;
    g.init(44100.0f);
    EXPECT_TRUE(g.idle());
    auto in = noise(600, 0.5f);
    std::vector<float> out(600), out2(600);
    g.process(in.data(), in.data(), out.data(), out2.data(), 600);
    EXPECT_EQ(out, in); // off: a copy
    g.setGain(-6.0f);
    EXPECT_EQ(g.currentGain, 1.0f);
    EXPECT_EQ(g.pending.count(), g.appliedCount + 1);
    g.process(in.data(), in.data(), out.data(), out2.data(), 600);
    EXPECT_EQ(out, in); // picked up at the end of this call
    EXPECT_TRUE(g.fading);
    int frames = 0;
    float x = 1.0f, y = 0.0f, prev = 1.0f;
    while (g.fading && frames < 10000) {
        g.process(&x, &x, &y, &y, 1);
        EXPECT_LE(y, prev); // a monotonic glide
        prev = y;
        ++frames;
    }
    EXPECT_EQ(frames, 884);
    EXPECT_EQ(g.currentGain, std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_TRUE(g.on);
    g.process(&x, &x, &y, &y, 1);
    EXPECT_EQ(y, g.currentGain);
}
