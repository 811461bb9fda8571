// Builds a fuzz target into the unit tests: the macro renames the entry point libFuzzer looks for
// while the target's source is included, so the test can call it as an ordinary function. The test
// composes messages of one selector byte plus a body, runs each through the target and offers it
// as a seed, then replays the corpus.
#define LLVMFuzzerTestOneInput fuzzGrooveTemplate
#include "tests/fuzz/GrooveTemplateFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"
#include "tests/engine/sequencers/GrooveTemplateWriter.h"

// The seeds are our own template fixtures (16 and 8 steps, both byte orders), a groove in either
// byte order, a built-in index and a step edit; every corpus file replays through the target.
TEST(FuzzCorpus, GrooveTemplate) {
    using namespace lumora::test;
    using namespace seqtest;
    auto message = [](uint8_t selector, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> bytes{selector};
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    const std::vector<double> swing = {0, 0.08, 0, 0.08, 0, 0.08, 0, 0.08, 0, 0.08, 0, 0.08, 0, 0.08, 0, 0.08};
    // The list's length sets the grid: eight entries over 4 beats give half-beat ranges, so step
    // 4, at -0.05, plays at beat 1.95, before its range starts at 2.
    const std::vector<double> coarse = {0, 0.05, 0.1, 0, -0.05, 0, 0.02, 0.06};
    std::vector<uint8_t> groove(64), reversed(64);
    for (int i = 0; i < 16; ++i) {
        const float v = 0.02f * float(i % 5) - 0.03f;
        std::memcpy(groove.data() + 4 * i, &v, 4);
        for (int b = 0; b < 4; ++b)
            reversed[size_t(4 * i + b)] = groove[size_t(4 * i + 3 - b)];
    }
    const int32_t builtin = 3;
    // Operation (byte 0) and flags (byte 8) stay zero; only step and value are filled in below.
    std::vector<uint8_t> index(4), edit(20, 0);
    std::memcpy(index.data(), &builtin, 4);
    const int32_t step = 5;
    const float value = 0.2f;
    std::memcpy(edit.data() + 4, &step, 4);
    std::memcpy(edit.data() + 12, &value, 4);
    // The skip of 3 moves that template's first step from byte 86 to 89.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"template-16-big", message(0xFC, grooveTemplateBytes(true, 4.0, evenGrid(4.0, swing)))},
        {"template-16-little", message(0xFC, grooveTemplateBytes(false, 4.0, evenGrid(4.0, swing), 3))},
        {"template-8-big", message(0x80, grooveTemplateBytes(true, 4.0, evenGrid(4.0, coarse)))},
        {"template-8-little", message(0x80, grooveTemplateBytes(false, 4.0, evenGrid(4.0, coarse)))},
        {"groove", message(0xFD, groove)},
        {"groove-reversed", message(0x01, reversed)},
        {"builtin", message(0xFE, index)},
        {"edit", message(0xFF, edit)},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzGrooveTemplate(bytes.data(), bytes.size());
        offerSeed("GrooveTemplate", name, bytes);
    }
    // A replay result of 0 must fail, or an empty corpus would pass unnoticed.
    EXPECT_GT(replayCorpus("GrooveTemplate", fuzzGrooveTemplate), 0);
}
