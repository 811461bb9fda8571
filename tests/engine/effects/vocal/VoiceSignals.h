#pragma once
// Test signals of the voice effects: a sawtooth carrier, a vowel-like voice (a pulse train through
// formant resonators) and the harmonic amplitudes of a periodic output.
#include "tests/support/Signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace voicetest {

// A naive sawtooth of peak amplitude amp.
inline std::vector<float> saw(double hz, double sampleRate, size_t n, float amp = 0.5f) {
    std::vector<float> x(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = amp * float(2.0 * phase - 1.0);
        phase += hz / sampleRate;
        phase -= std::floor(phase);
    }
    return x;
}

struct Formant {
    double hz, bandwidth;
};

// A pulse train at f0 through two-pole resonators at the formants (in series), scaled to a peak
// of about amp: the spectral envelope of a sung vowel.
inline std::vector<float> vowel(double f0, std::initializer_list<Formant> formants, double sampleRate,
                                size_t n, float amp = 0.5f) {
    std::vector<double> y(n, 0.0);
    double phase = 1.0;
    for (size_t i = 0; i < n; ++i) {
        phase += f0 / sampleRate;
        if (phase >= 1.0) {
            phase -= 1.0;
            y[i] = 1.0;
        }
    }
    for (const Formant& f : formants) {
        const double r = std::exp(-std::numbers::pi * f.bandwidth / sampleRate);
        const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * f.hz / sampleRate), a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double v = y[i] + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = v;
            y[i] = v;
        }
    }
    double top = 1e-30;
    for (size_t i = n / 2; i < n; ++i)
        top = std::max(top, std::abs(y[i]));
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(y[i] / top * amp);
    return x;
}

// Amplitudes of harmonics 1..count of f0 over x[from .. from + length); with undoSaw each is
// multiplied by its number, so a sawtooth source leaves only the filter's envelope.
inline std::vector<double> harmonics(const std::vector<float>& x, size_t from, size_t length, double f0,
                                     double sampleRate, int count, bool undoSaw = false) {
    std::vector<double> a(size_t(count) + 1, 0.0);
    for (int h = 1; h <= count; ++h)
        a[size_t(h)] =
            lumora::test::toneMagnitude(x.data() + from, length, f0 * h, sampleRate) * (undoSaw ? h : 1);
    return a;
}

// The envelope peak nearest to hz: among the local maxima of the harmonic amplitudes, the one
// nearest to hz, placed between its neighbours by a parabola through the three levels in dB
// (0 when there is none).
inline double nearestPeak(const std::vector<double>& a, double f0, double hz) {
    double best = 0.0;
    for (size_t h = 2; h + 1 < a.size(); ++h) {
        if (!(a[h] > a[h - 1] && a[h] >= a[h + 1]))
            continue;
        const double l = std::log(a[h - 1] + 1e-30), c = std::log(a[h] + 1e-30),
                     r = std::log(a[h + 1] + 1e-30);
        const double d = l - 2.0 * c + r;
        const double shift = d < 0.0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
        const double f = (double(h) + shift) * f0;
        if (std::abs(f - hz) < std::abs(best - hz))
            best = f;
    }
    return best;
}

} // namespace voicetest
