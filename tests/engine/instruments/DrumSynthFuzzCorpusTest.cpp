#define LLVMFuzzerTestOneInput fuzzDrumKit
#include "tests/fuzz/DrumKitFuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzDrumSynthChunk
#include "tests/fuzz/DrumSynthChunkFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/conformance/FuzzCorpus.h"

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> kitInput(const std::string& settings, const std::string& map) {
    std::vector<uint8_t> bytes(settings.begin(), settings.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), map.begin(), map.end());
    return bytes;
}

} // namespace

// The kit reader's seeds are the 54 kits the build writes (each ".odss", a zero byte, its
// ".odsm"), and kits that once misled the reader: parameter and macro indices past the table, a
// pitch outside the kit parameters, an eighth target for one macro, a line longer than the
// reader's line, a long macro name, numbers that are no numbers; every corpus file replays.
TEST(FuzzCorpus, DrumKit) {
    using namespace lumora::test;
    namespace fs = std::filesystem;
    const fs::path content = fs::path(LUMORA_BINARY_DIR) / "content" / "Content";
    int kits = 0;
    for (const auto& folder : fs::directory_iterator(content)) {
        if (!folder.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(folder.path())) {
            if (file.path().extension() != ".odss")
                continue;
            fs::path map = file.path();
            map.replace_extension(".odsm");
            std::vector<uint8_t> bytes = readFile(file.path());
            bytes.push_back(0);
            const std::vector<uint8_t> tail = readFile(map);
            bytes.insert(bytes.end(), tail.begin(), tail.end());
            fuzzDrumKit(bytes.data(), bytes.size());
            std::string name = folder.path().filename().string() + "-" + file.path().stem().string();
            std::replace(name.begin(), name.end(), ' ', '_');
            offerSeed("DrumKit", name, bytes);
            ++kits;
        }
    }
    EXPECT_EQ(kits, 54);
    std::string eight = "ParamOffset\t45\n";
    for (int t = 0; t < 8; ++t)
        eight += "Macro\t0\tParam\t" + std::to_string(t) + "\t0.2\t0.9\t0\tDef\t0.5\tDecay\n";
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"indices-past-the-table", kitInput("Param 264: 0.5\nParam 280: 1\nParam -1: 0.5\nParam 99999999999: 2\n",
                                             "ParamOffset\t270\nMacro\t0\tParam\t20\t0\t1\t0\tDef\t0.5\tFar\n"
                                             "Macro\t8\tParam\t3\t0\t1\t0\tDef\t0.5\tNine\nPitch\t300\n")},
        {"pitch-outside-the-kit", kitInput("Param 5: 0.7\n", "ParamOffset\t-20\nPitch\t21\nPitch\t-5\n")},
        {"eight-targets", kitInput("", eight)},
        {"long-line-and-name",
         kitInput("Param 5: 0." + std::string(2000, '5') + "\n",
                  "Macro\t0\tParam\t3\t0\t1\t0\tDef\t0.5\t" + std::string(200, 'N') + "\r\n")},
        {"no-numbers", kitInput("Param 5: nan\nParam 6: inf\nParam 7: 1e40\nParam\n",
                                "Macro\t1\tParam\t3\tnan\t1\t7\tDef\tinf\tX\nParamOffset\tx\n")},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzDrumKit(bytes.data(), bytes.size());
        offerSeed("DrumKit", name, bytes);
    }
    EXPECT_GT(replayCorpus("DrumKit", fuzzDrumKit), 0);
    fs::remove_all(fs::temp_directory_path() / ("drumkit_fuzz_" + std::to_string(::getpid())));
}

// The state block's seeds: a right block with a path (taken, then the kit load at idle), the same
// with the wrong tag, cut short, and with a 256-character path and no terminator; every corpus
// file replays.
TEST(FuzzCorpus, DrumSynthChunk) {
    using namespace lumora::test;
    using Orb::Zx::DrumSynth;
    auto block = [](int32_t tag, const std::string& path, size_t size) {
        std::vector<uint8_t> bytes(DrumSynth::kStateSize, 0);
        std::memcpy(bytes.data(), &tag, 4);
        std::memcpy(bytes.data() + 4, path.data(), std::min<size_t>(path.size(), 256));
        bytes.resize(size);
        return bytes;
    };
    auto seed = [](uint8_t selector, std::vector<uint8_t> bytes) {
        bytes.insert(bytes.begin(), selector);
        return bytes;
    };
    const std::string path = "/kits/Kick/Alder.odss";
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"block", seed(8, block(DrumSynth::kStateTag, path, DrumSynth::kStateSize))},
        {"block-alias", seed(1, block(DrumSynth::kStateTag, path, DrumSynth::kStateSize))},
        {"wrong-tag", seed(0, block(1088, path, DrumSynth::kStateSize))},
        {"cut-short", seed(2, block(DrumSynth::kStateTag, path, 40))},
        {"unterminated-path", seed(8, block(DrumSynth::kStateTag, std::string(256, 'p'), DrumSynth::kStateSize))},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzDrumSynthChunk(bytes.data(), bytes.size());
        offerSeed("DrumSynthChunk", name, bytes);
    }
    EXPECT_GT(replayCorpus("DrumSynthChunk", fuzzDrumSynthChunk), 0);
}
