// Compiles the fuzz target into this test under another name, so its entry point can be called as
// an ordinary function. The test builds named inputs, each a selector byte followed by a payload,
// runs each through the target and offers it to the corpus. The corpus replay comes last and goes
// through the same function.
#define LLVMFuzzerTestOneInput fuzzPianoRollData
#include "tests/fuzz/PianoRollDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "tests/conformance/FuzzCorpus.h"

// The seeds are what the part saves: an empty phrase, a full phrase of 64 gliding, panned
// notes, a short record, a name and the loop messages; every corpus file replays through the
// target.
namespace {
struct ExchangeCopy {
    float fields[11] = {0.0f, 0.5f, 0.5f, 1.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 1.0f, 0.0f};
};
} // namespace

TEST(FuzzCorpus, PianoRollData) {
    using namespace lumora::test;
    using Orb::Zx::MonoPhraseRecord;
    auto seed = [](uint8_t selector, const void* payload, size_t size) {
        std::vector<uint8_t> bytes{selector};
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
        return bytes;
    };
    MonoPhraseRecord empty;
    MonoPhraseRecord full;
    full.loopEnd = 16.0f;
    full.eventCount = MonoPhraseRecord::kMaxEvents;
    for (int i = 0; i < full.eventCount; ++i) {
        auto& e = full.events[i];
        // The last of the 64 notes starts at 63 x 0.25 = 15.75 and ends at 16, exactly on the loop
        // end.
        e.start = 0.25f * float(i);
        e.length = 0.25f;
        e.note = i % 40 - 8;
        e.level = float(i % 8) / 7.0f;
        e.pan = float(i % 5 - 2) / 2.0f;
        // The test for 3 comes first, so the two flags are never set together: note 21 gets 0x02,
        // note 7 gets 0x01.
        e.flags = i % 3 == 0 ? 0x02u : i % 7 == 0 ? 0x01u : 0u;
    }
    const float half = 0.5f, quarter = 0.25f;
    // An export of the full phrase (as the part writes it), and a few edit commands.
    std::vector<uint8_t> exported;
    {
        static kxStreamInfo info;
        Orb::Zx::ZxPartEntry entry;
        kxDSP* part = createModule(&entry, "MonoPianoRoll", nullptr, &info);
        MonoPhraseRecord legato = full;
        // Leaves a gap of 0.05 beat between notes in the copy; the full phrase keeps its touching
        // notes for the seeds below.
        for (int i = 0; i < legato.eventCount; ++i)
            legato.events[i].length = 0.2f;
        part->setData(Orb::Zx::MonoPianoRoll::kPhrase1, &legato, legato.byteSize());
        int length = 0;
        const auto* file = static_cast<const uint8_t*>(part->getData(Orb::Zx::MonoPianoRoll::kCodeExport, &length));
        // Copied out before the part is deleted, so the seed does not depend on the part's memory.
        exported.assign(file, file + length);
        delete part;
    }
    const int32_t commands[4][4] = {{0, 4, 12, 0}, {3, 0, 12, 0}, {14, 5, 0, 0}, {1, 8, 14, 0}};
    const ExchangeCopy records[2] = {};
    // The short record still claims 64 events, which take 12 + 64 x 36 = 2316 bytes, but carries
    // only 1000.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"empty-phrase", seed(0, &empty, size_t(empty.byteSize()))},
        {"full-phrase", seed(4, &full, size_t(full.byteSize()))},
        {"short-record", seed(2, &full, 1000)},
        {"name", seed(13, "Bassline", 9)},
        {"loop-end", seed(24, &half, 4)},
        {"loop-start", seed(25, &quarter, 4)},
        {"midi-export", seed(26, exported.data(), exported.size())},
        {"edit-commands", seed(27, commands, sizeof commands)},
        {"exchange-records", seed(28, records, sizeof records)},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzPianoRollData(bytes.data(), bytes.size());
        offerSeed("PianoRollData", name, bytes);
    }
    EXPECT_GT(replayCorpus("PianoRollData", fuzzPianoRollData), 0);
}
