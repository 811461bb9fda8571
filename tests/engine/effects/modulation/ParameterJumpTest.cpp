// Jumps of the modulation effects' routing, model, feedback and depth controls glide or fade the
// wet signal out and in instead of clicking; a new tremolo shape takes the gain on from where it
// was, and a new chorus wave or offset glides the taps to it.
#include "tests/engine/effects/ParameterJump.h"

#include "engine/effects/modulation/Chorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

TEST(ModulationEffects, RoutingModelFeedbackAndDepthJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"MultiChorus", "Voices"},
                                      {"MultiChorus", "LFO Wave"},
                                      {"VintagePhaser", "Model"},
                                      {"FrequencyShifter", "Feedback"},
                                      {"Phaser", "Depth"},
                                      {"VintageTremolo", "Shape"}});
}

namespace {

// Index of the parameter shown as `name`, or -1.
int parameterNamed(kxDSP& m, const char* name) {
    for (int i = 0; i < m.getParameterCount(true); ++i) {
        const kxParameterInfo* p = m.getParameterInfo(i);
        if (p && p->name && std::strcmp(p->name, name) == 0)
            return i;
    }
    return -1;
}

} // namespace

// -180 and +180 degrees are one setting: an Offset jumped from the one end to the other leaves
// the sweep where it was, instead of gliding the right tap once round the whole cycle.
TEST(ModulationEffects, OffsetJumpedBetweenItsEndsLeavesTheSound) {
    constexpr float kRate = 44100.0f;
    constexpr int kBlock = 256, kJumpBlock = 40;
    for (const char* type : {"Chorus", "Flanger"}) {
        SCOPED_TRACE(type);
        fxtest::Stereo outputs[2] = {fxtest::tone(220.0, 0.25f, kRate, 80 * kBlock),
                                     fxtest::tone(220.0, 0.25f, kRate, 80 * kBlock)};
        for (int jumped = 0; jumped < 2; ++jumped) {
            fxtest::StreamAt info(kRate, kBlock);
            fxtest::Created m(type, &info);
            const int offset = parameterNamed(*m, "Offset");
            ASSERT_GE(offset, 0);
            m->setParameter(offset, 0.0f);
            m->prepare(&info);
            fxtest::Stereo& s = outputs[jumped];
            for (int b = 0; b < 80; ++b) {
                if (jumped && b == kJumpBlock)
                    m->setParameter(offset, 1.0f);
                float* ch[2] = {s.l.data() + b * kBlock, s.r.data() + b * kBlock};
                const float* in[2] = {ch[0], ch[1]};
                unsigned status = 0;
                m->process(in, ch, kBlock, &status, 0);
            }
        }
        double most = 0.0;
        for (size_t i = size_t(kJumpBlock * kBlock); i < outputs[0].l.size(); ++i)
            most = std::max({most, double(std::fabs(outputs[0].l[i] - outputs[1].l[i])),
                             double(std::fabs(outputs[0].r[i] - outputs[1].r[i]))});
        EXPECT_LT(most, 1e-4);
    }
}

// A new Chorus wave glides the taps from the one shape to the other: the read position moves on
// without a jump, no faster than a few times the sweep's own steepest step.
TEST(ModulationEffects, ChorusWaveSwitchGlidesTheReadPosition) {
    constexpr float kRate = 44100.0f;
    for (bool toSine : {true, false}) {
        SCOPED_TRACE(toSine);
        Orb::Zx::ChorusCore c;
        c.setRate(1.0f);
        c.setDepthMs(1.5f);
        c.setPreDelayMs(6.0f);
        c.setSineShape(!toSine);
        c.setOffset(0.75f);
        c.setMix(0.5f);
        c.prepare(kRate, 32.0f / kRate);
        float in = 0.1f, out = 0.0f;
        const auto steepest = [&](int frames) {
            float most = 0.0f, last = c.lastLeftDelay();
            for (int i = 0; i < frames; ++i) {
                c.process(&in, &in, &out, &out, 1);
                most = std::max(most, std::fabs(c.lastLeftDelay() - last));
                last = c.lastLeftDelay();
            }
            return most;
        };
        steepest(int(0.2f * kRate)); // away from the turn at the start
        const float steady = steepest(int(kRate));
        c.setSineShape(toSine);
        EXPECT_LT(steepest(int(0.1f * kRate)), 4.0f * steady) << "steady " << steady;
    }
}
