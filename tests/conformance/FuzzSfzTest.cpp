// Replays the Sfz corpus through the renamed fuzz target, adding no seeds.
#define LLVMFuzzerTestOneInput fuzzSfz
#include "tests/fuzz/SfzFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, Sfz) {
    using namespace lumora::test;
    EXPECT_GE(replayCorpus("Sfz", fuzzSfz), 3);
}
