// Replays the Tuning corpus through the renamed fuzz target, adding no seeds.
#define LLVMFuzzerTestOneInput fuzzTuning
#include "tests/fuzz/TuningFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, Tuning) {
    using namespace lumora::test;
    EXPECT_GE(replayCorpus("Tuning", fuzzTuning), 4);
}
