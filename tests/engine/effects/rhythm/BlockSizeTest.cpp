// The tempo-synced gain effects render the same whatever the host's block size: their grid is
// read from the song position at each block's start, which carries the rounding of wherever
// that block began, and a grid point on a whole sample stays on it (at 120 BPM and 48 kHz every
// sixteenth is 6000 samples). Pumper differed by 0.0066 at blocks 1 and 4096, TranceGate by
// 0.0064 and then by 6e-4, a step's hold ending a sample earlier or later as its length carried
// the position's rounding; both now count their grid in samples from an anchor on the position.
#include "engine/effects/rhythm/Pumper.h"
#include "engine/effects/rhythm/TranceGate.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/rhythm/TempoRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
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

// What the host does to its clock between the two halves of a render: the grids follow it the
// same way at every block size. A stopped transport, whose position stands, cut TranceGate's
// steps anew at every block start (0.13 apart at blocks of 1) and placed Pumper's next dip from
// the block's start (0.034 apart at blocks of 1, 100 and 4096).
TEST(RhythmGains, GridsFollowTheHostsClockAlikeAtEveryBlockSize) {
    const size_t half = size_t(1.5f * kRate);
    fxtest::Stereo in(2 * half);
    in.noise(5, 0.5f);
    const std::vector<float> firstL(in.l.begin(), in.l.begin() + long(half)), secondL(in.l.begin() + long(half), in.l.end());
    const struct {
        const char* type;
        std::function<void(TempoRig&)> setUp;
    } types[] = {
        {"TranceGate",
         [](TempoRig& rig) {
             rig.set(Orb::Zx::TranceGate::kLfoSteps, 0.1f); // a stepped LFO, so the step number shows
             rig.set(Orb::Zx::TranceGate::kLfoMod, 0.6f);
         }},
        {"Pumper", [](TempoRig& rig) { rig.set(Orb::Zx::Pumper::kSpeed, 0.7f); }}, // a dip every sixteenth
    };
    const struct {
        const char* what;
        std::function<void(TempoRig&)> between;
        bool stands;
    } cases[] = {
        {"transport stopped", [](TempoRig&) {}, true},
        {"tempo change", [](TempoRig& rig) { rig.info.setTempo(137.0); }, false},
        {"relocation", [](TempoRig& rig) { rig.info.setSongPosition(10.3); }, false},
        {"started where it stood",
         [](TempoRig& rig) {
             rig.transportStands = false;
             rig.module->hostInfoChanged(orbPlugin::kHostStarted, 0.0);
         },
         true},
    };
    for (const auto& type : types)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(type.type) + ", " + c.what);
            const auto render = [&](int block) {
                TempoRig rig(type.type, kRate, 120.0, 256);
                type.setUp(rig);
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
