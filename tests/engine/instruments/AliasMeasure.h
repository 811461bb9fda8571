#pragma once
// Aliasing of a periodic tone, measured on its spectrum: every bin up to 20 kHz that lies farther
// than a guard from a harmonic of the tone's fundamental counts as non-harmonic (aliases and any
// floor). The fundamental is located on the spectrum itself, so a tone a fraction of a cent away
// from its nominal pitch keeps its high harmonics inside their guards.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/Signal.h"

namespace lumora::test {

struct AliasFigures {
    double totalDb;  // non-harmonic energy over the harmonic energy, up to topHz
    double worstDb;  // the loudest non-harmonic bin over the loudest harmonic bin
    double worstHz;  // where that bin lies
};

inline AliasFigures measureAliasing(const std::vector<float>& x, double rate, double nominalHz,
                                    double topHz = 20000.0) {
    const auto s = magnitudeSpectrum(x.data(), x.size());
    const double binHz = rate / double(2 * (s.size() - 1));
    // The fundamental: the largest bin within a semitone of the nominal pitch, refined by
    // parabolic interpolation.
    size_t k0 = size_t(nominalHz * 0.944 / binHz);
    for (size_t k = k0; k < size_t(nominalHz * 1.06 / binHz) && k + 1 < s.size(); ++k)
        if (s[k] > s[k0])
            k0 = k;
    const double a = std::log(s[k0 - 1] + 1e-30), b = std::log(s[k0] + 1e-30), c = std::log(s[k0 + 1] + 1e-30);
    const double f0 = (double(k0) + 0.5 * (a - c) / (a - 2.0 * b + c)) * binHz;
    const double guard = 8.0 * binHz; // past the Hann window's main lobe and near skirts
    double harmonic = 0.0, other = 0.0, loudest = 0.0, worst = 0.0, worstHz = 0.0;
    for (size_t k = size_t(50.0 / binHz); k < s.size() && double(k) * binHz <= topHz; ++k) {
        const double f = double(k) * binHz;
        const double n = std::max(1.0, std::round(f / f0));
        const double e = s[k] * s[k];
        if (std::fabs(f - n * f0) < guard) {
            harmonic += e;
            loudest = std::max(loudest, s[k]);
        } else {
            other += e;
            if (s[k] > worst)
                worst = s[k], worstHz = f;
        }
    }
    return {10.0 * std::log10(other / harmonic), 20.0 * std::log10(worst / loudest), worstHz};
}

} // namespace lumora::test
