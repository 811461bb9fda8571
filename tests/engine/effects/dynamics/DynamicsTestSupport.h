#pragma once
// Level measurements shared by the dynamics tests.
#include "tests/engine/effects/EffectHarness.h"

#include <cmath>
#include <numbers>

namespace fxtest {

// Output level in dB (peak of the settled output) of a sine of the given peak level in dBFS on
// both channels, after 1.5 s of settling.
inline double sineLevelDb(kxDSP& m, float sr, double hz, double levelDb, int block = 256) {
    const double a = std::pow(10.0, levelDb / 20.0);
    const size_t settle = size_t(1.5 * sr), measure = size_t(0.25 * sr);
    Stereo s(settle + measure);
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] = s.r[i] = float(a * std::sin(2.0 * std::numbers::pi * hz * double(i) / sr));
    s.run(m, block);
    return lumora::test::toDb(lumora::test::peak(s.l.data() + settle, measure));
}

// Reads a float meter by its code.
struct MeterReader {
    kxDSP& m;
    uint32_t code;
    float operator()() {
        int size = 0;
        const void* p = m.getData(code, &size);
        EXPECT_EQ(size, 4);
        return p ? *static_cast<const float*>(p) : -1.0f;
    }
};

} // namespace fxtest
