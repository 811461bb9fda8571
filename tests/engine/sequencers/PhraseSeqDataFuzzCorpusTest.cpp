// Runs hand-made and engine-written inputs through one fuzz target, offers them as seeds and
// replays the corpus of the same name. Each input is a selector byte followed by the payload. The
// part exists only to supply payloads.
#define LLVMFuzzerTestOneInput fuzzPhraseSeqData
#include "tests/fuzz/PhraseSeqDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"

// The seeds are records our writer saves: the default phrase, an empty one, a dense one, a
// name, and a scale; every corpus file replays through the target.
TEST(FuzzCorpus, PhraseSeqData) {
    using namespace lumora::test;
    seqtest::PartOnTestParents t;
    auto seed = [](uint8_t selector, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> bytes{selector};
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    };
    // For the two phrases read from the part, the selector equals the offset from kPhrase1, 0 and
    // 11. The dense phrase has two events starting at 0, and one at 1.99 that ends at 10.99, well
    // past the loop end of 4.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"default-phrase", seed(0, seqtest::answer(t.part, Orb::Zx::PolyPhraseSeq::kPhrase1))},
        {"empty-phrase", seed(11, seqtest::answer(t.part, Orb::Zx::PolyPhraseSeq::kPhrase1 + 11))},
        {"dense-phrase", seed(3, seqtest::phraseBytes({{0, 0.1f, 0},
                                                       {0, 4, 79, 1.0f, 2},
                                                       {0.5f, 0.25f, 40, 0.3f, 1},
                                                       {1.99f, 9, 12},
                                                       {3.9f, 0.1f, 5}},
                                                      0.5f, 4))},
        {"name", seed(14, {'B', 'a', 's', 's', 0})},
        {"scale", seed(24, {1, 0, 0, 0, 9, 0, 0, 0})},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzPhraseSeqData(bytes.data(), bytes.size());
        offerSeed("PhraseSeqData", name, bytes);
    }
    // A result of 0 fails the test, so a replay that finds nothing is noticed.
    EXPECT_GT(replayCorpus("PhraseSeqData", fuzzPhraseSeqData), 0);
}
