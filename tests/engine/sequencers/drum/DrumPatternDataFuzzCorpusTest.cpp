#define LLVMFuzzerTestOneInput fuzzDrumPatternData
#include "tests/fuzz/DrumPatternDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "tests/conformance/FuzzCorpus.h"

// The seeds are what the part saves: the first factory pattern, a cleared pattern and a pattern
// with every step on at mixed levels; every corpus file replays through the target.
TEST(FuzzCorpus, DrumPatternData) {
    using namespace lumora::test;
    using namespace Orb::Zx::drums;
    auto seed = [](uint8_t pattern, const std::vector<uint8_t>& chunk) {
        std::vector<uint8_t> bytes{pattern};
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return bytes;
    };
    DrumPatternSet factory;
    fillFactoryPatterns(factory);
    DrumSeqPattern cleared, full;
    cleared.reset(false);
    full.reset(true);
    for (int l = 0; l < kLanes; ++l)
        for (int s = 0; s < kSteps; ++s)
            full.lanes[l].steps[s] = {1, (l + s) % 3};
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"factory-1", seed(0, encodePattern(factory.patterns[0]))},
        {"cleared", seed(5, encodePattern(cleared))},
        {"every-step", seed(15, encodePattern(full))},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzDrumPatternData(bytes.data(), bytes.size());
        offerSeed("DrumPatternData", name, bytes);
    }
    EXPECT_GT(replayCorpus("DrumPatternData", fuzzDrumPatternData), 0);
}
