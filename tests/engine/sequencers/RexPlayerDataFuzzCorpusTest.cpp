// Renames the fuzz target's entry point while its source is included, so the test can call it as
// an ordinary function. Each seed is built in memory, run through that function, then passed to
// offerSeed; the corpus replay comes last.
#define LLVMFuzzerTestOneInput fuzzRexPlayerData
#include "tests/fuzz/RexPlayerDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

// The seeds are chunks our getData answers (the default pattern, a full 92-event variation, an
// empty one) and edit commands of each kind; every corpus file replays through the target.
TEST(FuzzCorpus, RexPlayerData) {
    using namespace lumora::test;
    using Orb::Zx::RexPlayer;
    using Orb::Zx::RexVariation;
    auto chunk = [](uint8_t selector, const RexVariation& v) {
        std::vector<uint8_t> bytes{selector};
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        // Only transferSize() bytes follow the selector: 16 events give 8 + 32 x 16 = 520, so 521
        // in all.
        bytes.insert(bytes.end(), b, b + v.transferSize());
        return bytes;
    };
    auto edit = [](uint8_t selector, int32_t event, int32_t command, int32_t value) {
        // Bit 2 marks an edit: selector 0 becomes 4, while the chunk seeds' 0 to 2 leave it clear.
        std::vector<uint8_t> bytes{uint8_t(selector | 4)};
        const int32_t request[4] = {event, command, value, 0};
        const auto* b = reinterpret_cast<const uint8_t*>(request);
        bytes.insert(bytes.end(), b, b + sizeof request);
        return bytes;
    };
    RexVariation full;
    full.count = RexVariation::kMaxEvents;
    // The last event starts at 91 x 0.25 = 22.75, a quarter beat before this end.
    full.loopEnd = 23.0f;
    for (int i = 0; i < full.count; ++i) {
        full.events[i].note = uint8_t(24 + i);
        full.events[i].slice = i;
        full.events[i].start = float(i) * 0.25f;
    }
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"default-pattern", chunk(0, RexVariation::defaultPattern())},
        {"full-variation", chunk(1, full)},
        {"empty-variation", chunk(2, RexVariation{})},
        {"edit-slice", edit(0, 3, RexPlayer::kEditSlice, 7)},
        {"edit-mute", edit(0, 0, RexPlayer::kEditMute, 0)},
        {"edit-audition", edit(0, 1, RexPlayer::kEditAudition, 0)},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzRexPlayerData(bytes.data(), bytes.size());
        offerSeed("RexPlayerData", name, bytes);
    }
    // A result of 0 fails.
    EXPECT_GT(replayCorpus("RexPlayerData", fuzzRexPlayerData), 0);
}
