// The algorithmic reverbs' decay at every room size and at a low rate: "Rev Time" tells the decay
// the tail measures at the Room Size set, not only at the full size, and a 22.05 kHz host hears
// the decay of 44.1 kHz.
#include "engine/effects/reverb/StereoReverb.h"
#include "engine/effects/reverb/SurroundReverb.h"
#include "tests/engine/effects/reverb/ReverbRig.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace reverbtest;
using Orb::Zx::StereoReverb;

namespace {
constexpr const char* kTypes[] = {"StereoReverb", "SurroundReverb"};
constexpr int kMix = StereoReverb::kMix, kTime = StereoReverb::kTimeMain, kRoom = StereoReverb::kRoomSize;
} // namespace

// The text shown once Room Size is set (the display rule follows the value on the main thread).
TEST(AlgorithmicReverbs, DecayTextFollowsTheRoomSize) {
    const float rate = 48000.0f;
    const struct {
        float room, time;
    } cases[] = {{0.3f, 0.7f}, {0.1f, 0.9f}, {0.5f, 0.5f}, {0.75f, 0.3f}, {0.2f, 0.8f}};
    for (const char* type : kTypes)
        for (const auto& c : cases) {
            Rig rig(type, rate, 256, {{kMix, 1.0f}, {kTime, c.time}, {kRoom, c.room}});
            char text[32];
            rig->getParameterInfo(kTime)->type->toText(text, sizeof text, c.time);
            const double shown = std::atof(text);
            const double rt = schroederRt60(rig.impulse(size_t(rate * (1.5 * shown + 1.0))).l, rate);
            EXPECT_NEAR(rt / shown, 1.0, 0.1)
                << type << " at room " << c.room << ", time " << c.time << ": shows " << text << " s, measures " << rt;
            // The text typed back gives the value again (within the text's step).
            const float back = rig->getParameterInfo(kTime)->type->fromText(text, 0.0f);
            char again[32];
            rig->getParameterInfo(kTime)->type->toText(again, sizeof again, back);
            EXPECT_STREQ(again, text) << type << " at room " << c.room;
        }
}

// The tank's and the reflections' lengths follow the rate itself below 32 kHz too: the decay at
// 22.05 kHz is that of 44.1 kHz (it was 1.45 to 1.7 times as long).
TEST(AlgorithmicReverbs, LowRateDecaysAsHighRates) {
    for (const char* type : kTypes) {
        double rt[2];
        int k = 0;
        for (float rate : {44100.0f, 22050.0f}) {
            Rig rig(type, rate, 256, {{kMix, 1.0f}});
            const Stereo ir = rig.impulse(size_t(rate * 4.0f));
            rt[k] = schroederRt60(ir.l, rate);
            ++k;
        }
        EXPECT_NEAR(rt[1] / rt[0], 1.0, 0.1) << type << ": " << rt[1] << " s against " << rt[0] << " s";
    }
}
