#define LLVMFuzzerTestOneInput fuzzMidiPhraseSlot
#include "tests/fuzz/MidiPhraseSlotFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "tests/conformance/FuzzCorpus.h"
#include "tests/engine/sequencers/chord/ChordMidiFiles.h"

// The seeds are files our writer makes (one and two tracks, dense, a note on a bar line, no
// notes, controllers and bends) and small hand-made ones (a truncated track, a running status, a
// zero division), each loaded by each player into the playing slot and into another one; every
// corpus file replays through the target.
TEST(FuzzCorpus, MidiPhraseSlot) {
    using namespace lumora::test;
    std::vector<MidiNote> dense;
    for (int i = 0; i < 200; ++i) {
        dense.push_back({i * 0.125, 0x90, 36 + i % 80, 90});
        dense.push_back({i * 0.125 + 0.1, 0x80, 36 + i % 80, 0});
    }
    const std::vector<uint8_t> twoTracks = writeMidiFile({{0.0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}}, true);
    const std::vector<uint8_t> barLine = writeMidiFile({{0.0, 0x90, 127, 100}, {8.0, 0x80, 127, 0}});
    const std::vector<uint8_t> noNotes = writeMidiFile({{0.0, 0xB0, 7, 100}, {1.0, 0xE0, 0, 64}});
    const std::vector<uint8_t> controls = writeMidiFile(
        {{0.0, 0x90, 36, 100}, {0.5, 0xE0, 127, 127}, {1.0, 0xB0, 1, 64}, {1.5, 0xC0, 3, 0}, {2.0, 0x80, 36, 0}});
    const std::vector<uint8_t> truncated(twoTracks.begin(), twoTracks.end() - 5);
    const std::vector<uint8_t> running = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                                          0, 0, 0, 12, 0, 0x90, 60, 100, 96, 60, 0, 0, 0xFF, 0x2F, 0, 0};
    const std::vector<uint8_t> zeroDivision = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0};
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"dense", writeMidiFile(dense)}, {"two-tracks", twoTracks},     {"bar-line", barLine},
        {"no-notes", noNotes},           {"truncated", truncated},      {"running-status", running},
        {"zero-division", zeroDivision}, {"controls", controls},
    };
    // Bits 4-5 of the selector pick the player; the seeds of the chord detection keep their names.
    const char* players[3] = {"", "phrase-", "drum-"};
    for (const auto& [name, file] : files)
        for (uint8_t player : {0, 1, 2})
            for (uint8_t selector : {uint8_t(3), uint8_t(0x83)}) {
                std::vector<uint8_t> bytes{uint8_t(selector | player << 4)};
                bytes.insert(bytes.end(), file.begin(), file.end());
                fuzzMidiPhraseSlot(bytes.data(), bytes.size());
                offerSeed("MidiPhraseSlot",
                          players[player] + std::string(name) + (selector & 0x80 ? "-playing" : "-other"), bytes);
            }
    EXPECT_GT(replayCorpus("MidiPhraseSlot", fuzzMidiPhraseSlot), 0);
}
