#include "engine/sequencers/Arpeggiator.h"

#include "framework/kxParameterType.h"
#include "tests/engine/sequencers/SequencerRig.h"

#include <gtest/gtest.h>

#include <vector>

using seqtest::BlockPlan;
using seqtest::Heard;
using seqtest::SequencerRig;

// In a patch at 120 BPM and 44.1 kHz with the defaults ("1/16 note", "Up", 1 octave), a held
// C-E-G reaches the synthesizer as note-ons every 5512 or 5513 samples.
TEST(ArpeggiatorModule, DrivesItsChildInTimeInAPatch) {
    SequencerRig rig("Arpeggiator", 44100.0f);
    auto& arp = rig.partAs<Orb::Zx::Arpeggiator>();
    char text[kxParameterTextSize];
    arp.getParameterInfo(Orb::Zx::Arpeggiator::kRate)->type->toText(text, sizeof text, 0.67f);
    EXPECT_STREQ(text, "1/16 note");
    rig.key(60);
    rig.key(64);
    rig.key(67);
    rig.render(44100, BlockPlan::fixed(1536));
    const auto ons = rig.select([](const Heard& h) { return h.status() == 0x10; });
    ASSERT_GE(ons.size(), 7u);
    const int order[] = {60, 64, 67};
    for (size_t i = 0; i < ons.size(); ++i) {
        EXPECT_EQ(ons[i].note(), order[i % 3]);
        if (i > 0) {
            const long gap = long(ons[i].at - ons[i - 1].at);
            EXPECT_TRUE(gap == 5512 || gap == 5513) << gap;
        }
    }
    int size = 0;
    const auto* step = static_cast<const int32_t*>(arp.getData(Orb::Zx::Arpeggiator::kCodeStep, &size));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(*step, int32_t(ons.size()) - 1); // the step of the last note-on

    // A tempo of 0 leaves the pace as it was.
    rig.info.setTempo(0.0);
    rig.heard.clear();
    rig.render(44100, BlockPlan::fixed(1536));
    const auto later = rig.select([](const Heard& h) { return h.status() == 0x10; });
    ASSERT_GE(later.size(), 7u);
    for (size_t i = 1; i < later.size(); ++i)
        EXPECT_NEAR(double(later[i].at - later[i - 1].at), 5512.5, 0.5);
}

// Switched off, the arpeggiator hands the keys still held to the synthesizer and passes new
// events straight through; the step position then reads -1.
TEST(ArpeggiatorModule, SwitchedOffPassesThrough) {
    SequencerRig rig("Arpeggiator", 44100.0f);
    auto& arp = rig.partAs<Orb::Zx::Arpeggiator>();
    rig.key(60);
    rig.key(67, 90);
    rig.render(1000, BlockPlan::fixed(256));
    arp.setParameter(Orb::Zx::Arpeggiator::kActive, 0.0f);
    rig.heard.clear();
    rig.render(256, BlockPlan::fixed(256));
    std::vector<int> resent;
    for (const Heard& h : rig.heard)
        if (h.status() == 0x10)
            resent.push_back(h.note());
    EXPECT_EQ(resent, (std::vector<int>{60, 67}));
    rig.heard.clear();
    rig.release(60);
    ASSERT_EQ(rig.heard.size(), 1u);
    EXPECT_EQ(rig.heard[0].note(), 60);
    int size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(arp.getData(Orb::Zx::Arpeggiator::kCodeStep, &size)), -1);
}
