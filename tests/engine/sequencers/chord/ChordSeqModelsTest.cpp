// The chord sequencer's editing models through getData 48 and 49: command classes, value lanes,
// refused additions, the bar clipboard with undo and redo, randomising from the session's start,
// the multi-pattern clipboard and export, and the play view while the pattern runs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/engine/sequencers/chord/ChordRig.h"

using namespace chordtest;
using Orb::Zx::ChordSeqMultiPatternModel;
using Orb::Zx::ChordSeqPatternModel;

namespace {

struct Models {
    ChordSeqPatternModel* pattern;
    ChordSeqMultiPatternModel* multi;
    explicit Models(kxDSP* part) {
        int size = 0;
        pattern = static_cast<ChordSeqPatternModel*>(const_cast<void*>(part->getData(ChordProcessor::kCodePatternModel, &size)));
        multi = static_cast<ChordSeqMultiPatternModel*>(
            const_cast<void*>(part->getData(ChordProcessor::kCodeMultiPatternModel, &size)));
        EXPECT_NE(pattern, nullptr);
        EXPECT_NE(multi, nullptr);
        pattern->setClock([] { return 0.0; });
    }
};

std::vector<float> starts(ChordSeqPatternModel* m) {
    std::vector<float> v;
    for (int i = 0; i < m->getEventCount(); ++i)
        v.push_back(m->getEvent(0, i).start);
    return v;
}

} // namespace

TEST(ChordSeqModels, ValuesClassesAndRefusals) {
    ChordRig rig(payload({{0.0f, 0.5f, 8, 90}, {1.0f, 1.5f, 30, 90}, {2.0f, 2.5f, 14, 90, 1}}));
    Models m(rig.part());
    EXPECT_EQ(m.pattern->getValueLaneIndex(Orb::Zx::kValueArp), 2);
    EXPECT_EQ(m.pattern->getValueLaneIndex(Orb::Zx::kValueSounding), -1);
    ASSERT_EQ(m.pattern->getEventCount(), 3);
    EXPECT_FLOAT_EQ(m.pattern->getEvent(0, 1).values[0], -1.0f / 127.0f) << "command 30 has no class";
    EXPECT_FLOAT_EQ(m.pattern->getEvent(0, 2).values[2], 0.5f);
    EXPECT_FLOAT_EQ(m.pattern->getEvent(0, 0).length, 0.5f);

    // Class 3 turns the bass note and its end into command 5; class 0 makes command 30 a bass.
    m.pattern->setEventValue(0, 0, 0, 3.0f / 127.0f);
    m.pattern->setEventValue(0, 1, 0, 0.0f);
    m.pattern->setEventValue(0, 2, 2, 1.0f);
    rig.render(64);
    const ChordPattern& p = rig.partAs<ChordProcessor>().pattern(0);
    EXPECT_EQ(p.events[0].command, 5);
    EXPECT_EQ(p.events[1].command, 5);
    EXPECT_EQ(p.events[2].command, 8);
    EXPECT_EQ(p.events[4].strum, 2);
    EXPECT_TRUE(m.pattern->canUndo());

    // A note inside a note of its own command is refused and nothing is recorded.
    ChordRig fresh(payload({{0.5f, 1.5f, 8, 90}}));
    Models n(fresh.part());
    EXPECT_EQ(n.pattern->addEvent(0, 1.0f, 0), -1);
    EXPECT_FALSE(n.pattern->canUndo());
    EXPECT_EQ(n.pattern->addEvent(0, 1.5f, 0), 1);
    EXPECT_FLOAT_EQ(n.pattern->getEvent(0, 1).length, 0.249f);
    EXPECT_EQ(n.pattern->getEvent(0, 1).values[1], 1.0f) << "velocity 127 without a default";
    EXPECT_TRUE(n.pattern->canUndo());
    // Loop points: 0.97 of 16 beats is 16, kept one beat before the end.
    n.pattern->setLoopEnd(1.0f);
    n.pattern->setLoopStart(0.97f);
    EXPECT_EQ(n.pattern->getLoopRange(), (std::vector<float>{15.0f * 0.0625f, 1.0f}));
}

TEST(ChordSeqModels, BarClipboardWithUndoAndRedo) {
    const std::vector<uint8_t> source = payload({{0.0f, 0.5f, 8}, {2.0f, 2.5f, 8}}, 0.0f, 16.0f);
    const std::vector<uint8_t> target = payload({{1.0f, 1.5f, 8}, {9.0f, 9.5f, 8}, {13.0f, 13.5f, 8}}, 0.0f, 16.0f);
    ChordRig rig(source);
    Models m(rig.part());
    m.pattern->performMacroAction(ChordSeqPatternModel::kCopyBar, 0.0f);
    EXPECT_FALSE(m.pattern->canUndo()) << "copying changes nothing";
    ASSERT_TRUE(rig.part()->setData(ChordProcessor::kCodePattern1, target.data(), int(target.size())));
    m.pattern->performMacroAction(ChordSeqPatternModel::kPasteBar, 1.95f); // bar trunc(2.05) = 2
    EXPECT_EQ(starts(m.pattern), (std::vector<float>{1.0f, 8.0f, 10.0f, 13.0f}));
    m.pattern->undo();
    EXPECT_EQ(starts(m.pattern), (std::vector<float>{1.0f, 9.0f, 13.0f}));
    m.pattern->redo();
    EXPECT_EQ(starts(m.pattern), (std::vector<float>{1.0f, 8.0f, 10.0f, 13.0f}));
    rig.render(64);
    EXPECT_EQ(rig.partAs<ChordProcessor>().pattern(0).count, 8) << "the audio thread took the edit";
    // Back to what was loaded.
    m.pattern->revertToLoaded();
    EXPECT_EQ(starts(m.pattern), (std::vector<float>{1.0f, 9.0f, 13.0f}));
}

TEST(ChordSeqModels, RandomizeWorksFromTheSessionStart) {
    platform::srand(11);
    ChordRig rig(payload({{0.0f, 0.5f, 8, 80}, {1.0f, 1.5f, 10, 100}, {2.0f, 3.0f, 14, 120}}));
    Models m(rig.part());
    const auto lanes = m.pattern->getRandomizeLanes();
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_EQ(lanes[0].value, 1.0f);
    m.pattern->setRandomizeOption(1, 0.0f); // no velocity variation
    EXPECT_EQ(m.pattern->getRandomizeLanes()[1].value, 0.0f);
    m.pattern->randomize();
    const auto first = starts(m.pattern);
    m.pattern->randomize();
    EXPECT_EQ(m.pattern->canStepRandom(false), 2);
    m.pattern->previousRandom();
    EXPECT_EQ(starts(m.pattern), first);
    m.pattern->undo();
    EXPECT_TRUE(m.pattern->canRedo());
}

TEST(ChordSeqModels, MultiPatternClipboardExportAndPlayView) {
    ChordRig rig(payload({{0.0f, 1.0f, 74}, {2.0f, 3.0f, 8}}));
    Models m(rig.part());
    EXPECT_STREQ(m.multi->getPatternName(3), "");
    m.multi->pastePattern(1); // nothing copied: empty, loop 0..4
    m.multi->copyPattern(0);
    m.multi->pastePattern(2);
    m.multi->clearPattern(0);
    rig.render(64);
    const auto& cp = rig.partAs<ChordProcessor>();
    EXPECT_EQ(cp.pattern(0).count, 0);
    EXPECT_EQ(cp.pattern(0).loopEnd, 4.0f);
    EXPECT_EQ(cp.pattern(1).count, 0);
    EXPECT_EQ(cp.pattern(2).count, 4);

    // Choosing pattern 3 by the model starts it with the chord held last.
    EXPECT_EQ(m.pattern->getPlayPosition(), -1.0f);
    rig.cMajor();
    rig.render(64);
    rig.releaseKeys();
    m.multi->setCurrentPattern(2, true);
    rig.render(12000);
    EXPECT_EQ(m.multi->getCurrentPattern(), 2);
    int count = 0;
    EXPECT_EQ(*m.multi->getSelectedPatterns(&count), 2);
    EXPECT_TRUE(cp.running());
    EXPECT_NEAR(m.pattern->getPlayPosition(), 0.5 / 4.0, 0.01);
    const auto playing = m.pattern->getPlayingEvents();
    ASSERT_EQ(playing.count, 1);
    EXPECT_EQ(playing.indices[0], 0);
    int length = 0;
    EXPECT_NE(m.multi->exportMidiFile(2, &length), nullptr);
    EXPECT_GT(length, 0);
    // The editor's choice holds the pattern's key until the switch is committed; a start by
    // command plays on.
    m.multi->commitPatternSwitch();
    rig.render(256);
    EXPECT_FALSE(cp.running());
    ASSERT_TRUE(rig.part()->setData(ChordProcessor::kCodePlay, nullptr, 0));
    rig.render(64);
    EXPECT_TRUE(cp.running());
    m.multi->commitPatternSwitch();
    rig.render(256);
    EXPECT_TRUE(cp.running());
    EXPECT_EQ((answer<std::array<int32_t, 7>>(rig.part(), ChordProcessor::kCodeTran, 28)[3]), 1) << "started by command";
}
