// Feeds the EngineXml corpus to its fuzz target and fails when no file was fed.
#define LLVMFuzzerTestOneInput fuzzEngineXml
#include "tests/fuzz/EngineXmlFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, EngineXml) { EXPECT_GT(lumora::test::replayCorpus("EngineXml", fuzzEngineXml), 0); }
