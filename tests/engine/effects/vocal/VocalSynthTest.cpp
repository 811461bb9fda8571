#include "engine/effects/vocal/VocalSynth.h"

#include "engine/core/ZxInstance.h"
#include "engine/effects/vocal/VocalTables.h"
#include "tests/engine/core/EngineTestParts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace Orb::Zx;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr int kL = 17, kAh = 9, kS = 31, kY = 14;

int samplesOf(int ms) {
    return int(double(kRate) * 0.001 * ms);
}

// A vocal synth over two test tones in a patch of an engine instance: the first tone is the
// fricative source, the second the voice source.
struct Singer {
    zxtest::EngineRig rig{2, kBlock, kRate};
    ZxPatch* patch = nullptr;
    explicit Singer(std::initializer_list<std::pair<int, float>> settings = {}) {
        patch = rig.instance->newPatch();
        EXPECT_TRUE(patch->insertModule(0, "VocalSynth"));
        EXPECT_TRUE(patch->insertModule(1, "TestTone"));
        EXPECT_TRUE(patch->insertModule(2, "TestTone"));
        patch->setPartChildCount(0, 2);
        rig.instance->addPatch(patch);
        for (auto [index, value] : settings)
            synth().setParameter(index, value);
        rig.render(kBlock);      // adopt the parts; the first "STOP" plays
        rig.renderSeconds(0.06); // and the one after its length
    }
    VocalSynth& synth() { return static_cast<VocalSynth&>(*patch->part(0)); }
    zxtest::ToneInstrument& fricative() { return static_cast<zxtest::ToneInstrument&>(*patch->part(1)); }
    zxtest::ToneInstrument& voice() { return static_cast<zxtest::ToneInstrument&>(*patch->part(2)); }
    void midi(uint8_t status, uint8_t note, uint8_t velocity) {
        const uint8_t m[3] = {status, note, velocity};
        patch->handleMidi(m);
    }
    void text(const char* t) {
        EXPECT_TRUE(synth().setData(VocalSynth::kDataText, t, int(std::strlen(t)) + 1));
    }
    // The queued events as (samples, transition, phoneme).
    std::vector<std::array<int, 3>> queue() {
        std::vector<std::array<int, 3>> q;
        for (int i = 0; i < synth().queued(); ++i) {
            const auto& e = synth().queuedEvent(i);
            q.push_back({e.samples, e.transition, e.phoneme});
        }
        return q;
    }
};

using Queue = std::vector<std::array<int, 3>>;

} // namespace

// The registry line makes it a player whose children sound through the patch's slot processing.
TEST(VocalSynth, IsAPlayerWhoseChildrenSound) {
    Singer s; // (creating the parts registers the built-in types)
    const ZxModuleTypeEntry* type = findModuleType("VocalSynth");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->kind, kZxModulePlayer);
    s.text("ah 0 0");
    s.midi(0x90, 60, 100);
    std::vector<float> left;
    s.rig.renderSeconds(0.2, &left);
    EXPECT_GT(std::abs(left.back()), 0.05f);
    EXPECT_GT(s.voice().blocks, 0);
    // The first child hears each phoneme as a note 67 + phoneme, the previous one ended.
    bool heardAh = false;
    for (int i = 0; i < std::min(s.fricative().midi.count, 64); ++i)
        if (s.fricative().midi.messages[size_t(i)][0] == kEventNote &&
            s.fricative().midi.messages[size_t(i)][1] == 67 + kAh)
            heardAh = true;
    EXPECT_TRUE(heardAh);
}

// "l 10 80 ah 25 0" then a note: "l" at once (after a release its transition is 0), "ah" 80 ms
// later with transition 25; the filter follows each as it plays.
TEST(VocalSynth, TextPlaysFromThePhraseStart) {
    Singer s;
    s.text("l 10 80 ah 25 0");
    s.midi(0x90, 60, 100);
    EXPECT_EQ(s.queue(), (Queue{{0, 0, kL}, {samplesOf(80), 25, kAh}}));
    s.rig.render(16);
    EXPECT_EQ(s.synth().gainTarget(), kPhonemeShapes[16][0]); // "l"
    EXPECT_EQ(s.synth().smoothing(), 1.0f);
    s.rig.renderSeconds(0.079, nullptr, nullptr, 16);
    EXPECT_EQ(s.synth().gainTarget(), kPhonemeShapes[16][0]);
    s.rig.renderSeconds(0.002, nullptr, nullptr, 16);
    EXPECT_EQ(s.synth().gainTarget(), kPhonemeShapes[8][0]); // "ah"
    EXPECT_FLOAT_EQ(s.synth().smoothing(), 1.0f - std::exp(-1.7f / 25.0f));
    // A second note within the phrase does not play the text again.
    s.midi(0x90, 64, 100);
    EXPECT_EQ(s.synth().queued(), 0);
}

// Notes 79..121 schedule single phonemes with a transition from the velocity; notes above do
// nothing; an unknown name reads as "STOP".
TEST(VocalSynth, PhonemeNotesAndNames) {
    struct Case {
        int note, velocity, phoneme, transition;
    };
    for (const Case& c : {Case{88, 127, kAh, 6}, Case{88, 1, kAh, 290}, Case{121, 64, 42, 43}}) {
        Singer s;
        s.midi(0x90, 79 + 13, 100); // "ee": after "STOP" a vowel comes in at once
        EXPECT_EQ(s.queue(), (Queue{{0, 0, 13}}));
        s.rig.render(16);
        s.midi(0x90, uint8_t(c.note), uint8_t(c.velocity));
        ASSERT_EQ(s.synth().queued(), 1) << c.note;
        EXPECT_EQ(s.queue()[0], (std::array<int, 3>{0, c.transition, c.phoneme})) << c.note;
    }
    Singer s;
    s.midi(0x90, 88, 100); // "ah"
    s.rig.render(16);
    s.midi(0x90, 79, 100); // "STOP" after a vowel
    EXPECT_EQ(s.queue(), (Queue{{0, 120, 0}}));
    for (int note : {122, 127}) {
        s.midi(0x90, uint8_t(note), 100);
        EXPECT_EQ(s.synth().queued(), 1);
    }
    VocalSynth::Text t;
    VocalSynth::parseText("xyz 5 5 ah 1 0", 15, &t);
    EXPECT_EQ(t.entries[0].phoneme, 0);
    EXPECT_EQ(t.entries[1].phoneme, kAh);
    EXPECT_EQ(t.entries[2].phoneme, -1);
}

// Releasing the last key empties the queue and schedules "STOP": after a consonant with
// transition 20 followed by its length, after a vowel with the 120 of the vowel's ending.
TEST(VocalSynth, ReleasingTheLastKeyStops) {
    Singer s;
    s.text("ah 5 0");
    s.midi(0x90, 60, 100);
    s.midi(0x90, 62, 100);
    s.midi(0x80, 60, 0);
    EXPECT_EQ(s.queue(), (Queue{{0, 0, kAh}}));
    s.midi(0x80, 62, 0);
    EXPECT_EQ(s.queue(), (Queue{{0, 120, 0}}));
    Singer c;
    c.text("STOP 0 0");
    c.midi(0x90, 60, 100);
    c.midi(0x90, 79 + kS, 127); // "s": voiced mark -120 gives "y" first
    c.rig.render(kBlock);
    c.rig.renderSeconds(0.2);
    EXPECT_EQ(c.synth().lastPhoneme(), kS);
    c.midi(0x80, 60, 0);
    EXPECT_EQ(c.queue(), (Queue{{0, 20, 0}, {samplesOf(50), 0, 0}}));
    // A voiced stop after a vowel: "STOP" (120), "oo" 50 ms later, the stop, the stop again.
    Singer b;
    b.midi(0x90, 88, 100);
    b.rig.render(16);
    b.midi(0x90, 79 + 20, 127); // "b"
    EXPECT_EQ(b.queue(), (Queue{{0, 120, 0}, {samplesOf(50), 0, 2}, {0, 6, 20}, {samplesOf(14), 0, 20}}));
}

// Fricatives 0 silences the fricative source, in the output and in the filter's input.
TEST(VocalSynth, FricativesZeroSilencesTheFricativeSource) {
    for (float fricatives : {0.0f, 0.5f}) {
        Singer s({{VocalSynth::kFricatives, fricatives}});
        s.voice().alwaysOn = false;
        s.voice().level = 0.0f;
        s.midi(0x90, 88, 100); // "ah": a filter shape, the fricative gains from Fricatives
        std::vector<float> left;
        s.rig.renderSeconds(0.3, &left);
        const float last = std::abs(left.back());
        if (fricatives == 0.0f)
            EXPECT_LT(last, 1e-5f);
        else
            EXPECT_GT(last, 0.5f);
    }
}

// A text fills at most 63 entries; a consonant-heavy text never overruns the queue.
TEST(VocalSynth, LongTextsStayWithinTheirTables) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "a 0 0 b 0 0 ";
    VocalSynth::Text t;
    VocalSynth::parseText(text.c_str(), int(text.size()), &t);
    EXPECT_EQ(t.entries[VocalSynth::kTextEntries - 1].phoneme, -1);
    EXPECT_NE(t.entries[VocalSynth::kTextEntries - 2].phoneme, -1);
    Singer s;
    s.text(text.c_str());
    s.midi(0x90, 60, 100);
    EXPECT_EQ(s.synth().queued(), VocalSynth::kRingEntries - 1);
    std::vector<float> left;
    s.rig.renderSeconds(1.0, &left);
    for (float v : left)
        ASSERT_TRUE(std::isfinite(v));
}

// The text travels whole: the notes after setData read the new entries; getData answers it.
TEST(VocalSynth, NewTextIsTakenWhole) {
    Singer s;
    s.text("ee 3 0");
    s.midi(0x90, 60, 100);
    EXPECT_EQ(s.queue(), (Queue{{0, 0, 13}}));
    int size = 0;
    const char* stored = static_cast<const char*>(s.synth().getData(VocalSynth::kDataText, &size));
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, "ee 3 0");
    EXPECT_EQ(size, 7);
    s.midi(0x80, 60, 0);
    s.text("m 3 0");
    s.synth().idle();
    s.midi(0x90, 60, 100);
    EXPECT_EQ(s.queue().back(), (std::array<int, 3>{0, 0, 15}));
    EXPECT_FALSE(s.synth().setData(VocalSynth::kDataText, "", 1));
    EXPECT_FALSE(s.synth().setData(VocalSynth::kDataText, nullptr, 10));
}

// Stereo switches in the second lattice for the right channels: identical sources then give the
// same right output as the mono path's copy of the left.
TEST(VocalSynth, StereoFiltersTheRightChannelsOnTheirOwn) {
    std::vector<float> rights[2];
    for (int stereo : {0, 1}) {
        Singer s({{VocalSynth::kStereo, float(stereo)}});
        s.text("ah 0 0");
        s.midi(0x90, 60, 100);
        std::vector<float> left;
        s.rig.renderSeconds(0.2, &left, &rights[stereo]);
        EXPECT_NEAR(rights[stereo].back(), left.back(), 1e-4f) << stereo;
        EXPECT_GT(std::abs(rights[stereo].back()), 0.05f);
    }
    EXPECT_NEAR(rights[1].back(), rights[0].back(), 1e-4f);
}
