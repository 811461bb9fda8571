// MonoStepSequencer in a patch above the recording child: where its steps land at any block
// size, lane directions and lengths, chords and scales, transport, and its data messages.
#include "engine/sequencers/arpstep/MonoStepSequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::MonoStepSequencer;
using Orb::Zx::StepSeqPattern;
using Orb::Zx::StepSeqTargetList;

namespace {

using Times = std::vector<std::pair<int64_t, int>>;
using M = MonoStepSequencer;

const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                            BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(21),
                            BlockPlan::random(6502)};

constexpr int64_t kSixteenth = 6000; // 120 BPM, 48 kHz

void setEntry(kxDSP* part, int index, int entry) {
    part->setParameter(index, M::kParameters[index].type->fromIndex(entry));
}

StepSeqPattern patternOf(kxDSP* part, int index) {
    int size = 0;
    const void* p = part->getData(uint32_t(M::kPattern1 + index), &size);
    EXPECT_EQ(size, int(sizeof(StepSeqPattern)));
    StepSeqPattern out;
    std::memcpy(&out, p, sizeof out);
    return out;
}

// An empty pattern: lane 1 a note lane, the rest automation lanes, no step on.
StepSeqPattern emptyPattern() {
    StepSeqPattern p;
    for (int l = 1; l < StepSeqPattern::kLanes; ++l)
        p.lanes[l].type = 1;
    return p;
}

void setStep(StepSeqPattern& p, int lane, int step, int noteOffset, int chord = 0) {
    auto& ln = p.lanes[lane];
    ln.type = 0;
    ln.hasActiveSteps = 1;
    ln.steps[step].flags = 1;
    ln.steps[step].noteOffset = noteOffset;
    ln.steps[step].chord = chord;
}

// A rig at 48 kHz, 120 BPM, with a warm-up block after which the first key comes.
struct StepRig : SequencerRig {
    static constexpr int64_t origin = 64;
    explicit StepRig(const StepSeqPattern* pattern1 = nullptr) : SequencerRig("MonoStepSequencer") {
        if (pattern1) {
            EXPECT_TRUE(part()->setData(M::kPattern1, pattern1, sizeof *pattern1));
        }
        render(origin);
        heard.clear();
    }
    M& seq() { return partAs<M>(); }
    // (time from the first key, note) of the engine note-ons.
    Times ons() const {
        Times t = times(select([](const Heard& h) { return h.status() == 0x10; }));
        for (auto& [at, note] : t)
            at -= origin;
        return t;
    }
    // Note-offs that are not the immediate ones sent just before a note-on of the same note.
    Times timedOffs() const {
        Times t;
        for (size_t i = 0; i < heard.size(); ++i) {
            const Heard& h = heard[i];
            if (!h.isNoteOff())
                continue;
            const bool beforeOn = i + 1 < heard.size() && heard[i + 1].status() == 0x10 &&
                                  heard[i + 1].note() == h.note() && heard[i + 1].at == h.at;
            if (!beforeOn)
                t.push_back({h.at - origin, h.note()});
        }
        return t;
    }
};

} // namespace

// A new part: key 36 plays pattern 1's eighth notes on lane 1: at every step the engine note-on
// 24 velocity 100 and the gate's note-off a sixteenth later, the only note-off of that note, on
// going after release (Latch is on). The same samples at every block size.
TEST(MonoStepSequencerTiming, DefaultPatternLandsOnTheSameSamplesAtAnyBlockSize) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        StepRig rig;
        rig.key(36);
        rig.render(3000, plan);
        rig.release(36);
        rig.renderTo(rig.origin + 8 * 12000 + 1, plan);
        Times ons, offs;
        for (int k = 0; k <= 8; ++k)
            ons.push_back({12000 * k, 24});
        for (int k = 0; k < 8; ++k)
            offs.push_back({12000 * k + kSixteenth, 24});
        EXPECT_EQ(rig.ons(), ons);
        EXPECT_EQ(rig.timedOffs(), offs);
        EXPECT_EQ(rig.noteOffs().size(), offs.size()); // the note had ended: no note-off before a step
        ASSERT_GE(rig.heard.size(), 1u);
        EXPECT_EQ(rig.heard[0].status(), 0x10);
        EXPECT_EQ(rig.heard[0].value(), 100);
        EXPECT_FLOAT_EQ(rig.heard[0].floatAt(12), 1.0f);
        EXPECT_TRUE(rig.seq().isRunning());
    }
}

// Gates longer than the step: a step that strikes its note again while it still sounds ends it
// first, and the earlier gate's note-off is dropped, so each note-on has exactly one note-off.
TEST(MonoStepSequencerNotes, EachStepNoteEndsOnce) {
    for (int gate : {0, 6, 12}) { // a sixteenth of a beat, a quarter (the step), a whole beat
        SCOPED_TRACE("gate entry " + std::to_string(gate));
        StepSeqPattern p = emptyPattern();
        for (int step = 0; step < 4; ++step) {
            setStep(p, 0, step, 0, step == 2 ? 1 : 0); // one step plays a chord
            p.lanes[0].steps[step].gate = gate;
        }
        p.lanes[0].loopEnd = 4;
        StepRig rig(&p);
        rig.key(36);
        rig.render(4 * 24000 + 100); // four beats: 16 steps
        const NoteBalance b = noteBalance(rig);
        EXPECT_EQ(b.duplicateOffs, 0);
        EXPECT_GE(rig.ons().size(), 16u);
        // The last step's notes while their gates last: never more than the longest gate holds.
        EXPECT_LE(b.sounding.size(), gate == 12 ? 7u : 3u);
    }
}

// Without Latch the release of the last pattern key stops, with All Notes Off at once.
TEST(MonoStepSequencerTiming, ReleaseWithoutLatchStops) {
    StepRig rig;
    setEntry(rig.part(), M::kLatch, 0);
    rig.key(36);
    rig.render(30000);
    rig.release(36);
    rig.render(30000);
    EXPECT_EQ(rig.ons(), (Times{{0, 24}, {12000, 24}, {24000, 24}}));
    ASSERT_FALSE(rig.controllers(123).empty());
    EXPECT_EQ(rig.controllers(123).back().at - rig.origin, 30000);
    EXPECT_FALSE(rig.seq().isRunning());

    // Latch switched off while running with no key held stops at the next block.
    StepRig latched;
    latched.key(36);
    latched.render(1000);
    latched.release(36);
    latched.render(1000);
    EXPECT_TRUE(latched.seq().isRunning());
    setEntry(latched.part(), M::kLatch, 0);
    latched.render(64);
    EXPECT_FALSE(latched.seq().isRunning());
    EXPECT_EQ(latched.controllers(123).back().at - latched.origin, 2000);
}

// Speed "Double" halves every step length from the moment it changes, "Half" doubles it; the
// lanes go on from their beat. A change just after a step does not play that step again.
TEST(MonoStepSequencerTiming, SpeedScalesTheLanes) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        StepRig rig;
        setEntry(rig.part(), M::kSpeed, 2);
        rig.key(36);
        rig.render(24000, plan);
        setEntry(rig.part(), M::kSpeed, 0); // at the loop's start, step 1 not played yet
        rig.renderTo(rig.origin + 24000 + 2 * 24000 + 1, plan);
        EXPECT_EQ(rig.ons(), (Times{{0, 24}, {6000, 24}, {12000, 24}, {18000, 24}, {24000, 24}, {48000, 24},
                                    {72000, 24}}));
    }
    StepRig rig;
    rig.key(36);
    rig.render(12010);
    setEntry(rig.part(), M::kSpeed, 2); // 10 samples after step 3 played
    rig.render(20000);
    // Step 3 (beat 0.5) at 12000; from 12010 the clock runs twice as fast, so step 5 (beat 1.0)
    // comes half a beat less the 10 samples gone (5 at the new rate) later.
    EXPECT_EQ(rig.ons(), (Times{{0, 24}, {12000, 24}, {12010 + 6000 - 5, 24}, {12010 + 12000 - 5, 24},
                                {12010 + 18000 - 5, 24}}));
}

// Ping-pong over steps 1..4 plays 1 2 3 4 4 3 2 1 1 2, a sixteenth apart, at any block size.
TEST(MonoStepSequencerTiming, PingPongRepeatsTheTurningSteps) {
    StepSeqPattern p = emptyPattern();
    for (int s = 0; s < 4; ++s)
        setStep(p, 0, s, s + 1);
    p.lanes[0].loopEnd = 4;
    p.lanes[0].pingPong = 1;
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        StepRig rig(&p);
        rig.key(36);
        rig.renderTo(rig.origin + 9 * kSixteenth + 1, plan);
        Times expected;
        const int order[] = {1, 2, 3, 4, 4, 3, 2, 1, 1, 2};
        for (int k = 0; k < 10; ++k)
            expected.push_back({k * kSixteenth, 24 + order[k]});
        EXPECT_EQ(rig.ons(), expected);
    }
}

// A lane of 6 sixteenths beside one of 16 runs on its own clock: their first steps meet again
// after 12 beats and not before.
TEST(MonoStepSequencerTiming, LanesOfDifferentLengthsRealignEveryTwelveBeats) {
    StepSeqPattern p = emptyPattern();
    setStep(p, 0, 0, 0);
    setStep(p, 1, 0, 12);
    p.lanes[1].loopEnd = 6;
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        StepRig rig(&p);
        rig.key(36);
        rig.renderTo(rig.origin + 24 * 24000 + 1, plan);
        std::vector<int64_t> lane1, lane2;
        for (auto [at, note] : rig.ons())
            (note == 24 ? lane1 : lane2).push_back(at);
        std::vector<int64_t> every4, every1_5;
        for (int64_t t = 0; t <= 24 * 24000; t += 96000)
            every4.push_back(t);
        for (int64_t t = 0; t <= 24 * 24000; t += 36000)
            every1_5.push_back(t);
        EXPECT_EQ(lane1, every4);
        EXPECT_EQ(lane2, every1_5);
        std::vector<int64_t> together;
        for (int64_t t : lane1)
            if (std::find(lane2.begin(), lane2.end(), t) != lane2.end())
                together.push_back(t);
        EXPECT_EQ(together, (std::vector<int64_t>{0, 288000, 576000}));
    }
}

// Notes: transposition, scale correction (never of the transposition's own pitch class), chords
// over the octave of selection B, and the notes outside 0..127 that are not sent.
TEST(MonoStepSequencerNotes, TranspositionScalesAndChords) {
    struct Case {
        const char* name;
        int noteOffset, chord, transposeKey, scaleType, scaleRoot, octave;
        std::vector<int> notes;
    };
    const Case cases[] = {
        {"F# raised to G in C major", 2, 0, 64, 2, 4, 0, {31}},
        {"the transposition's pitch class is kept", 0, 0, 64, 3, 4, 0, {28}},
        {"minor 7 from C2", 0, 4, -1, 0, 0, 2, {48, 55, 58, 63, 67, 72}},
        {"note 0 is played", -24, 0, -1, 0, 0, 0, {0}},
        {"notes above 127 are left out", 24, 1, -1, 0, 0, 5, {108, 115, 120, 124, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepSeqPattern p = emptyPattern();
        setStep(p, 0, 0, c.noteOffset, c.chord);
        StepRig rig(&p);
        setEntry(rig.part(), M::kScaleType, c.scaleType);
        setEntry(rig.part(), M::kScaleRoot, c.scaleRoot);
        const int32_t octave = c.octave;
        ASSERT_TRUE(rig.part()->setData(M::kCodeSelectB1, &octave, sizeof octave));
        if (c.transposeKey >= 0)
            rig.key(c.transposeKey);
        rig.key(36);
        rig.render(kSixteenth + 10);
        std::vector<int> notes;
        for (auto [at, note] : rig.ons()) {
            EXPECT_EQ(at, 0);
            notes.push_back(note);
        }
        EXPECT_EQ(notes, c.notes);
        // Every note sounded ends at the gate, note 0 included.
        Times offs;
        for (int n : c.notes)
            offs.push_back({kSixteenth, n});
        EXPECT_EQ(rig.timedOffs(), offs);
    }
}

// Groove: "1/16 Swing" at full depth delays every second sixteenth by a third of a sixteenth;
// the master groove (setData 59) shifts each sixteenth of the bar by its own entry.
TEST(MonoStepSequencerNotes, GrooveShiftsSteps) {
    StepSeqPattern p = emptyPattern();
    for (int s = 0; s < 16; ++s)
        setStep(p, 0, s, 0);
    struct Case {
        const char* name;
        int grooveMode;
        float grooveDepth;
        float masterSecond; // master groove entry of the second sixteenth, in beats
        std::vector<int64_t> starts;
    };
    const Case cases[] = {
        {"straight", 0, 0.0f, 0.0f, {0, 6000, 12000, 18000}},
        {"1/16 swing", 1, 1.0f, 0.0f, {0, 8000, 12000, 20000}},
        {"master groove", 0, 0.0f, 0.1f, {0, 8400, 12000, 18000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const BlockPlan& plan : kPlans) {
            StepRig rig(&p);
            setEntry(rig.part(), M::kGrooveMode, c.grooveMode);
            rig.part()->setParameter(M::kGrooveDepth, c.grooveDepth);
            float master[16] = {};
            master[1] = c.masterSecond;
            ASSERT_TRUE(rig.part()->setData(M::kCodeMasterGroove, master, sizeof master));
            rig.key(36);
            rig.render(23000, plan);
            const Times ons = rig.ons();
            ASSERT_EQ(ons.size(), c.starts.size());
            for (size_t k = 0; k < ons.size(); ++k)
                EXPECT_NEAR(double(ons[k].first), double(c.starts[k]), 1.0) << k; // float groove tables
        }
    }
}

// Humanize at full depth delays each step by at most 0.7 of a step, never earlier.
TEST(MonoStepSequencerNotes, HumanizeDelaysByAtMostSevenTenthsOfAStep) {
    StepRig rig;
    rig.part()->setParameter(M::kHumanizeDepth, 1.0f);
    rig.key(36);
    rig.render(48 * 12000);
    const Times ons = rig.ons();
    ASSERT_EQ(ons.size(), 48u);
    int64_t latest = 0;
    for (size_t k = 0; k < ons.size(); ++k) {
        const int64_t late = ons[k].first - int64_t(k) * 12000;
        EXPECT_GE(late, 0) << k;
        EXPECT_LE(late, int64_t(0.7 * kSixteenth)) << k;
        latest = std::max(latest, late);
    }
    EXPECT_GT(latest, kSixteenth / 4); // it does move notes
}

// The host: a stop stops (All Notes Off, no more notes); a start or a jump moves nothing; a
// tempo of 0, negative or not finite is ignored.
TEST(MonoStepSequencerTransport, HostStopStopsAndJumpsAndBadTemposAreIgnored) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        StepRig rig;
        rig.key(36);
        rig.render(5000, plan);
        rig.startHost();
        rig.jumpTo(17.25);
        for (double tempo : {0.0, -90.0, std::numeric_limits<double>::quiet_NaN()}) {
            rig.setTempo(tempo);
            rig.render(10000, plan);
        }
        rig.renderTo(rig.origin + 36001, plan);
        EXPECT_EQ(rig.ons(), (Times{{0, 24}, {12000, 24}, {24000, 24}, {36000, 24}}));
        rig.stopHost();
        EXPECT_FALSE(rig.seq().isRunning());
        const size_t ons = rig.ons().size();
        rig.render(30000, plan);
        EXPECT_EQ(rig.ons().size(), ons);
        EXPECT_FALSE(rig.controllers(123).empty());
    }
}

// Pattern keys switch patterns at the lanes' present positions; keys from 60 transpose.
TEST(MonoStepSequencerNotes, PatternKeysSwitchAtThePresentPosition) {
    StepSeqPattern second = emptyPattern();
    for (int s = 0; s < 16; ++s)
        setStep(second, 0, s, 7);
    StepRig rig;
    ASSERT_TRUE(rig.part()->setData(M::kPattern1 + 1, &second, sizeof second));
    rig.key(36);
    rig.render(20000);
    rig.key(37);
    EXPECT_EQ(rig.seq().currentPattern(), 1);
    rig.render(20000);
    // Pattern 2 takes over on the next sixteenth of the running clock.
    EXPECT_EQ(rig.ons(), (Times{{0, 24}, {12000, 24}, {24000, 31}, {30000, 31}, {36000, 31}}));
}

// ---- messages

// Pattern chunks are checked whole: a bad field or loop refuses the chunk and keeps the
// pattern; a sound chunk is taken and answered back byte for byte.
TEST(MonoStepSequencerData, PatternChunksAreCheckedWhole) {
    StepRig rig;
    kxDSP* part = rig.part();
    const StepSeqPattern before = patternOf(part, 3);
    struct Case {
        const char* name;
        void (*spoil)(StepSeqPattern&);
    };
    const Case bad[] = {
        {"loop start at loop end", [](StepSeqPattern& p) { p.lanes[2].loopStart = p.lanes[2].loopEnd; }},
        {"loop end past 64", [](StepSeqPattern& p) { p.lanes[0].loopEnd = 65; }},
        {"negative loop start", [](StepSeqPattern& p) { p.lanes[7].loopStart = -1; }},
        {"rate 6", [](StepSeqPattern& p) { p.lanes[1].rate = 6; }},
        {"type 2", [](StepSeqPattern& p) { p.lanes[1].type = 2; }},
        {"chord 27", [](StepSeqPattern& p) { p.lanes[0].steps[5].chord = 27; }},
        {"gate 25", [](StepSeqPattern& p) { p.lanes[0].steps[63].gate = 25; }},
        {"gate -1", [](StepSeqPattern& p) { p.lanes[0].steps[0].gate = -1; }},
        {"velocity 0", [](StepSeqPattern& p) { p.lanes[3].steps[1].velocity = 0; }},
        {"offset +25", [](StepSeqPattern& p) { p.lanes[0].steps[9].noteOffset = 25; }},
        {"value NaN", [](StepSeqPattern& p) { p.lanes[4].steps[2].value = std::nanf(""); }},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        StepSeqPattern p = emptyPattern();
        c.spoil(p);
        EXPECT_FALSE(part->setData(M::kPattern1 + 3, &p, sizeof p));
        const StepSeqPattern now = patternOf(part, 3);
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
    }
    std::vector<uint8_t> oversized(sizeof(StepSeqPattern) + 1);
    EXPECT_FALSE(part->setData(M::kPattern1 + 3, oversized.data(), int(oversized.size())));
    EXPECT_FALSE(part->setData(M::kPattern1 + 3, nullptr, int(sizeof(StepSeqPattern))));

    StepSeqPattern good = emptyPattern();
    setStep(good, 5, 63, -24, 26);
    good.lanes[5].loopStart = 63;
    good.lanes[5].loopEnd = 64;
    good.lanes[6].steps[3].value = -1.0f;
    ASSERT_TRUE(part->setData(M::kPattern1 + 3, &good, sizeof good));
    const StepSeqPattern back = patternOf(part, 3);
    EXPECT_EQ(std::memcmp(&back, &good, sizeof good), 0);
}

// Names, selections, the master groove, the target list and the MIDI file codes.
TEST(MonoStepSequencerData, MessagesRefuseHostileInput) {
    StepRig rig;
    kxDSP* part = rig.part();
    int size = 0;
    EXPECT_STREQ(static_cast<const char*>(part->getData(M::kPatternName1 + 11, &size)), "Pattern 12");
    EXPECT_EQ(size, 11);
    EXPECT_TRUE(part->setData(M::kPatternName1, "Verse", 6));
    EXPECT_STREQ(static_cast<const char*>(part->getData(M::kPatternName1, &size)), "Verse");
    const std::string tooLong(70, 'x');
    EXPECT_TRUE(part->setData(M::kPatternName1, tooLong.c_str(), int(tooLong.size()) + 1)); // ignored
    EXPECT_STREQ(static_cast<const char*>(part->getData(M::kPatternName1, &size)), "Verse");
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_TRUE(part->setData(M::kPatternName1 + 1, unterminated, 4));
    EXPECT_STREQ(static_cast<const char*>(part->getData(M::kPatternName1 + 1, &size)), "abcd");

    // Selections index the target list (A) and the octaves of a note lane or the parameters of
    // an automation lane's target (B).
    struct Selection {
        uint32_t code;
        int32_t value;
        bool taken;
    };
    const Selection selections[] = {
        {M::kCodeSelectA1, 2, true},      {M::kCodeSelectA1, 3, false},      {M::kCodeSelectA1, -1, false},
        {M::kCodeSelectB1, 5, true},      {M::kCodeSelectB1, 6, false},      {M::kCodeSelectA1 + 1, 1, true},
        {M::kCodeSelectB1 + 1, 2, true},  {M::kCodeSelectB1 + 1, 3, false}, // "Bass Synth" has 3
        {M::kCodeSelectA1 + 4, 0, false}, // 'slA5' is no selection code
    };
    for (const Selection& s : selections) {
        SCOPED_TRACE(testing::Message() << std::hex << s.code << " " << std::dec << s.value);
        EXPECT_EQ(part->setData(s.code, &s.value, sizeof s.value), s.taken);
    }
    const auto* sel = static_cast<const int32_t*>(part->getData(M::kCurOutputs, &size));
    ASSERT_EQ(size, 64);
    EXPECT_EQ(sel[0], 2);
    EXPECT_EQ(sel[1], 5);
    EXPECT_EQ(sel[2], 1);
    EXPECT_EQ(sel[3], 2);
    const int32_t badChunk[16] = {0, 0, -5};
    EXPECT_FALSE(part->setData(M::kCurOutputs, badChunk, sizeof badChunk));
    EXPECT_EQ(static_cast<const int32_t*>(part->getData(M::kCurOutputs, &size))[0], 2);

    // Master groove: at least 16 finite floats.
    const float groove[16] = {0.1f};
    EXPECT_FALSE(part->setData(M::kCodeMasterGroove, groove, 60));
    EXPECT_TRUE(part->setData(M::kCodeMasterGroove, groove, 64));
    float nan[16] = {};
    nan[3] = std::nanf("");
    EXPECT_FALSE(part->setData(M::kCodeMasterGroove, nan, 64));

    // Target list: exactly its size, a count of at most 128; the sender's copy may go at once.
    auto list = std::make_unique<StepSeqTargetList>();
    list->count = 129;
    EXPECT_FALSE(part->setData(M::kCodeTargetList, list.get(), sizeof *list));
    list->count = 1;
    std::memset(list->names[0], 'T', sizeof list->names[0]); // unterminated
    list->parameterCounts[0] = 128;
    EXPECT_FALSE(part->setData(M::kCodeTargetList, list.get(), sizeof *list - 1));
    EXPECT_TRUE(part->setData(M::kCodeTargetList, list.get(), sizeof *list));
    list.reset();
    const int32_t second = 1;
    EXPECT_FALSE(part->setData(M::kCodeSelectA1, &second, sizeof second)); // one target now

    EXPECT_FALSE(part->setData(M::kCodeMidiFileBytes, "MThd", 4));
    EXPECT_FALSE(part->setData(M::kCodeMidiFilePath, "/tmp/x.mid", 11));
    EXPECT_EQ(part->getData(orb::fourCC("zzzz"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// 'Zxzz' stops at the next block when no key is held, else at the release of the last key.
TEST(MonoStepSequencerData, StopRequest) {
    StepRig rig;
    rig.key(36);
    rig.render(1000);
    EXPECT_TRUE(rig.part()->setData(M::kCodeStop, nullptr, 0));
    rig.render(1000);
    EXPECT_TRUE(rig.seq().isRunning()); // the key is still down
    rig.release(36);
    EXPECT_FALSE(rig.seq().isRunning());
    rig.key(37);
    rig.render(64);
    rig.release(37); // stopOnRelease stays set
    EXPECT_FALSE(rig.seq().isRunning());
}
