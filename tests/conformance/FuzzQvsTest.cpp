// Writes a small preset to a scratch file, reads its bytes back as a seed and replays the corpus
// through the renamed fuzz target.
#define LLVMFuzzerTestOneInput fuzzQvs
#include "tests/fuzz/QvsFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, Qvs) {
    using namespace lumora::test;
    const std::string path = scratchPath() + ".seed";
    orb::RefPtr<orbQvsData> data(new orbQvsData);
    data->values = {0.0f, 0.5f, 1.0f, 0.125f};
    data->chunks[orb::fourCC("Kqro")] = {1, 2, 3, 4, 5, 6, 7, 8};
    orb::RefPtr<orbQvsWriter> writer(new orbQvsWriter(orb::fourCC("Lmrp")));
    ASSERT_TRUE(writer->write(data.get(), path.c_str()));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    // A file that failed to open reads as an empty vector, so this stops the test before that
    // becomes a seed.
    ASSERT_GT(bytes.size(), 56u);
    offerSeed("Qvs", "values-and-chunk.qvs", bytes);
    EXPECT_GT(replayCorpus("Qvs", fuzzQvs), 0);
}
