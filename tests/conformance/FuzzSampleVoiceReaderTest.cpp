// Builds binary sample records with a fixed head and patterned data, some consistent and some
// contradicting themselves. Each is offered as a seed and run through the renamed fuzz target
// before the corpus is replayed.
#define LLVMFuzzerTestOneInput fuzzSampleVoiceReader
#include "tests/fuzz/SampleVoiceReaderFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> record(int32_t frames, int32_t channels, int32_t loopEnd, int32_t loopLength, int8_t depth,
                            size_t dataBytes, float semitones = 0.0f) {
    // The head takes 28 bytes: six 4-byte fields in the machine's byte order, the depth at 24 and
    // three zero bytes. dataBytes is independent of the other arguments, which lets a record claim
    // more than it holds.
    std::vector<uint8_t> bytes(28 + dataBytes, 0);
    const float rate = 44100.0f;
    std::memcpy(bytes.data(), &frames, 4);
    std::memcpy(bytes.data() + 4, &channels, 4);
    std::memcpy(bytes.data() + 8, &loopEnd, 4);
    std::memcpy(bytes.data() + 12, &loopLength, 4);
    std::memcpy(bytes.data() + 16, &rate, 4);
    std::memcpy(bytes.data() + 20, &semitones, 4);
    bytes[24] = uint8_t(depth);
    for (size_t i = 28; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 37);
    return bytes;
}

} // namespace

// Seeds: a looped 16-bit stereo record, a float mono one-shot fast, packed 24-bit with three
// channels, and records that lie about their frames, loop and depth.
TEST(FuzzCorpus, SampleVoiceReader) {
    using namespace lumora::test;
    const auto offer = [](const char* name, const std::vector<uint8_t>& bytes) {
        offerSeed("SampleVoiceReader", name, bytes);
        fuzzSampleVoiceReader(bytes.data(), bytes.size());
    };
    // The sizes agree here: 64 frames * 2 channels * 2 bytes = 256.
    offer("looped-16-stereo.bin", record(64, 2, 64, 32, 16, 256));
    offer("float-fast.bin", record(32, 1, 0, 0, 32, 128, 30.0f));
    offer("packed24-three.bin", record(10, 3, 10, 10, 24, 90));
    // 1000 mono 16-bit frames would need 2000 bytes, but only 20 follow the head.
    offer("frames-lie.bin", record(1000, 1, 0, 0, 16, 20));
    offer("loop-past-end.bin", record(8, 1, 9, 4, 16, 16));
    // A loop of 6 frames ending at 4 would have to start at -2.
    offer("loop-longer-than-end.bin", record(8, 1, 4, 6, 32, 32));
    offer("depth-8.bin", record(8, 1, 0, 0, 8, 8));
    EXPECT_GE(replayCorpus("SampleVoiceReader", fuzzSampleVoiceReader), 7);
}
