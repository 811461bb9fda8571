#define LLVMFuzzerTestOneInput fuzzHostRender
#include "tests/fuzz/HostRenderFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, HostRender) {
    // The seeds are the MIDI shapes that once misled the host (see the MidiFile corpus too).
    EXPECT_GT(lumora::test::replayCorpus("HostRender", fuzzHostRender), 0);
    EXPECT_GT(lumora::test::replayCorpus("MidiFile", fuzzHostRender), 0);
}
