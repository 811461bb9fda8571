// ChordDetection in a patch above the recording child: the chord it names from held keys, the
// root note it sends at the end of the trigger window, the phrases it moves onto the chord, the
// loading of phrase files while one plays; and once above the test sine synth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/sequencers/ChordDetection.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/player/PlayerFiles.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

using namespace seqtest;
using Orb::Zx::ChordDetection;

namespace {

const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                            BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(3),
                            BlockPlan::random(20261218)};

const char* registeredType() {
    registerBuiltinModuleTypes();
    return "ChordDetection";
}

// A rig whose ChordDetection has the parameters applied and the phrase files loaded into slots
// 1, 2, ...
struct DetectRig : PhraseRig {
    DetectRig(std::initializer_list<std::pair<int, float>> parameters,
              std::initializer_list<std::vector<MidiNote>> phrases = {})
        : PhraseRig(registeredType(), ChordDetection::kCodePhrase1, parameters, phrases) {}
    std::string display() {
        int size = 0;
        const char* text = static_cast<const char*>(part()->getData(ChordDetection::kCodeDisplay, &size));
        EXPECT_EQ(size, 16);
        return text ? std::string(text) : std::string();
    }
};

constexpr float kSequencerOff = 0.0f;

} // namespace

// Sequencer off, no window: the keys name a chord, shown in the display and sent as one note on
// the root in the octave of the lowest key, carrying the chord type.
TEST(ChordDetection, NamesTheHeldChordAndSendsItsRoot) {
    const struct {
        std::vector<int> keys;
        int note, type;
        const char* display;
    } cases[] = {
        {{60, 64, 67}, 60, 0, "C         "},          // root position
        {{64, 67, 72}, 60, 0, "C         "},          // E-G-C: the same root, in E's octave
        {{57, 60, 64}, 57, 1, "Amin      "},          // A-C-E
        {{60, 64, 67, 69}, 60, 4, "C6        "},      // C6 or Amin7: the bass decides
        {{60, 62}, 62, 2, "D7        "},              // a cluster on a white key
        {{61, 63}, 63, 1, "D#min      "},              // ... on a black key
        {{60, 64}, 60, 0, "C         "},              // a third is no cluster
        {{63, 64, 65}, 65, 3, "Fmin7     "},          // three-key cluster
        {{55, 59, 62, 65, 68}, 55, 25, "G7(b9)    "}, // five keys
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        DetectRig rig({{ChordDetection::kSequencerOn, kSequencerOff}});
        EXPECT_EQ(rig.display(), "Display 1");
        for (int k : c.keys)
            rig.key(k);
        rig.render(64);
        const auto ons = rig.noteOns();
        ASSERT_FALSE(ons.empty());
        EXPECT_EQ(ons.back().note(), c.note);
        EXPECT_EQ(ons.back().bytes[24], c.type);
        EXPECT_EQ(rig.display(), c.display);
    }
}

// A 20 ms window at 48 kHz: keys 5 ms apart give one note, 960 samples after the first key,
// carrying the chord of all three; at any block size.
TEST(ChordDetection, TriggerWindowSendsOneNoteForAStruckChord) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        DetectRig rig({{ChordDetection::kSequencerOn, kSequencerOff}, {ChordDetection::kLatency, 0.1f}});
        rig.key(60);
        rig.renderTo(240, plan);
        rig.key(64);
        rig.renderTo(480, plan);
        rig.key(67);
        rig.renderTo(4000, plan);
        ASSERT_EQ(rig.ons(), (Times{{960, 60}}));
        EXPECT_EQ(rig.noteOns()[0].bytes[24], 0);
        EXPECT_TRUE(rig.offs().empty());
        // A key added later ends the note that sounded at once and opens a new window; the
        // release of the last key ends the new note.
        rig.key(62);
        rig.renderTo(6000, plan);
        rig.release(60), rig.release(64), rig.release(67), rig.release(62);
        rig.renderTo(7000, plan);
        EXPECT_EQ(rig.ons(), (Times{{960, 60}, {4960, 60}}));
        EXPECT_EQ(rig.noteOns()[1].bytes[24], 20); // C(add9)
        EXPECT_EQ(rig.offs(), (Times{{4000, 60}, {6000, 60}}));
    }
}

// Sequencer on: the phrase (written over C) moves onto the chord held: over A minor note 64
// plays 60, note 120 is not mapped; the phrase loops every bar and stops with the last key.
TEST(ChordDetection, PhraseNotesAreMovedOntoTheHeldChord) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        DetectRig rig({}, {note(64, 0.0, 0.5) + note(120, 1.0, 1.5)});
        rig.key(57), rig.key(60), rig.key(64);
        rig.renderTo(100000, plan);
        EXPECT_EQ(rig.ons(), (Times{{0, 60}, {24000, 120}, {96000, 60}}));
        EXPECT_EQ(rig.offs(), (Times{{12000, 60}, {36000, 120}}));
        rig.release(57), rig.release(60), rig.release(64);
        rig.renderTo(200000, plan);
        EXPECT_EQ(rig.ons().size(), 3u);
        EXPECT_EQ(rig.controllers(123).size(), 1u);
    }
}

// The phrase length is the bars holding its last event, one bar more when it ends on a bar line.
TEST(ChordDetection, PhraseLengthCountsWholeBars) {
    const struct {
        double end;
        int64_t loop;
    } cases[] = {{3.5, 96000}, {8.0, 288000}, {7.9, 192000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        DetectRig rig({}, {note(60, 0.0, c.end)});
        rig.key(60), rig.key(64), rig.key(67);
        rig.render(c.loop + 100, BlockPlan::random(5));
        EXPECT_EQ(rig.ons(), (Times{{0, 60}, {c.loop, 60}}));
    }
}

// With Latch on in mode "NoteOn/NoteOff" the phrase goes on over the last chord when every key is
// up; a new chord of the same keys continues the phrase where it is.
TEST(ChordDetection, LatchKeepsTheLastChord) {
    DetectRig rig({{ChordDetection::kLatch, 1.0f}, {ChordDetection::kTriggerMode, 1.0f}},
                  {note(64, 0.0, 0.5) + note(67, 1.0, 1.5)});
    rig.key(57), rig.key(60), rig.key(64);
    rig.render(1000);
    // Each release names the keys left; the last one held alone (A) leaves an A major chord.
    rig.release(60), rig.release(64), rig.release(57);
    rig.renderTo(100000);
    EXPECT_EQ(rig.ons(), (Times{{0, 60}, {24000, 64}, {96000, 61}}));
    EXPECT_EQ(rig.display(), "          ");
    // Switching Latch off with no key held stops the phrase.
    rig.part()->setParameter(ChordDetection::kLatch, 0.0f);
    rig.renderTo(300000);
    EXPECT_EQ(rig.ons().size(), 3u);
    EXPECT_EQ(rig.controllers(123).size(), 1u);
}

// Loading files: a file that does not parse is refused and the slot keeps playing its phrase; a
// reload while the slot plays continues within the new phrase; a reload without notes stops it;
// names longer than 125 characters are refused; slot 12 ("CurPhrase" 12) plays nothing.
TEST(ChordDetection, LoadingPhrasesWhileOnePlays) {
    DetectRig rig({}, {note(60, 0.0, 0.5) + note(62, 1.0, 1.5) + note(64, 2.0, 2.5) + note(65, 3.0, 3.5)});
    const uint8_t garbage[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    EXPECT_FALSE(rig.part()->setData(ChordDetection::kCodePhrase1, garbage, sizeof garbage));
    EXPECT_FALSE(rig.part()->setData(ChordDetection::kCodePhrase1, nullptr, 100));
    rig.key(60), rig.key(64), rig.key(67);
    rig.render(80000, BlockPlan::random(9));
    EXPECT_EQ(rig.ons(), (Times{{0, 60}, {24000, 62}, {48000, 64}, {72000, 65}}));
    // A shorter phrase arrives while the cursor stands past its end: it plays on from its start.
    const auto shorter = lumora::test::writeMidiFile(note(67, 0.0, 0.5));
    ASSERT_TRUE(rig.part()->setData(ChordDetection::kCodePhrase1, shorter.data(), int(shorter.size())));
    rig.renderTo(100000, BlockPlan::random(9));
    EXPECT_EQ(rig.ons().back(), (std::pair<int64_t, int>{96000, 67}));
    const auto empty = lumora::test::writeMidiFile({{0.0, 0xB0, 7, 100}});
    ASSERT_TRUE(rig.part()->setData(ChordDetection::kCodePhrase1, empty.data(), int(empty.size())));
    rig.renderTo(300000, BlockPlan::random(9));
    EXPECT_EQ(rig.ons().size(), 5u);
    EXPECT_EQ(rig.controllers(123).size(), 1u);
    rig.part()->idle(); // frees the replaced phrases

    const std::string name(126, 'x');
    EXPECT_FALSE(rig.part()->setData(ChordDetection::kCodePhraseName1, name.data(), int(name.size())));
    EXPECT_TRUE(rig.part()->setData(ChordDetection::kCodePhraseName1, name.data(), 125));
    int size = 0;
    const auto* kept = static_cast<const uint8_t*>(rig.part()->getData(ChordDetection::kCodePhrase1, &size));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + size), empty); // the bytes last taken
    EXPECT_EQ(rig.part()->getData(ChordDetection::kCodePhrase1 + 1, &size), nullptr);

    DetectRig twelve({{ChordDetection::kCurPhrase, 1.0f}}, {note(60, 0.0, 0.5)});
    twelve.key(60);
    twelve.render(10000);
    EXPECT_TRUE(twelve.ons().empty());
}

// Swing "1/16/" at full depth delays an event at 0.25 beat by a twelfth of a beat and leaves 0.5.
// The host stopping stops the phrase; a tempo of 0 is ignored.
TEST(ChordDetection, SwingAndTransport) {
    Times firstPlan;
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(511), BlockPlan::random(4)}) {
        SCOPED_TRACE(plan.describe());
        DetectRig rig({{ChordDetection::kSwingDepth, 1.0f}, {ChordDetection::kSwingMode, 1.0f / 3.0f}},
                      {note(60, 0.25, 0.3) + note(62, 0.5, 0.6)});
        rig.setTempo(0.0);
        rig.key(60), rig.key(64), rig.key(67);
        rig.render(40000, plan);
        // 0.25 + 0.0833 beat (the swing curve's third is 0.333333), the same sample at any block size.
        const Times ons = rig.ons();
        ASSERT_EQ(ons.size(), 2u);
        EXPECT_NEAR(double(ons[0].first), 8000.0, 1.0);
        EXPECT_EQ(ons[1], (std::pair<int64_t, int>{12000, 62}));
        if (firstPlan.empty())
            firstPlan = ons;
        EXPECT_EQ(ons, firstPlan);
        rig.stopHost();
        rig.render(200000, plan);
        EXPECT_EQ(rig.ons().size(), 2u);
        EXPECT_EQ(rig.controllers(123).size(), 1u);
    }
}

// Above the test sine synth: the phrase's E over A minor is heard as C (note 60) from the key on.
TEST(ChordDetection, PhraseIsHeardAboveTheSineSynth) {
    registerBuiltinModuleTypes();
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    const double c4 = 440.0 * std::pow(2.0, (60 - 69) / 12.0);
    for (int block : {64, 511, 1536}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, "ChordDetection"));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        const auto file = lumora::test::writeMidiFile(note(64, 0.0, 1.0));
        ASSERT_TRUE(patch->part(0)->setData(ChordDetection::kCodePhrase1, file.data(), int(file.size())));
        rig.render(block);
        for (uint8_t k : {57, 60, 64}) {
            const uint8_t on[3] = {0x90, k, 100};
            ASSERT_TRUE(patch->handleMidi(on));
        }
        size_t allocations = 0;
        const std::vector<float> left = seqtest::renderHeard(rig, block, 20000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        const auto first = std::find_if(left.begin(), left.end(), [](float v) { return std::fabs(v) > 1e-3f; });
        EXPECT_LT(first - left.begin(), 64);
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 200, 4800, 48000.0), c4, c4 * 0.01);
    }
}
