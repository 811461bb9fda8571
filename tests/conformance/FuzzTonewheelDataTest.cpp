#define LLVMFuzzerTestOneInput fuzzTonewheelData
#include "tests/fuzz/TonewheelDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"
#include "tools/tonewheels/TonewheelGenerator.h"

namespace {

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

} // namespace

// Seeds from our generator's file: its head alone (blocks past the end), a small sound file with
// 16-frame blocks of its wheels, and that file with a block length that is no whole frame and
// with a rate that is not a number.
TEST(FuzzCorpus, TonewheelData) {
    using namespace lumora::test;
    const std::vector<uint8_t> file = lumora::tonewheels::makeTonewheelData();
    const std::vector<uint8_t> head(file.begin(), file.begin() + 60000);
    constexpr uint32_t kFrames = 16;
    std::vector<uint8_t> small(file.begin(), file.begin() + 112);
    for (uint32_t k = 0; k < 12; ++k) {
        uint32_t start = 0;
        std::memcpy(&start, file.data() + 16 + 4 * k, 4);
        put32(small, 16 + 4 * k, 56 + k * kFrames * 8);
        put32(small, 64 + 4 * k, kFrames * 8);
        small.insert(small.end(), file.begin() + 2 * long(start), file.begin() + 2 * long(start + kFrames * 8));
    }
    std::vector<uint8_t> partFrame = small, noRate = small;
    put32(partFrame, 64 + 4 * 7, kFrames * 8 - 3);
    put32(noRate, 4, 0x7FC00000u);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {
        {"generated-head.bin", head},
        {"small-sound.bin", small},
        {"length-not-frames.bin", partFrame},
        {"rate-nan.bin", noRate},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzTonewheelData(bytes.data(), bytes.size());
        offerSeed("TonewheelData", name, bytes);
    }
    EXPECT_GE(replayCorpus("TonewheelData", fuzzTonewheelData), int(seeds.size()));
}
