// PolyPhraseSeq playback rules in a patch above the recording child: transposition, latch,
// note repeat, velocity rules, accents, legato, the trigger guard, and notes owned by keys.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/ZxLog.h"
#include "platform/DebugOutput.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::PhraseEvent;
using Orb::Zx::PolyPhraseSeq;

namespace {

struct Played {
    int64_t at;
    int note, velocity;
    bool operator==(const Played&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Played& p) {
    return os << "{" << p.at << ", " << p.note << ", " << p.velocity << "}";
}

std::vector<Played> played(const SequencerRig& rig) {
    std::vector<Played> v;
    for (const Heard& h : rig.select([](const Heard& h) { return h.status() == 0x60; }))
        v.push_back({h.at, h.note(), h.value()});
    return v;
}

// The block sizes every timing table is checked at (64 is the rig's default).
const BlockPlan kTimingPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                                  BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(5)};

// A list parameter's value for an item.
float item(int index, int items) {
    return float(index) / float(items - 1);
}

} // namespace

// Key 64 (in "Transpose Phrase") raises the notes that follow by 4; keys below 36 are swallowed.
TEST(PolyPhraseSeqPlayback, TranspositionKeyRaisesTheFollowingNotes) {
    for (const BlockPlan& plan : kTimingPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        rig.key(30);
        rig.key(36);
        rig.render(30000, plan);
        rig.key(64);
        rig.render(30000, plan);
        const auto notes = played(rig);
        ASSERT_EQ(notes.size(), 3u);
        EXPECT_EQ(notes[1], (Played{24000, 51, 88}));
        EXPECT_EQ(notes[2], (Played{48000, 58, 88}));
        EXPECT_TRUE(rig.select([](const Heard& h) { return h.note() == 30; }).empty());
    }
}

// A transposition that takes a note past 127 neither sends it nor a wrapped note byte.
TEST(PolyPhraseSeqPlayback, NotesOutsideTheMidiRangeAreNotSent) {
    SequencerRig rig("PolyPhraseSeq");
    ASSERT_TRUE(setPhrase(rig.part(), 0, phraseBytes({{0, 0.5f, 79}, {1, 0.5f, 70}, {2, 0.5f, 0}})));
    rig.render(64);
    rig.key(127); // +67: transposition key, starts the phrase
    rig.render(3 * 24000);
    for (const Played& p : played(rig))
        EXPECT_LE(p.note, 127);
    const auto notes = played(rig);
    ASSERT_EQ(notes.size(), 1u); // only 0 + 48 + 67 = 115 fits
    EXPECT_EQ(notes[0].note, 115);
}

// Latch off: releasing the last trigger key stops at the next block (all-notes-off, nothing
// more). Latch on: the phrase plays on until 'stop'.
TEST(PolyPhraseSeqPlayback, ReleaseStopsUnlessLatched) {
    {
        SequencerRig rig("PolyPhraseSeq");
        rig.key(36);
        rig.render(30000);
        rig.release(36);
        rig.heard.clear();
        rig.render(100000);
        EXPECT_TRUE(played(rig).empty());
        ASSERT_FALSE(rig.controllers(123).empty());
        EXPECT_EQ(rig.controllers(123)[0].at, 30000);
        EXPECT_FALSE(rig.partAs<PolyPhraseSeq>().running());
    }
    SequencerRig rig("PolyPhraseSeq");
    rig.part()->setParameter(PolyPhraseSeq::kLatch, 1.0f);
    rig.render(64);
    rig.key(36);
    rig.render(30000);
    rig.release(36);
    rig.heard.clear();
    rig.render(30000);
    EXPECT_EQ(played(rig).size(), 1u);
    EXPECT_TRUE(rig.part()->setData(PolyPhraseSeq::kCodeStopCC, nullptr, 0));
    rig.heard.clear();
    rig.render(100000);
    EXPECT_TRUE(played(rig).empty());
}

// Releasing one of two held trigger keys ends that key's notes only: the phrase of the other
// key plays on (the notes are owned by their key, not by an event index that may equal it).
TEST(PolyPhraseSeqPlayback, ReleasingOneOfTwoTriggerKeysKeepsPlaying) {
    for (const BlockPlan& plan : kTimingPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        ASSERT_TRUE(
            setPhrase(rig.part(), 1, phraseBytes({{0, 4, 12}, {1, 1, 13}, {2, 1, 14}, {3, 1, 15}}, 0, 4)));
        rig.render(64, plan);
        rig.key(36);
        rig.render(12000 - 64, plan);
        rig.key(37); // phrase 2; bar sync with the host stopped at 0 takes it to its start
        rig.render(18000, plan);
        rig.heard.clear();
        rig.release(36); // 48 (phrase 1, event 0) still sounds: it ends now
        const auto offs = rig.noteOffs();
        ASSERT_EQ(offs.size(), 1u);
        EXPECT_EQ(offs[0].note(), 48);
        rig.render(3 * 24000, plan);
        const auto notes = played(rig);
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ(notes[0], (Played{36000, 61, 88}));
        EXPECT_EQ(notes[1], (Played{60000, 62, 88}));
    }
}

// Note repeat 1/4, "Decrease", depth 1 on an event 0.1..1.1 of level 0.8: four repeats at
// 0.1, 0.25, 0.5, 0.75 with levels 0.8, 0.5333, 0.2667, 0 (the last is silent).
TEST(PolyPhraseSeqPlayback, NoteRepeatDecreases) {
    for (const BlockPlan& plan : kTimingPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        kxDSP* part = rig.part();
        ASSERT_TRUE(setPhrase(part, 0, phraseBytes({{0.1f, 1.0f, 12, 0.8f}}, 0, 4)));
        part->setParameter(PolyPhraseSeq::kNoteRepeat, item(3, 9)); // 1/4
        part->setParameter(PolyPhraseSeq::kNoteRepeatMode, item(1, 5));
        part->setParameter(PolyPhraseSeq::kNoteRepeatModeDepth, 1.0f);
        rig.render(64, plan);
        rig.heard.clear();
        rig.key(36);
        rig.render(24000, plan);
        const auto notes = played(rig);
        ASSERT_EQ(notes.size(), 3u);
        // The key came at sample 64: bar sync restarts at the loop start there.
        EXPECT_EQ(notes[0].at, 64 + 2400);
        EXPECT_EQ(notes[1].at, 64 + 6000);
        EXPECT_EQ(notes[2].at, 64 + 12000);
        EXPECT_EQ(notes[0].velocity, 101);
        EXPECT_EQ(notes[1].velocity, 67);
        EXPECT_EQ(notes[2].velocity, 33);
        // The note-off of each repeat comes 5 samples before the next one starts.
        EXPECT_FALSE(
            rig.select([](const Heard& h) { return h.isNoteOff() && h.at == 64 + 6000 - 5; }).empty());
    }
}

// Velocity rules: Dynamics 0 makes every velocity 63; accents "2+4" boost beats 1 and 3 and
// lower 0 and 2; "Bar" boosts beat 0 of each bar.
TEST(PolyPhraseSeqPlayback, VelocityRules) {
    const struct {
        const char* name;
        float dynamics, accent, accentMode;
        std::vector<int> velocities;
    } cases[] = {
        {"dynamics 0", 0.0f, 0.0f, 0.0f, {63, 63, 63, 63}},
        {"dynamics 0.5", 0.5f, 0.0f, 0.0f, {63, 63, 63, 63}},
        {"2+4", 0.5f, 1.0f, item(4, 6), {33, 119, 33, 119}},
        {"Bar", 0.5f, 1.0f, item(0, 6), {119, 33, 33, 33}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequencerRig rig("PolyPhraseSeq");
        kxDSP* part = rig.part();
        ASSERT_TRUE(setPhrase(
            part, 0,
            phraseBytes({{0, 0.5f, 0, 0.5f}, {1, 0.5f, 0, 0.5f}, {2, 0.5f, 0, 0.5f}, {3, 0.5f, 0, 0.5f}}, 0,
                        4)));
        part->setParameter(PolyPhraseSeq::kDynamics, c.dynamics);
        part->setParameter(PolyPhraseSeq::kAccentuate, c.accent);
        part->setParameter(PolyPhraseSeq::kAccentuateMode, c.accentMode);
        rig.render(64);
        rig.heard.clear();
        rig.key(36);
        rig.render(4 * 24000 - 100);
        std::vector<int> v;
        for (const Played& p : played(rig))
            v.push_back(p.velocity);
        EXPECT_EQ(v, c.velocities);
    }
    // Dynamics 0 takes every velocity to the middle whatever the level.
    SequencerRig rig("PolyPhraseSeq");
    rig.part()->setParameter(PolyPhraseSeq::kDynamics, 0.0f);
    ASSERT_TRUE(setPhrase(rig.part(), 0, phraseBytes({{0, 0.5f, 0, 1.0f}, {1, 0.5f, 0, 0.1f}}, 0, 2)));
    rig.render(64);
    rig.key(36);
    rig.render(48000);
    for (const Played& p : played(rig))
        EXPECT_EQ(p.velocity, 63);
}

// A legato note of another pitch right after a note: the legato controller comes first, and
// the earlier note's note-off moves to 10 samples past its end.
TEST(PolyPhraseSeqPlayback, LegatoMovesTheNoteOffPastTheEnd) {
    for (const BlockPlan& plan : kTimingPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        ASSERT_TRUE(setPhrase(
            rig.part(), 0, phraseBytes({{0, 1, 0}, {1, 1, 2, 0.7f, PhraseEvent::kLegato}, {2, 1, 4}}, 0, 4)));
        rig.render(64, plan);
        rig.heard.clear();
        rig.key(36);
        rig.render(3 * 24000, plan);
        const int64_t t0 = 64;
        auto offAt = [&](int note) {
            for (const Heard& h : rig.noteOffs())
                if (h.note() == note && h.at != t0 && h.at % 24000 != t0 % 24000)
                    return h.at;
            return int64_t(-1);
        };
        EXPECT_EQ(offAt(48), t0 + 24000 + 10);
        EXPECT_EQ(offAt(50), t0 + 48000 - 5); // the next is not legato
        const auto legato = rig.controllers(84);
        ASSERT_EQ(legato.size(), 1u);
        EXPECT_EQ(legato[0].at, t0 + 24000);
        EXPECT_EQ(legato[0].value(), 128);
    }
}

// The same event firing twice within 50 ms is blocked and logged through the engine's real-time
// log path: the line appears when idle drains the ring, not on the audio thread.
TEST(PolyPhraseSeqPlayback, DoubleTriggerIsBlockedAndLogged) {
    std::vector<std::string> lines;
    platform::setDebugOutputSink(
        [](const char* text, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &lines);
    zxLogMask = kZxLogSequencer;
    SequencerRig rig("PolyPhraseSeq");
    // A 1/64-beat loop (375 samples) with one event: it comes round well within 50 ms.
    ASSERT_TRUE(setPhrase(rig.part(), 0, phraseBytes({{0, 0.01f, 0}}, 0, 1.0f / 64)));
    rig.render(64);
    rig.key(36);
    rig.render(1200);
    EXPECT_EQ(played(rig).size(), 1u);
    EXPECT_TRUE(lines.empty());
    rig.patch->idle();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[Zx] PhraseSeq: double trigger detected and blocked [ patt 0, eve 0 ]\n");
    zxLogMask = 0;
    platform::setDebugOutputSink(nullptr, nullptr);
}

// 'play' starts the current phrase by command (it ignores key releases); 'patt' starts another.
TEST(PolyPhraseSeqPlayback, CommandsStartAndStop) {
    SequencerRig rig("PolyPhraseSeq");
    kxDSP* part = rig.part();
    ASSERT_TRUE(setPhrase(part, 2, phraseBytes({{0, 1, 24}}, 0, 4)));
    EXPECT_TRUE(part->setData(PolyPhraseSeq::kCodePlayCC, nullptr, 0));
    rig.render(24000);
    ASSERT_EQ(played(rig).size(), 1u);
    EXPECT_EQ(played(rig)[0].note, 48);
    const auto transport = answer(part, PolyPhraseSeq::kCodeTransportCC);
    ASSERT_EQ(transport.size(), 28u);
    int32_t words[7];
    std::memcpy(words, transport.data(), 28);
    EXPECT_EQ(words[1], 1); // running
    EXPECT_EQ(words[3], 1); // started by command
    const int32_t k = 2;
    EXPECT_TRUE(part->setData(PolyPhraseSeq::kCodePattern, &k, 4));
    rig.heard.clear();
    rig.render(4 * 24000);
    ASSERT_FALSE(played(rig).empty());
    EXPECT_EQ(played(rig)[0].note, 72);
    EXPECT_EQ(rig.partAs<PolyPhraseSeq>().currentPhrase(), 2);
    EXPECT_TRUE(part->setData(PolyPhraseSeq::kCodeStop, nullptr, 0));
    rig.render(64);
    EXPECT_FALSE(rig.partAs<PolyPhraseSeq>().running());
}

// "1/16 Sw" at depth 1 delays the second and fourth sixteenth by 0.333333 of a sixteenth (a
// hair under 2000 samples at 120 BPM and 48 kHz, so 1999); depth 0.5 by half that; "Random"
// stays within 0.05 beat.
TEST(PolyPhraseSeqPlayback, GrooveDelaysNotes) {
    const struct {
        float mode, depth;
        std::vector<int64_t> at;
    } cases[] = {
        {2.0f / 7.0f, 1.0f, {0, 7999, 12000, 19999}},
        {2.0f / 7.0f, 0.5f, {0, 6999, 12000, 18999}},
        {0.0f, 1.0f, {0, 6000, 12000, 18000}}, // Master: the patch answers no groove
    };
    for (const auto& c : cases) {
        for (const BlockPlan& plan : kTimingPlans) {
            SCOPED_TRACE(plan.describe());
            SequencerRig rig("PolyPhraseSeq");
            kxDSP* part = rig.part();
            ASSERT_TRUE(setPhrase(
                part, 0,
                phraseBytes({{0, 0.1f, 0}, {0.25f, 0.1f, 1}, {0.5f, 0.1f, 2}, {0.75f, 0.1f, 3}}, 0, 4)));
            part->setParameter(PolyPhraseSeq::kGrooveMode, c.mode);
            part->setParameter(PolyPhraseSeq::kGrooveDepth, c.depth);
            rig.render(64, plan);
            rig.heard.clear();
            rig.key(36);
            rig.render(24000, plan);
            std::vector<int64_t> at;
            for (const Played& p : played(rig))
                at.push_back(p.at - 64);
            EXPECT_EQ(at, c.at) << c.mode << " " << c.depth;
        }
    }
    SequencerRig rig("PolyPhraseSeq");
    ASSERT_TRUE(
        setPhrase(rig.part(), 0,
                  phraseBytes({{0, 0.1f, 0}, {0.25f, 0.1f, 1}, {0.5f, 0.1f, 2}, {0.75f, 0.1f, 3}}, 0, 1)));
    rig.part()->setParameter(PolyPhraseSeq::kGrooveMode, 1.0f); // "Random"
    rig.render(64);
    rig.heard.clear();
    rig.key(36);
    rig.render(24000 * 8);
    const auto notes = played(rig);
    ASSERT_EQ(notes.size(), 32u);
    bool moved = false;
    for (size_t i = 0; i < notes.size(); ++i) {
        const int64_t grid = int64_t(i) * 6000;
        EXPECT_GE(notes[i].at - 64, grid);
        EXPECT_LE(notes[i].at - 64, grid + 1200); // 0.05 beat
        moved |= notes[i].at - 64 != grid;
    }
    EXPECT_TRUE(moved);
}

// An "Auto Fill" key pressed while a phrase plays: the fill phrase takes over at its loop-start
// event on the next turn of its own loop length, plays one loop, and the phrase that played
// before comes back on time, from the fill's position (its start).
TEST(PolyPhraseSeqPlayback, AutoFillPlaysOneLoopAndReturns) {
    for (const BlockPlan& plan : kTimingPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        kxDSP* part = rig.part();
        ASSERT_TRUE(setPhrase(part, 1, phraseBytes({{0, 0.5f, 40}}, 0, 2)));
        part->setParameter(PolyPhraseSeq::kFillMode1 + 1, 0.5f); // "Auto Fill"
        part->setParameter(PolyPhraseSeq::kLatch, 1.0f);
        rig.render(64, plan);
        rig.heard.clear();
        rig.key(36);
        rig.render(12000, plan);
        rig.key(37); // half a beat in: the fill's start comes round 1.5 beats later
        rig.render(100000, plan);
        std::vector<std::pair<int64_t, int>> notes;
        for (const Played& p : played(rig))
            notes.push_back({p.at - 64, p.note});
        ASSERT_GE(notes.size(), 4u);
        notes.resize(4);
        EXPECT_EQ(notes,
                  (std::vector<std::pair<int64_t, int>>{{0, 48}, {24000, 51}, {48000, 88}, {96000, 48}}));
    }
}
