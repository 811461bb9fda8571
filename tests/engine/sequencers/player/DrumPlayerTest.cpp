// DrumPlayer in a patch above the recording child: the trigger octave, phrases running at once
// each from its own key press, whole-bar loop lengths, Latch and the host stop, loads while
// playing, and mma's drum grooves.
#include <gtest/gtest.h>

#include "engine/sequencers/DrumPlayer.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/player/PlayerCourseFiles.h"
#include "tests/engine/sequencers/player/PlayerFiles.h"

using namespace seqtest;
using Orb::Zx::DrumPlayer;

namespace {

const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                            BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(5),
                            BlockPlan::random(20261218)};

const char* registeredType() {
    registerBuiltinModuleTypes();
    return "DrumPlayer";
}

// A DrumPlayer with the parameters (index, normalised value) applied; slot k holds a two-hit
// phrase on note 60 + k (beats 0 and 1, four-beat loop).
struct DrumRig : SequencerRig {
    explicit DrumRig(std::initializer_list<std::pair<int, float>> parameters = {}) : SequencerRig(registeredType()) {
        for (const auto& [index, value] : parameters)
            part()->setParameter(index, value);
        for (int k = 0; k < DrumPlayer::kSlots; ++k)
            loadPhrases(part(), DrumPlayer::kCodePhrase1 + uint32_t(k), {note(60 + k, 0.0, 0.1) + note(60 + k, 1.0, 1.1)});
        patch->prepare(&info);
    }
    Times ons() const { return times(noteOns()); }
    Times offs() const { return times(noteOffs()); }
};

} // namespace

// With the default octave key 36 plays phrase 1, 47 phrase 12 and 48 passes to the child; phrases
// started at different times run at once, each from its own start; striking a running phrase's
// key again does not restart it.
TEST(DrumPlayer, TriggerKeysRunPhrasesEachFromItsOwnStart) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        DrumRig rig;
        rig.key(36);
        rig.renderTo(10000, plan);
        rig.key(47), rig.key(48);
        rig.renderTo(50000, plan);
        rig.release(36), rig.key(36);
        rig.renderTo(110000, plan);
        EXPECT_EQ(rig.ons(), (Times{{0, 60}, {10000, 48}, {10000, 71}, {24000, 60}, {34000, 71}, {96000, 60},
                                    {106000, 71}}));
        EXPECT_EQ(rig.offs(), (Times{{2400, 60}, {12400, 71}, {26400, 60}, {36400, 71}, {98400, 60}, {108400, 71}}));
    }
}

// The loop is the bars holding the last note, one bar more when it lies on a bar line.
TEST(DrumPlayer, LoopLengthCountsWholeBars) {
    for (const auto& [end, loop] : {std::pair<double, int64_t>{3.5, 96000}, {4.0, 192000}}) {
        SCOPED_TRACE(end);
        DrumRig rig;
        loadPhrases(rig.part(), DrumPlayer::kCodePhrase1, {note(40, 0.0, end)});
        rig.key(36);
        rig.render(loop + 100, BlockPlan::random(6));
        EXPECT_EQ(rig.ons(), (Times{{0, 40}, {loop, 40}}));
    }
}

// Latch (on by default) keeps released phrases looping until the host stops (All Notes Off) or
// Latch goes off with no trigger key held; without Latch a key's release stops its phrase and
// ends its sounding note at once.
TEST(DrumPlayer, LatchAndStopping) {
    DrumRig rig;
    rig.key(36), rig.key(37);
    rig.renderTo(1000);
    rig.release(36), rig.release(37);
    rig.renderTo(100000);
    EXPECT_EQ(rig.ons().size(), 6u);
    rig.stopHost();
    rig.renderTo(300000);
    EXPECT_EQ(rig.ons().size(), 6u);
    EXPECT_EQ(rig.controllers(123).size(), 1u);

    rig.key(38);
    rig.renderTo(301000);
    rig.release(38);
    rig.part()->setParameter(DrumPlayer::kLatch, 0.0f);
    rig.renderTo(400000);
    EXPECT_EQ(rig.ons().size(), 7u);
    EXPECT_EQ(rig.controllers(123).size(), 2u);

    rig.key(39);
    rig.renderTo(401000);
    rig.release(39);
    rig.renderTo(500000);
    EXPECT_EQ(rig.ons().back(), (std::pair<int64_t, int>{400000, 63}));
    EXPECT_EQ(rig.offs().back(), (std::pair<int64_t, int>{401000, 63}));
    EXPECT_EQ(rig.ons().size(), 8u);
}

// A reload of a playing phrase goes on at the same position in the new one; a reload without
// notes stops it; a file that does not parse, or a name over 125 characters, is refused and the
// slot keeps what it had; an empty slot's key sounds nothing and is not passed on.
TEST(DrumPlayer, LoadingPhrasesWhileTheyPlay) {
    DrumRig rig;
    rig.key(36);
    rig.renderTo(30000);
    loadPhrases(rig.part(), DrumPlayer::kCodePhrase1, {note(50, 2.0, 2.1)});
    rig.renderTo(100000);
    EXPECT_EQ(rig.ons(), (Times{{0, 60}, {24000, 60}, {48000, 50}}));
    const uint8_t garbage[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0};
    int size = 0;
    const void* before = rig.part()->getData(DrumPlayer::kCodePhrase1, &size);
    const int beforeSize = size;
    EXPECT_FALSE(rig.part()->setData(DrumPlayer::kCodePhrase1, garbage, sizeof garbage));
    EXPECT_EQ(rig.part()->getData(DrumPlayer::kCodePhrase1, &size), before);
    EXPECT_EQ(size, beforeSize);
    rig.renderTo(150000);
    EXPECT_EQ(rig.ons().back(), (std::pair<int64_t, int>{144000, 50}));
    loadPhrases(rig.part(), DrumPlayer::kCodePhrase1, {{}});
    rig.renderTo(300000);
    EXPECT_EQ(rig.ons().size(), 4u);
    rig.part()->idle();

    const std::string name(126, 'x');
    EXPECT_FALSE(rig.part()->setData(DrumPlayer::kCodePhraseName1, name.data(), int(name.size())));
    EXPECT_TRUE(rig.part()->setData(DrumPlayer::kCodePhraseName1 + 11, "Fill", 5));
    EXPECT_STREQ(static_cast<const char*>(rig.part()->getData(DrumPlayer::kCodePhraseName1 + 11, &size)), "Fill");
    rig.key(36);
    rig.renderTo(400000);
    EXPECT_EQ(rig.ons().size(), 4u);
}

// mma's drum grooves load (tracks merged, notes only) and one pass plays as many note-ons as
// midicsv counts in the file.
TEST(DrumPlayer, PlaysMmaGrooves) {
    const auto files = midiFilesBelow("/usr/share/mma/lib");
    if (files.empty() || !haveMidicsv())
        GTEST_SKIP() << "mma or midicsv is not installed (scripts/install-deps.sh)";
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        DrumRig rig;
        const std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_TRUE(rig.part()->setData(DrumPlayer::kCodePhrase1, bytes.data(), int(bytes.size())));
        const CsvCounts counts = countWithMidicsv(path);
        rig.key(36);
        if (counts.noteOns == 0) { // a groove file without notes: the key sounds nothing
            rig.render(96000);
            EXPECT_TRUE(rig.ons().empty());
            continue;
        }
        for (int64_t until = 96000; rig.ons().size() <= size_t(counts.noteOns) && until < 96000 * 1000; until += 96000)
            rig.renderTo(until, BlockPlan::fixed(1536));
        const Times ons = rig.ons();
        ASSERT_GT(ons.size(), size_t(counts.noteOns));
        const int64_t pass = ons[size_t(counts.noteOns)].first - ons[0].first;
        EXPECT_EQ(pass % 96000, 0);
        EXPECT_EQ(rig.select([&](const Heard& h) { return h.at < pass && h.isNoteOn(); }).size(),
                  size_t(counts.noteOns));
        EXPECT_TRUE(rig.select([](const Heard& h) { return h.type() == 0xB0 || h.type() == 0xC0; }).empty());
    }
}
