#pragma once
// Level measurements shared by the EQ tests.
#include "tests/engine/effects/EffectHarness.h"

#include <cmath>

namespace fxtest {

// The level in dB of a unit sine at hz on both channels after 1 s of settling (Goertzel on the
// left channel).
inline double toneDb(kxDSP& m, float sr, double hz, int block = 256) {
    const size_t settle = size_t(sr), measure = size_t(sr / 4);
    Stereo s = tone(hz, 1.0f, sr, settle + measure);
    s.run(m, block);
    return lumora::test::toDb(lumora::test::toneMagnitude(s.l.data() + settle, measure, hz, sr));
}

// The normalised value of a plain one on an Exp type (min .. max) or a linear one.
inline float expValue(double v, double lo, double hi) {
    return float(std::log(v / lo) / std::log(hi / lo));
}
inline float linValue(double v, double lo, double hi) {
    return float((v - lo) / (hi - lo));
}

} // namespace fxtest
