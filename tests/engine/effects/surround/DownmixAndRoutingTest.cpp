// The downmix's levels, widths and folds, and the router's copies and status bits, on a 5.1
// stream.
#include "engine/effects/surround/ChannelRouter.h"
#include "engine/effects/surround/SurroundDownmix.h"
#include "tests/engine/effects/surround/SurroundRig.h"

#include "framework/DSPInterfaces.h"

namespace {

using namespace surroundtest;
using Orb::Zx::ChannelRouter;
using Orb::Zx::SurroundDownmix;
using orbPlugin::kStatusInputSilent;
using orbPlugin::kStatusOutputSilent;

// The surround status bits, one per part of the stream beyond the front pair. The cases below tie
// 0x100000 to the rear pair, 0x200000 to the centre and 0x400000 to the LFE.
constexpr unsigned k51 = 0x700000u;
// In the order L, R, Ls, Rs, C, Lfe. R and Rs cancel, so a rear fold at full gain leaves exactly 0
// on the right, which a wrong fold gain or a missing rear would disturb.
const std::array<float, kChannels> kSignal = {0.5f, 0.25f, 0.125f, -0.25f, 0.4f, 0.3f};

TEST(SurroundDownmix, DefaultsFoldCentreAndLfeIntoThePairAndSilenceTheRest) {
    SurroundRig rig("SurroundDownmix");
    float* ch[kChannels];
    const float* in[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        std::fill(rig.buffers[size_t(c)].begin(), rig.buffers[size_t(c)].end(), kSignal[size_t(c)]);
        // Input and output point at the same buffer, so the module runs in place.
        ch[c] = rig.buffers[size_t(c)].data(), in[c] = ch[c];
    }
    unsigned status = k51;
    rig.module->process(in, ch, 512, &status, 0);
    // A level's gain is the square of its setting, so these are the default centre and LFE levels,
    // 0.708 and 0.316, squared.
    const float centre = 0.708f * 0.708f, lfe = 0.316f * 0.316f; // 0.501 and 0.0999
    // 0.4 x 0.501 + 0.3 x 0.0999 = 0.2305, added equally to both fronts. L ends at 0.8555 and R at
    // 0.2305, because its own signal and Rs cancel.
    const float fold = 0.4f * centre + 0.3f * lfe;
    EXPECT_NEAR(rig.buffers[L].back(), 0.5f + 0.125f + fold, 1e-5);
    EXPECT_NEAR(rig.buffers[R].back(), 0.25f - 0.25f + fold, 1e-5);
    for (int c : {Ls, Rs, C, Lfe})
        EXPECT_EQ(rig.buffers[size_t(c)].back(), 0.0f) << c;
    // Folded channels are emptied, so their bits must go too, or later stages would take them as
    // carrying sound.
    EXPECT_EQ(status & k51, 0u);
}

TEST(SurroundDownmix, SwitchesWidthsAndOutputScaleTheChannels) {
    struct Case {
        const char* name;
        std::map<int, float> settings;
        std::array<float, kChannels> want;
        unsigned bits; // the surround bits after the block (0x700000 came in)
    };
    const float mid = (0.5f + 0.25f) / 2.0f;
    // The neutral base: no folds, and centre and LFE at full gain instead of their lower defaults,
    // so each case shows the effect of its own setting alone.
    const std::map<int, float> off = {{SurroundDownmix::kDownmixLsRs, 0.0f},
                                      {SurroundDownmix::kDownmixC, 0.0f},
                                      {SurroundDownmix::kDownmixLfe, 0.0f},
                                      {SurroundDownmix::kLevelC, 1.0f},
                                      {SurroundDownmix::kLevelLfe, 1.0f}};
    // Lays a case's settings over the base; a key present in both takes the case's value, which is
    // how a single fold is switched back on.
    auto with = [&](std::map<int, float> more) {
        std::map<int, float> all = off;
        for (auto& [k, v] : more)
            all[k] = v;
        return all;
    };
    // Width scales the difference around the mean. At 200 % the front mean 0.375 and half
    // difference 0.125 give 0.375 + 0.25 = 0.625 and 0.375 - 0.25 = 0.125. A fold clears only the
    // bit of the channels it empties.
    const Case cases[] = {
        {"all folds off", off, kSignal, k51},
        {"front width 0 %", with({{SurroundDownmix::kWidthLR, 0.0f}}), {mid, mid, 0.125f, -0.25f, 0.4f, 0.3f}, k51},
        {"front width 200 %", with({{SurroundDownmix::kWidthLR, 1.0f}}),
         {1.5f * 0.5f - 0.5f * 0.25f, 1.5f * 0.25f - 0.5f * 0.5f, 0.125f, -0.25f, 0.4f, 0.3f}, k51},
        {"rear width 0 %", with({{SurroundDownmix::kWidthLsRs, 0.0f}}),
         {0.5f, 0.25f, -0.0625f, -0.0625f, 0.4f, 0.3f}, k51},
        {"output -20 dB", with({{SurroundDownmix::kOutput, 0.0f}}),
         {0.05f, 0.025f, 0.0125f, -0.025f, 0.04f, 0.03f}, k51},
        {"output +20 dB", with({{SurroundDownmix::kOutput, 1.0f}}), {5.0f, 2.5f, 1.25f, -2.5f, 4.0f, 3.0f}, k51},
        {"centre fold only", with({{SurroundDownmix::kDownmixC, 1.0f}}), {0.9f, 0.65f, 0.125f, -0.25f, 0.0f, 0.3f},
         k51 & ~0x200000u},
        {"rear fold only", with({{SurroundDownmix::kDownmixLsRs, 1.0f}}), {0.625f, 0.0f, 0.0f, 0.0f, 0.4f, 0.3f},
         k51 & ~0x100000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurroundRig rig("SurroundDownmix");
        for (const auto& [k, v] : c.settings)
            rig.module->setParameter(k, v);
        // Without this, the single 512-frame block would cover only 512 x 32 / 48000, about 34 %,
        // of a gliding change, and the last sample would not show the final gain.
        rig.module->prepare(&rig.info); // the glides jump
        float* ch[kChannels];
        const float* in[kChannels];
        for (int ch_ = 0; ch_ < kChannels; ++ch_) {
            std::fill(rig.buffers[size_t(ch_)].begin(), rig.buffers[size_t(ch_)].end(), kSignal[size_t(ch_)]);
            ch[ch_] = rig.buffers[size_t(ch_)].data(), in[ch_] = ch[ch_];
        }
        unsigned status = k51;
        rig.module->process(in, ch, 512, &status, 0);
        // The tolerance grows with the expected value above 1, so the +20 dB case may be off by
        // 1e-3 at 5.0.
        for (int o = 0; o < kChannels; ++o)
            EXPECT_NEAR(rig.buffers[size_t(o)].back(), c.want[size_t(o)], 2e-4 * std::max(1.0f, std::fabs(c.want[size_t(o)])))
                << o;
        EXPECT_EQ(status & k51, c.bits);
    }
}

// A level change glides: each block moves the current value by frames x 32 / rate of what
// remains, and a glide under way finishes over silent input after the tail (bit 2 stays set).
TEST(SurroundDownmix, LevelChangesGlideEvenAfterTheTail) {
    // Blocks of 64 frames keep each glide step small enough to measure: 64 x 32 / 48000 is about
    // 4.3 % of the remaining distance.
    SurroundRig rig("SurroundDownmix", 48000.0f, 64);
    rig.module->setParameter(SurroundDownmix::kLevelL, 0.5f); // 0.25
    auto* downmix = static_cast<SurroundDownmix*>(rig.module.get());
    rig.run(64);
    const float coef = 32.0f / 48000.0f;
    // From 1 towards 0.25 there is 0.75 to go, so one block lands at 1 - 0.0427 x 0.75 = 0.968.
    EXPECT_NEAR(downmix->current(SurroundDownmix::kValueL), 1.0f - 64.0f * coef * 0.75f, 1e-5);
    // Silence until the tail has ended, then a change.
    for (int b = 0; b < 48000 / 64; ++b)
        rig.run(64, kStatusInputSilent);
    // The 750 blocks above are one second of silence; the next one must already report silent
    // output.
    EXPECT_TRUE(rig.run(64, kStatusInputSilent) & kStatusOutputSilent);
    rig.module->setParameter(SurroundDownmix::kLevelL, 1.0f);
    const float before = downmix->current(SurroundDownmix::kValueL);
    const unsigned status = rig.run(64, kStatusInputSilent);
    // The output stays marked silent while the level moves, so the glide must advance even on a
    // block with nothing to play.
    EXPECT_TRUE(status & kStatusOutputSilent);
    EXPECT_GT(downmix->current(SurroundDownmix::kValueL), before);
    for (int b = 0; b < 2000; ++b)
        rig.run(64, kStatusInputSilent);
    // Another 2000 blocks, about 2.7 seconds, must bring the level to within float precision of 1,
    // not merely near it.
    EXPECT_FLOAT_EQ(downmix->current(SurroundDownmix::kValueL), 1.0f);
}

struct RouteCase {
    const char* name;
    std::map<int, float> routes; // output -> list value (0 Off, 1/6 Left ... 1 LFE)
    std::array<int, kChannels> source; // input channel each output carries, -1 silence
    unsigned bitsIn, bitsOut;
};

// Turns a list index into the 0 to 1 parameter value. Index 0 is Off and index n is input channel
// n - 1, so item(3) = 0.5 picks Ls.
float item(int i) { return float(i) / 6.0f; }

TEST(ChannelRouter, CopiesInPlaceAndSetsTheBitsFromTheRouting) {
    // Sources mean the inputs as they were before the block: in the L and R swap, copying straight
    // into L would destroy what R still needs. Output bits follow the source's bit, not its
    // samples, so stereo bits stay 0 by default although the rear buffers hold values. L counts as
    // present, so routing it into Ls sets 0x100000.
    const RouteCase cases[] = {
        {"defaults", {}, {L, R, Ls, Rs, C, Lfe}, k51, k51},
        {"defaults, stereo bits", {}, {L, R, Ls, Rs, C, Lfe}, 0, 0},
        {"swap L and R", {{ChannelRouter::kOutL, item(2)}, {ChannelRouter::kOutR, item(1)}}, {R, L, Ls, Rs, C, Lfe}, k51, k51},
        {"centre off", {{ChannelRouter::kOutC, item(0)}}, {L, R, Ls, Rs, -1, Lfe}, k51, k51 & ~0x200000u},
        {"left into Ls", {{ChannelRouter::kOutLs, item(1)}}, {L, R, L, Rs, C, Lfe}, 0, 0x100000u},
        {"centre on both fronts",
         {{ChannelRouter::kOutL, item(5)}, {ChannelRouter::kOutR, item(5)}},
         {C, C, Ls, Rs, C, Lfe},
         k51,
         k51},
        {"rears into the LFE, LFE off",
         {{ChannelRouter::kOutLfe, item(3)}, {ChannelRouter::kOutLs, item(0)}, {ChannelRouter::kOutRs, item(0)}},
         {L, R, -1, -1, C, Ls},
         k51,
         0x600000u},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        SurroundRig rig("ChannelRouter");
        for (const auto& [k, v] : c.routes)
            rig.module->setParameter(k, v);
        const std::array<float, kChannels> x = {1, 2, 3, 4, 5, 6};
        // The extra high bit and the output-silent bit go in stale, and both must be gone
        // afterwards.
        unsigned status = c.bitsIn | 0x800000u | kStatusOutputSilent;
        float* ch[kChannels];
        const float* in[kChannels];
        for (int k = 0; k < kChannels; ++k) {
            std::fill(rig.buffers[size_t(k)].begin(), rig.buffers[size_t(k)].end(), x[size_t(k)]);
            ch[k] = rig.buffers[size_t(k)].data(), in[k] = ch[k];
        }
        rig.module->process(in, ch, 512, &status, 0);
        for (int o = 0; o < kChannels; ++o) {
            const float want = c.source[size_t(o)] < 0 ? 0.0f : x[size_t(c.source[size_t(o)])];
            // Copies carry no gain, so the comparison is exact; the first and last samples
            // together catch a block written only in part.
            EXPECT_EQ(rig.buffers[size_t(o)][0], want) << o;
            EXPECT_EQ(rig.buffers[size_t(o)][511], want) << o;
        }
        EXPECT_EQ(status & 0xF00000u, c.bitsOut);
        EXPECT_FALSE(status & kStatusOutputSilent);
    }
}

TEST(ChannelRouter, SilentInputIsLeftAloneAndLongBlocksWriteSilenceDirectly) {
    SurroundRig rig("ChannelRouter", 48000.0f, 64);
    rig.module->setParameter(ChannelRouter::kOutC, 0.0f);
    for (auto& b : rig.buffers)
        std::fill(b.begin(), b.end(), 0.5f);
    EXPECT_TRUE(rig.run(64, kStatusInputSilent) & kStatusOutputSilent);
    // The centre is routed Off, so a processed block would have put 0 here; 0.5 shows that silent
    // input skips the routing.
    EXPECT_EQ(rig.buffers[C][0], 0.5f); // untouched
    // A block longer than the one prepared for: the silent output is still written in full.
    for (auto& b : rig.buffers)
        b.assign(4096, 0.5f);
    // The module was prepared for 64 frames and gets 4096, so silence cannot depend on a buffer of
    // the prepared size.
    rig.run(4096);
    EXPECT_EQ(rig.buffers[C][4095], 0.0f);
    EXPECT_EQ(rig.buffers[L][4095], 0.5f);
}

} // namespace
