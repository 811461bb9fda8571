// MonoPianoRoll in front of a real instrument in an engine instance: the phrase is heard where
// its timing table puts it, at its pitches, and rendering allocates nothing.
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

using Orb::Zx::MonoPhraseRecord;
using Orb::Zx::MonoPianoRoll;

// Notes 21 (A4), 24 (C5) and 28 (E5) on beats 0, 1 and 2, 0.1 beat long, at 120 BPM and 48 kHz:
// the synth sounds from samples 0, 24000 and 48000 at those pitches, at every block size.
TEST(MonoPianoRollSound, NotesAreHeardWhereTheTableSays) {
    for (int block : {1, 64, 511, 1536}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, "MonoPianoRoll"));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        MonoPhraseRecord r;
        r.loopEnd = 4.0f;
        const int notes[3] = {21, 24, 28};
        for (int i = 0; i < 3; ++i) {
            r.events[i].start = float(i);
            r.events[i].length = 0.1f;
            r.events[i].note = notes[i];
        }
        r.eventCount = 3;
        ASSERT_TRUE(patch->part(0)->setData(MonoPianoRoll::kPhrase1, &r, r.byteSize()));
        rig.render(block);
        const uint8_t on[3] = {0x90, 36, 100};
        ASSERT_TRUE(patch->handleMidi(on));
        std::vector<float> left;
        size_t allocations = 0;
        while (left.size() < 60000) {
            lumora::test::AudioThreadScope audio;
            rig.render(block);
            allocations += audio.allocations() + audio.frees();
            left.insert(left.end(), rig.host[0].begin(), rig.host[0].begin() + block);
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        for (int64_t at : {int64_t(0), int64_t(24000), int64_t(48000)}) {
            int64_t heard = -1;
            for (size_t i = size_t(at > 0 ? at - 4000 : 0); i < left.size() && heard < 0; ++i)
                if (std::fabs(left[i]) > 1e-3f)
                    heard = int64_t(i);
            EXPECT_GE(heard, at);
            EXPECT_LT(heard, at + 64);
        }
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 200, 2000, 48000.0), 440.0, 4.0);
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 24200, 2000, 48000.0), 523.25, 4.0);
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 48200, 2000, 48000.0), 659.26, 5.0);
    }
}
