#include "engine/core/ZxBandLimitedImpulseDesign.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Orb::Zx {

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

} // namespace

void designBandLimitedImpulse(float* table) {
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

} // namespace Orb::Zx
