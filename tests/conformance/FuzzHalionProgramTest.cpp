// Feeds the HalionProgram corpus to its fuzz target and requires at least two files.
#define LLVMFuzzerTestOneInput fuzzHalionProgram
#include "tests/fuzz/HalionProgramFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, HalionProgram) {
    using namespace lumora::test;
    EXPECT_GE(replayCorpus("HalionProgram", fuzzHalionProgram), 2);
}
