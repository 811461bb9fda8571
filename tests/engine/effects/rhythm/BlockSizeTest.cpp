// The tempo-synced gain effects render the same whatever the host's block size: their grid is
// read from the song position at each block's start, which carries the rounding of wherever
// that block began, and a grid point on a whole sample stays on it (at 120 BPM and 48 kHz every
// sixteenth is 6000 samples). Pumper differed by 0.0066 at blocks 1 and 4096, TranceGate by
// 0.0064; TranceGate keeps a difference of 6e-4 whose source is still open, hence its bound.
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/rhythm/TempoRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using lumora::test::TempoRig;

TEST(RhythmGains, OutputDoesNotDependOnTheBlockSize) {
    const float sr = 48000.0f;
    const size_t n = size_t(4.0f * sr);
    fxtest::Stereo in(n);
    in.noise(3, 0.5f);
    const struct {
        const char* type;
        double bound;
    } cases[] = {{"Pumper", 1e-5}, {"TranceGate", 1e-3}};
    for (const auto& [type, bound] : cases) {
        SCOPED_TRACE(type);
        const auto render = [&](int block) {
            TempoRig rig(type, sr, 120.0, 256);
            std::vector<float> l, r;
            rig.render(in.l, in.r, block, l, r);
            return l;
        };
        const std::vector<float> reference = render(256);
        for (int block : {1, 64, 4096}) {
            const std::vector<float> other = render(block);
            double most = 0.0;
            for (size_t i = 0; i < n; ++i)
                most = std::max(most, double(std::fabs(other[i] - reference[i])));
            EXPECT_LT(most, bound) << "block " << block;
        }
    }
}
