#define LLVMFuzzerTestOneInput fuzzModuleMessage
#include "tests/fuzz/ModuleMessageFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

// Every creatable type meets the messages the product's modules answer (the chorus lamp, the
// arpeggiator's step and lamp, the delay's clear), unknown codes, parameters and blocks.
TEST(FuzzCorpus, ModuleMessage) {
    using namespace lumora::test;
    const size_t typeCount = creatableTypes().size();
    ASSERT_GT(typeCount, 0u);
    for (size_t t = 0; t < typeCount; ++t) {
        std::vector<uint8_t> bytes = {uint8_t(t)};
        appendMessage(bytes, 3, 0);
        appendMessage(bytes, 1, orb::fourCC("lfo "));
        appendMessage(bytes, 1, 17);
        appendMessage(bytes, 1, orb::fourCC("stld"));
        appendMessage(bytes, 0, 8);
        appendMessage(bytes, 0, 9, {1, 2, 3});
        appendMessage(bytes, 2, 8, {0, 0, 0xC0, 0x7F}); // NaN into parameter 0
        appendMessage(bytes, 2, 9, {0, 0, 0x80, 0x3F}); // 1.0 into parameter 1
        appendMessage(bytes, 3, 1);
        appendMessage(bytes, 1, 0);
        EXPECT_EQ(fuzzModuleMessage(bytes.data(), bytes.size()), 0);
        offerSeed("ModuleMessage", "type-" + std::to_string(t), bytes);
    }
    EXPECT_GT(replayCorpus("ModuleMessage", fuzzModuleMessage), 0);
}
