// Offers audio fixtures and a WAV built in memory as seeds, then replays the corpus folder through
// the renamed fuzz entry point. The built file is first read normally, to show that it is valid
// before it serves as a seed.
#define LLVMFuzzerTestOneInput fuzzAudioFile
#include "tests/fuzz/AudioFileFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

#include <filesystem>
#include <fstream>

TEST(FuzzCorpus, AudioFile) {
    using namespace lumora::test;
    using namespace zxtest;
    // Small real files of every container, written by other programs (the content tests keep
    // them), and a hand-built WAV with the loop, tempo and maker chunks.
    const auto kept = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/engine/content/fixtures/audio";
    for (const auto& entry : std::filesystem::directory_iterator(kept)) {
        const std::string ext = entry.path().extension().string();
        // These extensions are left out of the seeds.
        if (ext == ".s32" || ext == ".f32" || ext == ".txt")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offerSeed("AudioFile", entry.path().filename().string(), bytes);
    }
    ChunkFile wav(Container::Riff);
    std::string points;
    for (int i = 0; i < 3; ++i)
        points += floatBits(80.0f, false) + floatBits(0.75f, false);
    wav.chunk("fmt ", wavFormat(1, 1, 44100, 16)).chunk("data", ramp16(300));
    // One loop from 10 to 99: 28 bytes of zero fields, the loop count, 12 more zero bytes up to
    // the loop's start and end, then its fraction and play count.
    wav.chunk("smpl", std::string(28, '\0') + le(1, 4) + std::string(12, '\0') + le(10, 4) + le(99, 4) + le(0, 8));
    wav.chunk("acid", le(6, 4) + le(60, 2) + std::string(14, '\0') + floatBits(100.0f, false));
    wav.chunk("Kqro", "PitA" + le(points.size(), 4) + points);
    const std::string made = wav.bytes();
    ReadResult r = readBytes(made);
    ASSERT_TRUE(r.sample) << r.message;
    // Finding the metadata shows that the reader took in the maker chunk and did not just skip it.
    EXPECT_TRUE(r.sample->findMetadata(Orb::Zx::PitchAnalysis::kTag));
    offerSeed("AudioFile", "chunks.wav", std::vector<uint8_t>(made.begin(), made.end()));
    EXPECT_GE(replayCorpus("AudioFile", fuzzAudioFile), 10);
}
