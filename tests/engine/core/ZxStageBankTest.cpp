// The lattice filter and its Levinson-Durbin analysis: known processes are analysed back to their
// reflection coefficients, and the filter's rows, state and allocation behave as its users expect.
#include "engine/core/ZxStageBank.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace Orb::Zx;

namespace {

// Reflection coefficients of the all-pole model 1 / A(z), A(z) = 1 + a1 z^-1 + ... + ap z^-p, by
// the step-down recursion (in double): the oracle for the analysis, which steps up instead.
std::vector<double> stepDown(std::vector<double> a) {
    const size_t p = a.size();
    std::vector<double> k(p);
    for (size_t m = p; m-- > 0;) {
        const double km = a[m];
        k[m] = km;
        std::vector<double> lower(m);
        for (size_t j = 0; j < m; ++j)
            lower[j] = (a[j] - km * a[m - 1 - j]) / (1.0 - km * km);
        a = lower;
    }
    return k;
}

// The first `length` samples of the impulse response of 1 / A(z).
std::vector<double> impulseResponse(const std::vector<double>& a, size_t length) {
    std::vector<double> h(length, 0.0);
    for (size_t n = 0; n < h.size(); ++n) {
        double y = n == 0 ? 1.0 : 0.0;
        for (size_t j = 0; j < a.size() && j < n; ++j)
            y -= a[j] * h[n - 1 - j];
        h[n] = y;
    }
    return h;
}

// Autocorrelation r[0 .. 48] of the impulse response of 1 / A(z) (innovation variance 1).
std::array<float, kLatticeAnalysisOrder + 1> autocorrelation(const std::vector<double>& a) {
    const std::vector<double> h = impulseResponse(a, 20000);
    std::array<float, kLatticeAnalysisOrder + 1> r{};
    for (size_t m = 0; m < r.size(); ++m) {
        double acc = 0.0;
        for (size_t n = 0; n + m < h.size(); ++n)
            acc += h[n] * h[n + m];
        r[m] = float(acc);
    }
    return r;
}

} // namespace

// A resonant AR(4) process (poles at 0.9 and 0.7 radius) is analysed back to the reflection
// coefficients of its model; the coefficients above its order vanish and the gain is the
// innovation's level. r[0] is handed over divided by the analysis's 1.001 lift.
TEST(ZxLatticeFilter, AnalysisRecoversTheReflectionCoefficientsOfAnAr4Process) {
    // (1 - 1.2728 z^-1 + 0.81 z^-2)(1 + 0.7 z^-1 + 0.49 z^-2)
    const double p1[3] = {1.0, -1.2728, 0.81}, p2[3] = {1.0, 0.7, 0.49};
    std::vector<double> a(4, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i + j > 0)
                a[size_t(i + j - 1)] += p1[i] * p2[j];
    const std::vector<double> expected = stepDown(a);

    auto r = autocorrelation(a);
    r[0] = float(double(r[0]) / 1.001);
    std::array<float, kLatticeAnalysisOrder> k{};
    const float g = computeLatticeCoefficients(k.data(), r.data());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(k[i], expected[i], 1e-3) << i;
    for (size_t i = 4; i < k.size(); ++i)
        EXPECT_NEAR(k[i], 0.0, 1e-3) << i;
    EXPECT_NEAR(g, 1.0, 1e-2);

    // The lattice with these coefficients and gain resynthesises the model: its impulse response
    // is the process's own.
    ZxLatticeFilter f;
    f.setup(k.data(), kLatticeAnalysisOrder, &g, 1);
    const std::vector<double> h = impulseResponse(a, 64);
    for (size_t n = 0; n < h.size(); ++n)
        EXPECT_NEAR(f.tick(n == 0 ? 1.0f : 0.0f), h[n], 2e-2) << n;
}

TEST(ZxLatticeFilter, AnalysisOfDegenerateVectors) {
    std::array<float, kLatticeAnalysisOrder + 1> r{};
    std::array<float, kLatticeAnalysisOrder> k;
    k.fill(7.0f);
    EXPECT_EQ(computeLatticeCoefficients(k.data(), r.data()), 0.0f);
    EXPECT_EQ(k[0], 0.0f); // the failing step's accumulator
    EXPECT_EQ(k[1], 7.0f); // later entries are left alone

    // White noise: no prediction, the whole level is the gain.
    r[0] = 2.5f;
    EXPECT_FLOAT_EQ(computeLatticeCoefficients(k.data(), r.data()), std::sqrt(2.5f * 1.001f));
    for (float v : k)
        EXPECT_EQ(v, 0.0f);
}

// Three interleaved signals cycle the rows 1, 2, 0 from construction on, each row keeping its own
// state; setup with an unchanged shape keeps the state, a changed one clears it.
TEST(ZxLatticeFilter, RowsCycleAndSetupKeepsStateOfTheSameShape) {
    const float k[2] = {-0.5f, 0.25f};
    const float g = 1.0f;
    ZxLatticeFilter f;
    f.setup(k, 2, &g, 3);
    ASSERT_EQ(f.stateSize, 5 * 3);
    EXPECT_EQ(f.spare1, f.stateBuffer + 9);
    EXPECT_EQ(f.spare2, f.stateBuffer + 12);
    const int expectedRows[] = {1, 2, 0, 1, 2, 0};
    for (int i = 0; i < 6; ++i) {
        f.tick(i < 3 ? float(i + 1) : 0.0f);
        EXPECT_EQ(f.row, expectedRows[i]) << i;
    }
    // Row 1 heard 1.0 three samples ago; its recursion s[0] = f holds the last output of that row.
    const float* row1 = f.stateBuffer + 3;
    EXPECT_NE(row1[0], 0.0f);
    const float kept = row1[0];
    float* before = f.stateBuffer;
    f.setup(k, 2, &g, 3);
    EXPECT_EQ(f.stateBuffer, before);
    EXPECT_EQ(f.stateBuffer[3], kept);
    f.setup(k, 2, &g, 2);
    EXPECT_EQ(f.stateSize, 4 * 3);
    for (int i = 0; i < 2 * 3; ++i)
        EXPECT_EQ(f.stateBuffer[i], 0.0f);
    EXPECT_EQ(f.row, 0); // not reset by setup

    // One channel: process keeps every sample on row 0 and leaves `row` alone; tick advances it
    // and lands on 0.
    ZxLatticeFilter one;
    one.setup(k, 2, &g, 1);
    one.row = 0;
    std::vector<float> frame(ZxLatticeFilter::kFrameLength, 0.0f);
    frame[0] = 1.0f;
    one.process(frame.data());
    EXPECT_EQ(one.row, 0);
    // k = (-0.5, 0.25) is the predictor A(z) = 1 - 0.625 z^-1 + 0.25 z^-2: y = x + 0.625 y1 - 0.25 y2.
    EXPECT_FLOAT_EQ(frame[0], 1.0f);
    EXPECT_FLOAT_EQ(frame[1], 0.625f);
    EXPECT_FLOAT_EQ(frame[2], 0.625f * 0.625f - 0.25f);
    one.tick(0.0f);
    EXPECT_EQ(one.row, 0);
}

// Order 0 is a plain gain, the gain is read per call, and a filter used before setup neither
// crashes nor writes state.
TEST(ZxLatticeFilter, PlainGainAndUseBeforeSetup) {
    float g = 0.5f;
    ZxLatticeFilter f;
    EXPECT_EQ(f.tick(2.0f), 2.0f);
    std::vector<float> frame(ZxLatticeFilter::kFrameLength, 1.0f);
    f.process(frame.data());
    EXPECT_EQ(frame[5], 1.0f);
    f.setup(nullptr, 0, &g, 1);
    EXPECT_EQ(f.tick(2.0f), 1.0f);
    g = 3.0f;
    f.process(frame.data());
    EXPECT_EQ(frame[719], 3.0f);
    f.setup(nullptr, -4, &g, -1); // misuse is taken as order 0, one channel
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.order, 0);
}

// The state-variable bank's tuning in its modes, and the two section responses the modules use.
TEST(ZxFilterBank7, CutoffCoefficientsPerMode) {
    struct Case {
        int mode;
        float x, f, g, q, h;
    };
    const float w = 3.1415927f * 0.004f, small = w - 0.0416f * w * w * w;
    const Case cases[] = {
        {0, 0.45f, 1.09082f, 1.00205f, 1.07398f, 1.0f},
        {0, 0.0f, 0.0f, 0.0f, 1.5f, 0.0f},
        {6, 0.0f, 0.0f, 0.0f, 1.5f, 0.0f},
        {1, 0.004f, small, 0.75f * small, 1.5f, small},
        {6, 0.004f, small, small, 1.5f, small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " x " << c.x);
        ZxFilterBank7 bank;
        bank.setMode(c.mode);
        EXPECT_NEAR(bank.setCutoff(c.x), c.h, 1e-5f);
        EXPECT_NEAR(bank.f, c.f, 1e-5f);
        EXPECT_NEAR(bank.g, c.g, 1e-5f);
        EXPECT_NEAR(bank.q, c.q, 1e-5f);
        EXPECT_NEAR(bank.h, c.h, 1e-5f);
    }
}

TEST(ZxFilterBank7, ModesRelinkAndKeepInitsLayout) {
    ZxFilterBank7 bank;
    bank.stages[1].lp = 3.0f;
    bank.setMode(ZxFilterBank7::kModeHighPass);
    EXPECT_EQ(bank.stages[1].output, &bank.stages[1].y);
    EXPECT_EQ(bank.stages[1].input, &bank.stages[1].S);
    bank.setMode(ZxFilterBank7::kModeLowPass);
    EXPECT_EQ(bank.stages[1].output, &bank.stages[1].A);
    EXPECT_EQ(bank.stages[1].input, &bank.stages[1].lp);
    bank.init();
    EXPECT_EQ(bank.stageCount, 1);
    EXPECT_EQ(bank.stages[1].lp, 0.0f);
}

namespace {
// Steady-state gain in dB of a section for a sine of frequency x (a fraction of the rate).
template <class Run> double sectionGainDb(double x, Run run) {
    const int n = 8192;
    double in2 = 0.0, out2 = 0.0;
    for (int i = 0; i < 3 * n; ++i) {
        const float s = float(std::sin(2.0 * 3.141592653589793 * x * i));
        const float y = run(s);
        if (i >= 2 * n)
            in2 += double(s) * s, out2 += double(y) * y;
    }
    return 10.0 * std::log10(out2 / in2);
}
} // namespace

// Mode 0 at 0.45: a low-pass at twice the input level that passes the band and stops the top;
// mode 6 at 100 Hz (48 kHz): a high-pass that blocks the lows. Both stay finite with no subnormals.
TEST(ZxFilterBank7, SectionResponses) {
    auto gain = [](int mode, float cutoff, double x) {
        ZxFilterBank7 bank;
        bank.setMode(mode);
        bank.setCutoff(cutoff);
        return sectionGainDb(x, [&](float s) {
            const float y = mode == 0 ? bank.runLowPass(bank.stages[0], s) : bank.runHighPass(bank.stages[0], s);
            EXPECT_TRUE(std::isfinite(y));
            return y;
        });
    };
    EXPECT_NEAR(gain(0, 0.45f, 0.01), 6.02, 0.2);
    EXPECT_NEAR(gain(0, 0.45f, 0.1), 6.02, 1.0);
    EXPECT_LT(gain(0, 0.45f, 0.48), -10.0);
    const float hp = 100.0f / 48000.0f;
    EXPECT_LT(gain(6, hp, 10.0 / 48000.0), -12.0);
    EXPECT_NEAR(gain(6, hp, 2000.0 / 48000.0), 6.02, 1.0);
    // Silence after a burst decays without subnormal states.
    ZxFilterBank7 bank;
    bank.setMode(0);
    bank.setCutoff(0.45f);
    for (int i = 0; i < 100; ++i)
        bank.runLowPass(bank.stages[0], i % 2 ? 1.0f : -0.5f);
    for (int i = 0; i < 200000; ++i)
        bank.runLowPass(bank.stages[0], 0.0f);
    for (float v : {bank.stages[0].lp, bank.stages[0].bp, bank.stages[0].A, bank.stages[0].C})
        EXPECT_TRUE(v == 0.0f || std::fabs(v) >= 1e-30f) << v;
}
