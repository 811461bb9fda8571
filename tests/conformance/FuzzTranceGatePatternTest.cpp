// Turns each built-in pattern from hex text into a slot byte plus pattern bytes, offers it as a
// seed and replays the corpus through the renamed fuzz target.
#define LLVMFuzzerTestOneInput fuzzTranceGatePattern
#include "tests/fuzz/TranceGatePatternFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

// The built-in patterns are the seeds: each one as a user slot message.
TEST(FuzzCorpus, TranceGatePattern) {
    using namespace lumora::test;
    using Orb::Zx::TranceGate;
    for (int s = 0; s < TranceGate::kSlots; ++s) {
        std::vector<uint8_t> bytes{uint8_t(s)};
        const char* hex = TranceGate::kBuiltinPatterns[s];
        // Two hex digits make one byte: b = 3 reads characters 6 and 7.
        for (int b = 0; b < TranceGate::kPatternBytes; ++b)
            bytes.push_back(uint8_t(std::stoi(std::string(hex + 2 * b, 2), nullptr, 16)));
        offerSeed("TranceGatePattern", "builtin-" + std::to_string(s + 1) + ".bin", bytes);
    }
    EXPECT_GE(replayCorpus("TranceGatePattern", fuzzTranceGatePattern), TranceGate::kSlots);
}
