#pragma once
// The level an effect gives a 100-4000 Hz multitone at a rate, to compare rates with each other.
#include "tests/engine/effects/EffectHarness.h"

#include <cmath>
#include <utility>

namespace fxtest {

// RMS in dB of both outputs over the second half of 2 s of five sines (100, 300, 700, 1500 and
// 4000 Hz, 0.1 each) through a module of `type` with values set before prepare.
inline double multitoneLevelDb(const char* type, float sr, std::initializer_list<std::pair<int, float>> settings = {}) {
    StreamAt info(sr, 256);
    Created m(type, &info);
    for (auto [index, value] : settings)
        m->setParameter(index, value);
    m->prepare(&info);
    const size_t n = size_t(2.0f * sr);
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (double hz : {100.0, 300.0, 700.0, 1500.0, 4000.0})
            v += 0.1 * std::sin(2.0 * std::numbers::pi * hz * double(i) / sr);
        s.l[i] = s.r[i] = float(v);
    }
    s.run(*m, 256);
    const double l = lumora::test::rms(s.l.data() + n / 2, n / 2), r = lumora::test::rms(s.r.data() + n / 2, n / 2);
    return 10.0 * std::log10(std::max(0.5 * (l * l + r * r), 1e-30));
}

} // namespace fxtest
