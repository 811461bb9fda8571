#define LLVMFuzzerTestOneInput fuzzChordPatternData
#include "tests/fuzz/ChordPatternDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "tests/conformance/FuzzCorpus.h"
#include "tests/engine/sequencers/chord/ChordMidiFiles.h"

// The seeds are our own records and files: an empty pattern with its loop, a dense pattern of
// every command (those above 101 included), a record cut inside its events, and Standard MIDI
// Files in command notes and in plain notes; every corpus file replays through the target.
TEST(FuzzCorpus, ChordPatternData) {
    using namespace lumora::test;
    using namespace Orb::Zx;
    auto seed = [](uint8_t selector, const void* payload, size_t size) {
        std::vector<uint8_t> bytes{selector};
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
        return bytes;
    };
    auto dense = std::make_unique<ChordPattern>();
    dense->count = 256;
    dense->loopEnd = 16.0f;
    for (int i = 0; i < 128; ++i) {
        dense->events[2 * i] = {0x90, uint8_t(i), uint8_t(1 + i % 127), uint8_t(i % 3), i * 0.125f, i % 2};
        dense->events[2 * i + 1] = {0x80, uint8_t(i), 0, 0, i * 0.125f + 0.1f, 0};
    }
    ChordPattern empty;
    empty.loopStart = 1.0f;
    empty.loopEnd = 3.0f;
    auto file = [](bool commands) {
        std::vector<MidiNote> notes;
        for (int i = 0; i < 16; ++i) {
            const int note = commands ? (i % 2 ? 6 : 8) : 48 + i;
            notes.push_back({i * 0.5, 0x90, note, 100});
            notes.push_back({i * 0.5 + 0.25, 0x80, note, 0});
        }
        return writeMidiFile(notes, true);
    };
    const auto commandFile = file(true);
    const auto noteFile = file(false);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"empty-pattern", seed(0, &empty, 12)},
        {"dense-pattern", seed(2, dense.get(), 12 + 256 * 12)},
        {"cut-pattern", seed(4, dense.get(), 12 + 100 * 12 + 5)},
        {"command-notes", seed(1, commandFile.data(), commandFile.size())},
        {"plain-notes", seed(3, noteFile.data(), noteFile.size())},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzChordPatternData(bytes.data(), bytes.size());
        offerSeed("ChordPatternData", name, bytes);
    }
    EXPECT_GT(replayCorpus("ChordPatternData", fuzzChordPatternData), 0);
}
