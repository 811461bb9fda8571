#pragma once
// A sung-like test line: a harmonic tone whose pitch glides and carries a vibrato, with its
// harmonics weighted by three vowel formants. Used by the pitch tests and the pitch bench.
#include <cmath>
#include <numbers>
#include <vector>

namespace lumora::test {

struct SungLine {
    double startHz = 220.0;     // pitch at the start
    double glideCents = 0.0;    // pitch change over the whole line (linear in cents)
    double vibratoCents = 0.0;  // vibrato depth (peak)
    double vibratoHz = 5.5;
    double amplitude = 0.5;
    double sampleRate = 48000.0;

    // The pitch in Hz at sample i of a line of n samples.
    double pitchAt(size_t i, size_t n) const {
        const double t = double(i) / sampleRate;
        const double c = glideCents * double(i) / double(n > 1 ? n - 1 : 1) +
                         vibratoCents * std::sin(2.0 * std::numbers::pi * vibratoHz * t);
        return startHz * std::exp2(c / 1200.0);
    }

    std::vector<float> render(size_t n) const {
        // Vowel "ah": formant centres and widths in Hz.
        constexpr double kFormants[3][2] = {{700.0, 110.0}, {1220.0, 120.0}, {2600.0, 160.0}};
        std::vector<float> out(n);
        double phase = 0.0, norm = 0.0;
        const int harmonics = 40;
        std::vector<double> weight(size_t(harmonics + 1));
        for (size_t i = 0; i < n; ++i) {
            const double f = pitchAt(i, n);
            if (i % 64 == 0) { // the spectral envelope follows the pitch every 64 samples
                norm = 0.0;
                for (int h = 1; h <= harmonics; ++h) {
                    const double hz = f * h;
                    double w = 0.0;
                    if (hz < 0.45 * sampleRate) {
                        w = 0.15 / h;
                        for (const auto& fm : kFormants)
                            w += 1.0 / (1.0 + std::pow((hz - fm[0]) / fm[1], 2.0)) / h * 2.0;
                    }
                    weight[size_t(h)] = w;
                    norm += w;
                }
            }
            phase += f / sampleRate;
            phase -= std::floor(phase);
            double s = 0.0;
            for (int h = 1; h <= harmonics; ++h)
                if (weight[size_t(h)] > 0.0)
                    s += weight[size_t(h)] * std::sin(2.0 * std::numbers::pi * phase * h);
            out[i] = float(amplitude * s / norm * 2.0);
        }
        return out;
    }
};

} // namespace lumora::test
