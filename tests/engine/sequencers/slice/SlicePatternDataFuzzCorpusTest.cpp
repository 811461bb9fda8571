// Compiles the fuzz target into this test under another function name, so its entry point can be
// called like any function. The rename has to surround the include, because the definition sits in
// the included source. The test builds inputs from real encoder output and hand-made messages,
// runs each through the target, offers it to the corpus, then replays the corpus.
#define LLVMFuzzerTestOneInput fuzzSlicePatternData
#include "tests/fuzz/SlicePatternDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include <cstring>

#include "tests/conformance/FuzzCorpus.h"

// The seeds are what the part saves and writes: a full variation of 208 events, a short one with
// its loop start, the MIDI export of a variation, exchange records, editor commands and the
// slice-list messages; every corpus file replays through the target.
TEST(FuzzCorpus, SlicePatternData) {
    using namespace lumora::test;
    using namespace Orb::Zx;
    // Puts the selector byte ahead of a copy of the payload, so nine payload bytes give a ten-byte
    // input.
    auto seed = [](uint8_t selector, const void* payload, size_t size) {
        std::vector<uint8_t> bytes{selector};
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
        return bytes;
    };
    SliceSeqVariation full;
    full.clear();
    full.loopEnd = 16.0f;
    for (int i = 0; i < 208; ++i) {
        // Starts rise evenly and stay inside the loop: the last, 207 * 15.9 / 208, is about 15.82,
        // below the loop end of 16.
        full.events[i].start = float(i) * 15.9f / 208.0f;
        full.events[i].slice = i % 32;
        full.events[i].flags = i % 5 == 0 ? SliceSeqEvent::kReversed : 0;
        // Cycles through nine values from -1 to 1 in quarter steps.
        full.events[i].pitch = float(i % 9 - 4) / 4.0f;
    }
    full.count = 208;
    // Only the count shrinks; the events past the sixth stay filled in the copy.
    SliceSeqVariation shortOne = full;
    shortOne.count = 6;
    shortOne.loopEnd = 4.0f;
    shortOne.loopStart = 0.5f;
    const std::vector<uint8_t> fullBytes = slices::encodeVariation(full);
    const std::vector<uint8_t> shortBytes = slices::encodeVariation(shortOne);
    uint8_t tags[208] = {};
    const std::vector<uint8_t> exported = slices::exportMidi(shortOne, tags, 120.0);
    const std::vector<slices::ExchangeEvent> records = slices::exchangeRecords(shortOne, 0.25f);
    const int32_t commands[4][5] = {{4, 0, 0x40000000, 0x40400000, 0}, {1, 0, 0x3F800000, 0x40000000, 2},
                                    {9, 9, 0, 0, 0}, {12, 0, 0, 0, 0}};
    const float slicesMessages[4] = {2.0f, 1.5f, 3.0f, 0.25f};
    // Arrays and records go in as their raw memory, and the name's size of 9 includes its
    // terminating zero.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"full-variation", seed(0, fullBytes.data(), fullBytes.size())},
        {"short-variation", seed(3, shortBytes.data(), shortBytes.size())},
        {"midi-export", seed(12, exported.data(), exported.size())},
        {"exchange-records", seed(13, records.data(), records.size() * sizeof(slices::ExchangeEvent))},
        {"editor-commands", seed(14, commands, sizeof commands)},
        {"name", seed(15, "Groove A", 9)},
        {"slice-messages", seed(16, slicesMessages, sizeof slicesMessages)},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzSlicePatternData(bytes.data(), bytes.size());
        offerSeed("SlicePatternData", name, bytes);
    }
    // A result of zero fails, so a replay that finds nothing cannot pass unnoticed.
    EXPECT_GT(replayCorpus("SlicePatternData", fuzzSlicePatternData), 0);
}
