/*
 * Turns sample buffers into single figures that a test can compare. The functions share no state
 * and leave their input unchanged. peakFrequency works on the result of magnitudeSpectrum and
 * recovers the transform size from its length, so it needs the whole spectrum. Both it and
 * repeatFrequency fit a parabola around their best candidate to resolve less than one bin or lag.
 */
#include "tests/support/Signal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace lumora::test {

bool isClean(const float* x, size_t n, float maxAbs) {
    for (size_t i = 0; i < n; ++i) {
        float v = x[i];
        // NaN compares false with maxAbs, so only the finite test rejects it.
        if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL || std::fabs(v) > maxAbs)
            return false;
    }
    return true;
}

double rms(const float* x, size_t n) {
    if (n == 0)
        return 0.0;
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += double(x[i]) * x[i];
    return std::sqrt(s / double(n));
}

double peak(const float* x, size_t n) {
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max(p, double(std::fabs(x[i])));
    return p;
}

double toDb(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -300.0; }

double toneMagnitude(const float* x, size_t n, double freq, double sampleRate) {
    if (n == 0)
        return 0.0;
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The last two states give the tone's real and imaginary parts; a sine of amplitude A sums to
    // about A * n / 2, hence the factor 2 / n.
    double re = s1 - s2 * std::cos(w);
    double im = s2 * std::sin(w);
    return 2.0 * std::sqrt(re * re + im * im) / double(n);
}

double zeroCrossingFrequency(const float* x, size_t n, double sampleRate) {
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = 1; i < n; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // The sign change keeps the divisor nonzero: samples -0.25 and 0.75 give -0.25 / -1.0,
            // a crossing 0.25 past i - 1.
            double frac = x[i - 1] / double(x[i - 1] - x[i]);
            double t = double(i - 1) + frac;
            // The first crossing only starts the clock, so count holds periods: crossings at 10,
            // 110 and 210 give 2 periods in 200 samples.
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    }
    if (count == 0)
        return 0.0;
    return sampleRate * count / (last - first);
}

std::vector<double> magnitudeSpectrum(const float* x, size_t n) {
    size_t N = 1;
    while (N * 2 <= n)
        N *= 2;
    std::vector<std::complex<double>> a(N);
    double windowSum = 0.0;
    for (size_t i = 0; i < N; ++i) {
        double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(N));
        windowSum += w;
        a[i] = double(x[i]) * w;
    }
    for (size_t i = 1, j = 0; i < N; ++i) {
        size_t bit = N >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // j is i with its bits reversed; swapping only when i < j keeps a pair from being swapped
        // back. With N = 8, i = 1 swaps with 4, and i = 4 is skipped.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= N; len <<= 1) {
        double ang = -2.0 * std::numbers::pi / double(len);
        std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < N; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
    std::vector<double> mag(N / 2 + 1);
    for (size_t k = 0; k <= N / 2; ++k)
        mag[k] = std::abs(a[k]) * 2.0 / windowSum;
    return mag;
}

double peakFrequency(const std::vector<double>& spectrum, double sampleRate, double minHz) {
    if (spectrum.size() < 3)
        return 0.0;
    const size_t N = (spectrum.size() - 1) * 2;
    // Bin 0 is left out even when minHz rounds down to it, so a constant offset cannot win.
    size_t lo = std::max<size_t>(1, size_t(minHz * double(N) / sampleRate));
    size_t best = lo;
    for (size_t k = lo; k + 1 < spectrum.size(); ++k)
        if (spectrum[k] > spectrum[best])
            best = k;
    double delta = 0.0;
    if (best > 0 && best + 1 < spectrum.size()) {
        double a = spectrum[best - 1], b = spectrum[best], c = spectrum[best + 1];
        // Neighbours 0.5 and 0.7 around 1.0 give d = -0.8 and delta = 0.125, towards the larger
        // one.
        double d = a - 2.0 * b + c;
        if (d != 0.0)
            delta = 0.5 * (a - c) / d;
    }
    return (double(best) + delta) * sampleRate / double(N);
}

double repeatFrequency(const std::vector<float>& x, double sampleRate, double expectedHz) {
    // Ten periods shrink the effect of a lag error: at 440 Hz and 48 kHz one sample is about 1.6
    // cents, against 16 over one period.
    const double periods = 10.0;
    const int centre = int(periods * sampleRate / expectedHz + 0.5);
    const int low = int(centre * 0.97), high = int(centre * 1.03) + 1;
    // Each lag sums equally many differences, leaving room for score(high + 1) below. The
    // subtraction is unsigned, so x needs more than high + 1 samples.
    const size_t n = x.size() - size_t(high) - 1;
    auto score = [&](int lag) {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double d = x[i] - x[i + size_t(lag)];
            sum += d * d;
        }
        return sum;
    };
    int best = low;
    double bestScore = score(low);
    for (int lag = low + 1; lag <= high; ++lag)
        if (const double s = score(lag); s < bestScore) {
            best = lag;
            bestScore = s;
        }
    const double a = score(best - 1), c = score(best + 1);
    const double denominator = a - 2.0 * bestScore + c;
    // Only an upward curve has a minimum to refine; a flat one keeps the whole lag.
    const double shift = denominator > 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return periods * sampleRate / (double(best) + shift);
}

double cents(double measured, double expected) {
    return 1200.0 * std::log2(measured / expected);
}

} // namespace lumora::test
