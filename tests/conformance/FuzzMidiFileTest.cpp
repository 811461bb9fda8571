// Builds two valid MIDI files, checks that the reader parses both, offers them as seeds and
// replays the corpus through the fuzz target, whose entry point the macro renames.
#define LLVMFuzzerTestOneInput fuzzMidiFile
#include "tests/fuzz/MidiFileFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, MidiFile) {
    using namespace lumora::test;
    // The host program's demo phrase, and a format-1 file from the file writer.
    const std::vector<uint8_t> demo = lumora::host::demoPhraseFile();
    // The writer is told a limit of 4096 while the allocation runs kSlack bytes past it, so the
    // limit must not be raised without growing the buffer too.
    std::vector<uint8_t> buffer(4096 + Orb::Zx::MidiFileWriter::kSlack);
    Orb::Zx::MidiFileWriter writer;
    writer.buffer = buffer.data();
    writer.limit = 4096;
    writer.begin("Seed", "(c)");
    writer.writeTempo(97.0);
    writer.writeEvent(0x90, 60, 100);
    writer.advanceBeats(1.0); // each event writes its own delta
    writer.writeEvent(0x80, 60, 0);
    writer.beginTrack("Second");
    writer.writeEvent(0xB3, 74, 20);
    writer.advanceBeats(0.5);
    writer.writeEvent(0xE3, 0, 64);
    int32_t size = 0;
    const uint8_t* written = writer.finish(&size);
    ASSERT_NE(written, nullptr);
    const std::vector<uint8_t> twoTracks(written, written + size);
    // Parsing each seed first keeps a broken writer from feeding the corpus files that fail
    // unnoticed.
    for (const auto& [name, bytes] : {std::pair{"demo.mid", demo}, std::pair{"two-tracks.mid", twoTracks}}) {
        Orb::Zx::MidiFileReader reader;
        EXPECT_TRUE(reader.parse(bytes.data(), int32_t(bytes.size()))) << name;
        offerSeed("MidiFile", name, bytes);
    }
    EXPECT_GT(replayCorpus("MidiFile", fuzzMidiFile), 0);
}
