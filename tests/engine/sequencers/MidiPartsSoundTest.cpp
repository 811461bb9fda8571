// The MIDI transformers, articulation controls and resonance parts above the test sine synth: the
// notes they make are heard at their pitch, notes they swallow are not, and the audio thread
// allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/support/Signal.h"

namespace {

double hz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

void send(Orb::Zx::ZxPatch* patch, uint8_t status, uint8_t d1, uint8_t d2) {
    const uint8_t m[3] = {status, d1, d2};
    patch->handleMidi(m);
}

} // namespace

TEST(MidiPartsSound, NotesAreHeardWhereThePartsPutThem) {
    registerBuiltinModuleTypes();
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    using Play = std::function<void(Orb::Zx::ZxPatch*, zxtest::EngineRig&)>;
    const struct {
        const char* type;
        Play play;
        std::vector<double> heard, silent;
    } cases[] = {
        {"Thru", [](auto* p, auto&) { send(p, 0x90, 69, 100); }, {69}, {}},
        {"MidiTransformer", [](auto* p, auto&) { send(p, 0x90, 69, 100); }, {69}, {}},
        {"MidiChord", [](auto* p, auto&) { send(p, 0x90, 57, 100); }, {57, 60, 64}, {61}},
        {"ControllerToNote", [](auto* p, auto&) { send(p, 0xB0, 64, 127); }, {35}, {}},
        {"TuningScales", [](auto* p, auto&) { send(p, 0x90, 61, 100); }, {60}, {61}},
        {"TuningScales",
         [](auto* p, auto&) {
             // Half a semitone down from 61 puts the tone at 60.5, so both neighbouring semitones
             // are listed as silent.
             p->part(0)->setParameter(2, 0.25f); // depth 0.5: a quarter tone by detune
             send(p, 0x90, 61, 100);
         },
         {60.5},
         {60, 61}},
        {"AlternationControl", [](auto* p, auto&) { send(p, 0x90, 69, 100); }, {69}, {}},
        {"LegatoIntervalControl", [](auto* p, auto&) { send(p, 0x90, 69, 100); }, {69}, {}},
        {"SympatheticResonance",
         [](auto* p, auto&) {
             // 79 lies 19 semitones above the first key and 24 above the second, about the third
             // harmonic of one and the fourth of the other. The two keys themselves must stay
             // silent.
             send(p, 0x90, 60, 100);
             send(p, 0x90, 55, 100);
         },
         {79},
         {55, 60}},
        {"SustainResonance",
         [](auto* p, auto& rig) {
             send(p, 0x90, 69, 100);
             rig.render();
             send(p, 0xB0, 64, 127);
         },
         {69},
         {}},
    };
    // The second block size is odd and does not divide the 24000 samples rendered: 46 blocks of
    // 511 leave 494 over, while 64 fits 375 times.
    for (const auto& c : cases)
        for (int block : {64, 511}) {
            SCOPED_TRACE(std::string(c.type) + ", blocks of " + std::to_string(block));
            zxtest::EngineRig rig(2, block, 48000.0f);
            Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
            ASSERT_TRUE(patch->insertModule(0, c.type));
            ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
            // Makes the synth in slot 1 the child of the part in slot 0, so it plays what that
            // part passes down.
            patch->setPartChildCount(0, 1);
            rig.instance->addPatch(patch);
            rig.render(block);
            c.play(patch, rig);
            size_t allocations = 0;
            const std::vector<float> left = seqtest::renderHeard(rig, block, 24000, &allocations);
            EXPECT_EQ(allocations, 0u);
            EXPECT_TRUE(lumora::test::isClean(left));
            // Skips the first 4800 samples (0.1 s), where the notes start, and measures the next
            // 19200 (0.4 s). Together they use up the 24000 rendered, so raising one number alone
            // would read past the end.
            const float* window = left.data() + 4800;
            const size_t n = 19200;
            // The heard notes must fill this before the silent ones are checked, because their
            // limit is 5 % of it, about 26 dB down.
            double loudest = 0.0;
            for (double note : c.heard) {
                const double m = lumora::test::toneMagnitude(window, n, hz(note), 48000.0);
                EXPECT_GT(m, 0.01) << "note " << note;
                loudest = std::max(loudest, m);
            }
            for (double note : c.silent)
                EXPECT_LT(lumora::test::toneMagnitude(window, n, hz(note), 48000.0), loudest * 0.05) << "note " << note;
            // Counting zero crossings gives a pitch only for a single tone, so the chord is left
            // out. The 1 % tolerance is about 17 cents, while a semitone is about 6 %.
            if (c.heard.size() == 1) {
                const double f = lumora::test::zeroCrossingFrequency(window, n, 48000.0);
                EXPECT_NEAR(f, hz(c.heard[0]), hz(c.heard[0]) * 0.01);
            }
        }
}

// The resonance levels are heard: the "-5" interval at 0.41 squared lies 15.5 dB below the "-12"
// octave at full level.
TEST(MidiPartsSound, SympatheticLevelsAreHeard) {
    registerBuiltinModuleTypes();
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    // Each call builds its own rig, so no note of the first measurement can sound in the second.
    auto level = [](int held, int struck, int heardNote) {
        zxtest::EngineRig rig(2, 256, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        EXPECT_TRUE(patch->insertModule(0, "SympatheticResonance"));
        EXPECT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        rig.render();
        send(patch, 0x90, uint8_t(held), 100);
        send(patch, 0x90, uint8_t(struck), 100);
        size_t allocations = 0;
        const std::vector<float> left = seqtest::renderHeard(rig, 256, 24000, &allocations);
        return lumora::test::toDb(lumora::test::toneMagnitude(left.data() + 4800, 19200, hz(heardNote), 48000.0));
    };
    // The struck keys lie 60 - 48 = 12 and 60 - 55 = 5 semitones below the held one. Subtracting
    // the two levels in dB cancels the synth's own loudness, which leaves 0.41 squared = 0.168.
    const double octave = level(60, 48, 60), fourth = level(60, 55, 79);
    EXPECT_NEAR(fourth - octave, 20.0 * std::log10(0.41 * 0.41), 0.5);
}
