// Every reverb's decay text tells the decay its tail measures: the RT60 of an impulse's tail
// (Schroeder decay, -5 .. -35 dB) within 10 % of the seconds the text shows, between the
// measured knots as well as on them.
#include "engine/effects/reverb/EconomyReverb.h"
#include "engine/effects/reverb/SpringReverb.h"
#include "engine/effects/reverb/StereoReverb.h"
#include "engine/effects/reverb/SurroundReverb.h"
#include "tests/engine/effects/reverb/ReverbRig.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace reverbtest;
using namespace Orb::Zx;

TEST(Reverbs, DecayTextTellsTheMeasuredDecay) {
    const float rate = 48000.0f;
    const struct {
        const char* type;
        int mix, time;
        std::initializer_list<float> values;
    } cases[] = {
        {"StereoReverb", StereoReverb::kMix, StereoReverb::kTimeMain, {0.15f, 0.5f, 0.65f, 0.85f}},
        {"SurroundReverb", SurroundReverb::kMix, SurroundReverb::kTimeMain, {0.15f, 0.5f, 0.65f, 0.85f}},
        {"SpringReverb", SpringReverb::kMix, SpringReverb::kTime, {0.0f, 0.35f, 0.6f, 0.95f}},
        {"EconomyReverb", EconomyReverb::kMix, EconomyReverb::kTime, {0.05f, 0.45f, 0.75f, 1.0f}},
    };
    for (const auto& c : cases) {
        for (float x : c.values) {
            Rig rig(c.type, rate, 256, {{c.mix, 1.0f}, {c.time, x}});
            char text[32];
            rig->getParameterInfo(c.time)->type->toText(text, sizeof text, x);
            const double shown = std::atof(text);
            const double rt = schroederRt60(rig.impulse(size_t(rate * (1.5 * shown + 1.0))).l, rate);
            EXPECT_NEAR(rt / shown, 1.0, 0.1) << c.type << " at " << x << ": shows " << text << " s, measures " << rt;
        }
    }
}
