// PolyArp and MonoStepSequencer in front of a real instrument in an engine instance: the notes
// are heard where their timing tables put them, with their pitches, and rendering allocates
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/sequencers/arpstep/MonoStepSequencer.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

double hertz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

struct Expectation {
    int64_t at;
    int note;
};

// Renders the part above the sine synth after key (and an optional set-up), and checks each
// expected note: sound starts on the key's sample (within the sine's first samples) and each note has its pitch while it sounds.
void expectHeard(const char* type, void (*setUp)(kxDSP*), int key, const std::vector<Expectation>& notes,
                 int64_t length) {
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    for (int block : {64, 511, 1536}) {
        SCOPED_TRACE(testing::Message() << type << ", blocks of " << block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, type));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        if (setUp)
            setUp(patch->part(0));
        rig.render(block);
        const uint8_t on[3] = {0x90, uint8_t(key), 100};
        ASSERT_TRUE(patch->handleMidi(on));
        std::vector<float> left;
        size_t allocations = 0;
        while (int64_t(left.size()) < length) {
            lumora::test::AudioThreadScope audio;
            rig.render(block);
            allocations += audio.allocations() + audio.frees();
            left.insert(left.end(), rig.host[0].begin(), rig.host[0].begin() + block);
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        const auto first = std::find_if(left.begin(), left.end(), [](float v) { return std::fabs(v) > 1e-3f; });
        EXPECT_LT(first - left.begin(), 64); // sound from the key's sample on (the sine starts at phase 0)
        for (const Expectation& e : notes) {
            SCOPED_TRACE(e.at);
            EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + e.at + 200, 2400, 48000.0), hertz(e.note),
                        hertz(e.note) * 0.01);
        }
    }
}

} // namespace

// Key 60 with the defaults: 61 on the first sixteenth, 64 on the second, 61 again on the third.
TEST(ArpStepSound, PolyArpNotesAreHeardWhereTheTableSays) {
    expectHeard("PolyArp", nullptr, 60, {{0, 61}, {6000, 64}, {12000, 61}}, 16000);
}

// Key 36 with selection B "C3": note 60 on every eighth.
TEST(ArpStepSound, MonoStepSequencerNotesAreHeardWhereTheTableSays) {
    expectHeard(
        "MonoStepSequencer",
        [](kxDSP* part) {
            const int32_t octave = 3;
            ASSERT_TRUE(part->setData(Orb::Zx::MonoStepSequencer::kCodeSelectB1, &octave, sizeof octave));
        },
        36, {{0, 60}, {12000, 60}, {24000, 60}}, 28000);
}
