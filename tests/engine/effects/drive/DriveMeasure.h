#pragma once
// What the drive tests share: a module rendered over a signal with some controls set, the share
// of a distorted tone's power that lies off its harmonics (folded-back aliases), and the level of
// single harmonics.
#include "tests/engine/effects/EffectHarness.h"
#include "tests/support/Signal.h"

#include <cmath>
#include <vector>

namespace drivetest {

using Settings = std::initializer_list<std::pair<int, float>>;

// The output of a module of `type` for `in`, its controls set before it is prepared for blocks
// of `prepared` frames at sr, run in blocks of `block`.
inline fxtest::Stereo render(const char* type, const fxtest::Stereo& in, Settings settings, float sr = 48000.0f,
                             int block = 256, int prepared = 256) {
    fxtest::StreamAt info(sr, prepared);
    fxtest::Created m(type, &info);
    for (auto [index, value] : settings)
        m->setParameter(index, value);
    m->prepare(&info);
    fxtest::Stereo out = in;
    out.run(*m, block);
    return out;
}

// Power of the Hann spectrum of x outside +-3 bins of DC and of every harmonic of f0 below
// Nyquist, relative to the total power, in dB.
inline double aliasDb(const float* x, size_t n, double f0, double sampleRate) {
    const std::vector<double> s = lumora::test::magnitudeSpectrum(x, n);
    const double binHz = sampleRate / double(2 * (s.size() - 1));
    double total = 0.0, off = 0.0;
    for (size_t k = 0; k < s.size(); ++k) {
        const double hz = double(k) * binHz;
        const double harmonic = std::round(hz / f0) * f0;
        const double p = s[k] * s[k];
        total += p;
        if (std::fabs(hz - harmonic) > 3.0 * binHz)
            off += p;
    }
    return 10.0 * std::log10(std::max(off, 1e-30) / std::max(total, 1e-30));
}

// Level of harmonic k of f0 relative to the fundamental, in dB.
inline double harmonicDb(const float* x, size_t n, double f0, int k, double sampleRate) {
    return lumora::test::toDb(lumora::test::toneMagnitude(x, n, k * f0, sampleRate) /
                              lumora::test::toneMagnitude(x, n, f0, sampleRate));
}

} // namespace drivetest
