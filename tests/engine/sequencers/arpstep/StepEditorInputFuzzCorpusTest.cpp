// Builds inputs for a fuzz target, runs each through it, offers it to the corpus and then replays
// the corpus. The target's source is compiled into this test under a name of its own, because a
// program can define the standard fuzz entry point only once. Each input is pattern 1 as a new
// part returns it, followed by editor actions.
#define LLVMFuzzerTestOneInput fuzzStepEditorInput
#include "tests/fuzz/StepEditorInputFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include <array>

#include "tests/conformance/FuzzCorpus.h"

// The seeds are a saved pattern followed by editor gestures: a velocity drag, popup answers in
// and out of range, marker drags past the page, lane and pattern clipboard actions.
TEST(FuzzCorpus, StepEditorInput) {
    using namespace lumora::test;
    using M = Orb::Zx::MonoStepSequencer;
    kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "MonoStepSequencer", nullptr, &info);
    ASSERT_NE(part, nullptr);
    int size = 0;
    const auto* saved = static_cast<const uint8_t*>(part->getData(M::kPattern1, &size));
    // Copied while the part is alive, so that no seed depends on memory that may go with the part.
    const std::vector<uint8_t> pattern(saved, saved + size);
    delete part;
    // An action is three int32_t, 12 bytes in the machine's byte order: the four of velocity-drag
    // put 48 bytes behind the pattern.
    auto seed = [&](std::initializer_list<std::array<int32_t, 3>> actions) {
        std::vector<uint8_t> bytes = pattern;
        for (const auto& a : actions) {
            const auto* p = reinterpret_cast<const uint8_t*>(a.data());
            bytes.insert(bytes.end(), p, p + 12);
        }
        return bytes;
    };
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"velocity-drag", seed({{3, 5, 30}, {2, 5, 10}, {2, 5, 400}, {0, 5, 30}})},
        {"popups", seed({{3, 30, 14}, {18, 0, 9}, {3, 30, 38}, {18, 1, 60}, {3, 430, 10}, {18, 3, 6}})},
        {"markers", seed({{3, 413, 5}, {1, 520, 5}, {1, 2000, 5}, {3, 5, 10}, {1, -900, 5}})},
        {"clipboard", seed({{11, 0, 10}, {12, 0, 120}, {14, 0, 0}, {16, 0, 0}, {17, 0, 0}, {10, 0, 500}})},
        {"selector", seed({{3, 460, 160}, {3, 460, 10}, {3, 418, 25}, {3, 460, 9000}})},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzStepEditorInput(bytes.data(), bytes.size());
        offerSeed("StepEditorInput", name, bytes);
    }
    EXPECT_GT(replayCorpus("StepEditorInput", fuzzStepEditorInput), 0);
}
