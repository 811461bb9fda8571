// The five MIDI transformers ("MidiTransformer", "MidiChord", "Thru", "ControllerToNote",
// "TuningScales"), each created through the registry in a patch above the recording child.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sequencers/ControllerToNote.h"
#include "engine/sequencers/MidiChord.h"
#include "engine/sequencers/MidiTransformer.h"
#include "engine/sequencers/TuningScales.h"
#include "framework/FourCC.h"
#include "tests/engine/content/TempDir.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::MidiTransformer;
using Orb::Zx::TuningScales;

namespace {

// A played pitch has three parts: the note byte, this whole-semitone shift at byte 4 and a float
// detune at byte 8. The copy through memcpy avoids reading an integer from a byte array that may
// not be aligned for it.
int transposition(const Heard& h) {
    int32_t v;
    std::memcpy(&v, h.bytes + 4, 4);
    return v;
}

// A string list's entry as a normalised value (lists of n entries step by 1 / (n - 1)).
float entry(int index, int entries) {
    // entry(4, 9) is 4 / 8 = 0.5 and entry(1, 4) is 1 / 3. A list needs at least two entries here,
    // since one would divide by zero.
    return float(index) / float(entries - 1);
}

// The size reported by getData counts the closing zero byte, which is cut off here. A null answer
// and an empty text both come back as an empty string, so tests that must tell them apart call
// getData themselves.
std::string dataText(kxDSP* part, uint32_t code) {
    int size = 0;
    const auto* text = static_cast<const char*>(part->getData(code, &size));
    return text && size > 0 ? std::string(text, size_t(size - 1)) : std::string();
}

using Times = std::vector<std::pair<int64_t, int>>;

// Also used for controller events, where value() is the controller's value.
std::vector<int> velocities(const std::vector<Heard>& v) {
    std::vector<int> out;
    for (const Heard& h : v)
        out.push_back(h.value());
    return out;
}

} // namespace

TEST(MidiTransformer, IdentityCurveKeepsVelocitiesAndNeverWritesZero) {
    SequencerRig rig("MidiTransformer");
    for (int v = 1; v <= 127; ++v) {
        rig.key(60, v);
        rig.release(60);
    }
    const std::vector<int> heard = velocities(rig.noteOns());
    ASSERT_EQ(heard.size(), 127u);
    // The expected numbers fit (v - 1) / 126 scaled to 127 and rounded to the nearest: 64 gives
    // 63.5 and so 64, and from there up the rounding lands on v itself.
    for (int v = 64; v <= 127; ++v)
        EXPECT_EQ(heard[size_t(v - 1)], v) << v;
    // 1 would map to 0, a note-on that instruments take as a note-off; 2..63 keep the curve's
    // rounding, which stored curves rely on.
    EXPECT_EQ(heard[0], 1);
    // Velocity 2 scales to 1.008 and gives 1, while 63 scales to 62.49 and gives 62, the last
    // value that comes out one lower.
    EXPECT_EQ(heard[1], 1);
    EXPECT_EQ(heard[62], 62);
    EXPECT_EQ(rig.noteOffs().size(), 127u);
}

TEST(MidiTransformer, ValuesOutsideTheCurveAreDropped) {
    SequencerRig rig("MidiTransformer");
    // Narrows the curve to inputs from 0.2 to 0.8. Velocity 64 is (64 - 1) / 126 = 0.5 and stays
    // inside.
    rig.part()->setParameter(MidiTransformer::kX0, 0.2f);
    rig.part()->setParameter(MidiTransformer::kX3, 0.8f);
    rig.key(60, 1);   // 0.0, below X0
    rig.key(61, 127); // 1.0, above X3
    rig.key(62, 64);  // inside
    // The note-on of key 60 was dropped, yet its release must still come through, so a receiver
    // can get a note-off for a note it never started.
    rig.release(60);
    EXPECT_EQ(rig.times(rig.noteOns()), (std::vector<std::pair<int64_t, int>>{{0, 62}}));
    EXPECT_EQ(rig.noteOffs().size(), 1u); // note-offs pass unchanged
}

TEST(MidiTransformer, ConvertOnSendsNotesOfTheOutputKind) {
    SequencerRig rig("MidiTransformer");
    rig.part()->setParameter(MidiTransformer::kInput, entry(4, 9)); // Mod Wheel
    rig.part()->setParameter(MidiTransformer::kConvert, entry(1, 4)); // On
    rig.part()->setParameter(MidiTransformer::kOutput, entry(1, 9)); // Note Vel
    for (int value : {127, 0, 64})
        rig.midi(0xB0, 1, uint8_t(value));
    const auto ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 3u);
    for (const Heard& h : ons)
        EXPECT_EQ(h.note(), 60);
    // Controller value 0 arrives as velocity 1, because a note-on with velocity 0 would end the
    // note instead of starting it.
    EXPECT_EQ(velocities(ons), (std::vector<int>{127, 1, 64}));
    EXPECT_TRUE(rig.noteOffs().empty());
    EXPECT_TRUE(rig.controllers(1).empty()); // the input event is replaced
}

TEST(MidiTransformer, PitchCurveTransposesAndReplaceRewritesTheOutputKind) {
    SequencerRig rig("MidiTransformer");
    kxDSP* part = rig.part();
    part->setParameter(MidiTransformer::kInput, entry(0, 9)); // Note Pitch
    // Read as x, y pairs, the four points (0, 1), (0.3, 0.7), (0.7, 0.3) and (1, 0) all lie on y =
    // 1 - x, which turns the keyboard upside down.
    const float inverted[8] = {0, 1, 0.3f, 0.7f, 0.7f, 0.3f, 1, 0};
    for (int i = 0; i < 8; ++i)
        part->setParameter(MidiTransformer::kX0 + i, inverted[i]);
    rig.key(0);
    rig.key(127);
    const auto ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 2u);
    // The sum is checked because the new pitch may be carried by the transposition instead of the
    // note byte.
    EXPECT_EQ(ons[0].note() + transposition(ons[0]), 127);
    EXPECT_EQ(ons[1].note() + transposition(ons[1]), 0);
    // The text describes the message that came in last, key 127, not the pitch 0 it was turned
    // into.
    EXPECT_EQ(dataText(part, MidiTransformer::kCodeText), "Note 127, vel = 100");

    // Replace: Mod Wheel sets the value, Expression events carry it.
    SequencerRig replace("MidiTransformer");
    replace.part()->setParameter(MidiTransformer::kInput, entry(4, 9));
    replace.part()->setParameter(MidiTransformer::kConvert, entry(2, 4));
    replace.part()->setParameter(MidiTransformer::kOutput, entry(5, 9)); // Expression = controller 7
    // The order matters: the wheel first stores the value 100, then the Expression event takes it
    // over. The wheel event itself still passes, unlike in the mode tested above, where it is
    // replaced.
    replace.midi(0xB0, 1, 100);
    const uint8_t expression[3] = {0xB0, 7, 5}; // straight to the part: the patch takes controller 7 itself
    replace.part()->handleMidi(expression);
    EXPECT_EQ(velocities(replace.controllers(1)), (std::vector<int>{100}));
    EXPECT_EQ(velocities(replace.controllers(7)), (std::vector<int>{100}));
    // The event went out with 100, but the text shows the 5 that came in.
    EXPECT_EQ(dataText(replace.part(), MidiTransformer::kCodeText), "Controller 7 = 5");
    int size = 0;
    const auto* values = static_cast<const float*>(replace.part()->getData(MidiTransformer::kCodeValues, &size));
    // Two floats of four bytes each. The size must be right before the second one is read.
    ASSERT_EQ(size, 8);
    EXPECT_NEAR(values[0], 100.0f / 127.0f, 1e-6f);
    EXPECT_NEAR(values[1], 100.0f / 127.0f, 1e-6f);
}

TEST(MidiTransformer, SmoothingGlidesTheValueInBlocks) {
    SequencerRig rig("MidiTransformer");
    rig.part()->setParameter(MidiTransformer::kInput, entry(4, 9));
    rig.part()->setParameter(MidiTransformer::kSmooth, 0.1f); // step 1 / (1 x 48000 + 1) per sample
    rig.midi(0xB0, 1, 127);
    rig.render(48000, BlockPlan::fixed(480));
    const auto sent = velocities(rig.controllers(1));
    // Each 480-sample block moves the value by about 0.01, or 1.27 controller steps, so nearly
    // each of the 100 blocks has a new value to send. The lower limit of 90 leaves some room.
    ASSERT_GE(sent.size(), 90u);
    EXPECT_EQ(sent.front(), 0); // the first event carries the value before smoothing
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i], sent[i - 1]);
    EXPECT_NEAR(sent[50], 64, 1); // halfway after half a second
    // 48000 steps of 1 / 48001 end just short of 1, at 126.997 of 127, which rounds to the full
    // value.
    EXPECT_EQ(sent.back(), 127);
}

TEST(MidiChord, DefaultsPlayAMinorTriadAndOffSlotsSwallowNoteOns) {
    SequencerRig rig("MidiChord");
    rig.key(60, 100);
    rig.release(60);
    const auto ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 3u);
    std::vector<int> notes;
    for (const Heard& h : ons) {
        EXPECT_EQ(transposition(h), 0);
        EXPECT_EQ(h.value(), 100);
        notes.push_back(h.note());
    }
    // The default slots add 0, 3 and 7 semitones. These notes fit into the note byte, so the
    // transposition stays 0.
    EXPECT_EQ(notes, (std::vector<int>{60, 63, 67}));
    // Each note of the chord has its own note-off.
    EXPECT_EQ(SequencerRig::times(rig.noteOffs()), (Times{{0, 60}, {0, 63}, {0, 67}}));

    // Cents and velocity offsets of a slot; velocities stay in 1..127.
    rig.heard.clear();
    rig.part()->setParameter(Orb::Zx::MidiChord::kCent, 0.75f);          // slot 1: +0.5 semitone
    // Each slot has four parameters in a row, so slot 2 starts at 4. The velocity offset is (value
    // - 0.5) x 128: 40 / 128 above the middle adds 40, and 0.0 takes away 64.
    rig.part()->setParameter(Orb::Zx::MidiChord::kVel, 0.5f + 40.0f / 128); // slot 1: +40
    rig.part()->setParameter(4 + Orb::Zx::MidiChord::kVel, 0.0f);          // slot 2: -64
    rig.key(60, 100);
    ASSERT_EQ(rig.noteOns().size(), 3u);
    EXPECT_FLOAT_EQ(rig.noteOns()[0].floatAt(8), 0.5f);
    // 100 + 40 = 140 is held at 127, 100 - 64 gives 36, and the third slot keeps 100.
    EXPECT_EQ(velocities(rig.noteOns()), (std::vector<int>{127, 36, 100}));

    rig.heard.clear();
    for (int slot = 0; slot < Orb::Zx::MidiChord::kSlots; ++slot)
        rig.part()->setParameter(4 * slot + Orb::Zx::MidiChord::kOn, 0.0f);
    rig.key(62);
    rig.release(62);
    rig.midi(0xB0, 1, 3);
    EXPECT_TRUE(rig.noteOns().empty());
    // With all slots off, the note-on is swallowed but the release and the controller still pass,
    // so the child hears one note-off without a note.
    EXPECT_EQ(rig.noteOffs().size(), 1u);
    EXPECT_EQ(rig.controllers(1).size(), 1u);
}

TEST(MidiChord, EveryChordNoteEndsOnceHoweverTheKeysEnd) {
    // With the default chord, keys 36 and 39 share note 39, while 48 plays 48, 51 and 55 and
    // shares nothing with them.
    expectEveryEndingSilences("MidiChord", {36, 39, 48});

    // Overlapping chords (36: 36 39 43, 39: 39 42 46): each key's release ends its own notes, and
    // 39 sounds on until both chords holding it are released.
    SequencerRig rig("MidiChord");
    rig.key(36);
    rig.key(39);
    // Ends 36 and 43 only. Note 39 also belongs to the second chord, so a part that sent an off
    // for each slot would cut it short.
    rig.release(36);
    EXPECT_EQ(noteBalance(rig).sounding, (std::vector<int>{39, 42, 46}));
    rig.release(39);
    EXPECT_EQ(noteBalance(rig).sounding, std::vector<int>{});
    // The shared 39 must get one note-off, not one from each key.
    EXPECT_EQ(noteBalance(rig).duplicateOffs, 0);

    // A slot beyond the note bytes keeps its interval on the transposition and still ends.
    rig.heard.clear();
    rig.part()->setParameter(4 + Orb::Zx::MidiChord::kSemi, 1.0f); // slot 2: +24
    rig.key(120);
    ASSERT_EQ(rig.noteOns().size(), 3u);
    // 120 + 24 = 144 does not fit into a note byte, so the byte keeps the key's 120 and the shift
    // goes into the transposition.
    EXPECT_EQ(rig.noteOns()[1].note(), 120);
    EXPECT_EQ(transposition(rig.noteOns()[1]), 24);
    rig.release(120);
    EXPECT_EQ(noteBalance(rig).sounding, std::vector<int>{});
}

TEST(Thru, PassesEverythingAndCountsActivityForTheDisplay) {
    SequencerRig rig("Thru");
    kxDSP* part = rig.part();
    // Asking is not free of effects: while the counter runs, each query moves it on by one. An
    // extra call anywhere in this test would shift the numbers expected after it.
    auto query = [&] {
        int size = 0;
        const void* answer = part->getData(orb::fourCC("CADs"), &size);
        EXPECT_EQ(size, 4);
        int32_t v;
        std::memcpy(&v, answer, 4);
        return v;
    };
    EXPECT_EQ(query(), 0);
    rig.key(60);
    std::vector<int32_t> counts;
    // Two queries more than the counter's run of 30, to show that it returns to 0 and stays there.
    for (int i = 0; i < 32; ++i)
        counts.push_back(query());
    std::vector<int32_t> expected;
    for (int i = 1; i <= 30; ++i)
        expected.push_back(i);
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(counts, expected);

    // After running out, the counter starts again at 1 with the next event.
    rig.midi(0xB0, 1, 3);
    EXPECT_EQ(query(), 1);
    rig.midi(0xB0, 120, 0); // all sound off: the counter stops at once
    EXPECT_EQ(query(), 0);
    // The key, controller 1 and controller 120 all reach the child. All sound off stops the
    // counter but is still passed on.
    EXPECT_EQ(rig.heard.size(), 3u);

    int size = 0;
    const auto* info = static_cast<const int32_t*>(part->getData(orb::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{0, 0, 1, 1, 3}));
}

TEST(ControllerToNote, PedalMovesPlayNotesWithTheirSpeedAsVelocity) {
    using Orb::Zx::ControllerToNote;
    struct Step {
        int value;
        int64_t after; // samples after the previous message
    };
    // The notes fire when the pedal passes 64, and in each case the first press plays at velocity
    // 64. The same move from 30 to 90 gives the ceiling of 127 within 441 samples and only 60 when
    // it takes ten times as long, while moves from 100 to 110 and 120 play nothing more.
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> notes, velocities; // note-ons heard
    } cases[] = {
        {"a pedal sending only 0 and 127", {{127, 0}, {0, 441}, {127, 441}}, {35, 35}, {64, 64}},
        {"30 to 90 within one 441-sample block", {{100, 0}, {30, 441}, {90, 441}}, {35, 35}, {64, 127}},
        {"30 to 90 over 4410 samples", {{100, 0}, {30, 441}, {90, 4410}}, {35, 35}, {64, 60}},
        {"moves on one side of 64", {{100, 0}, {110, 441}, {120, 441}}, {35}, {64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SequencerRig rig("ControllerToNote", 44100.0f);
        // Lets the part run its first block, then forgets what it sent, so that just the pedal's
        // events are counted.
        rig.render(441);
        rig.heard.clear();
        for (const Step& s : c.steps) {
            // Time passes before the message, not after it, so the part sees the gap as the length
            // of the move. 4410 samples run as ten blocks of 441.
            rig.render(s.after, BlockPlan::fixed(441));
            rig.midi(0xB0, 64, uint8_t(s.value));
        }
        std::vector<int> notes;
        for (const Heard& h : rig.noteOns())
            notes.push_back(h.note());
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(velocities(rig.noteOns()), c.velocities);
        EXPECT_EQ(rig.controllers(64).size(), c.steps.size()); // the pedal itself passes
    }

    // Release sends the down note's note-off; with an up note it plays that one (flag 1).
    SequencerRig rig("ControllerToNote", 44100.0f);
    // The parameter is (note + 1) / 128, so 41 / 128 selects note 40.
    rig.part()->setParameter(ControllerToNote::kSusUp, 41.0f / 128.0f); // note 40
    // A changed setting acts at the next block and sends controller 123 there. Without this render
    // and the clear below, that event would be among the six counted.
    rig.render(441);
    rig.heard.clear();
    rig.midi(0xB0, 64, 127);
    rig.midi(0xB0, 64, 0);
    // Each pedal message gives three events: the other note's off, the new note's on, and a place
    // left for the pedal message itself.
    ASSERT_EQ(rig.heard.size(), 6u);
    EXPECT_TRUE(rig.heard[0].isNoteOff() && rig.heard[0].note() == 40);
    // The note-off keeps the note-on status, so a check of the status byte alone would take it for
    // a note-on.
    EXPECT_EQ(rig.heard[0].status(), 0x90);
    EXPECT_TRUE(rig.heard[1].isNoteOn() && rig.heard[1].note() == 35 && rig.heard[1].bytes[16] == 0);
    EXPECT_TRUE(rig.heard[3].isNoteOff() && rig.heard[3].note() == 35);
    EXPECT_TRUE(rig.heard[4].isNoteOn() && rig.heard[4].note() == 40 && rig.heard[4].bytes[16] == 1);
}

TEST(ControllerToNote, TriggerAndSettingChangesAtTheNextBlock) {
    using Orb::Zx::ControllerToNote;
    SequencerRig rig("ControllerToNote");
    rig.render(64);
    rig.heard.clear();
    rig.part()->setParameter(ControllerToNote::kUserTrigger, 1.0f);
    // Setting the trigger only marks the change. The note is sent while a block is rendered, so
    // the check must come after this call.
    rig.render(64);
    ASSERT_EQ(rig.noteOns().size(), 1u);
    EXPECT_EQ(rig.noteOns()[0].note(), 60);
    rig.part()->setParameter(ControllerToNote::kUserTrigger, 0.0f);
    rig.render(64);
    ASSERT_EQ(rig.noteOffs().size(), 1u);
    EXPECT_EQ(rig.noteOffs()[0].note(), 60);

    // The user controller (User CC 20) plays the user notes; a settings change ends all notes.
    rig.heard.clear();
    rig.part()->setParameter(ControllerToNote::kUserCC, 19.0f / 118.0f);
    // The new controller number must be taken up by a block before the message below is sent. The
    // same block sends controller 123, all notes off, so no note started under the old settings
    // hangs.
    rig.render(64);
    EXPECT_EQ(rig.controllers(123).size(), 1u);
    rig.midi(0xB0, 20, 127);
    ASSERT_EQ(rig.noteOns().size(), 1u);
    EXPECT_EQ(rig.noteOns()[0].note(), 60);
}

TEST(TuningScales, DefaultsLowerBlackKeysByTranspositionOrDetune) {
    // Depth is twice the parameter, so 0.5 applies the scale in full and 0.25 halves it. A black
    // key's step of -1 then becomes -1 or -0.5. The whole part goes to the transposition and the
    // rest to the detune, except in re-pitch mode, where all of it is detune.
    const struct {
        const char* what;
        float depth, mode;
        int note, transpose;
        float detune;
    } cases[] = {
        {"defaults, white key", 0.5f, 0.0f, 60, 0, 0.0f},
        {"defaults, black key", 0.5f, 0.0f, 61, -1, 0.0f},
        {"black key an octave up", 0.5f, 0.0f, 73, -1, 0.0f},
        {"depth 0.5 rounds to no transposition", 0.25f, 0.0f, 61, 0, -0.5f},
        {"re-pitch only", 0.5f, 1.0f, 61, 0, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SequencerRig rig("TuningScales");
        rig.part()->setParameter(TuningScales::kDepth, c.depth);
        rig.part()->setParameter(TuningScales::kMode, c.mode);
        rig.key(c.note);
        ASSERT_EQ(rig.noteOns().size(), 1u);
        // The note byte keeps the key that was played. Key 73 gets the same shift as 61, as both
        // are step 1 of the twelve.
        EXPECT_EQ(rig.noteOns()[0].note(), c.note);
        EXPECT_EQ(transposition(rig.noteOns()[0]), c.transpose);
        EXPECT_FLOAT_EQ(rig.noteOns()[0].floatAt(8), c.detune);
    }
}

TEST(TuningScales, ScaleBlobsInBothByteOrdersAndRefusals) {
    SequencerRig rig("TuningScales");
    kxDSP* part = rig.part();
    // Scale B: every step +0.25 semitone, sent in the other byte order.
    std::vector<uint8_t> swapped;
    // The leading 1.0 is a marker, not a step. It reads as 1.0 in only one byte order, which lets
    // the part tell that the data must be swapped.
    for (float f : {1.0f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}) {
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        swapped.insert(swapped.end(), {b[3], b[2], b[1], b[0]});
    }
    ASSERT_TRUE(part->setData(TuningScales::kCodeScaleB, swapped.data(), int(swapped.size())));
    int size = 0;
    const auto* blob = static_cast<const float*>(part->getData(TuningScales::kCodeScaleB, &size));
    // The marker comes back in front of the twelve steps, so step n is at index n + 1.
    ASSERT_EQ(size, 4 + 4 * 12);
    EXPECT_EQ(blob[0], 1.0f);
    EXPECT_EQ(blob[12], 0.25f);

    // A copy, so that the old values are still there to compare with after the refused calls.
    const std::vector<float> before(blob, blob + 13);
    const float noMarker[3] = {2.0f, 0.5f, 0.5f};
    const float notFinite[3] = {1.0f, NAN, 0.0f};
    const float tooFar[2] = {1.0f, 1e9f};
    const float one[1] = {1.0f};
    // Refused are a wrong marker, a step that is not a number, a step far out of range, a marker
    // without steps and a null pointer with a size. None of them may change the scale in part.
    for (const auto& [data, bytes] : std::vector<std::pair<const float*, int>>{
             {noMarker, 12}, {notFinite, 12}, {tooFar, 8}, {one, 4}, {nullptr, 12}})
        EXPECT_FALSE(part->setData(TuningScales::kCodeScaleB, data, bytes));
    blob = static_cast<const float*>(part->getData(TuningScales::kCodeScaleB, &size));
    EXPECT_EQ(std::vector<float>(blob, blob + 13), before);

    // Playing direction: up takes Scale A, down Scale B, a repeated note keeps the last one.
    part->setParameter(TuningScales::kSelect, 1.0f);
    // 62 and 64 take Scale A, the second 64 keeps it, 60 goes down to Scale B, the second 60 keeps
    // that, and 61 goes up to A again, where the black key is -1.
    for (int note : {62, 64, 64, 60, 60, 61})
        rig.key(note);
    std::vector<float> detunes;
    // Adding both parts gives the whole shift, however it was split between them.
    for (const Heard& h : rig.noteOns())
        detunes.push_back(h.floatAt(8) + float(transposition(h)));
    EXPECT_EQ(detunes, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.25f, 0.25f, -1.0f}));
    part->getData(TuningScales::kCodeDisplayStep, &size);
    // Key 61 is step 1 counted from 0, shown as 2.
    EXPECT_EQ(*static_cast<const int32_t*>(part->getData(TuningScales::kCodeDisplayStep, &size)), 2);

    // Rotating moves step 0 to the end of the length, in both scales.
    part->setData(TuningScales::kCodeRotateLeft, nullptr, 0);
    const auto* a = static_cast<const float*>(part->getData(TuningScales::kCodeScaleA, &size));
    // The old step 1, the black key's -1, is now first, and the old step 0 has moved to the last
    // of the twelve places.
    EXPECT_EQ(a[1], -1.0f);
    EXPECT_EQ(a[12], 0.0f);
    part->setData(TuningScales::kCodeRotateRight, nullptr, 0);
    // The pointer from before is read again without a new getData call, so it shows the part's
    // current scale and not a copy.
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[2], -1.0f);
}

TEST(TuningScales, TuningFilesLoadThroughTheContentStore) {
    SequencerRig rig("TuningScales");
    kxDSP* part = rig.part();
    zxtest::TempDir dir;
    // Five degrees; each step holds its pitch less its degree in semitones.
    const std::string five = dir.write("five.scl", "! five.scl\nFive steps\n 5\n!\n 250.0\n 450.0\n 750.0\n 950.0\n 2/1\n");
    // The size includes the path's closing zero byte.
    ASSERT_TRUE(part->setData(TuningScales::kCodeFileB, five.c_str(), int(five.size() + 1)));
    int size = 0;
    const auto* b = static_cast<const float*>(part->getData(TuningScales::kCodeScaleB, &size));
    EXPECT_FLOAT_EQ(b[1], 0.0f);
    EXPECT_FLOAT_EQ(b[2], 1.5f); // 250 cents at degree 1
    EXPECT_FLOAT_EQ(b[3], 2.5f); // 450 cents at degree 2
    EXPECT_FLOAT_EQ(b[5], 5.5f); // 950 cents at degree 4; the octave (degree 5) is not a step
    EXPECT_EQ(dataText(part, TuningScales::kCodeCommentB), "Five steps");
    const float suggested = *static_cast<const float*>(part->getData(TuningScales::kCodeSuggestedLength, &size));
    // The length is given as a parameter value, (5 - 1) / 127 for five steps.
    EXPECT_FLOAT_EQ(suggested, 4.0f / 127.0f);

    // The marker and 128 steps are compared, well beyond the five just loaded, so a refused file
    // that cleared the rest would be noticed.
    const std::vector<float> before(b, b + 129);
    // A file that can be read but declares no steps is refused like a missing one, and both leave
    // the scale and its comment as they were.
    const std::string empty = dir.write("none.scl", "No steps\n 0\n");
    const std::string missing = (dir.path / "missing.scl").string();
    EXPECT_FALSE(part->setData(TuningScales::kCodeFileB, empty.c_str(), int(empty.size() + 1)));
    EXPECT_FALSE(part->setData(TuningScales::kCodeFileB, missing.c_str(), int(missing.size() + 1)));
    EXPECT_FALSE(part->setData(TuningScales::kCodeFileB, nullptr, 10));
    EXPECT_EQ(std::vector<float>(b, b + 129), before);
    EXPECT_EQ(dataText(part, TuningScales::kCodeCommentB), "Five steps");

    // Comments: a text under two bytes clears.
    EXPECT_TRUE(part->setData(TuningScales::kCodeCommentA, "Mine", 5));
    EXPECT_EQ(dataText(part, TuningScales::kCodeCommentA), "Mine");
    // One byte is just the closing zero. The cleared comment is then reported as null, which is
    // why getData is called directly here.
    EXPECT_TRUE(part->setData(TuningScales::kCodeCommentA, "", 1));
    EXPECT_EQ(part->getData(TuningScales::kCodeCommentA, &size), nullptr);
}

// A Scala file as Debian ships it (yoshimi-data): quarter-comma meantone.
TEST(TuningScales, ShippedScalaFileLoads) {
    const std::string path = "/usr/share/yoshimi/examples/Microtonal Tuning Demo.scl";
    // The file belongs to the system, not to the tests, so a machine without it skips the test and
    // does not fail.
    if (!std::ifstream(path))
        GTEST_SKIP() << "yoshimi-data is not installed (scripts/install-deps.sh installs it)";
    SequencerRig rig("TuningScales");
    kxDSP* part = rig.part();
    ASSERT_TRUE(part->setData(TuningScales::kCodeFileA, path.c_str(), int(path.size() + 1)));
    int size = 0;
    const auto* a = static_cast<const float*>(part->getData(TuningScales::kCodeScaleA, &size));
    EXPECT_NEAR(a[2], 0.76049 - 1.0, 1e-5);                         // 76.049 cents
    // 5/4 is 386.31 cents, so step 4 holds 3.8631 - 4 = -0.1369.
    EXPECT_NEAR(a[5], 1200.0 * std::log2(1.25) / 100.0 - 4.0, 1e-5); // 5/4
    EXPECT_EQ(dataText(part, TuningScales::kCodeCommentA), "1/4-comma meantone scale. Pietro Aaron's temperament (1523)");
    EXPECT_FLOAT_EQ(*static_cast<const float*>(part->getData(TuningScales::kCodeSuggestedLength, &size)), 11.0f / 127.0f);
    rig.key(61);
    ASSERT_EQ(rig.noteOns().size(), 1u);
    // Step 1 is -0.2395 semitone, which rounds to no transposition and leaves the whole shift to
    // the detune.
    EXPECT_EQ(transposition(rig.noteOns()[0]), 0);
    EXPECT_NEAR(rig.noteOns()[0].floatAt(8), 0.76049 - 1.0, 1e-5);
}
