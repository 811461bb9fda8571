// PolyPhraseSeq in front of a real instrument in an engine instance: the phrase is heard where
// its timing table puts it.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"
#include "platform/Random.h"

using namespace seqtest;

namespace {

// The first sample at or after from whose magnitude exceeds the threshold, or -1.
int64_t onset(const std::vector<float>& x, int64_t from, float threshold = 1e-3f) {
    for (size_t i = size_t(from); i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return int64_t(i);
    return -1;
}

// PolyPhraseSeq above the test sine synth in a patch of an engine instance.
struct SeqAboveSine {
    zxtest::EngineRig rig;
    Orb::Zx::ZxPatch* patch = nullptr;
    kxDSP* seq = nullptr;
    explicit SeqAboveSine(int maxBlock) : rig(2, maxBlock, 48000.0f) {
        registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
        patch = rig.instance->newPatch();
        EXPECT_TRUE(patch->insertModule(0, "PolyPhraseSeq"));
        EXPECT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        seq = patch->part(0);
    }
    // Key 36, then at least samples of the left channel in blocks of nextBlock() frames; every
    // allocation or free of the audio thread is counted into allocations.
    template <class NextBlock> std::vector<float> play(size_t samples, NextBlock nextBlock, size_t* allocations) {
        rig.render(64); // the patch adopts its parts and the phrase
        const uint8_t on[3] = {0x90, 36, 100};
        EXPECT_TRUE(patch->handleMidi(on));
        std::vector<float> left;
        *allocations = 0;
        while (left.size() < samples) {
            const int n = nextBlock();
            lumora::test::AudioThreadScope audio;
            rig.render(n);
            *allocations += audio.allocations() + audio.frees();
            left.insert(left.end(), rig.host[0].begin(), rig.host[0].begin() + n);
        }
        return left;
    }
};

} // namespace

// Short notes on beats 0, 1 and 2 at 120 BPM and 48 kHz: the synth's output starts on samples
// 0, 24000 and 48000 (within the synth's first control interval), is silent between the notes'
// tails and the next note, and the rendering allocates nothing.
TEST(PolyPhraseSeqSound, NotesAreHeardWhereTheTableSaysAtAnyBlockSize) {
    for (int block : {64, 511, 1536}) {
        SCOPED_TRACE(block);
        SeqAboveSine t(block);
        ASSERT_TRUE(setPhrase(t.seq, 0, phraseBytes({{0, 0.1f, 21}, {1, 0.1f, 24}, {2, 0.1f, 28}}, 0, 4)));
        size_t allocations = 0;
        const std::vector<float> left = t.play(60000, [block] { return block; }, &allocations);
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

namespace {

// A format-1 file, division 480, two tracks: A4 on beat 0 and C5 on 1.5 in the first, E5 on 2.25
// and A5 on 3 in the second; every note 0.2 beat long.
std::vector<uint8_t> twoTrackFile() {
    auto track = [](std::initializer_list<std::pair<int, int>> notes) { // (start tick, note)
        std::vector<uint8_t> t;
        int at = 0;
        auto delta = [&t](int ticks) {
            if (ticks >= 128)
                t.push_back(uint8_t(0x80 | (ticks >> 7)));
            t.push_back(uint8_t(ticks & 0x7F));
        };
        for (auto [start, note] : notes) {
            delta(start - at);
            t.insert(t.end(), {0x90, uint8_t(note), 100});
            delta(96);
            t.insert(t.end(), {0x80, uint8_t(note), 0});
            at = start + 96;
        }
        t.insert(t.end(), {0, 0xFF, 0x2F, 0});
        std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k', 0, 0, uint8_t(t.size() >> 8), uint8_t(t.size())};
        chunk.insert(chunk.end(), t.begin(), t.end());
        return chunk;
    };
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (const auto& chunk : {track({{0, 69}, {720, 72}}), track({{1080, 76}, {1440, 81}})})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

} // namespace

// A file imported through 'imai' plays into the synth: each note starts on the sample its beat
// gives (within the synth's first control interval) at the pitch of its note, at every block
// size and at seeded random sizes, and the rendering allocates nothing.
TEST(PolyPhraseSeqSound, AnImportedFileIsHeardWhereTheImportPutsIt) {
    const std::vector<uint8_t> file = twoTrackFile();
    struct Note {
        int64_t at;
        double hz;
    } notes[] = {{0, 440.0}, {36000, 523.25}, {54000, 659.26}, {72000, 880.0}};
    for (int block : {1, 17, 64, 511, 1536, 0}) {
        platform::RandomStream sizes(uint32_t(block + 99));
        SCOPED_TRACE(block ? "block " + std::to_string(block) : "random sizes, seed 99");
        SeqAboveSine t(1536);
        ASSERT_TRUE(t.seq->setData(Orb::Zx::PolyPhraseSeq::kCodeImport, file.data(), int(file.size())));
        const auto* phrase = dynamic_cast<Orb::Zx::PolyPhraseSeq*>(t.seq)->phrase(0);
        ASSERT_EQ(phrase->eventCount, 4);
        EXPECT_FLOAT_EQ(phrase->loopEnd, 4.0f);
        size_t allocations = 0;
        const std::vector<float> left =
            t.play(80000, [&] { return block > 0 ? block : 1 + sizes.next() % 1536; }, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        for (const Note& note : notes) {
            const int64_t heard = onset(left, note.at > 0 ? note.at - 4000 : 0);
            EXPECT_GE(heard, note.at);
            EXPECT_LT(heard, note.at + 64);
            EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + note.at + 200, 2000, 48000.0), note.hz,
                        note.hz * 0.01);
        }
    }
}
