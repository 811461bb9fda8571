// SimpleDrumSequencer in a patch above the recording child: the factory pattern's timing at every
// block size, triplets, chaining with Latch, solo and mute, stops and the host transport, the
// trigger guard, Play and Stop resetting their own slot, and the two editing models.
#include "engine/sequencers/SimpleDrumSequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ZxLog.h"
#include "platform/DebugOutput.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/support/Signal.h"

using namespace seqtest;
using Orb::Zx::SimpleDrumSequencer;
using D = Orb::Zx::SimpleDrumSequencer;

namespace {

using Played = PlayedNote;

std::vector<Played> played(const SequencerRig& rig, int note = -1, int64_t until = INT64_MAX) {
    return heardExtendedNotes(rig, note, until);
}

std::vector<int64_t> timesOf(const std::vector<Played>& v) {
    std::vector<int64_t> t;
    for (const Played& p : v)
        t.push_back(p.at);
    return t;
}

const BlockPlan kTimingPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),    BlockPlan::fixed(64),
                                  BlockPlan::fixed(511), BlockPlan::fixed(1536),  BlockPlan::random(3),
                                  BlockPlan::random(77), BlockPlan::random(4242)};

void set(SequencerRig& rig, int index, float value) { rig.part()->setParameter(index, value); }

Orb::Zx::AbstractPatternDataModel& patternModel(SequencerRig& rig) {
    int size = 0;
    return *static_cast<Orb::Zx::SimpleDrumSeqPatternModel*>(
        const_cast<void*>(rig.part()->getData(D::kCodePatternModel, &size)));
}
Orb::Zx::AbstractMultiPatternModel& multiModel(SequencerRig& rig) {
    int size = 0;
    return *static_cast<Orb::Zx::SimpleDrumSeqMultiPatternModel*>(
        const_cast<void*>(rig.part()->getData(D::kCodeMultiModel, &size)));
}

} // namespace

// Key 60 plays pattern 1 at 120 BPM and 48 kHz: kick on every beat, snare on beats 2 and 4 at
// the medium level, closed hihat on every sixteenth with mixed levels (Dynamics 0.5: 64, 96,
// 127); with Triplets every lane steps in thirds of a beat and the hihat plays 12 steps.
TEST(SimpleDrumSequencer, FactoryPatternTimingAtEveryBlockSize) {
    const int hihatLevels[16] = {127, 64, 96, 96, 127, 64, 96, 64, 127, 96, 96, 127, 127, 64, 96, 64};
    for (const BlockPlan& plan : kTimingPlans) {
        for (bool triplets : {false, true}) {
            SCOPED_TRACE(plan.describe() + (triplets ? ", triplets" : ""));
            SequencerRig rig("SimpleDrumSequencer");
            set(rig, D::kTriplets, triplets ? 1.0f : 0.0f);
            rig.render(64, plan);
            rig.key(60);
            const int64_t t0 = rig.rendered;
            rig.render(96000, plan);
            const int64_t end = t0 + 96000;
            std::vector<Played> kick, hihat;
            if (!triplets) {
                for (int beat = 0; beat < 4; ++beat)
                    kick.push_back({t0 + beat * 24000, 48, 127});
                for (int step = 0; step < 16; ++step)
                    hihat.push_back({t0 + step * 6000, 52, hihatLevels[step]});
                EXPECT_EQ(played(rig, 49, end), (std::vector<Played>{{t0 + 24000, 49, 96}, {t0 + 72000, 49, 96}}));
            } else {
                for (int step : {0, 4, 8})
                    kick.push_back({t0 + step * 8000, 48, 127});
                for (int step = 0; step < 12; ++step)
                    hihat.push_back({t0 + step * 8000, 52, hihatLevels[step]});
            }
            EXPECT_EQ(played(rig, 48, end), kick);
            EXPECT_EQ(played(rig, 52, end), hihat);
            // The bar comes round on time.
            rig.render(200, plan);
            EXPECT_EQ(played(rig, 48, end + 100).back().at, end);
        }
    }
}

// A stored pattern of any length plays in time: its lap lasts its length, the steps that start
// inside it play (kick on every beat, hihat on every sixteenth of pattern 1), and a pattern
// longer than its sixteen steps rests after them. Three laps, no two hits of a lane closer than
// a step.
TEST(SimpleDrumSequencer, StoredPatternLengthsPlayInTime) {
    for (int beats : {1, 3, 4, 5, 7}) {
        for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(64), BlockPlan::random(77)}) {
            SCOPED_TRACE(std::to_string(beats) + " beats, " + plan.describe());
            SequencerRig rig("SimpleDrumSequencer");
            kxDSP* part = rig.part();
            int size = 0;
            const auto* chunk = static_cast<const uint8_t*>(part->getData(D::kPatt1, &size));
            std::vector<uint8_t> bytes(chunk, chunk + size);
            const float length = float(beats);
            std::memcpy(bytes.data(), &length, 4);
            ASSERT_TRUE(part->setData(D::kPatt1, bytes.data(), int(bytes.size())));
            rig.render(64, plan);
            rig.key(60);
            const int64_t t0 = rig.rendered;
            const int64_t end = t0 + 3 * beats * 24000;
            rig.render(end - t0, plan);
            std::vector<int64_t> kick, hihat;
            for (int lap = 0; lap < 3; ++lap)
                for (int step = 0; step < 16 && step < 4 * beats; ++step) {
                    const int64_t at = t0 + int64_t(lap) * beats * 24000 + step * 6000;
                    hihat.push_back(at);
                    if (step % 4 == 0)
                        kick.push_back(at);
                }
            EXPECT_EQ(timesOf(played(rig, 48, end)), kick);
            EXPECT_EQ(timesOf(played(rig, 52, end)), hihat);
        }
    }
}

// With Latch on, holding key 62 and pressing 60 chains patterns 3 and 1: they alternate bar by
// bar (pattern 3's kick on step 12 marks its bars); releasing 60 takes pattern 1 out again.
TEST(SimpleDrumSequencer, LatchedChainAlternatesPatterns) {
    SequencerRig rig("SimpleDrumSequencer");
    set(rig, D::kLatch, 1.0f);
    rig.render(64);
    rig.key(62);
    const int64_t t0 = rig.rendered;
    rig.render(1000);
    rig.key(60);
    rig.renderTo(t0 + 4 * 96000 + 100);
    auto kickAt = [&](int64_t at) {
        for (const Played& p : played(rig, 48))
            if (p.at == at)
                return true;
        return false;
    };
    for (int bar = 0; bar < 4; ++bar) {
        SCOPED_TRACE(bar);
        EXPECT_TRUE(kickAt(t0 + bar * 96000));
        EXPECT_EQ(kickAt(t0 + bar * 96000 + 11 * 6000), bar % 2 == 0); // pattern 3 only
    }
    int count = 0;
    const int* selected = multiModel(rig).getSelectedPatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(selected[0], 0);
    EXPECT_EQ(selected[1], 2);
    rig.release(60);
    rig.release(62); // Latch keeps it running
    rig.renderTo(t0 + 6 * 96000 + 100);
    for (int bar = 4; bar < 6; ++bar)
        EXPECT_TRUE(kickAt(t0 + bar * 96000 + 11 * 6000)) << bar;
    selected = multiModel(rig).getSelectedPatterns(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(selected[0], 2);
}

// Solo and mute decide which lanes sound.
TEST(SimpleDrumSequencer, SoloAndMuteSilenceLanes) {
    struct Case {
        std::vector<int> solo, mute;
        std::vector<int> sounding; // notes heard in pattern 1's first bar
    } cases[] = {
        {{}, {}, {48, 49, 50, 51, 52, 54, 57}},
        {{2}, {}, {49}},
        {{2}, {2}, {}},
        {{2, 5}, {}, {49, 52}},
        {{}, {1, 5}, {49, 50, 51, 54, 57}},
    };
    for (const Case& c : cases) {
        SequencerRig rig("SimpleDrumSequencer");
        for (int lane : c.solo)
            set(rig, D::kSolo1 + lane - 1, 1.0f);
        for (int lane : c.mute)
            set(rig, D::kMute1 + lane - 1, 1.0f);
        rig.render(64);
        rig.key(60);
        rig.render(96000);
        std::vector<int> notes;
        for (const Played& p : played(rig))
            if (std::find(notes.begin(), notes.end(), p.note) == notes.end())
                notes.push_back(p.note);
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, c.sounding);
    }
}

// Pads play their lanes by the drum map; keys outside both ranges do nothing.
TEST(SimpleDrumSequencer, PadKeysFollowTheDrumMap) {
    SequencerRig rig("SimpleDrumSequencer");
    const int pads[][2] = {{36, 48}, {37, 50}, {38, 49}, {40, 49}, {42, 52}, {46, 53}, {49, 57}, {51, 56}};
    for (auto [key, note] : pads) {
        rig.heard.clear();
        rig.key(key, 90);
        rig.render(64);
        const auto on = rig.noteOns();
        ASSERT_EQ(on.size(), 1u) << key;
        EXPECT_EQ(on[0].note(), note) << key;
        EXPECT_EQ(on[0].value(), 90) << key;
    }
    rig.heard.clear();
    for (int key : {35, 52, 59, 76})
        rig.key(key);
    rig.render(64);
    EXPECT_TRUE(rig.noteOns().empty());
}

// Releasing the pattern key stops at the next block with all notes off; the host's stop does the
// same; a tempo of 0 and jumps of 0.01 beat or less change nothing.
TEST(SimpleDrumSequencer, StopsAndHostTransport) {
    {
        SequencerRig rig("SimpleDrumSequencer");
        rig.key(60);
        rig.render(30000);
        rig.release(60);
        rig.render(64);
        const int64_t stopped = rig.rendered;
        EXPECT_FALSE(rig.controllers(123).empty());
        rig.render(96000);
        EXPECT_TRUE(played(rig, -1, INT64_MAX).back().at < stopped);
    }
    {
        SequencerRig rig("SimpleDrumSequencer");
        rig.startHost();
        rig.key(60);
        rig.render(12000);
        renderThroughIgnoredHostChanges(rig, 12000);
        rig.render(30000);
        const auto kicks = timesOf(played(rig, 48));
        ASSERT_GE(kicks.size(), 3u);
        EXPECT_EQ(kicks[1] - kicks[0], 24000);
        EXPECT_EQ(kicks[2] - kicks[1], 24000);
        expectHostStopSilences(rig);
    }
}

// A running part started with the host follows its jumps: a jump to beat 2 plays the snare of
// beat 2 right away (bar sync).
TEST(SimpleDrumSequencer, HostJumpResyncs) {
    SequencerRig rig("SimpleDrumSequencer");
    rig.startHost();
    rig.key(60);
    rig.render(6000);
    rig.jumpTo(5.0);
    const int64_t at = rig.rendered;
    rig.render(64);
    const auto snare = played(rig, 49);
    ASSERT_FALSE(snare.empty());
    EXPECT_EQ(snare[0].at, at);
}

// A lane restarted right after its step fired plays that step again within the guard window:
// blocked, and logged through the real-time log when idle runs.
TEST(SimpleDrumSequencer, DoubleHitIsBlockedAndLogged) {
    std::vector<std::string> lines;
    platform::setDebugOutputSink(
        [](const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); },
        &lines);
    zxLogMask = kZxLogSequencer;
    SequencerRig rig("SimpleDrumSequencer");
    rig.key(60);
    rig.render(64);
    ASSERT_EQ(played(rig, 48).size(), 1u);
    // Any step edit while running restarts the lanes at the next block.
    patternModel(rig).setEventFlag(9, 15, Orb::Zx::kFlagStepOn, true);
    rig.render(64);
    EXPECT_EQ(played(rig, 48).size(), 1u);
    rig.patch->idle();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[Zx] DrumSeq: double trigger detected and blocked [ patt 0, lane 0 ]\n");
    zxLogMask = 0;
    platform::setDebugOutputSink(nullptr, nullptr);
}

// Play starts the current pattern and, like Stop, goes back to 0 in this part's own slot, also
// when the part is not the first of its patch; the first part's parameter 1 keeps its value.
TEST(SimpleDrumSequencer, PlayAndStopResetTheirOwnSlot) {
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    SequencerRig rig("TestSineSynth");
    ASSERT_TRUE(rig.patch->insertModule(1, "SimpleDrumSequencer"));
    rig.patch->setPartChildCount(0, 0);
    rig.patch->setPartChildCount(1, 1);
    rig.patch->prepare(&rig.info);
    rig.patch->setPartParameterAt(0, 1, 0.7f);
    kxDSP* drum = rig.patch->part(1);
    rig.patch->setPartParameterAt(1, D::kPlay, 1.0f);
    rig.render(64);
    rig.patch->idle();
    EXPECT_FLOAT_EQ(rig.patch->partEntryParameter(1, D::kPlay), 0.0f);
    EXPECT_FLOAT_EQ(drum->getParameter(D::kPlay), 0.0f);
    EXPECT_FLOAT_EQ(rig.patch->partEntryParameter(0, 1), 0.7f);
    rig.render(30000);
    EXPECT_EQ(timesOf(played(rig, 48)).size(), 2u);
    rig.patch->setPartParameterAt(1, D::kStop, 1.0f);
    rig.render(64);
    rig.patch->idle();
    EXPECT_FLOAT_EQ(rig.patch->partEntryParameter(1, D::kStop), 0.0f);
    EXPECT_FLOAT_EQ(rig.patch->partEntryParameter(0, 1), 0.7f);
    const size_t heard = played(rig).size();
    rig.render(48000);
    EXPECT_EQ(played(rig).size(), heard);
}

// Pattern chunks: an all-default pattern is 148 bytes; chunks round-trip; hostile chunks are
// refused and leave the pattern as it was.
TEST(SimpleDrumSequencer, PatternChunksRoundTripAndRefuseHostileBytes) {
    SequencerRig rig("SimpleDrumSequencer");
    kxDSP* part = rig.part();
    int size = 0;
    const auto* first = static_cast<const uint8_t*>(part->getData(D::kPatt1, &size));
    const std::vector<uint8_t> factory(first, first + size);
    multiModel(rig).clearPattern(4);
    const void* cleared = part->getData(D::kPatt1 + 4, &size);
    ASSERT_EQ(size, 148);
    const std::vector<uint8_t> empty(static_cast<const uint8_t*>(cleared), static_cast<const uint8_t*>(cleared) + size);

    ASSERT_TRUE(part->setData(D::kPatt1 + 4, factory.data(), int(factory.size())));
    const auto* again = static_cast<const uint8_t*>(part->getData(D::kPatt1 + 4, &size));
    EXPECT_EQ(std::vector<uint8_t>(again, again + size), factory);
    ASSERT_TRUE(part->setData(D::kPatt1 + 4, empty.data(), int(empty.size())));

    auto withFloat = [&](int offset, float v) {
        std::vector<uint8_t> b = factory;
        std::memcpy(b.data() + offset, &v, 4);
        return b;
    };
    std::vector<uint8_t> badLevel = factory;
    // Lane 1's first mask byte (offset 20) marks step 1, whose level follows at 25..28.
    ASSERT_EQ(badLevel[20] & 1, 1);
    const int32_t three = 3;
    std::memcpy(badLevel.data() + 25, &three, 4);
    std::vector<uint8_t> extra = factory;
    extra.push_back(0);
    const std::vector<std::vector<uint8_t>> hostile = {
        {},
        std::vector<uint8_t>(factory.begin(), factory.begin() + 7),
        std::vector<uint8_t>(factory.begin(), factory.end() - 1),
        extra,
        badLevel,
        withFloat(0, NAN),
        withFloat(0, 0.0f),
        withFloat(0, 1000.0f),
        std::vector<uint8_t>(200, 0xFF),
    };
    for (size_t i = 0; i < hostile.size(); ++i) {
        EXPECT_FALSE(part->setData(D::kPatt1 + 4, hostile[i].data(), int(hostile[i].size()))) << i;
        part->getData(D::kPatt1 + 4, &size);
        EXPECT_EQ(size, 148) << i;
    }
    EXPECT_FALSE(part->setData(D::kPatt1 + 4, nullptr, 148));
}

// The pattern model: steps as events, level edits kept within 0..2 (a value of 0 plays soft, not
// at full velocity), the on flag, indices outside the pattern refused; the list model's names.
TEST(SimpleDrumSequencer, ModelsEditStepsWithinRange) {
    SequencerRig rig("SimpleDrumSequencer");
    auto& model = patternModel(rig);
    EXPECT_EQ(model.getLaneCount(), 10);
    EXPECT_EQ(model.getEventCount(), 16);
    Orb::Zx::PatternEventView step = model.getEvent(4, 1); // hihat step 2: level 0
    EXPECT_FLOAT_EQ(step.start, 0.25f);
    EXPECT_EQ(step.state, 1);
    EXPECT_FLOAT_EQ(step.values.at(0), 1.0f / 3.0f);

    EXPECT_EQ(model.setEventValue(0, 0, 0, 0.0f), 1);
    EXPECT_EQ(model.setEventValue(0, 4, 0, 5.0f), 1);
    model.notifyContentChanged();
    EXPECT_FLOAT_EQ(model.getEvent(0, 0).values.at(0), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(model.getEvent(0, 4).values.at(0), 1.0f);
    EXPECT_TRUE(model.setEventFlag(1, 0, Orb::Zx::kFlagStepOn, true));
    // Out of range: nothing changes, nothing breaks.
    model.setEventValue(10, 0, 0, 0.5f);
    model.setEventValue(0, 16, 0, 0.5f);
    model.setEventValue(-1, -1, 0, 0.5f);
    model.setEventFlag(0, 99, Orb::Zx::kFlagStepOn, true);
    model.setEventFlag(12, 0, Orb::Zx::kFlagStepOn, true);
    EXPECT_EQ(model.getEvent(10, 0).start, -1.0f);
    EXPECT_EQ(model.getLaneState(0).start, -1.0f);

    rig.render(64);
    rig.key(60);
    rig.render(24000);
    EXPECT_EQ(played(rig, 48).at(0).velocity, 64); // soft at Dynamics 0.5
    EXPECT_EQ(played(rig, 49).at(0), (Played{64, 49, 127}));
    model.notifyPlayStateChanged();
    EXPECT_EQ(model.getLaneState(0).start, 0.75f); // step 4 is due at sample 24064

    auto& list = multiModel(rig);
    EXPECT_STREQ(list.getPatternName(0), "1 - C3");
    EXPECT_STREQ(list.getPatternName(6), "7 - F#3");
    EXPECT_STREQ(list.getPatternName(15), "16 - D#4");
    EXPECT_STREQ(list.getPatternName(16), "");
    EXPECT_STREQ(list.getPatternName(-1), "");
    list.setCurrentPattern(99, false);
    list.setCurrentPattern(-3, true);
    list.copyPattern(99);
    list.pastePattern(-1);
    list.clearPattern(16);
    rig.render(64);
    EXPECT_EQ(list.getCurrentPattern(), 0);
    list.setCurrentPattern(5, false);
    rig.render(64);
    EXPECT_EQ(list.getCurrentPattern(), 5);
    EXPECT_EQ(model.getCurrentPattern(), 5);
}

// The drum part in front of a sine instrument: the snare alone (solo) is heard from the sample its
// step is due, and rendering allocates nothing.
TEST(SimpleDrumSequencer, SnareIsHeardWhereItsStepIs) {
    for (int block : {1, 64, 511, 1536}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = partAboveSine(rig, "SimpleDrumSequencer");
        ASSERT_NE(patch, nullptr);
        patch->part(0)->setParameter(D::kSolo1 + 1, 1.0f);
        rig.render(block);
        const uint8_t on[3] = {0x90, 60, 100};
        ASSERT_TRUE(patch->handleMidi(on));
        size_t allocations = 0;
        const std::vector<float> left = renderHeard(rig, block, 30000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        const int64_t heard = firstHeard(left);
        EXPECT_GE(heard, 24000);
        EXPECT_LT(heard, 24000 + 64);
    }
}
