// Real files written by other programs read sample-exact: each file of the matrix is compared
// value by value with the raw PCM that the tool which wrote it reads back from it. The matrix is
// generated into the build folder by fixtures/make-audio-matrix.sh (sox, ffmpeg, sndfile-convert);
// a few small files of it are kept in fixtures/audio/ so that the comparison also runs without
// the tools.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/SampleFile.h"
#include "tests/engine/content/AudioFixtures.h"

using namespace Orb::Zx;
using zxtest::valueAt;
namespace fs = std::filesystem;

namespace {

struct MatrixEntry {
    std::string name, file, raw, kind;
    int channels = 0;
    float rate = 0;
    int depth = 0;
    std::string message;
    double tolerance = 0;
};

std::vector<MatrixEntry> readManifest(const fs::path& folder) {
    std::vector<MatrixEntry> entries;
    std::ifstream in(folder / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');)
            f.push_back(field);
        if (f.size() != 9)
            continue;
        entries.push_back({f[0], f[1], f[2], f[3], std::stoi(f[4]), std::stof(f[5]), std::stoi(f[6]), f[7],
                           std::stod(f[8])});
    }
    return entries;
}

// The tool's reading as floats: 32-bit integers at full scale 2^31, or floats.
std::vector<float> rawValues(const fs::path& path, const std::string& kind) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        if (kind == "s32") {
            int32_t v;
            std::memcpy(&v, &bytes[4 * i], 4);
            values[i] = float(v) * (1.0f / 2147483648.0f);
        } else {
            std::memcpy(&values[i], &bytes[4 * i], 4);
        }
    }
    return values;
}

// Reads every file of a matrix folder and compares it with its tool's raw reading; answers how
// many files were checked.
int checkMatrix(const fs::path& folder) {
    int checked = 0;
    for (const MatrixEntry& e : readManifest(folder)) {
        SCOPED_TRACE(e.name);
        std::unique_ptr<ZxFile> file(openStdioFile((folder / e.file).c_str(), false));
        if (!file) {
            ADD_FAILURE() << "cannot open " << e.file;
            continue;
        }
        Sample sample(e.file.c_str(), nullptr, 0, nullptr);
        SampleFile reader;
        const bool ok = reader.read(&sample, file.get(), 0, true, 0.0f);
        ++checked;
        if (!e.message.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(std::string(reader.message()), e.message);
            continue;
        }
        if (!ok) {
            ADD_FAILURE() << reader.message();
            continue;
        }
        EXPECT_STREQ(reader.message(), "");
        EXPECT_EQ(sample.channels, e.channels);
        EXPECT_EQ(sample.rate, e.rate);
        EXPECT_EQ(sample.fileDepth, e.depth);
        const std::vector<float> expected = rawValues(folder / e.raw, e.kind);
        if (int64_t(sample.frames) * sample.channels != int64_t(expected.size())) {
            ADD_FAILURE() << sample.frames << " frames, " << expected.size() << " raw values";
            continue;
        }
        int64_t differing = 0, first = -1;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (std::fabs(double(valueAt(sample, int64_t(i))) - double(expected[i])) > e.tolerance) {
                if (first < 0)
                    first = int64_t(i);
                ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << "first at value " << first << ": " << valueAt(sample, first) << " vs "
                                << (first >= 0 ? expected[size_t(first)] : 0.0f);
    }
    return checked;
}

bool toolsPresent() {
    return std::system("command -v sox >/dev/null && command -v ffmpeg >/dev/null && "
                       "command -v sndfile-convert >/dev/null") == 0;
}

const fs::path kFixtures = fs::path(LUMORA_SOURCE_DIR) / "tests/engine/content/fixtures";

} // namespace

TEST(AudioFileMatrix, ToolWrittenFilesReadSampleExact) {
    if (!toolsPresent())
        GTEST_SKIP() << "sox, ffmpeg or sndfile-convert is missing (scripts/install-deps.sh installs them)";
    const fs::path folder = fs::path(LUMORA_BINARY_DIR) / "audio-matrix";
    fs::remove_all(folder);
    const std::string command = "bash '" + (kFixtures / "make-audio-matrix.sh").string() + "' '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_GE(checkMatrix(folder), 60);
}

TEST(AudioFileMatrix, KeptFilesReadSampleExact) {
    EXPECT_GE(checkMatrix(kFixtures / "audio"), 12);
}

// Canary: one value changed in a tool's raw reading is caught.
TEST(AudioFileMatrix, ComparisonCatchesOneChangedValue) {
    const fs::path folder = fs::path(LUMORA_BINARY_DIR) / "audio-matrix-canary";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* name : {"ff-wav-s24.wav", "ff-wav-s24.s32"})
        fs::copy_file(kFixtures / "audio" / name, folder / name);
    std::ofstream(folder / "manifest.txt") << "ff-wav-s24|ff-wav-s24.wav|ff-wav-s24.s32|s32|2|96000|24||0\n";
    EXPECT_EQ(checkMatrix(folder), 1);
    {
        std::fstream raw(folder / "ff-wav-s24.s32", std::ios::in | std::ios::out | std::ios::binary);
        raw.seekp(4 * 37 + 1);
        raw.put('\x55');
    }
    EXPECT_NONFATAL_FAILURE(checkMatrix(folder), "first at value 37");
    fs::remove_all(folder);
}
