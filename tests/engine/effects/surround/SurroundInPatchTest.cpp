// The surround modules played in a six-channel patch whose bus manager is configured for 5.1:
// built by type name behind an AudioInput that brings in the host's 5.1 input, processed in
// place on the engine's channel set, mixed into the host's six outputs by the output stage.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/surround/SurroundPan.h"
#include "engine/effects/surround/SurroundTester.h"
#include "tests/engine/effects/surround/SurroundRig.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

using surroundtest::kBlock;
using surroundtest::PatchRig;

TEST(SurroundInPatch, RotatedPannerMovesLeftToTheCentreSpeaker) {
    PatchRig rig({"SurroundPan"});
    rig.patch->part(1)->setParameter(Orb::Zx::SurroundPan::kRotate, 0.6f);
    rig.play(0, 4); // settle
    lumora::test::AudioThreadScope audio;
    rig.play(0, 20);
    EXPECT_EQ(audio.allocations(), 0u);
    const double total = rig.at(0) + rig.at(1) + rig.at(2) + rig.at(3) + rig.at(4) + rig.at(5);
    ASSERT_GT(total, 0.0);
    EXPECT_GT(rig.at(4) / total, 0.999);
}

TEST(SurroundInPatch, StereoPannerThenDownmixEndsOnThePair) {
    PatchRig rig({"StereoSurroundPan", "SurroundDownmix"});
    rig.play(0, 20);
    const double total = rig.at(0) + rig.at(1) + rig.at(2) + rig.at(3) + rig.at(4) + rig.at(5);
    ASSERT_GT(total, 0.0);
    EXPECT_GT(rig.at(0), rig.at(1)); // the left input stays left of centre
    EXPECT_GT(rig.at(1), 0.0);       // its right-rear and centre shares fold into R
    for (int c : {2, 3, 4, 5})
        EXPECT_EQ(rig.at(c), 0.0) << c;
}

TEST(SurroundInPatch, RouterSwapsTheRearsOnTheBus) {
    PatchRig rig({"ChannelRouter"});
    rig.patch->part(1)->setParameter(2, 4.0f / 6.0f); // Ls output takes Rs
    rig.patch->part(1)->setParameter(3, 3.0f / 6.0f); // Rs output takes Ls
    rig.play(2, 10);
    EXPECT_GT(rig.at(3), 0.0);
    EXPECT_EQ(rig.at(2), 0.0);
}

// The tester steps through eight channels a second at a time: 48 kHz, blocks of 512, a step
// ends at the first block end after more than 48000 samples (93 or 94 blocks).
TEST(SurroundTester, StepsThroughTheChannelsASecondAtATime) {
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(kBlock);
    info.setInputCount(8);
    info.setOutputCount(8);
    kxDSP_Parent parent;
    Orb::Zx::ZxPartEntry entry;
    registerBuiltinModuleTypes();
    std::unique_ptr<kxDSP> tester(createModule(&entry, "SurroundTester", &parent, &info));
    std::vector<std::vector<float>> ch(8, std::vector<float>(kBlock));
    std::vector<int> channelOfBlock;
    std::vector<std::vector<float>> tone(9);
    for (int b = 0; b < 94 * 10; ++b) {
        float* out[8];
        for (int c = 0; c < 8; ++c) {
            std::fill(ch[size_t(c)].begin(), ch[size_t(c)].end(), 0.0f);
            out[c] = ch[size_t(c)].data();
        }
        unsigned status = 0;
        tester->process(const_cast<const float**>(out), out, kBlock, &status, 0);
        EXPECT_EQ(status & 0xF00000u, 0xF00000u);
        int sounding = 8; // 8: none
        for (int c = 0; c < 8; ++c)
            for (float v : ch[size_t(c)])
                if (v != 0.0f)
                    sounding = c;
        channelOfBlock.push_back(sounding);
        if (sounding < 8)
            tone[size_t(sounding)].insert(tone[size_t(sounding)].end(), ch[size_t(sounding)].begin(), ch[size_t(sounding)].end());
    }
    // Runs of blocks per step: 93 or 94 (the first run and the last, cut off, aside).
    std::vector<int> runs{1};
    for (size_t b = 1; b < channelOfBlock.size(); ++b) {
        if (channelOfBlock[b] == channelOfBlock[b - 1]) {
            ++runs.back();
        } else {
            EXPECT_EQ(channelOfBlock[b], (channelOfBlock[b - 1] + 1) % 9);
            runs.push_back(1);
        }
    }
    ASSERT_GE(runs.size(), 10u);
    for (size_t k = 0; k + 1 < runs.size(); ++k)
        EXPECT_TRUE(runs[k] == 93 || runs[k] == 94) << k << ": " << runs[k];
    EXPECT_EQ(channelOfBlock.front(), 0);
    // Each channel's pitch: (channel + 1) x 250 Hz, peak 0.1255.
    for (int c = 0; c < 8; ++c) {
        const auto& x = tone[size_t(c)];
        int crossings = 0;
        float peak = 0.0f;
        for (size_t i = 1; i < x.size(); ++i) {
            crossings += x[i - 1] <= 0.0f && x[i] > 0.0f;
            peak = std::max(peak, std::fabs(x[i]));
        }
        EXPECT_NEAR(double(crossings) * 48000.0 / double(x.size()), 250.0 * (c + 1), 3.0) << c;
        EXPECT_NEAR(peak, 0.1255f, 0.001f) << c;
    }
}

// A caller with two channels only ever gets its pair written.
TEST(SurroundTester, WritesOnlyTheChannelsTheCallerGives) {
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(kBlock);
    kxDSP_Parent parent;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> tester(createModule(&entry, "SurroundTester", &parent, &info));
    std::vector<float> l(kBlock), r(kBlock);
    float* out[2] = {l.data(), r.data()};
    for (int b = 0; b < 94 * 8; ++b) { // every channel once, into the silent step
        unsigned status = 0;
        tester->process(const_cast<const float**>(out), out, kBlock, &status, 0);
    }
    EXPECT_EQ(static_cast<Orb::Zx::SurroundTester&>(*tester).step(), 8);
}

} // namespace
