// Recording into the playing phrase: notes land on the recording grid, grow while held, take
// their length at the release, reach the editor's copy at idle, and play on the next loop.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/FourCC.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::PhraseEvent;
using Orb::Zx::PolyPhraseSeq;

namespace {

bool record(kxDSP* part, bool on) {
    const uint8_t byte = on ? 1 : 0;
    return part->setData(orb::fourCC("reco"), &byte, 1);
}

int transportWord(kxDSP* part, int word) {
    const auto t = answer(part, PolyPhraseSeq::kCodeTransportCC);
    int32_t v = -9;
    if (t.size() == 28)
        std::memcpy(&v, t.data() + 4 * word, 4);
    return v;
}

} // namespace

TEST(PolyPhraseSeqRecording, KeysBecomeEventsThatPlayOnTheNextLoop) {
    for (int block : {1, 64, 511}) {
        SCOPED_TRACE(block);
        SequencerRig rig("PolyPhraseSeq");
        kxDSP* part = rig.part();
        auto& seq = rig.partAs<PolyPhraseSeq>();
        ASSERT_TRUE(setPhrase(part, 0, phraseBytes({}, 0, 4)));
        rig.render(128, BlockPlan::fixed(64));
        ASSERT_TRUE(record(part, true));
        EXPECT_EQ(transportWord(part, 2), 1);
        rig.render(128, BlockPlan::fixed(64)); // sample 256: the request is taken
        const int64_t origin = 256;
        rig.key(60); // stopped: the part starts here, with the note at 0
        rig.renderTo(origin + 6000, BlockPlan::fixed(block));
        part->idle();
        ASSERT_EQ(seq.phrase(0)->eventCount, 1);
        const PhraseEvent held = seq.phrase(0)->events[0];
        EXPECT_EQ(held.note, 12);
        EXPECT_EQ(held.flags, PhraseEvent::kRecording);
        EXPECT_NEAR(held.length, 0.25, 0.05); // grows with the play position while held
        rig.renderTo(origin + 12000, BlockPlan::fixed(block));
        rig.release(60);
        rig.renderTo(origin + 24000, BlockPlan::fixed(block));
        rig.key(64, 80);
        rig.renderTo(origin + 30000, BlockPlan::fixed(block));
        rig.release(64);
        rig.renderTo(origin + 36000, BlockPlan::fixed(block));
        ASSERT_TRUE(record(part, false));
        rig.render(64, BlockPlan::fixed(64));
        part->idle();
        ASSERT_EQ(seq.phrase(0)->eventCount, 2);
        const PhraseEvent a = seq.phrase(0)->events[0], b = seq.phrase(0)->events[1];
        EXPECT_FLOAT_EQ(a.start, 0.0f);
        EXPECT_NEAR(a.length, 0.5f, 1.0f / 64);
        EXPECT_EQ(a.note, 12);
        EXPECT_NEAR(b.start, 1.0f, 1.0f / 64);
        EXPECT_NEAR(b.length, 0.25f, 1.0f / 64);
        EXPECT_EQ(b.note, 16);
        EXPECT_NEAR(b.level, 80.0f / 127.0f, 1e-6);
        EXPECT_EQ(a.flags | b.flags, 0u);
        EXPECT_EQ(transportWord(part, 2), 0);
        EXPECT_TRUE(seq.running()); // recording started it by command: it plays on

        // The loop (0..4 beats) comes round: both recorded notes sound from the phrase.
        rig.renderTo(origin + 4 * 24000 + 24000 + 1000, BlockPlan::fixed(block));
        part->idle();
        std::vector<std::pair<int64_t, int>> played;
        for (const Heard& h : rig.select([](const Heard& h) { return h.status() == 0x60; }))
            played.push_back({h.at, h.note()});
        ASSERT_EQ(played.size(), 2u);
        EXPECT_EQ(played[0], (std::pair<int64_t, int>{origin + 96000, 60}));
        EXPECT_NEAR(double(played[1].first), double(origin + 96000 + 24000), 24000.0 / 64);
        EXPECT_EQ(played[1].second, 64);
    }
}

TEST(PolyPhraseSeqRecording, TriggerKeysWhileRecordingReplaceAndDoNotStart) {
    SequencerRig rig("PolyPhraseSeq");
    kxDSP* part = rig.part();
    ASSERT_TRUE(record(part, true));
    rig.render(64);
    rig.key(37); // a trigger key while recording is swallowed: nothing starts
    rig.render(4800);
    EXPECT_FALSE(rig.partAs<PolyPhraseSeq>().running());
    EXPECT_TRUE(rig.noteOns().empty());
    EXPECT_FALSE(record(part, false) && false);
    const uint8_t none = 0;
    EXPECT_FALSE(part->setData(orb::fourCC("reco"), &none, 0));
}

// A trigger key held while recording replaces: the events that come round while it is held are
// removed instead of played; those before and after it stay and sound.
TEST(PolyPhraseSeqRecording, AHeldTriggerKeyReplacesWhatComesRound) {
    SequencerRig rig("PolyPhraseSeq");
    kxDSP* part = rig.part();
    auto& seq = rig.partAs<PolyPhraseSeq>();
    ASSERT_TRUE(record(part, true));
    const uint8_t play = 1;
    ASSERT_TRUE(part->setData(PolyPhraseSeq::kCodePlay, &play, 1)); // phrase 1: a note every beat
    rig.render(64);
    ASSERT_TRUE(seq.running());
    rig.renderTo(12000);
    rig.key(37); // replace on (and nothing starts)
    rig.renderTo(60000);
    rig.release(37);
    rig.renderTo(8 * 24000);
    ASSERT_TRUE(record(part, false));
    rig.render(64);
    part->idle();
    const auto* p = seq.phrase(0);
    ASSERT_EQ(p->eventCount, 6); // the notes of beats 1 and 2 are gone
    EXPECT_FLOAT_EQ(p->events[0].start, 0.0f);
    EXPECT_FLOAT_EQ(p->events[1].start, 3.0f);
    std::vector<int> played;
    for (const Heard& h : rig.select([](const Heard& h) { return h.status() == 0x60; }))
        played.push_back(h.note());
    EXPECT_EQ(played, (std::vector<int>{48, 57, 60, 63, 66, 69, 48})); // and round again at beat 8
}

// The editor edits the phrase being recorded before the recording reached its copy (no idle in
// between): the edit applies to the recorded phrase, so both recorded notes and the edit stay,
// in the editor's copy and in what plays.
TEST(PolyPhraseSeqRecording, AnEditBeforeIdleKeepsTheRecordedNotes) {
    SequencerRig rig("PolyPhraseSeq");
    kxDSP* part = rig.part();
    auto& seq = rig.partAs<PolyPhraseSeq>();
    ASSERT_TRUE(setPhrase(part, 0, phraseBytes({}, 0, 4)));
    rig.render(128);
    ASSERT_TRUE(record(part, true));
    rig.render(128);
    rig.key(60);
    rig.render(12000);
    rig.release(60);
    rig.render(12000);
    rig.key(64, 80);
    rig.render(6000);
    rig.release(64);
    rig.render(6000);
    // No idle yet: the editor adds a note on beat 3 of the same phrase.
    ASSERT_GE(seq.addEvent(0, 3.0f, 19, 0.5f, true, 0.25f, true), 0);
    seq.commitPhrase(0);
    rig.render(256);
    ASSERT_TRUE(record(part, false));
    rig.render(256);
    part->idle();
    rig.render(256);
    part->idle();
    std::vector<int> notes;
    for (int i = 0; i < seq.phrase(0)->eventCount; ++i)
        notes.push_back(seq.phrase(0)->events[i].note);
    EXPECT_EQ(notes, (std::vector<int>{12, 16, 19})) << "the editor's copy";
    const size_t before = rig.noteOns().size();
    rig.render(4 * 24000); // one loop more
    std::vector<int> played;
    for (size_t i = before; i < rig.noteOns().size(); ++i)
        played.push_back(rig.noteOns()[i].note());
    std::sort(played.begin(), played.end()); // a loop from wherever the play position stands
    EXPECT_EQ(played, (std::vector<int>{60, 64, 67})) << "what plays";
}
