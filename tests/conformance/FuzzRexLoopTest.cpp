#define LLVMFuzzerTestOneInput fuzzRexLoop
#include "tests/fuzz/RexLoopFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

#include <vector>

TEST(FuzzCorpus, RexLoop) {
    using namespace lumora::test;
    using namespace platform::rex;
    // Loops at a rate low enough to be placed as well: one bar of eighth notes (mono, slices
    // longer than their room), a stereo loop reaching past its bar, and one without slices.
    const RexLoopInfo mono = {1, 11025, 0, 120000, 120000, 61440, 4, 4, 16};
    const RexLoopInfo stereo = {2, 8000, 0, 90000, 100000, 46080, 3, 4, 24};
    std::vector<RexSliceInfo> eighths;
    std::vector<int16_t> audio;
    for (int j = 0; j < 8; ++j) {
        eighths.push_back({j * 7680, 3000});
        for (int k = 0; k < 3000; ++k)
            audio.push_back(int16_t((k * 37 + j * 1000) % 20000 - 10000));
    }
    const std::pair<const char*, std::vector<uint8_t>> seeds[] = {
        {"eighths.rx2", writeRexLoop(mono, eighths, audio)},
        {"stereo-past-bar.rx2", writeRexLoop(stereo, {{0, 40}, {15360 * 4, 40}}, audio)},
        {"no-slices.rx2", writeRexLoop(mono, {}, {})},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzRexLoop(bytes.data(), bytes.size());
        offerSeed("RexLoop", name, bytes);
    }
    EXPECT_GE(replayCorpus("RexLoop", fuzzRexLoop), 3);
}
