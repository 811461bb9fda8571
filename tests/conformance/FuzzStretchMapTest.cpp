// Serialises lists of position and value pairs as seeds for the renamed fuzz target, then replays
// the corpus.
#define LLVMFuzzerTestOneInput fuzzStretchMap
#include "tests/fuzz/StretchMapFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

#include <cstring>

namespace {

std::vector<uint8_t> stretchMessage(const std::vector<std::pair<int32_t, float>>& pairs, bool bigEndian) {
    std::vector<uint8_t> bytes;
    for (const auto& [position, value] : pairs) {
        // The float's bits are copied into an integer so that both words go through the same
        // shifts, whatever the machine's byte order. Position 5 becomes 05 00 00 00, or 00 00 00
        // 05 when bigEndian is set.
        uint32_t words[2] = {uint32_t(position), 0};
        std::memcpy(&words[1], &value, 4);
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b)
                bytes.push_back(uint8_t(w >> (bigEndian ? 24 - 8 * b : 8 * b)));
    }
    return bytes;
}

} // namespace

// Seeds: a ramp table in both byte orders, the flat header and a header whose count lies.
TEST(FuzzCorpus, StretchMap) {
    using namespace lumora::test;
    // The first pair is the header and its position counts the pairs, itself included: 5 here, 1
    // in the flat table, while the lying one says 7 and has 2.
    const std::vector<std::pair<int32_t, float>> ramp = {{5, 0.0f}, {100, 1.0f}, {200, 0.5f}, {300, 0.75f}, {44100, 0.1f}};
    offerSeed("StretchMap", "ramp-le.bin", stretchMessage(ramp, false));
    offerSeed("StretchMap", "ramp-be.bin", stretchMessage(ramp, true));
    offerSeed("StretchMap", "flat.bin", stretchMessage({{1, 0.3f}}, false));
    offerSeed("StretchMap", "count-lies.bin", stretchMessage({{7, 0.3f}, {10, 0.1f}}, false));
    EXPECT_GE(replayCorpus("StretchMap", fuzzStretchMap), 4);
}
