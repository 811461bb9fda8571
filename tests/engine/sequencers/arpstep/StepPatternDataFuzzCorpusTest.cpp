// Puts one selector byte in front of each payload, runs the result through the fuzz target, offers
// it to the corpus and then replays the corpus. One payload is read from a live part and the
// others are built here. The target's entry point is renamed so that it cannot clash with another
// one in the same program.
#define LLVMFuzzerTestOneInput fuzzStepPatternData
#include "tests/fuzz/StepPatternDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "tests/conformance/FuzzCorpus.h"

// The seeds are what the part saves: the default pattern 1, a dense pattern of chords in every
// lane with ping-pong loops, a name, selections and a target list head; every corpus file
// replays through the target.
TEST(FuzzCorpus, StepPatternData) {
    using namespace lumora::test;
    using Orb::Zx::MonoStepSequencer;
    auto seed = [](uint8_t selector, const void* payload, size_t size) {
        std::vector<uint8_t> bytes{selector};
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
        return bytes;
    };
    kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "MonoStepSequencer", nullptr, &info);
    ASSERT_NE(part, nullptr);
    int size = 0;
    const void* first = part->getData(MonoStepSequencer::kPattern1, &size);
    Orb::Zx::StepSeqPattern dense;
    // The loops narrow from both ends but never become empty: lane 0 gets 0 to 64, lane 7 gets 7
    // to 57.
    for (int l = 0; l < 8; ++l) {
        auto& lane = dense.lanes[l];
        lane.hasActiveSteps = 1;
        lane.type = l % 2;
        lane.rate = l % 6;
        lane.pingPong = l % 2;
        lane.loopStart = l;
        lane.loopEnd = 64 - l;
        // The remainders vary the fields at different periods; step 63 becomes {1, -10, 64, 9, 13,
        // 0.96875}.
        for (int s = 0; s < 64; ++s)
            lane.steps[s] = {1, s % 49 - 24, 1 + s, s % 27, s % 25, float(s - 32) / 32.0f};
    }
    const int32_t selections[16] = {1, 2, 0, 5, 2, 1};
    const int32_t listHead[3] = {2, 0x6C6F6F4C, 0};
    // The name's 7 bytes include the closing zero; short-chunk stops partway through the dense
    // pattern.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"default-pattern", seed(0, first, size_t(size))},
        {"dense-pattern", seed(5, &dense, sizeof dense)},
        {"short-chunk", seed(2, &dense, 1000)},
        {"name", seed(13, "Chorus", 7)},
        {"selections", seed(24, selections, sizeof selections)},
        {"reset", seed(25, "\1", 1)},
        {"target-list-head", seed(27, listHead, sizeof listHead)},
    };
    // Deleted only now, because building the list above still read through first.
    delete part;
    for (const auto& [name, bytes] : seeds) {
        fuzzStepPatternData(bytes.data(), bytes.size());
        offerSeed("StepPatternData", name, bytes);
    }
    EXPECT_GT(replayCorpus("StepPatternData", fuzzStepPatternData), 0);
}
