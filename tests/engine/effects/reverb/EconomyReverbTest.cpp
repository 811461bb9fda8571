// The economy reverb: decay against Time, the layout by Size, the muted re-layout, the contract.
#include "engine/effects/reverb/EconomyReverb.h"
#include "tests/engine/effects/reverb/ReverbRig.h"

namespace {

using namespace reverbtest;
using ER = Orb::Zx::EconomyReverb;

TEST(EconomyReverb, DecayGrowsWithTime) {
    double previous = 0.0;
    for (float x : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
        Rig rig("EconomyReverb", 48000.0f, 256, {{ER::kMix, 1.0f}, {ER::kTime, x}});
        const Stereo ir = rig.impulse(48000 * 6);
        const double rt = schroederRt60(ir.l, 48000.0);
        EXPECT_GT(rt, previous * 1.1) << x;
        EXPECT_TRUE(ir.clean()) << x;
        previous = rt;
    }
}

TEST(EconomyReverb, SizeSetsTheNetwork) {
    for (auto [size, factor] : {std::pair{0.0f, 0.45f}, std::pair{1.0f, 0.99f}}) {
        Rig rig("EconomyReverb", 44100.0f, 256, {{ER::kSize, size}});
        EXPECT_FLOAT_EQ(static_cast<ER&>(*rig).networkSize(), factor * float(int(0.2f * 44100.0f)));
    }
}

// A PreDelay change fades the wet path out, re-lays the diffusers, and the wet path returns
// about 0.2 s later.
TEST(EconomyReverb, PreDelayChangeMutesTheWetPath) {
    const float rate = 48000.0f;
    Rig rig("EconomyReverb", rate, 256, {{ER::kMix, 1.0f}});
    Stereo before{size_t(rate)};
    before.noise(1, 0.5f).run(*rig, 256);
    const double level = lumora::test::rms(before.l.data() + 24000, 24000);
    rig->setParameter(ER::kPreDelay, 0.5f);
    Stereo after{size_t(rate)};
    after.noise(2, 0.5f).run(*rig, 256);
    EXPECT_LT(lumora::test::rms(after.l.data() + 4800, 4800), 0.05 * level);
    EXPECT_LT(lumora::test::rms(after.l.data() + 8640, 480), 0.05 * level); // 0.18 .. 0.19 s
    EXPECT_NEAR(lumora::test::rms(after.l.data() + 24000, 24000) / level, 1.0, 0.3);
    EXPECT_EQ(static_cast<ER&>(*rig).diffuserOffsets()[7] - static_cast<ER&>(*rig).diffuserOffsets()[6],
              int(62.5f * 0.001f * rate) + 1);
    EXPECT_TRUE(after.clean());
}

// Time moves the feedback and the diffusers' gains: a jump glides them (taken at once, Time
// 0 -> 1 stepped the output by 2.7 times the sine's own motion).
TEST(EconomyReverb, TimeJumpsWithoutAClick) {
    for (auto [from, to] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}})
        EXPECT_LT(jumpStepRatio("EconomyReverb", ER::kTime, from, to), 1.5) << from << " -> " << to;
}

TEST(EconomyReverb, Contract) {
    fxtest::checkEffectContract("EconomyReverb", 0.5f, 4.0f);
}

} // namespace
