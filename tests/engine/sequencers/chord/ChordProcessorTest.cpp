// ChordProcessor in a patch above the recording child: where the notes of a chord pattern land
// at any block size, the speed factor, strums, the transport, the pattern messages; and once
// above the test sine synth, so that the notes are heard where the pattern puts them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/engine/sequencers/chord/ChordRig.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

using namespace chordtest;

// One command-74 note at beat 0 (end 1.0), loop 0..4: C major voiced 36, 55, 64 plus the base 24
// sounds on the key's sample and ends one beat later, again every four beats, at any block size.
TEST(ChordProcessor, PatternChordsLandOnTheSameSamplesAtAnyBlockSize) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        ChordRig rig(payload({{0.0f, 1.0f, 74}}));
        rig.cMajor();
        rig.render(200000, plan);
        const Times ons = rig.ons();
        Times expectedOn, expectedOff;
        for (int64_t loop : {0, 96000, 192000})
            for (int note : {60, 79, 88}) {
                expectedOn.push_back({loop, note});
                expectedOff.push_back({loop + 24000, note});
            }
        expectedOff.resize(6);
        EXPECT_EQ(ons, expectedOn);
        EXPECT_EQ(rig.offs(), expectedOff);
        for (const Heard& h : rig.noteOns())
            EXPECT_EQ(h.value(), 100); // pattern velocity 90 reproduces the played 100
    }
}

// "1/2 Note": pattern beat 2 plays one host beat after the start; pattern beat 0 at once.
TEST(ChordProcessor, SpeedDividesPatternTimes) {
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(511), BlockPlan::random(7)}) {
        SCOPED_TRACE(plan.describe());
        ChordRig rig(payload({{0.0f, 0.5f, 84}, {2.0f, 2.5f, 86}}));
        setEntry(rig.part(), ChordProcessor::kSpeed, 1);
        rig.cMajor();
        rig.render(30000, plan);
        EXPECT_EQ(rig.ons(), (Times{{0, 60}, {24000, 88}}));
        EXPECT_EQ(rig.offs(), (Times{{6000, 60}}));
    }
}

// Strum type 1 with "Chord Time" 0.5 s: note k of a strum over all notes is k x 4800 samples late.
TEST(ChordProcessor, StrumDelaysEachNoteByTheChordTime) {
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(1536), BlockPlan::random(11)}) {
        SCOPED_TRACE(plan.describe());
        ChordRig rig(payload({{0.0f, 1.0f, 14, 90, 1}}));
        rig.part()->setParameter(ChordProcessor::kChordTime, float(std::log(50.0) / std::log(100.0)));
        rig.cMajor();
        rig.render(20000, plan);
        EXPECT_EQ(rig.ons(), (Times{{0, 60}, {4800, 79}, {9600, 88}}));
    }
}

// Commands on a four-note chord (C7 in "Brass"): the bass, a ping-pong walk, index plays.
TEST(ChordProcessor, CommandsAddressNotesByPitch) {
    std::vector<Note> notes;
    for (int i = 0; i < 7; ++i) {
        notes.push_back({0.5f * float(i), 0.5f * float(i) + 0.25f, 58});
        notes.push_back({0.5f * float(i) + 0.01f, 0.5f * float(i) + 0.25f, 60});
    }
    ChordRig rig(payload(notes));
    setEntry(rig.part(), ChordProcessor::kChordLayout, Orb::Zx::chords::kBrass);
    rig.render(64);
    rig.heard.clear();
    rig.key(60);
    rig.key(64);
    rig.key(67);
    rig.key(70);
    rig.render(7 * 12000);
    const auto& cp = rig.partAs<ChordProcessor>();
    ASSERT_EQ(cp.chordType(), 2) << "C7";
    std::vector<int> pitches;
    for (auto [at, note] : rig.ons())
        pitches.push_back(note);
    ASSERT_EQ(pitches.size(), 7u);
    // 58 visits 1, 2, 3, 2, 1, 0, 1: the pitches rank accordingly.
    std::vector<int> order = pitches;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    ASSERT_EQ(order.size(), 4u);
    std::vector<int> ranks;
    for (int p : pitches)
        ranks.push_back(int(std::find(order.begin(), order.end(), p) - order.begin()));
    EXPECT_EQ(ranks, (std::vector<int>{1, 2, 3, 2, 1, 0, 1}));
}

// "Manual" plays the chord as voiced (no transposition base) while the keys are held.
TEST(ChordProcessor, ManualPlaysTheHeldChord) {
    ChordRig rig(payload({{0.0f, 1.0f, 74}}));
    setEntry(rig.part(), ChordProcessor::kMode, 0);
    rig.render(64);
    rig.heard.clear();
    rig.cMajor();
    rig.render(1000);
    const Times ons = rig.ons();
    ASSERT_FALSE(ons.empty());
    EXPECT_EQ(ons.back().second - ons.front().second, 28); // 36 .. 64 of the last voicing
    rig.release(60);
    rig.release(64);
    rig.release(67);
    rig.render(64);
    EXPECT_EQ(rig.noteOffs().size(), 3u + (ons.size() - 3)); // every note sent is ended
}

// Keys below 36 are swallowed; 36..47 choose the pattern.
TEST(ChordProcessor, KeysSplitAtTheBaseKey) {
    ChordRig rig(payload({{0.0f, 1.0f, 74}}));
    rig.key(35);
    rig.render(64);
    EXPECT_TRUE(rig.heard.empty());
    rig.key(47);
    int size = 0;
    const void* patt = rig.part()->getData(ChordProcessor::kCodePatt, &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(patt), 11);
    rig.part()->getData(ChordProcessor::kCodePatternName, &size);
    EXPECT_STREQ(static_cast<const char*>(rig.part()->getData(ChordProcessor::kCodePatternName, &size)),
                 "Pattern 12");
}

// A host stop ends the notes with All Notes Off and stops the part; a jump re-syncs by bar.
TEST(ChordProcessor, TransportStopAndJump) {
    ChordRig rig(payload({{0.0f, 4.0f, 74}}));
    rig.startHost();
    rig.cMajor();
    rig.render(1000);
    ASSERT_TRUE(rig.partAs<ChordProcessor>().running());
    rig.jumpTo(8.0); // bar start: the chord event plays again at once
    rig.heard.clear();
    rig.render(64);
    EXPECT_EQ(rig.noteOns().size(), 3u);
    rig.info.setTempo(0.0);
    rig.hostChange(kHostTempo);
    rig.render(64);
    rig.stopHost();
    EXPECT_FALSE(rig.partAs<ChordProcessor>().running());
    EXPECT_FALSE(rig.controllers(123).empty());
}

// Pattern records: a round trip, and hostile payloads refused with the pattern unchanged.
TEST(ChordProcessor, PatternMessages) {
    const std::vector<uint8_t> p = payload({{0.0f, 1.0f, 74}, {1.0f, 2.0f, 120}});
    ChordRig rig(p);
    int size = 0;
    const void* back = rig.part()->getData(ChordProcessor::kCodePattern1, &size);
    ASSERT_EQ(size, int(p.size()));
    EXPECT_EQ(std::memcmp(back, p.data(), p.size()), 0);
    EXPECT_FALSE(rig.part()->setData(ChordProcessor::kCodePattern1, p.data(), int(p.size()) - 1));
    EXPECT_FALSE(rig.part()->setData(ChordProcessor::kCodePattern1, p.data(), 5));
    rig.part()->getData(ChordProcessor::kCodePattern1, &size);
    EXPECT_EQ(size, int(p.size()));
    EXPECT_EQ(rig.part()->getData(ChordProcessor::kCodePattern1 + 12, &size), nullptr);
    // A command above 101 plays nothing.
    rig.cMajor();
    rig.render(48000);
    EXPECT_EQ(rig.noteOns().size(), 3u);
}

// Above the test sine synth: the bass (60) at once, the top note (88) one beat later.
TEST(ChordProcessor, NotesAreHeardAboveTheSineSynth) {
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    const auto hertz = [](int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); };
    for (int block : {64, 511, 1536}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, "ChordProcessor"));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        setUp(patch->part(0), payload({{0.0f, 0.5f, 84}, {1.0f, 1.5f, 86}}));
        rig.render(block);
        for (uint8_t k : {60, 64, 67}) {
            const uint8_t on[3] = {0x90, k, 100};
            ASSERT_TRUE(patch->handleMidi(on));
        }
        size_t allocations = 0;
        const std::vector<float> left = seqtest::renderHeard(rig, block, 40000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        const auto first = std::find_if(left.begin(), left.end(), [](float v) { return std::fabs(v) > 1e-3f; });
        EXPECT_LT(first - left.begin(), 64);
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 200, 2400, 48000.0), hertz(60), hertz(60) * 0.01);
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 24200, 2400, 48000.0), hertz(88),
                    hertz(88) * 0.01);
    }
}
