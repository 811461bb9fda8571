// MonoPianoRoll in a patch above the recording child: where its notes land at any block size,
// glides, scales and transposition, ownership of notes by trigger keys, and phrase records
// that meet hostile input.
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::MonoPhraseEvent;
using Orb::Zx::MonoPhraseRecord;
using Orb::Zx::MonoPianoRoll;

namespace {

const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                            BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(7),
                            BlockPlan::random(4242)};

MonoPhraseEvent event(float start, float length, int note, uint32_t flags = 0) {
    MonoPhraseEvent e;
    e.start = start;
    e.length = length;
    e.note = note;
    e.flags = flags;
    return e;
}

MonoPhraseRecord phraseOf(std::initializer_list<MonoPhraseEvent> events, float loopEnd = 8.0f) {
    MonoPhraseRecord r;
    r.loopEnd = loopEnd;
    for (const MonoPhraseEvent& e : events)
        r.events[r.eventCount++] = e;
    return r;
}

bool load(SequencerRig& rig, int k, const MonoPhraseRecord& r) {
    return rig.part()->setData(uint32_t(MonoPianoRoll::kPhrase1 + k), &r, r.byteSize());
}

std::vector<std::pair<int64_t, int>> extendedNotes(const SequencerRig& rig) {
    return SequencerRig::times(rig.select([](const Heard& h) { return h.status() == 0x60; }));
}

} // namespace

// 120 BPM, 48 kHz: one event {start 0, length 1, note 12} and key 36 give the guard's note-off
// of 60, then the extended note 60 velocity 127 at 0, its note-off at 23995, and the loop
// (0..8) brings it back at 192000: the same samples at every block size.
TEST(MonoPianoRollTiming, OneNoteLandsOnTheSameSamplesAtAnyBlockSize) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("MonoPianoRoll");
        ASSERT_TRUE(load(rig, 0, phraseOf({event(0.0f, 1.0f, 12)})));
        rig.render(64);
        rig.heard.clear();
        const int64_t t0 = rig.rendered;
        rig.key(36);
        rig.render(192100, plan);
        ASSERT_GE(rig.heard.size(), 3u);
        EXPECT_EQ(rig.heard[0].status(), 0x80);
        EXPECT_EQ(rig.heard[0].note(), 60);
        EXPECT_EQ(rig.heard[0].at, t0);
        EXPECT_EQ(rig.heard[1].status(), 0x60);
        EXPECT_EQ(rig.heard[1].note(), 60);
        EXPECT_EQ(rig.heard[1].value(), 127);
        EXPECT_FLOAT_EQ(rig.heard[1].floatAt(32), 0.5f); // pan centre
        const auto notes = extendedNotes(rig);
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0], (std::pair<int64_t, int>{t0, 60}));
        EXPECT_EQ(notes[1], (std::pair<int64_t, int>{t0 + 192000, 60}));
        std::vector<std::pair<int64_t, int>> offs;
        for (const Heard& h : rig.noteOffs())
            if (h.status() == 0x80 && h.at != t0 && h.at != t0 + 192000)
                offs.push_back({h.at - t0, h.note()});
        EXPECT_EQ(offs, (std::vector<std::pair<int64_t, int>>{{23995, 60}}));
    }
}

// A gliding next note with no gap gets controller 84 value 128 before it, and the note before
// it ends 10 samples late (the instrument slides); a gap, or the same note, gives the ordinary
// note-off 5 samples early.
TEST(MonoPianoRollTiming, GlideOverlapsTheNotes) {
    const struct {
        float secondStart;
        int secondNote;
        int64_t firstOff;
    } cases[] = {{1.0f, 14, 24010}, {1.5f, 14, 23995}, {1.0f, 12, 23995}};
    for (const auto& c : cases) {
        for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(511), BlockPlan::random(3)}) {
            SCOPED_TRACE(plan.describe());
            SequencerRig rig("MonoPianoRoll");
            ASSERT_TRUE(load(rig, 0,
                             phraseOf({event(0.0f, 1.0f, 12),
                                       event(c.secondStart, 1.0f, c.secondNote, MonoPhraseEvent::kGlide)})));
            rig.key(36);
            rig.render(60000, plan);
            const auto cc = rig.controllers(84);
            ASSERT_EQ(cc.size(), 1u);
            EXPECT_EQ(cc[0].value(), 128);
            const int64_t secondAt = int64_t(c.secondStart * 24000.0f);
            EXPECT_EQ(cc[0].at, secondAt);
            const auto notes = extendedNotes(rig);
            ASSERT_EQ(notes.size(), 2u);
            EXPECT_EQ(notes[1], (std::pair<int64_t, int>{secondAt, 48 + c.secondNote}));
            // The controller comes before the second note's messages.
            size_t ccIndex = 0, noteIndex = 0;
            for (size_t i = 0; i < rig.heard.size(); ++i) {
                if (rig.heard[i].type() == 0xB0 && rig.heard[i].note() == 84)
                    ccIndex = i;
                if (rig.heard[i].status() == 0x60 && rig.heard[i].at == secondAt)
                    noteIndex = i;
            }
            EXPECT_LT(ccIndex, noteIndex);
            int64_t firstOff = -1;
            for (const Heard& h : rig.noteOffs())
                if (h.status() == 0x80 && h.note() == 60 && h.at > 0 && h.value() == 0 && firstOff < 0)
                    firstOff = h.at;
            if (c.secondNote != 12) {
                EXPECT_EQ(firstOff, c.firstOff);
            }
        }
    }
}

// The note as it plays: transposition, then the scale moves a note outside it by a semitone,
// the direction taken from the untransposed note.
TEST(MonoPianoRollNotes, MapNoteTable) {
    const struct {
        int stored, transposition, mode, root, expected;
    } cases[] = {
        {12, 1, 1, 0, 12}, // 13 is outside C major; 12 is a white key: down
        {13, 1, 1, 0, 14}, // 14 is inside
        {12, 0, 0, 0, 12}, {12, 5, 0, 0, 17},
        {1, 0, 1, 0, 2},   // C# (black) moves up in C major
        {4, 0, 2, 0, 3},   // E in C minor: E's lower neighbour is another white key: down
        {-11, 0, 1, 0, -10}, // below the root: the pitch class still counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(MonoPianoRoll::mapNote(c.stored, c.transposition, c.mode, c.root), c.expected)
            << c.stored << " " << c.transposition;
}

// Scale "C" with NoteRange "Transpose Phrase": key 36 + 24 + 2 transposes by 2; stored 12 plays
// 62, stored 13 (15 is outside the scale, 13 a black key) plays 64; stored 79 would play 129
// and is not sent.
TEST(MonoPianoRollNotes, ScaleTranspositionAndRange) {
    SequencerRig rig("MonoPianoRoll");
    rig.part()->setParameter(MonoPianoRoll::kScale, 1.0f / 24.0f);
    rig.part()->setParameter(MonoPianoRoll::kNoteRange, 0.5f);
    ASSERT_TRUE(load(rig, 0, phraseOf({event(0.0f, 1.0f, 12), event(1.0f, 1.0f, 13), event(2.0f, 1.0f, 79)})));
    rig.render(64);
    rig.key(36 + 24 + 2); // an upper key starts the phrase, transposed
    rig.render(80000);
    std::vector<int> played;
    for (const auto& n : extendedNotes(rig))
        played.push_back(n.second);
    EXPECT_EQ(played, (std::vector<int>{62, 64}));
    for (const Heard& h : rig.heard)
        EXPECT_LT(h.note(), 128);
}

// Notes belong to the trigger key that started them: releasing one of two held keys ends the
// notes it started and the phrase plays on under the other; releasing the last key stops.
TEST(MonoPianoRollNotes, NotesBelongToTheirTriggerKey) {
    SequencerRig rig("MonoPianoRoll");
    ASSERT_TRUE(load(rig, 0, phraseOf({event(0.0f, 4.0f, 12), event(4.0f, 4.0f, 14)})));
    ASSERT_TRUE(load(rig, 1, phraseOf({event(0.0f, 4.0f, 16), event(4.0f, 4.0f, 17)})));
    rig.key(36);
    rig.render(12000);
    rig.key(37); // phrase 2 takes over (bar sync: from its start); 60, started by 36, sounds on
    rig.render(12000);
    rig.release(36);
    rig.render(64);
    EXPECT_EQ(extendedNotes(rig), (std::vector<std::pair<int64_t, int>>{{0, 60}, {12000, 64}}));
    std::vector<std::pair<int64_t, int>> offs;
    for (const Heard& h : rig.noteOffs())
        if (h.at > 12000)
            offs.push_back({h.at, h.note()});
    EXPECT_EQ(offs, (std::vector<std::pair<int64_t, int>>{{24000, 60}})); // 64 belongs to 37
    EXPECT_TRUE(rig.partAs<MonoPianoRoll>().running());
    rig.release(37);
    rig.render(64);
    EXPECT_FALSE(rig.partAs<MonoPianoRoll>().running());
}

// Phrase records: exactly 12 + 36 x count bytes with count 0..64; anything else is refused and
// the phrase keeps its content. Out-of-order events are sorted.
TEST(MonoPianoRollData, HostileRecordsAreRefused) {
    SequencerRig rig("MonoPianoRoll");
    kxDSP* part = rig.part();
    const MonoPhraseRecord good = phraseOf({event(1.0f, 0.5f, 12), event(0.0f, 1.0f, 14)});
    ASSERT_TRUE(load(rig, 3, good));
    int size = 0;
    const auto* back = static_cast<const MonoPhraseRecord*>(part->getData(MonoPianoRoll::kPhrase1 + 3, &size));
    ASSERT_EQ(size, 12 + 2 * 36);
    EXPECT_EQ(back->events[0].note, 14); // sorted
    EXPECT_EQ(back->events[1].note, 12);

    std::vector<uint8_t> big(8192, 0);
    auto withCount = [&](int32_t count, float loopStart, float loopEnd) {
        std::memcpy(big.data(), &count, 4);
        std::memcpy(big.data() + 4, &loopEnd, 4);
        std::memcpy(big.data() + 8, &loopStart, 4);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        int32_t count;
        float loopStart, loopEnd;
        int size;
        int badField; // byte offset of event 0 field set to NaN (-1 none)
    } cases[] = {
        {"count above 64", 65, 0, 8, 12 + 65 * 36, -1},
        {"count disagrees with size", 3, 0, 8, 12 + 2 * 36, -1},
        {"oversized", 64, 0, 8, 2316 + 36, -1},
        {"negative count", -1, 0, 8, 12, -1},
        {"truncated header", 0, 0, 8, 11, -1},
        {"loop end beyond 16", 0, 0, 17, 12, -1},
        {"loop shorter than a beat", 0, 4, 4.5f, 12, -1},
        {"negative loop start", 0, -1, 4, 12, -1},
        {"NaN loop", 0, nan, 8, 12, -1},
        {"NaN start", 1, 0, 8, 48, 0},
        {"NaN level", 1, 0, 8, 48, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(big.begin(), big.end(), 0);
        withCount(c.count, c.loopStart, c.loopEnd);
        if (c.count > 0) {
            MonoPhraseEvent e = event(0.0f, 1.0f, 12);
            std::memcpy(big.data() + 12, &e, sizeof e);
        }
        if (c.badField >= 0)
            std::memcpy(big.data() + 12 + c.badField, &nan, 4);
        EXPECT_FALSE(part->setData(MonoPianoRoll::kPhrase1 + 3, big.data(), c.size));
        const auto* now = static_cast<const MonoPhraseRecord*>(part->getData(MonoPianoRoll::kPhrase1 + 3, &size));
        EXPECT_EQ(size, 12 + 2 * 36);
        EXPECT_EQ(now->events[0].note, 14);
    }
    // Notes that cannot sound, starts outside the phrase, lengths that are not positive.
    for (const MonoPhraseEvent& e : {event(0.0f, 1.0f, 80), event(0.0f, 1.0f, -49), event(16.0f, 1.0f, 0),
                                     event(-1.0f, 1.0f, 0), event(0.0f, 0.0f, 0)}) {
        const MonoPhraseRecord r = phraseOf({e});
        EXPECT_FALSE(load(rig, 3, r));
    }
    EXPECT_FALSE(part->setData(MonoPianoRoll::kPhrase1 + 3, nullptr, 12));
    // Playing on after all of it.
    rig.key(39);
    rig.render(30000);
    EXPECT_EQ(extendedNotes(rig).size(), 2u);
}

// setData 88 / 89 move the loop of the edited phrase to whole beats, a beat apart at least.
TEST(MonoPianoRollData, LoopMessages) {
    SequencerRig rig("MonoPianoRoll");
    kxDSP* part = rig.part();
    int size = 0;
    auto loop = [&] {
        const auto* r = static_cast<const MonoPhraseRecord*>(part->getData(MonoPianoRoll::kPhrase1, &size));
        return std::pair<float, float>{r->loopStart, r->loopEnd};
    };
    float v = 0.5f;
    EXPECT_TRUE(part->setData(MonoPianoRoll::kCodeLoopEnd, &v, 4));
    EXPECT_EQ(loop(), (std::pair<float, float>{0.0f, 8.0f}));
    v = 0.03f;
    EXPECT_TRUE(part->setData(MonoPianoRoll::kCodeLoopEnd, &v, 4));
    EXPECT_EQ(loop(), (std::pair<float, float>{0.0f, 1.0f}));
    v = 0.75f;
    EXPECT_TRUE(part->setData(MonoPianoRoll::kCodeLoopEnd, &v, 4));
    v = 1.0f;
    EXPECT_TRUE(part->setData(MonoPianoRoll::kCodeLoopStart, &v, 4));
    EXPECT_EQ(loop(), (std::pair<float, float>{11.0f, 12.0f}));
    v = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(part->setData(MonoPianoRoll::kCodeLoopStart, &v, 4));
    EXPECT_EQ(loop(), (std::pair<float, float>{11.0f, 12.0f}));
    EXPECT_FALSE(part->setData(MonoPianoRoll::kCodeLoopStart, &v, 2));
}
