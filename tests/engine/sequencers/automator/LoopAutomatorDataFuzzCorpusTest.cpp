// Feeds a fuzz target with patterns, edit records and a switch code, each behind a selector byte:
// 0 for pattern data, 1 for edits, 2 for the switch. Each seed runs through the target before it
// is offered to the corpus, and the corpus is replayed last. The entry point is renamed because
// only one function of that name can exist in a program.
#define LLVMFuzzerTestOneInput fuzzLoopAutomatorData
#include "tests/fuzz/LoopAutomatorDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "tests/conformance/FuzzCorpus.h"

// The seeds are what the part saves and what an editor sends: an empty and a full pattern, the
// older layout, edit records of every kind the editor makes (draw, loops, step lengths,
// selections, macros, delete) and the lane switch; every corpus file replays through the target.
TEST(FuzzCorpus, LoopAutomatorData) {
    using namespace lumora::test;
    using Orb::Zx::AutomationPattern;
    using Orb::Zx::LaneEditRecord;
    using Orb::Zx::LoopAutomator;
    auto seed = [](uint8_t selector, const void* payload, size_t size) {
        std::vector<uint8_t> bytes{selector};
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
        return bytes;
    };
    AutomationPattern empty;
    AutomationPattern full;
    // Each lane gets a different mix of settings with a valid loop, start below end: lane 0 has 0
    // to 32, lane 11 has 11 to 21.
    for (int l = 0; l < AutomationPattern::kLanes; ++l) {
        full.lanes[l].nonEmpty = 1;
        full.lanes[l].stepLength = l % 7;
        full.lanes[l].glide = l % 2;
        full.lanes[l].flags = uint32_t(l % 4);
        full.lanes[l].loopStart = l;
        full.lanes[l].loopEnd = 32 - l;
        // Values are whole numbers from -100 to 100: lane 0 step 0 gets -100, lane 11 step 31 gets
        // 480 % 201 - 100 = -22.
        for (int s = 0; s < 32; ++s)
            full.lanes[l].steps[s] = {1u, float((s * 13 + l * 7) % 201 - 100)};
    }
    // Zero bytes leave every step unset, so only the 28-byte header at the start of each lane
    // needs filling in.
    std::vector<uint8_t> older(AutomationPattern::kOlderBytes, 0);
    for (int l = 0; l < AutomationPattern::kLanes; ++l) {
        const int32_t header[7] = {1, 0, 2, 0, 1, 0, 16};
        std::memcpy(older.data() + l * AutomationPattern::kOlderLaneBytes, header, sizeof header);
    }
    // The order matters: invert and macro work on the selection left by the records before them.
    // The select record packs its size as steps in the low byte and lanes in the next, so 4 | (2
    // << 8) covers steps 2 to 5 of two lanes.
    const LaneEditRecord edits[] = {
        {LoopAutomator::kOpDraw, 0, 5, 0, 0, 0, 0},         {13, 1, 6, 75, 0, 0, 0},
        {LoopAutomator::kOpLoopEnd, 2, 8, 0, 0, 0, 0},      {LoopAutomator::kOpStepLength, 3, 0, 6, 0, 0, 0},
        {LoopAutomator::kOpSelect, 0, 2, 4 | (2 << 8), 0, 0, 0}, {LoopAutomator::kOpInvertSelection, 0, 0, 0, 0, 0, 0},
        {LoopAutomator::kOpMacro0 + 3, 0, 0, 0, 0, 0, 0},   {LoopAutomator::kOpDelete, 0, 0, 0, 0, 0, 0},
    };
    const int32_t toggleAll = 103;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"empty-pattern", seed(0, &empty, sizeof empty)},
        {"full-pattern", seed(0, &full, sizeof full)},
        {"older-layout", seed(0, older.data(), older.size())},
        {"edit-records", seed(1, edits, sizeof edits)},
        {"toggle-all", seed(2, &toggleAll, 4)},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzLoopAutomatorData(bytes.data(), bytes.size());
        offerSeed("LoopAutomatorData", name, bytes);
    }
    EXPECT_GT(replayCorpus("LoopAutomatorData", fuzzLoopAutomatorData), 0);
}
