// The tempo-synced gain effects render the same whatever the host's block size: their grid is
// read from the song position at each block's start, which carries the rounding of wherever
// that block began, and a grid point on a whole sample stays on it (at 120 BPM and 48 kHz every
// sixteenth is 6000 samples). Pumper differed by 0.0066 at blocks 1 and 4096, TranceGate by
// 0.0064 and then by 6e-4, a step's hold ending a sample earlier or later as its length carried
// the position's rounding; TranceGate now counts its steps in samples from the position.
#include "engine/effects/rhythm/TranceGate.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/rhythm/TempoRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using lumora::test::TempoRig;

namespace {

constexpr float kRate = 48000.0f;

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double most = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max(most, double(std::fabs(a[i] - b[i])));
    return most;
}

} // namespace

TEST(RhythmGains, OutputDoesNotDependOnTheBlockSize) {
    const size_t n = size_t(4.0f * kRate);
    fxtest::Stereo in(n);
    in.noise(3, 0.5f);
    const struct {
        const char* type;
        double bound;
    } cases[] = {{"Pumper", 1e-5}, {"TranceGate", 1e-6}};
    for (const auto& [type, bound] : cases) {
        SCOPED_TRACE(type);
        const auto render = [&](int block) {
            TempoRig rig(type, kRate, 120.0, 256);
            std::vector<float> l, r;
            rig.render(in.l, in.r, block, l, r);
            return l;
        };
        const std::vector<float> reference = render(256);
        for (int block : {1, 64, 4096})
            EXPECT_LT(largestDifference(render(block), reference), bound) << "block " << block;
    }
}

// What the host does to its clock between the two halves of a render: the steps follow it the
// same way at every block size (a stopped transport, whose position stands, cut the steps anew
// at every block start: 0.13 apart at blocks of 1).
TEST(TranceGate, StepsFollowTheHostsClockAlikeAtEveryBlockSize) {
    const size_t half = size_t(1.5f * kRate);
    fxtest::Stereo in(2 * half);
    in.noise(5, 0.5f);
    const std::vector<float> firstL(in.l.begin(), in.l.begin() + long(half)), secondL(in.l.begin() + long(half), in.l.end());
    const struct {
        const char* what;
        std::function<void(TempoRig&)> between;
        bool stands;
    } cases[] = {
        {"transport stopped", [](TempoRig&) {}, true},
        {"tempo change", [](TempoRig& rig) { rig.info.setTempo(137.0); }, false},
        {"relocation", [](TempoRig& rig) { rig.info.setSongPosition(10.3); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto render = [&](int block) {
            TempoRig rig("TranceGate", kRate, 120.0, 256);
            rig.set(Orb::Zx::TranceGate::kLfoSteps, 0.1f); // a stepped LFO, so the step number shows
            rig.set(Orb::Zx::TranceGate::kLfoMod, 0.6f);
            rig.transportStands = c.stands;
            std::vector<float> a, b, scratch;
            rig.render(firstL, firstL, block, a, scratch);
            c.between(rig);
            rig.render(secondL, secondL, block, b, scratch);
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        const std::vector<float> reference = render(256);
        for (int block : {1, 100, 4096})
            EXPECT_LT(largestDifference(render(block), reference), 1e-6) << "block " << block;
    }
}
