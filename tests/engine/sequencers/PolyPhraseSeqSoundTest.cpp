// PolyPhraseSeq in front of a real instrument in an engine instance: the phrase is heard where
// its timing table puts it.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

using namespace seqtest;

namespace {

// The first sample at or after from whose magnitude exceeds the threshold, or -1.
int64_t onset(const std::vector<float>& x, int64_t from, float threshold = 1e-3f) {
    for (size_t i = size_t(from); i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return int64_t(i);
    return -1;
}

} // namespace

// Short notes on beats 0, 1 and 2 at 120 BPM and 48 kHz: the synth's output starts on samples
// 0, 24000 and 48000 (within the synth's first control interval), is silent between the notes'
// tails and the next note, and the rendering allocates nothing.
TEST(PolyPhraseSeqSound, NotesAreHeardWhereTheTableSaysAtAnyBlockSize) {
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    for (int block : {64, 511, 1536}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, "PolyPhraseSeq"));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        kxDSP* seq = patch->part(0);
        ASSERT_TRUE(setPhrase(seq, 0, phraseBytes({{0, 0.1f, 21}, {1, 0.1f, 24}, {2, 0.1f, 28}}, 0, 4)));
        rig.render(block); // the patch adopts its parts and the phrase
        std::vector<float> left;
        const uint8_t on[3] = {0x90, 36, 100};
        ASSERT_TRUE(patch->handleMidi(on));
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
            const int64_t heard = onset(left, at > 0 ? at - 4000 : 0);
            EXPECT_GE(heard, at);
            EXPECT_LT(heard, at + 64);
        }
        // The notes have the phrase's pitches: A4 (69) on beat 0, C5 (72) on beat 1.
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 200, 2000, 48000.0), 440.0, 4.0);
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 24200, 2000, 48000.0), 523.25, 4.0);
    }
}
