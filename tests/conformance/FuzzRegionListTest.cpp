// Each seed joins a region list and the bytes of one audio file with a NUL between them. The test
// runs each seed through the renamed fuzz target, offers it to the corpus and then replays the
// corpus.
#define LLVMFuzzerTestOneInput fuzzRegionList
#include "tests/fuzz/RegionListFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

#include <string>
#include <vector>

TEST(FuzzCorpus, RegionList) {
    using namespace lumora::test;
    using namespace zxtest;
    // A text, a NUL, then the file every region opens: a 16-bit WAV, a 24-bit AIFF, headerless
    // data, and an unmarked pair of regions that makes a stereo mix.
    const std::string lines = "\x01" "48000 Take\n0 0 100 a\tx.L.wav\n0 0 100 b\tx.R.wav\n50 10 60 c\tother.wav\n";
    const std::string wav =
        ChunkFile(Container::Riff).chunk("fmt ", wavFormat(1, 1, 48000, 16)).chunk("data", ramp16(120)).bytes();
    // The largest sample is 119 * 4099 = 487781, which still fits in three bytes.
    std::string data24;
    for (int k = 0; k < 120; ++k)
        put(data24, uint32_t(k * 4099), 3, true);
    const std::string aiff =
        ChunkFile(Container::Aiff).chunk("COMM", aiffCommon(1, 120, 24, 48000)).chunk("SSND", be(0, 8) + data24).bytes();
    // The literal is split after \x01 because a hex escape takes in all hex digits that follow it,
    // here the rate's.
    const std::string pair = "\x01" "44100 Pair\n7 0 80 r\tleft.wav\n7 0 80 r\tright.wav\n";
    // The separator is built as std::string(1, '\0') because appending the literal "\0" would add
    // nothing.
    const std::pair<const char*, std::string> seeds[] = {
        {"wav16", lines + std::string(1, '\0') + wav},
        {"aiff24", lines + std::string(1, '\0') + aiff},
        {"headerless", lines + std::string(1, '\0') + ramp16(200, 13, true)},
        {"pair", pair + std::string(1, '\0') + wav},
    };
    for (const auto& [name, text] : seeds) {
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        fuzzRegionList(bytes.data(), bytes.size());
        offerSeed("RegionList", name, bytes);
    }
    EXPECT_GE(replayCorpus("RegionList", fuzzRegionList), 4);
}
