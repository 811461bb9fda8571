#include "product/dsp/BandLimitedSteps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace tube {

namespace {

// The impulse is a least-squares design, solved once when the tables are built. Over its 16
// samples (time t = (i - 511.5) / 64 samples, centred between entries 511 and 512) it is a
// cosine series of period 16 samples,
//   h(t) = sum over j of a[j] cos(2 pi j t / 16),   j = 0 .. 95 except multiples of 16,
// which leaves out whole multiples of the sample rate so that the 16 taps of every phase sum to
// the same value, 16 a[0]. The coefficients minimise the energy of the impulse's spectrum from
// kStopBandStart to kStopBandEnd cycles per sample (the images that fold into the audio band),
// plus kTapWeight times the squared distance of phase 0 from kPhaseZeroTaps, subject to:
//   - the phase sum 16 a[0] = 0.97511 (the zero-frequency gain of the oscillators' steps);
//   - the peak h(0.5 / 64) = kImpulsePeak, so entries 511 and 512 hold it;
//   - h = 0 at the first table entry (t = -511.5 / 64), so entries 0 and 1023 are 0;
//   - zero crossings at kCrossings table steps on each side of the centre, about 1.1 samples
//     apart (a cut-off near 0.9 of the Nyquist frequency) and widening outwards.
// The cosine series is even, so the table is symmetric about 511.5. The stop band is -71.6 dB at
// 0.6 cycles per sample and below -85 dB from 0.61 on; the pass band stays within about 0.5 dB of the phase
// sum up to 0.35 cycles per sample.
constexpr double kImpulsePeak = 0.90813488;
constexpr double kPhaseZeroTaps[kImpulseTaps - 1] = { // taps 1 .. 15 of phase 0 (tap 8: the peak)
    -0.00655, -0.01542, 0.02656, -0.0433, 0.062, -0.07967, 0.09515, kImpulsePeak,
    0.08057,  -0.0738,  0.05938, -0.04232, 0.02642, -0.01575, -0.00629};
constexpr double kCrossings[] = {70.5, 141.3, 212.6, 284.9, 358.6}; // table steps from 511.5
constexpr double kStopBandStart = 0.6;
constexpr double kStopBandEnd = 8.0;
constexpr double kStopBandStep = 1.0 / 256.0; // quadrature step of the stop-band energy
constexpr double kTapWeight = 1e6;
constexpr double kRidge = 1e-12; // keeps directions the stop band does not see well defined
constexpr int kSeriesLength = 96;
constexpr double kSeriesPeriod = 16.0;

constexpr int seriesTermCount() {
    int n = 0;
    for (int j = 0; j < kSeriesLength; ++j)
        n += (j == 0 || j % kImpulseTaps != 0);
    return n;
}
constexpr int kTerms = seriesTermCount();
constexpr int kConstraints = 3 + int(sizeof(kCrossings) / sizeof(kCrossings[0]));
constexpr int kUnknowns = kTerms + kConstraints;

struct CosineSeries {
    int frequency[kTerms];
    CosineSeries() {
        int n = 0;
        for (int j = 0; j < kSeriesLength; ++j)
            if (j == 0 || j % kImpulseTaps != 0)
                frequency[n++] = j;
    }
    void basis(double t, double* row) const {
        for (int n = 0; n < kTerms; ++n)
            row[n] = std::cos(2.0 * M_PI * frequency[n] * t / kSeriesPeriod);
    }
    // Spectrum of one term cut to the 16 samples it spans (continuous time).
    double spectrum(int n, double f) const {
        auto sinc = [](double x) { return std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
        const double half = kSeriesPeriod / 2.0;
        return half * (sinc(kSeriesPeriod * f - frequency[n]) + sinc(kSeriesPeriod * f + frequency[n]));
    }
};

// Solves m x = rhs in place (m is n x n, row-major) by Gaussian elimination with partial pivoting.
void solveLinear(double* m, double* rhs, int n) {
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[r * n + c]) > std::fabs(m[pivot * n + c]))
                pivot = r;
        if (pivot != c) {
            for (int k = 0; k < n; ++k)
                std::swap(m[c * n + k], m[pivot * n + k]);
            std::swap(rhs[c], rhs[pivot]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double factor = m[r * n + c] / m[c * n + c];
            if (factor == 0.0)
                continue;
            for (int k = c; k < n; ++k)
                m[r * n + k] -= factor * m[c * n + k];
            rhs[r] -= factor * rhs[c];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double v = rhs[r];
        for (int k = r + 1; k < n; ++k)
            v -= m[r * n + k] * rhs[k];
        rhs[r] = v / m[r * n + r];
    }
}

void generateImpulse(float* table) {
    constexpr int n = kImpulsePhases * kImpulseTaps;
    auto timeOf = [](double index) { return (index - (n - 1) / 2.0) / kImpulsePhases; };
    const CosineSeries series;
    // The optimality conditions: [A C^T; C 0] [a; lambda] = [b; d].
    std::vector<double> m(size_t(kUnknowns) * kUnknowns, 0.0);
    std::vector<double> rhs(size_t(kUnknowns), 0.0);
    auto at = [&m](int r, int c) -> double& { return m[size_t(r) * kUnknowns + size_t(c)]; };
    double spectrum[kTerms];
    for (double f = kStopBandStart; f < kStopBandEnd; f += kStopBandStep) {
        for (int j = 0; j < kTerms; ++j)
            spectrum[j] = series.spectrum(j, f);
        for (int j = 0; j < kTerms; ++j)
            for (int k = 0; k < kTerms; ++k)
                at(j, k) += spectrum[j] * spectrum[k] * kStopBandStep;
    }
    double row[kTerms];
    for (int j = 0; j < kTerms; ++j)
        at(j, j) += kRidge;
    for (int tap = 1; tap < kImpulseTaps; ++tap) {
        series.basis(timeOf(kImpulsePhases * tap), row);
        for (int j = 0; j < kTerms; ++j) {
            for (int k = 0; k < kTerms; ++k)
                at(j, k) += kTapWeight * row[j] * row[k];
            rhs[size_t(j)] += kTapWeight * row[j] * kPhaseZeroTaps[tap - 1];
        }
    }
    int c = kTerms;
    auto constrain = [&](const double* r, double value) {
        for (int j = 0; j < kTerms; ++j)
            at(c, j) = at(j, c) = r[j];
        rhs[size_t(c++)] = value;
    };
    for (int j = 0; j < kTerms; ++j)
        row[j] = j == 0 ? 1.0 : 0.0;
    constrain(row, double(kImpulsePhaseSum) / kImpulseTaps);
    series.basis(timeOf(n / 2), row);
    constrain(row, kImpulsePeak);
    series.basis(timeOf(0), row);
    constrain(row, 0.0);
    for (double steps : kCrossings) {
        series.basis(steps / kImpulsePhases, row);
        constrain(row, 0.0);
    }
    solveLinear(m.data(), rhs.data(), kUnknowns);
    // Entries 0 .. 511, mirrored to 1023 .. 512.
    for (int i = 0; i < n / 2; ++i) {
        series.basis(timeOf(i), row);
        double h = 0.0;
        for (int j = 0; j < kTerms; ++j)
            h += rhs[size_t(j)] * row[j];
        table[i] = table[n - 1 - i] = float(h);
    }
    table[0] = table[n - 1] = 0.0f;
    table[n] = 0.0f;
    table[n + 1] = 0.0f;
}

// 16-bit linear congruential noise in -1 .. 1.00002 for the sample-and-hold LFO.
void generateNoise(float* table) {
    uint32_t a = 1234;
    for (int i = 0; i < TubeTables::kNoiseSize; ++i) {
        a = (a * 13709u + 13849u) & 0xffffu;
        table[i] = float(a) * 3.05180438e-05f - 1.0f;
    }
}

// The pump LFO curve: a staircase of 41 rising levels, each held for 11 or 12 entries.
void generatePump(float* table) {
    struct Step {
        int index;
        float value;
    };
    static constexpr Step kSteps[] = {
        {0, 0.026254f},   {12, 0.010343f},  {23, 0.011095f},  {35, 0.011898f},  {47, 0.012753f},
        {58, 0.013665f},  {70, 0.014635f},  {81, 0.015668f},  {93, 0.016767f},  {105, 0.017934f},
        {116, 0.019177f}, {128, 0.020496f}, {139, 0.021898f}, {151, 0.023385f}, {163, 0.024963f},
        {174, 0.026636f}, {186, 0.028409f}, {197, 0.030285f}, {209, 0.032273f}, {221, 0.034378f},
        {232, 0.036603f}, {244, 0.038955f}, {256, 0.041441f}, {267, 0.044065f}, {279, 0.046832f},
        {290, 0.049754f}, {302, 0.052834f}, {314, 0.056081f}, {325, 0.059499f}, {337, 0.063098f},
        {348, 0.066883f}, {360, 0.070863f}, {372, 0.07504f},  {383, 0.079431f}, {395, 0.084041f},
        {406, 0.088876f}, {418, 0.093945f}, {430, 0.099256f}, {441, 0.104816f}, {453, 0.110635f},
        {465, 0.116713f}, {476, 0.123072f}, {488, 0.129715f}, {499, 0.026254f}};
    int s = 0;
    constexpr int count = int(sizeof(kSteps) / sizeof(kSteps[0]));
    for (int i = 0; i < TubeTables::kPumpSize; ++i) {
        while (s + 1 < count && kSteps[s + 1].index <= i)
            ++s;
        table[i] = kSteps[s].value;
    }
}

std::unique_ptr<TubeTables> buildTables() {
    auto t = std::make_unique<TubeTables>();
    generateImpulse(t->impulse);
    generateNoise(t->noise);
    for (int j = 0; j < TubeTables::kSawSize; ++j)
        t->fallingSaw[j] = 0.5f - float(j) * 0.000122070312f;
    for (int i = 0; i < TubeTables::kCosineSize; ++i)
        t->cosine[i] = float(std::cos(0.001 * i - 20.0));
    generatePump(t->pump);
    return t;
}

} // namespace

const TubeTables& tubeTables() {
    static const std::unique_ptr<TubeTables> tables = buildTables(); // thread-safe, once
    return *tables;
}

const float* bandLimitedImpulse() {
    return tubeTables().impulse;
}

namespace {
inline void addImpulse(BandLimitedStepBuffer* buffer, float fraction, float height) {
    static const float* const table = bandLimitedImpulse();
    const float p = fraction * float(kImpulsePhases);
    const int i = int(p);
    const float f = p - float(i);
    const float* t = table + i;
    int pos = buffer->position;
    for (int k = 0; k < kImpulseTaps; ++k) {
        const float a = t[kImpulsePhases * k];
        const float b = t[kImpulsePhases * k + 1];
        buffer->taps[pos] += (a + f * (b - a)) * height;
        pos = (pos + 1) & (kImpulseTaps - 1);
    }
}
} // namespace

void addBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction) {
    addImpulse(buffer, fraction, 1.0f);
}

void addScaledBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height) {
    addImpulse(buffer, fraction, height);
}

void insertBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height) {
    fraction = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
    if (height == 1.0f)
        addBandLimitedStep(buffer, fraction);
    else if (std::fabs(height) > 0.001f)
        addScaledBandLimitedStep(buffer, fraction, height);
}

void DecayingOffset::process(float* l, float* r, int frames) {
    if (done)
        return;
    if (std::fabs(left) < 1e-8f && std::fabs(right) < 1e-8f) {
        done = true;
        left = right = 0.0f;
        return;
    }
    for (int i = 0; i < frames; ++i) {
        left *= factor;
        right *= factor;
        l[i] += left;
        r[i] += right;
    }
    if (std::fabs(left) < 1e-8f && std::fabs(right) < 1e-8f) {
        done = true;
        left = right = 0.0f;
    }
}

float parabolicSine(float x) {
    const float y = std::fmod(x, 2.0f) - 1.0f;
    return (1.0f - std::fabs(y)) * y * 4.0f;
}

TableCosineRead tableCosineRead(float x) {
    // The position is clamped to the table, and the index to its last pair of entries: near the
    // top, positions such as 39999.999f round to 40000.0f, whose pair would end past the table.
    constexpr int kLastPair = TubeTables::kCosineSize - 2;
    float p = x * 1000.0f + 20000.0f;
    if (!(p >= 0.0f))
        p = 0.0f;
    if (p > float(kLastPair + 1))
        p = float(kLastPair + 1);
    const int i = std::min(int(p), kLastPair);
    return {i, p - float(i)};
}

float tableCosine(float x) {
    const TableCosineRead r = tableCosineRead(x);
    const float* table = tubeTables().cosine;
    return (1.0f - r.fraction) * table[r.index] + r.fraction * table[r.index + 1];
}

float lfoShapeValue(int shape, float phase, int holdIndex) {
    switch (shape) {
    case 0:
        return (1.0f - std::fabs(phase)) * 4.0f * phase;
    case 1:
        return phase >= 0.0f ? 1.0f : -1.0f;
    case 2:
        return phase;
    case 3:
        return -phase;
    case 4: {
        const float p = (phase + 1.0f) * 249.5f;
        int i = int(p);
        if (i < 0)
            i = 0;
        if (i > TubeTables::kPumpSize - 2)
            i = TubeTables::kPumpSize - 2;
        const float f = std::fmod(p, 1.0f);
        const float* t = tubeTables().pump;
        return (t[i] * (1.0f - f) + t[i + 1] * f) * 7.70920897f - 0.5f;
    }
    case 5:
        return tubeTables().noise[holdIndex & (TubeTables::kNoiseSize - 1)];
    default:
        return 0.0f;
    }
}

} // namespace tube
