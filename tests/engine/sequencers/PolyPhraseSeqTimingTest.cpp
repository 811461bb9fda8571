// PolyPhraseSeq in a patch above the recording child: where its notes land, at any block size,
// and how it follows the host transport.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::PolyPhraseSeq;

namespace {

const BlockPlan kPlans[] = {BlockPlan::fixed(1),     BlockPlan::fixed(17),    BlockPlan::fixed(64),
                            BlockPlan::fixed(511),   BlockPlan::fixed(1536),  BlockPlan::random(7),
                            BlockPlan::random(4242), BlockPlan::random(90001)};

std::vector<std::pair<int64_t, int>> extendedNotes(const SequencerRig& rig) {
    return SequencerRig::times(rig.select([](const Heard& h) { return h.status() == 0x60; }));
}

} // namespace

// 120 BPM, 48 kHz, host stopped at 0, defaults: key 36 at sample 0 plays phrase 1 (notes 48,
// 51 .. 69 a beat apart, two beats long) and loops it after 8 beats; every note-off comes 5
// samples before its end, the last note is cut at the loop end. The same samples at every
// block size.
TEST(PolyPhraseSeqTiming, DefaultPhraseLandsOnTheSameSamplesAtAnyBlockSize) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        rig.key(36);
        rig.render(192001, plan);
        std::vector<std::pair<int64_t, int>> expected;
        for (int k = 0; k < 8; ++k)
            expected.push_back({24000 * k, 48 + 3 * k});
        expected.push_back({192000, 48});
        EXPECT_EQ(extendedNotes(rig), expected);
        for (const Heard& h : rig.select([](const Heard& h) { return h.status() == 0x60; })) {
            EXPECT_EQ(h.value(), 88);
            EXPECT_EQ(h.bytes[3], 1);
            EXPECT_FLOAT_EQ(h.floatAt(32), 0.5f); // pan
        }
        // The guard's note-off comes first, on the note's own sample.
        ASSERT_GE(rig.heard.size(), 2u);
        EXPECT_EQ(rig.heard[1].status(), 0x80);
        EXPECT_EQ(rig.heard[1].note(), 48);
        EXPECT_EQ(rig.heard[1].at, 0);
        EXPECT_EQ(rig.heard[2].status(), 0x60);
        // Scheduled note-offs: 2 beats less 5 samples; 69 is cut at the loop end.
        std::vector<std::pair<int64_t, int>> offs;
        for (const Heard& h : rig.noteOffs())
            if (h.at % 24000 != 0)
                offs.push_back({h.at, h.note()});
        std::vector<std::pair<int64_t, int>> expectedOffs;
        for (int k = 0; k < 7; ++k)
            expectedOffs.push_back({24000 * (k + 2) - 5, 48 + 3 * k});
        expectedOffs.push_back({191995, 69});
        EXPECT_EQ(offs, expectedOffs);
    }
}

// At 44.1 kHz and 130 BPM a beat is 20353.846 samples: note k lands on trunc(k x 20353.846),
// where a clock summed in floats block by block drifts by hundreds of samples at block size 1.
TEST(PolyPhraseSeqTiming, FractionalBeatLengthsDoNotDrift) {
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(64), BlockPlan::random(11)}) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq", 44100.0f);
        rig.setTempo(130.0);
        rig.key(36);
        rig.render(int64_t(44100.0 * 60.0 / 130.0 * 16.0) + 10, plan); // two loops of the phrase
        const auto notes = extendedNotes(rig);
        ASSERT_GE(notes.size(), 17u);
        const double samplesPerBeat = 44100.0 * 60.0 / 130.0;
        EXPECT_EQ(notes[1].first, 20353);
        EXPECT_EQ(notes[2].first, 40707);
        EXPECT_EQ(notes[3].first, 61061);
        for (size_t k = 0; k < 17; ++k)
            EXPECT_EQ(notes[k].first, int64_t(std::floor(double(k) * samplesPerBeat + 1e-6))) << k;
    }
}

// A host start re-syncs a running part to the host position by its Sync mode.
TEST(PolyPhraseSeqTiming, HostStartResyncs) {
    SequencerRig rig("PolyPhraseSeq");
    rig.key(36);
    rig.render(12000);
    rig.info.setSongPosition(3.0);
    rig.startHost(); // bar sync: beat 3 of the 8-beat loop
    rig.render(40000);
    const auto notes = extendedNotes(rig);
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[1], (std::pair<int64_t, int>{12000, 57}));
    EXPECT_EQ(notes[2], (std::pair<int64_t, int>{36000, 60}));
}

// Host jumps: 0.01 beat either way is ignored, 0.0101 re-syncs; a jump to 9.5 beats while
// phrase 1 (loop 0..8) plays puts the next note (54, at beat 2) 12000 samples after it.
TEST(PolyPhraseSeqTiming, HostJumps) {
    const struct {
        double jump;
        int64_t nextAt; // the note of beat 1
    } cases[] = {{0.01, 24000}, {-0.01, 24000}, {0.0101, 23757}, {-0.0101, 24242}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jump);
        SequencerRig rig("PolyPhraseSeq");
        rig.startHost();
        rig.key(36);
        rig.render(12000);
        rig.info.setSongPosition(0.5 + c.jump);
        rig.hostChange(kHostJumped, c.jump);
        rig.render(20000);
        const auto notes = extendedNotes(rig);
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ(notes[1].first, c.nextAt);
        EXPECT_EQ(notes[1].second, 51);
    }
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        rig.startHost();
        rig.key(36);
        rig.render(30000, plan);
        rig.jumpTo(9.5);
        rig.heard.clear();
        rig.render(24000, plan);
        const auto notes = extendedNotes(rig);
        ASSERT_GE(notes.size(), 1u);
        EXPECT_EQ(notes[0], (std::pair<int64_t, int>{30000 + 12000, 54}));
    }
}

// A host stop ends the phrase: all-notes-off to the children, 'play' 0 to the grandparent once.
TEST(PolyPhraseSeqTiming, HostStopStopsOnce) {
    PartOnTestParents parents;
    parents.part->prepare(&parents.info);
    parents.key(36);
    unsigned status = 0;
    parents.part->process(nullptr, nullptr, 256, &status, 0);
    EXPECT_EQ(parents.grandparent.plays, (std::vector<int>{1}));
    parents.part->hostInfoChanged(kHostStopped, 0.0);
    parents.part->hostInfoChanged(kHostStopped, 0.0);
    EXPECT_EQ(parents.grandparent.plays, (std::vector<int>{1, 0}));
    parents.block();
    EXPECT_FALSE(parents.running());

    SequencerRig rig("PolyPhraseSeq");
    rig.startHost();
    rig.key(36);
    rig.render(30000);
    rig.heard.clear();
    rig.stopHost();
    rig.render(100000);
    EXPECT_EQ(rig.controllers(123).size(), 1u);
    EXPECT_TRUE(extendedNotes(rig).empty());
}

// A tempo of 0, negative or not finite, or a sample rate of 0, is ignored: the notes keep the
// last valid pace.
TEST(PolyPhraseSeqTiming, InvalidRatesKeepTheLastPace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double tempo : {0.0, -120.0, nan, inf}) {
        SCOPED_TRACE(tempo);
        SequencerRig rig("PolyPhraseSeq");
        rig.key(36);
        rig.render(30000);
        rig.setTempo(tempo);
        rig.render(70000);
        const auto notes = extendedNotes(rig);
        ASSERT_GE(notes.size(), 5u);
        for (size_t k = 0; k < notes.size(); ++k)
            EXPECT_EQ(notes[k].first, int64_t(24000 * k));
    }
    SequencerRig rig("PolyPhraseSeq");
    rig.key(36);
    rig.render(30000);
    rig.info.setSampleRate(0.0f);
    rig.hostChange(kHostTempo);
    rig.render(70000);
    const auto notes = extendedNotes(rig);
    ASSERT_GE(notes.size(), 5u);
    EXPECT_EQ(notes[4].first, 96000);
}

// The host playing from 0 at 120 BPM and 48 kHz: a key pressed 0.02 beat (480 samples) after
// phrase 1's first note is right at the edge of the cursor's margin, so that note is passed over
// there and played a sample earlier. The host's position, added up block by block, lies a
// rounding error off either side of the edge by how it split its blocks: the same notes at every
// block size.
TEST(PolyPhraseSeqTiming, KeyAtTheMarginsEdgeGivesTheSameNotesAtAnyBlockSize) {
    const struct {
        int64_t keyAt, firstNoteAt;
    } cases[] = {{479, 479}, {480, 24000}, {481, 24000}};
    for (const auto& c : cases)
        for (const BlockPlan& plan : kPlans) {
            SCOPED_TRACE(plan.describe() + " key at " + std::to_string(c.keyAt));
            SequencerRig rig("PolyPhraseSeq");
            rig.startHost();
            rig.renderTo(c.keyAt, plan);
            rig.key(36);
            rig.renderTo(24001, plan);
            const std::vector<std::pair<int64_t, int>> notes = extendedNotes(rig);
            ASSERT_FALSE(notes.empty());
            EXPECT_EQ(notes.front().first, c.firstNoteAt);
        }
}
