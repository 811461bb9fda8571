// PhrasePlayer in a patch above the recording child: phrases from MIDI files looped and
// transposed by the held keys, the restart window, pitch bends added to the live wheel, swing,
// the host transport, slot changes and loads while playing, real course files; and once above
// the test sine synth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/sequencers/PhrasePlayer.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/engine/sequencers/player/PlayerCourseFiles.h"
#include "tests/engine/sequencers/player/PlayerFiles.h"
#include "tests/support/Signal.h"

using namespace seqtest;
using Orb::Zx::PhrasePlayer;

namespace {

const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                            BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(7),
                            BlockPlan::random(20261218)};

const char* registeredType() {
    registerBuiltinModuleTypes();
    return "PhrasePlayer";
}

// A rig whose PhrasePlayer has the parameters applied and the phrases loaded into slots 1, 2, ...
struct PlayerRig : PhraseRig {
    PlayerRig(std::initializer_list<std::pair<int, float>> parameters,
              std::initializer_list<std::vector<MidiNote>> phrases = {})
        : PhraseRig(registeredType(), PhrasePlayer::kCodePhrase1, parameters, phrases) {}
    // The pitch messages the child heard: (wheel, range up).
    std::vector<std::pair<float, int>> bends() const {
        std::vector<std::pair<float, int>> v;
        for (const Heard& h : heard)
            if (h.status() == 0x30)
                v.push_back({h.floatAt(4), h.bytes[1]});
        return v;
    }
};

// A two-note phrase: note 36 over the first half beat, note 40 over the second beat's half.
const std::vector<MidiNote> kTwoNotes = note(36, 0.0, 0.5) + note(40, 1.0, 1.5);

} // namespace

// Keys 36 and 40 with Polyphonic on play the phrase as written and a major third up, in a
// four-beat loop from the key press; releasing 40 ends only the notes it made, at once.
TEST(PhrasePlayer, HeldKeysTransposeTheLoopingPhrase) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        PlayerRig rig({}, {kTwoNotes});
        rig.key(36), rig.key(40);
        rig.renderTo(130000, plan);
        EXPECT_EQ(rig.ons(), (Times{{0, 36}, {0, 40}, {24000, 40}, {24000, 44}, {96000, 36}, {96000, 40},
                                    {120000, 40}, {120000, 44}}));
        EXPECT_EQ(rig.offs(), (Times{{12000, 36}, {12000, 40}, {36000, 40}, {36000, 44}, {108000, 36}, {108000, 40}}));
        rig.release(40);
        rig.renderTo(200000, plan);
        EXPECT_EQ(rig.offs().back(), (std::pair<int64_t, int>{132000, 40}));
        EXPECT_EQ(rig.offs()[6], (std::pair<int64_t, int>{130000, 44}));
        EXPECT_EQ(rig.ons().back(), (std::pair<int64_t, int>{192000, 36}));
        EXPECT_EQ(rig.ons().size(), 9u);
    }
}

// The loop is the bars holding the last event, one bar more when it lies on a bar line.
TEST(PhrasePlayer, LoopLengthCountsWholeBars) {
    const struct {
        double end;
        int64_t loop;
    } cases[] = {{3.5, 96000}, {7.9, 192000}, {8.0, 288000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        PlayerRig rig({}, {note(36, 0.0, c.end)});
        rig.key(36);
        rig.render(c.loop + 100, BlockPlan::random(5));
        EXPECT_EQ(rig.ons(), (Times{{0, 36}, {c.loop, 36}}));
    }
}

// A second key within 0.05 beat of the start restarts the phrase with both keys; later it joins
// at the next event. With Polyphonic off only the newest key transposes and the notes of the
// one it replaced end at once.
TEST(PhrasePlayer, SecondKeyRestartsOnlyNearTheStart) {
    const struct {
        const char* what;
        float polyphonic;
        int64_t second;
        Times ons;
    } cases[] = {
        {"within the window", 1.0f, 1000, {{0, 36}, {1000, 36}, {1000, 40}, {25000, 40}, {25000, 44}}},
        {"after the window", 1.0f, 3000, {{0, 36}, {24000, 40}, {24000, 44}}},
        {"polyphonic off", 0.0f, 3000, {{0, 36}, {24000, 44}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig({{PhrasePlayer::kPolyphonic, c.polyphonic}}, {kTwoNotes});
        rig.key(36);
        rig.renderTo(c.second, BlockPlan::random(11));
        rig.key(40);
        rig.renderTo(30000, BlockPlan::random(11));
        EXPECT_EQ(rig.ons(), c.ons);
        if (c.polyphonic < 0.5f) {
            EXPECT_EQ(rig.offs().front(), (std::pair<int64_t, int>{3000, 36}));
        }
    }
}

// File bends: 16383 -> +1, 8192 -> 0, 0 -> -1, 16256 -> +1, 16257 clamped to +1, each added to
// the live wheel and sent with its ranges (the patch's 2 semitones). A file bend of +0.5 over a
// live +0.75 sends +1; the player's stop restores the live wheel. File controllers play and
// program changes are dropped.
TEST(PhrasePlayer, FileBendsAddToTheLiveWheel) {
    std::vector<MidiNote> phrase = note(36, 0.0, 0.1);
    const int words[] = {16383, 8192, 0, 16256, 16257, 12224};
    for (int i = 0; i < 6; ++i)
        phrase.push_back({0.5 * (i + 1), 0xE0, words[i] & 0x7F, words[i] >> 7});
    phrase.push_back({3.6, 0xC0, 5, 0});
    phrase.push_back({3.7, 0xB0, 7, 90});
    PlayerRig rig({}, {phrase});
    rig.key(36);
    rig.renderTo(90000, BlockPlan::random(3));
    // The patch's own wheel message first, then the file's.
    EXPECT_EQ(rig.bends(), (std::vector<std::pair<float, int>>{{0.0f, 2}, {1.0f, 2}, {0.0f, 2}, {-1.0f, 2},
                                                                {1.0f, 2}, {1.0f, 2}, {0.5f, 2}}));
    ASSERT_EQ(rig.controllers(7).size(), 1u);
    EXPECT_EQ(rig.controllers(7)[0].at, 88800);
    EXPECT_EQ(rig.controllers(7)[0].value(), 90);
    EXPECT_TRUE(rig.select([](const Heard& h) { return h.type() == 0xC0; }).empty());

    rig.midi(0xE0, 32, 111); // the live wheel at +0.75
    rig.renderTo(96000 + 6 * 12000 + 10, BlockPlan::random(3));
    const auto bends = rig.bends();
    ASSERT_EQ(bends.size(), 14u);
    EXPECT_EQ(bends[7], (std::pair<float, int>{0.75f, 2}));
    EXPECT_EQ(bends[8], (std::pair<float, int>{1.0f, 2}));  // +1 + 0.75, kept within 1
    EXPECT_EQ(bends[10].first, -0.25f);                     // -1 + 0.75
    EXPECT_EQ(bends[13], (std::pair<float, int>{1.0f, 2})); // +0.5 + 0.75
    // The host stops: controller 123, then the live wheel.
    const size_t before = rig.heard.size();
    rig.stopHost();
    ASSERT_EQ(rig.heard.size(), before + 2);
    EXPECT_EQ(rig.heard[before].type(), 0xB0);
    EXPECT_EQ(rig.heard[before].note(), 123);
    EXPECT_EQ(rig.heard[before + 1].status(), 0x30);
    EXPECT_EQ(rig.heard[before + 1].floatAt(4), 0.75f);
    rig.render(200000);
    EXPECT_EQ(rig.ons().size(), 2u);
}

// Swing "1/16/" at full depth delays an event at 0.25 beat by a twelfth of a beat and leaves one
// at 0.5; host starts and jumps do not move the phrase, a tempo of 0 is ignored.
TEST(PhrasePlayer, SwingAndTransport) {
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(511), BlockPlan::random(4)}) {
        SCOPED_TRACE(plan.describe());
        PlayerRig rig({{PhrasePlayer::kSwingDepth, 1.0f}, {PhrasePlayer::kSwingMode, 1.0f / 3.0f}},
                      {note(36, 0.25, 0.3) + note(38, 0.5, 0.6)});
        rig.setTempo(0.0);
        rig.key(36);
        rig.renderTo(20000, plan);
        rig.startHost();
        rig.jumpTo(13.0);
        rig.renderTo(110000, plan);
        const Times ons = rig.ons();
        ASSERT_EQ(ons.size(), 4u);
        EXPECT_NEAR(double(ons[0].first), 8000.0, 1.0);
        EXPECT_EQ(ons[1], (std::pair<int64_t, int>{12000, 38}));
        EXPECT_EQ(ons[2].first, ons[0].first + 96000);
    }
}

// Switching the slot while playing goes on at the same position in the new phrase; item 12
// plays nothing; notes moved beyond 0..127 are neither sent nor ended.
TEST(PhrasePlayer, SlotChangesAndTheNoteRange) {
    const auto scale = [](int base) {
        return note(base, 0.0, 0.5) + note(base + 2, 1.0, 1.5) + note(base + 4, 2.0, 2.5) + note(base + 5, 3.0, 3.5);
    };
    PlayerRig rig({}, {scale(60), scale(70)});
    rig.key(36);
    rig.renderTo(36000, BlockPlan::random(8));
    rig.part()->setParameter(PhrasePlayer::kCurPhrase, 1.0f / 12.0f);
    rig.renderTo(80000, BlockPlan::random(8));
    EXPECT_EQ(rig.ons(), (Times{{0, 60}, {24000, 62}, {48000, 74}, {72000, 75}}));
    rig.part()->setParameter(PhrasePlayer::kCurPhrase, 1.0f);
    rig.renderTo(200000, BlockPlan::random(8));
    EXPECT_EQ(rig.ons().size(), 4u);

    PlayerRig high({}, {scale(60)});
    high.key(36), high.key(127);
    high.renderTo(100000);
    for (const Heard& h : high.heard) {
        if (h.isNoteOn() || h.isNoteOff()) {
            EXPECT_LE(h.note(), 127);
        }
    }
    EXPECT_EQ(high.ons(), (Times{{0, 60}, {24000, 62}, {48000, 64}, {72000, 65}, {96000, 60}}));
}

// Loading: a file that does not parse is refused and the slot plays on; getData answers the bytes
// last taken; a reload while the slot plays continues within the new phrase; a reload without
// events stops it; names over 125 characters are refused.
TEST(PhrasePlayer, LoadingPhrasesWhileOnePlays) {
    PlayerRig rig({}, {note(60, 0.0, 0.5) + note(62, 1.0, 1.5) + note(64, 2.0, 2.5) + note(65, 3.0, 3.5)});
    int size = 0;
    const void* kept = rig.part()->getData(PhrasePlayer::kCodePhrase1, &size);
    ASSERT_NE(kept, nullptr);
    const std::vector<uint8_t> before(static_cast<const uint8_t*>(kept), static_cast<const uint8_t*>(kept) + size);
    const uint8_t garbage[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    EXPECT_FALSE(rig.part()->setData(PhrasePlayer::kCodePhrase1, garbage, sizeof garbage));
    kept = rig.part()->getData(PhrasePlayer::kCodePhrase1, &size);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(kept), static_cast<const uint8_t*>(kept) + size), before);
    EXPECT_EQ(rig.part()->getData(PhrasePlayer::kCodePhrase1 + 1, &size), nullptr);
    EXPECT_EQ(size, 0);

    rig.key(36);
    rig.render(80000, BlockPlan::random(9));
    EXPECT_EQ(rig.ons(), (Times{{0, 60}, {24000, 62}, {48000, 64}, {72000, 65}}));
    loadPhrases(rig.part(), PhrasePlayer::kCodePhrase1, {note(67, 0.0, 0.5)});
    rig.renderTo(100000, BlockPlan::random(9));
    EXPECT_EQ(rig.ons().back(), (std::pair<int64_t, int>{96000, 67}));
    loadPhrases(rig.part(), PhrasePlayer::kCodePhrase1, {{}});
    rig.renderTo(300000, BlockPlan::random(9));
    EXPECT_EQ(rig.ons().size(), 5u);
    EXPECT_EQ(rig.controllers(123).size(), 1u);
    rig.part()->idle();

    const std::string name(126, 'x');
    EXPECT_FALSE(rig.part()->setData(PhrasePlayer::kCodePhraseName1, name.data(), int(name.size())));
    EXPECT_TRUE(rig.part()->setData(PhrasePlayer::kCodePhraseName1, name.data(), 125));
    EXPECT_EQ(std::string(static_cast<const char*>(rig.part()->getData(PhrasePlayer::kCodePhraseName1, &size))),
              name.substr(0, 125));
    EXPECT_EQ(size, 128);
}

// Every pianobooster course file loads with its tracks merged: one pass plays as many note-ons,
// controllers and bends as midicsv counts in the file, and no program change.
TEST(PhrasePlayer, PlaysTheCourseFiles) {
    const auto files = midiFilesBelow("/usr/share/doc/pianobooster/courses");
    if (files.empty() || !haveMidicsv())
        GTEST_SKIP() << "pianobooster or midicsv is not installed (scripts/install-deps.sh)";
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        PlayerRig rig({});
        const std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_TRUE(rig.part()->setData(PhrasePlayer::kCodePhrase1, bytes.data(), int(bytes.size())));
        const CsvCounts counts = countWithMidicsv(path);
        rig.key(36);
        // Until the first note of the second pass: the pass is a whole number of bars.
        for (int64_t until = 96000; rig.ons().size() <= size_t(counts.noteOns) && until < 96000 * 1000; until += 96000)
            rig.renderTo(until, BlockPlan::fixed(1536));
        const Times ons = rig.ons();
        ASSERT_GT(ons.size(), size_t(counts.noteOns));
        const int64_t pass = ons[size_t(counts.noteOns)].first - ons[0].first;
        EXPECT_EQ(ons[size_t(counts.noteOns)].second, ons[0].second);
        EXPECT_GT(pass, 0);
        EXPECT_EQ(pass % 96000, 0);
        const auto inPass = [&](auto pred) {
            return rig.select([&](const Heard& h) { return h.at < pass && pred(h); }).size();
        };
        EXPECT_EQ(inPass([](const Heard& h) { return h.isNoteOn(); }), size_t(counts.noteOns));
        EXPECT_EQ(inPass([](const Heard& h) { return h.type() == 0xB0; }), size_t(counts.controllers));
        // The patch's own wheel message comes first.
        EXPECT_EQ(inPass([](const Heard& h) { return h.status() == 0x30; }), size_t(counts.bends) + 1);
        EXPECT_TRUE(rig.select([](const Heard& h) { return h.type() == 0xC0; }).empty());
    }
}

// Above the test sine synth: key 48 plays the phrase's note 36 an octave up, heard at once.
TEST(PhrasePlayer, PhraseIsHeardAboveTheSineSynth) {
    registerBuiltinModuleTypes();
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    const double c3 = 440.0 * std::pow(2.0, (48 - 69) / 12.0);
    for (int block : {64, 511, 1536}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, "PhrasePlayer"));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        loadPhrases(patch->part(0), PhrasePlayer::kCodePhrase1, {note(36, 0.0, 1.0)});
        rig.render(block);
        const uint8_t on[3] = {0x90, 48, 100};
        ASSERT_TRUE(patch->handleMidi(on));
        size_t allocations = 0;
        const std::vector<float> left = seqtest::renderHeard(rig, block, 20000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        const auto first = std::find_if(left.begin(), left.end(), [](float v) { return std::fabs(v) > 1e-3f; });
        EXPECT_LT(first - left.begin(), 64);
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 200, 9600, 48000.0), c3, c3 * 0.01);
    }
}
