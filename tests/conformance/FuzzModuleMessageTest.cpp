#define LLVMFuzzerTestOneInput fuzzModuleMessage
#include "tests/fuzz/ModuleMessageFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

namespace {

// One message record of the fuzz input.
void add(std::vector<uint8_t>& bytes, uint8_t op, uint32_t code, const std::vector<uint8_t>& payload = {}) {
    bytes.push_back(op);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(code >> (8 * i)));
    bytes.push_back(uint8_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

} // namespace

// Every creatable type meets the messages the product's modules answer (the chorus lamp, the
// arpeggiator's step and lamp, the delay's clear), unknown codes, parameters and blocks.
TEST(FuzzCorpus, ModuleMessage) {
    using namespace lumora::test;
    const size_t typeCount = creatableTypes().size();
    ASSERT_GT(typeCount, 0u);
    for (size_t t = 0; t < typeCount; ++t) {
        std::vector<uint8_t> bytes = {uint8_t(t)};
        add(bytes, 3, 0);
        add(bytes, 1, orb::fourCC("lfo "));
        add(bytes, 1, 17);
        add(bytes, 1, orb::fourCC("stld"));
        add(bytes, 0, 8);
        add(bytes, 0, 9, {1, 2, 3});
        add(bytes, 2, 8, {0, 0, 0xC0, 0x7F}); // NaN into parameter 0
        add(bytes, 2, 9, {0, 0, 0x80, 0x3F}); // 1.0 into parameter 1
        add(bytes, 3, 1);
        add(bytes, 1, 0);
        EXPECT_EQ(fuzzModuleMessage(bytes.data(), bytes.size()), 0);
        offerSeed("ModuleMessage", "type-" + std::to_string(t), bytes);
    }
    EXPECT_GT(replayCorpus("ModuleMessage", fuzzModuleMessage), 0);
}
