/*
 * Checks WAV writing from single bytes up to whole samples. The lower tests write a header and
 * data through a ZxFile, close it with finishWavFile and compare the file's bytes at fixed
 * offsets; ditherToInt and wavHeaderBytes are called directly, with no file. The upper tests build
 * a Sample with makeSample, write it with writeSampleAsWav and load it again through readBack, so
 * writer and reader must agree on frames and metadata. Tests on the fixture share one path member,
 * which differs per test and process and is removed at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "engine/content/SampleFile.h"
#include "engine/content/WavFileWriter.h"
#include "platform/Random.h"

using namespace Orb::Zx;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to uint32_t before its shift, since as a promoted int it could be
    // shifted into the sign bit. The index is not checked, so at + 3 must lie inside the vector.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
int32_t le24(const std::vector<uint8_t>& b, size_t at) {
    int32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
    // Extends the sign of bit 23: 0x800000 becomes 8388608 - 16777216 = -8388608, and 0xFFFFFF
    // becomes -1.
    return v & 0x800000 ? v - 0x1000000 : v;
}

class WavFileWriterTest : public ::testing::Test {
protected:
    // The process id and test name keep tests that run at the same time from writing to one
    // another's file.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("wavtest_" + std::to_string(::getpid()) + "_" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav");
    // Runs after a failed ASSERT too, and a path that was never created is not an error for
    // remove.
    void TearDown() override { std::filesystem::remove(path); }
};

TEST_F(WavFileWriterTest, FloatStereoFileHasTheCanonicalLayout) {
    ZxFile* f = nullptr;
    ASSERT_TRUE(writeWavHeader(&f, path.c_str(), 44100, 32, 2));
    // 2000 values over two channels are 1000 frames, or 8000 bytes of data.
    std::vector<float> frames(2000, 0.25f);
    ASSERT_TRUE(writeWavChunkHeader(f, "data", uint32_t(frames.size() * 4)));
    ASSERT_TRUE(f->write(frames.data(), int32_t(frames.size() * 4)));
    ASSERT_TRUE(finishWavFile(&f));
    EXPECT_EQ(f, nullptr);

    auto b = slurp(path);
    // 44 header bytes plus 8000 of data. The RIFF size below leaves out its own first 8 bytes:
    // 8044 - 8 = 8036.
    ASSERT_EQ(b.size(), 8044u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(b, 4), 8036u);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 3); // float
    EXPECT_EQ(le16(b, 22), 2); // channels
    EXPECT_EQ(le32(b, 24), 44100u);
    // Bytes per second: 44100 frames of 2 channels with 4 bytes each.
    EXPECT_EQ(le32(b, 28), 352800u);
    EXPECT_EQ(le16(b, 32), 8); // block align
    EXPECT_EQ(le16(b, 34), 32);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(b, 40), 8000u);
}

TEST_F(WavFileWriterTest, DitheredDataIsPaddedClampedAndCloseToTheInput) {
    // A fixed seed makes the dither noise, and so the written bytes, the same on each run.
    platform::srand(7);
    ZxFile* f = nullptr;
    ASSERT_TRUE(writeWavHeader(&f, path.c_str(), 48000, 24, 1));
    // Seven mono values of 3 bytes make 21 bytes, an odd size that forces a pad byte. They also
    // cover both ends of the range, values beyond them and NaN.
    const float in[] = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 0.0f, std::nanf("")};
    ASSERT_TRUE(writeWavData(f, in, 7));
    ASSERT_TRUE(finishWavFile(&f));
    auto b = slurp(path);
    EXPECT_EQ(le16(b, 20), 1);
    EXPECT_EQ(le16(b, 32), 3);
    // The chunk size counts the 21 data bytes without the pad, whereas the RIFF size further down
    // includes it: 66 - 8 = 58.
    EXPECT_EQ(le32(b, 40), 21u);
    ASSERT_EQ(b.size(), 44u + 21 + 1); // pad byte after the odd-sized chunk
    EXPECT_EQ(b.back(), 0);
    EXPECT_EQ(le32(b, 4), uint32_t(b.size() - 8));
    // 1.0 scales to 8388608, one more than 24 bits can hold, so it is clamped. -1.0 fits exactly
    // at -8388608.
    EXPECT_EQ(le24(b, 44), 8388607);
    EXPECT_EQ(le24(b, 47), -8388608);
    // 0.5 * 8388608 is 4194304; the margin of 2 leaves room for the dither.
    EXPECT_NEAR(le24(b, 50), 4194304, 2);
    EXPECT_EQ(le24(b, 53), 8388607);  // above full scale
    EXPECT_EQ(le24(b, 56), -8388608); // below full scale
    EXPECT_NEAR(le24(b, 59), 0, 2);
    EXPECT_NEAR(le24(b, 62), 0, 2); // NaN is written as silence
}

// The expected values fit this rule: scale x by 2^(bits - 1), add r - rPrev, truncate, take one
// more off a negative result and clamp. So 0.5 at 16 bits gives 16384, but -0.5 gives -16385, and
// a noise difference of -0.25 on silence gives -1. Equal r and rPrev cancel out.
TEST(WavDither, QuantisationFollowsTheFormatsRounding) {
    struct Case {
        float x, r, rPrev;
        int bits;
        int32_t expect;
    } cases[] = {
        {1.0f, 0.9f, 0.0f, 24, 8388607}, {-1.0f, 0.0f, 0.9f, 24, -8388608}, {0.0f, 0.25f, 0.0f, 24, 0},
        {0.0f, 0.0f, 0.25f, 24, -1},     {0.0f, 0.5f, 0.5f, 24, 0},         {-0.5f, 0.0f, 0.0f, 16, -16385},
        {0.5f, 0.0f, 0.0f, 16, 16384},   {1.5f, 0.0f, 0.0f, 16, 32767},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ditherToInt(c.x, c.bits, c.r, c.rPrev), c.expect) << c.x << " " << c.bits;
}

TEST(WavFileWriterErrors, UnwritablePathsAndMissingFilesAreRefused) {
    // A non-null start value shows that a failed open really sets the pointer to null. It is never
    // a usable file, so nothing may read through it.
    ZxFile* f = reinterpret_cast<ZxFile*>(1);
    EXPECT_FALSE(writeWavHeader(&f, "/nonexistent-folder/x.wav", 44100, 16, 2));
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(finishWavFile(&f));
    EXPECT_FALSE(writeWavData(nullptr, nullptr, 0));
    EXPECT_FALSE(writeWavHeader(&f, "/tmp/never.wav", 44100, 20, 2)); // unsupported depth
    EXPECT_EQ(f, nullptr);
}

// A sample of the given in-memory form: a ramp over two channels, with a loop, slices and tempo.
std::unique_ptr<Sample> makeSample(int depth, int frames) {
    // Fills the data by hand in one of three forms, so that tests can compare raw bytes after a
    // round trip. With 1001 frames at 24 bits, 2002 values take 2002 * 24 / 8 = 6006 bytes.
    auto s = std::make_unique<Sample>("made", nullptr, 0, nullptr);
    s->depth = int8_t(depth);
    s->fileDepth = int8_t(depth == Sample::kDepthFloat ? 48 : depth);
    s->channels = 2;
    s->rate = 44100.0f;
    s->frames = frames;
    const int values = frames * 2;
    s->size = uint32_t(values * depth / 8);
    s->data = new uint8_t[s->size];
    for (int i = 0; i < values; ++i) {
        // The factor 0.9 keeps the peaks below full scale, so the integer conversions below cannot
        // overflow.
        const double x = std::sin(i * 0.01) * 0.9;
        if (depth == Sample::kDepth16) {
            const int16_t v = int16_t(x * 32767);
            std::memcpy(s->data + 2 * i, &v, 2);
        } else if (depth == Sample::kDepth24) {
            // 24-bit values are packed into three bytes, lowest first. The cast to uint32_t makes
            // shifting a negative value a plain move of its bits.
            const int32_t v = int32_t(x * 8388607);
            for (int b = 0; b < 3; ++b)
                s->data[3 * i + b] = uint8_t(uint32_t(v) >> (8 * b));
        } else {
            const float v = float(x);
            std::memcpy(s->data + 4 * i, &v, 4);
        }
    }
    // For 1001 frames the loop ends at 991 and is 500 long, so it starts at 491. From 20 frames
    // upwards the start is not negative.
    s->loopEnd = frames - 10;
    s->loopLength = frames / 2;
    s->rootKey = 57;
    s->fineTune = -0.25f;
    s->tempo = 120.0f;
    // The last entry lies at the frame count itself, so it marks the end of the sample and not a
    // playable slice start.
    s->slices = {{0, 0.0f}, {frames / 2, 2.0f}, {frames, 4.0f}};
    return s;
}

// Gives null when the file cannot be opened or the reader refuses it. The reader and the file are
// gone once this returns, so callers work with the Sample alone.
std::unique_ptr<Sample> readBack(const std::filesystem::path& p) {
    std::unique_ptr<ZxFile> file(openStdioFile(p.c_str(), false));
    if (!file)
        return nullptr;
    auto s = std::make_unique<Sample>(p.c_str(), nullptr, 0, nullptr);
    SampleFile reader;
    if (!reader.read(s.get(), file.get(), 0, true, 0.0f))
        return nullptr;
    EXPECT_STREQ(reader.message(), "");
    return s;
}

// Reading what writeSampleAsWav wrote gives the same frames, loop, key, tune and tempo.
TEST_F(WavFileWriterTest, SampleRoundTripKeepsFramesLoopAndTempo) {
    for (int depth : {16, 24, 32}) {
        SCOPED_TRACE(depth);
        auto s = makeSample(depth, 1001);
        ASSERT_TRUE(writeSampleAsWav(s.get(), path.c_str(), false));
        // Writing also gives the sample the path as its new name.
        EXPECT_STREQ(s->name, path.c_str());
        auto b = slurp(path);
        EXPECT_EQ(le32(b, 4), uint32_t(b.size() - 8));
        // The file ends with the "acid" chunk and its tempo.
        float tempo;
        std::memcpy(&tempo, b.data() + b.size() - 4, 4);
        EXPECT_EQ(tempo, 120.0f);
        // The "acid" chunk takes the last 32 bytes: 8 of chunk header and 24 of content, with the
        // tempo as the final float.
        EXPECT_EQ(std::memcmp(b.data() + b.size() - 32, "acid", 4), 0);
        auto r = readBack(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->depth, depth);
        EXPECT_EQ(r->frames, 1001);
        EXPECT_EQ(r->channels, 2);
        EXPECT_EQ(r->rate, 44100.0f);
        // The bytes must match exactly, since each form is written at its own depth and nothing
        // needs dither.
        EXPECT_EQ(std::memcmp(r->data, s->data, s->size), 0);
        EXPECT_EQ(r->loopEnd, s->loopEnd);
        EXPECT_EQ(r->loopLength, s->loopLength);
        EXPECT_EQ(r->rootKey, 57);
        EXPECT_EQ(r->fineTune, -0.25f);
        EXPECT_EQ(r->tempo, 120.0f);
    }
    // Floats written as 24-bit integers come back within the dither's step.
    auto s = makeSample(32, 500);
    ASSERT_TRUE(writeSampleAsWav(s.get(), path.c_str(), true));
    auto r = readBack(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fileDepth, 24);
    EXPECT_EQ(r->frames, 500);
    // Asks for one channel and 1000 values, so the 500 stereo frames are decoded value by value
    // and the channels are not mixed. The margin below is two and a half 24-bit steps.
    const std::vector<float> back = mixDownToMono(r->data, 24, 1, 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(back[size_t(i)], s->floatData()[i], 2.5 / 8388608.0) << i;
}

// Every kind of sample comes back with its key, tune, tempo, slices and loop, and its "acid"
// flags say whether it is a loop or a one-shot.
TEST_F(WavFileWriterTest, SampleRoundTripKeepsItsMetadataWhateverItHolds) {
    struct Case {
        const char* what;
        bool loop, slices;
        float tempo;
        int acidFlags; // -1: no "acid" chunk
    };
    // Reading the table by bits, 4 is set when there is a tempo and 1 when there is neither loop
    // nor slices. A tempo alone thus gives 5, slices without tempo give 0, and with none of the
    // three the chunk is left out.
    for (Case c : {Case{"loop, slices, tempo", true, true, 120.0f, 4}, Case{"slices without loop", false, true, 96.0f, 4},
                   Case{"slices without tempo", false, true, 0.0f, 0}, Case{"tempo only", false, false, 140.0f, 5},
                   Case{"loop and tempo", true, false, 90.0f, 4}, Case{"nothing", false, false, 0.0f, -1}}) {
        SCOPED_TRACE(c.what);
        auto s = makeSample(16, 1000);
        if (!c.loop)
            s->loopEnd = s->loopLength = 0;
        if (!c.slices)
            s->slices.clear();
        else
            s->slices = {{0, 0.0f}, {250, 1.0f}, {600, 2.5f}, {1000, 4.0f}};
        s->tempo = c.tempo;
        s->fineTune = 0.3f;
        ASSERT_TRUE(writeSampleAsWav(s.get(), path.c_str(), false));
        const auto b = slurp(path);
        // Looking 32 bytes from the end works because "acid" is the last chunk. The size check
        // keeps the subtraction from wrapping around.
        const bool acid = b.size() > 32 && std::memcmp(b.data() + b.size() - 32, "acid", 4) == 0;
        // The flags come right after the chunk's 8 header bytes, hence 32 - 8 = 24 from the end.
        EXPECT_EQ(acid ? int(le32(b, b.size() - 24)) : -1, c.acidFlags);
        auto r = readBack(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->frames, 1000);
        EXPECT_EQ(std::memcmp(r->data, s->data, s->size), 0);
        EXPECT_EQ(r->rootKey, 57);
        // 0.3 has no exact float form, so a few units in the last place are allowed, unlike the
        // -0.25 of the other round trip.
        EXPECT_FLOAT_EQ(r->fineTune, 0.3f);
        EXPECT_EQ(r->tempo, c.tempo);
        // Stops here on a mismatch, as the loop below indexes both lists by the same i.
        ASSERT_EQ(r->sliceCount(), s->sliceCount());
        for (size_t i = 0; i < s->slices.size(); ++i) {
            EXPECT_EQ(r->slices[i].frame, s->slices[i].frame) << i;
            EXPECT_EQ(r->slices[i].beat, s->slices[i].beat) << i;
        }
        // A sliced sample without a loop is read as looping whole.
        EXPECT_EQ(r->loopEnd, c.loop ? s->loopEnd : c.slices ? 1000 : 0);
        EXPECT_EQ(r->loopLength, c.loop ? s->loopLength : c.slices ? 1000 : 0);
    }
}

// libsndfile's tools read the written file and agree with the sample.
TEST_F(WavFileWriterTest, LibsndfileReadsWhatWasWritten) {
    if (std::system("command -v sndfile-convert >/dev/null") != 0)
        GTEST_SKIP() << "sndfile-convert is missing (scripts/install-deps.sh installs it)";
    auto s = makeSample(32, 777);
    ASSERT_TRUE(writeSampleAsWav(s.get(), path.c_str(), false));
    const std::string raw = path.string() + ".raw";
    // Converts to raw little-endian floats without a header, so the output can be compared
    // directly with the sample's memory.
    const std::string command = "sndfile-convert -float32 -endian=little '" + path.string() + "' '" + raw + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto b = slurp(raw);
    // The fixture removes only path, so the raw file goes before a failing check can leave the
    // test.
    std::filesystem::remove(raw);
    ASSERT_EQ(b.size(), size_t(777 * 2 * 4));
    EXPECT_EQ(std::memcmp(b.data(), s->data, b.size()), 0);
}

TEST_F(WavFileWriterTest, SampleWritesReportEveryFailure) {
    auto s = makeSample(16, 100);
    EXPECT_FALSE(writeSampleAsWav(s.get(), "/nonexistent-folder/x.wav", false));
    // The new name is set even though the write failed.
    EXPECT_STREQ(s->name, "/nonexistent-folder/x.wav");
    // A device that takes the header but fails at the flush or close.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(writeSampleAsWav(makeSample(16, 40000).get(), "/dev/full", false));
    }
    auto odd = makeSample(16, 100);
    // Changed after makeSample has filled valid 16-bit data, so the depth alone is the reason for
    // the refusal.
    odd->depth = 8; // no such in-memory form
    EXPECT_FALSE(writeSampleAsWav(odd.get(), path.c_str(), false));
}

} // namespace

TEST(WavHeader, TheExtendedLayoutCarriesFactAndBecomesRf64BeyondFourGiB) {
    // The engine's own layout is the plain one: 44 bytes for the Part's 1,000 stereo float frames.
    const auto plain = wavHeaderBytes(44100, 32, 2, WavLayout{}, 8000);
    ASSERT_EQ(plain.size(), 44u);
    EXPECT_EQ(le32(plain, 4), 8036u);
    EXPECT_EQ(le32(plain, 16), 16u);

    const WavLayout extended{true};
    const auto empty = wavHeaderBytes(48000, 32, 2, extended, 0);
    const auto small = wavHeaderBytes(48000, 32, 2, extended, 8000);
    ASSERT_EQ(small.size(), empty.size()); // the header is rewritten in place at the end
    EXPECT_EQ(std::string(small.begin(), small.begin() + 4), "RIFF");
    // The JUNK chunk from byte 12 to 48 holds the place of the ds64 chunk, 8 header bytes and 28
    // of content. Beyond 4 GiB one replaces the other without moving what follows.
    EXPECT_EQ(std::string(small.begin() + 12, small.begin() + 16), "JUNK");
    EXPECT_EQ(std::string(small.begin() + 48, small.begin() + 52), "fmt ");
    EXPECT_EQ(le32(small, 52), 18u);
    EXPECT_EQ(le16(small, 56), 3);
    EXPECT_EQ(le16(small, 72), 0); // cbSize
    EXPECT_EQ(std::string(small.begin() + 74, small.begin() + 78), "fact");
    EXPECT_EQ(le32(small, 82), 1000u);
    // The extended float header is 94 bytes, so this is 94 - 8 + 8000 = 8086.
    EXPECT_EQ(le32(small, 4), small.size() - 8 + 8000);
    EXPECT_EQ(le32(small, small.size() - 4), 8000u);
    const auto integer = wavHeaderBytes(48000, 24, 2, extended, 6000);
    EXPECT_EQ(le32(integer, 52), 16u); // integer PCM: no extension, no fact
    EXPECT_EQ(std::string(integer.end() - 8, integer.end() - 4), "data");

    // 5 GiB is 5368709120 bytes, too much for a 32-bit size field. Those fields are then filled
    // with 0xFFFFFFFF and ds64 carries the real sizes, with 5 GiB / 8 = 671088640 frames.
    const uint64_t five = 5ull << 30;
    const auto big = wavHeaderBytes(48000, 32, 2, extended, five);
    ASSERT_EQ(big.size(), empty.size());
    auto le64 = [&](size_t at) { return uint64_t(le32(big, at)) | uint64_t(le32(big, at + 4)) << 32; };
    EXPECT_EQ(std::string(big.begin(), big.begin() + 4), "RF64");
    EXPECT_EQ(le32(big, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(big.begin() + 12, big.begin() + 16), "ds64");
    EXPECT_EQ(le64(20), big.size() - 8 + five);
    EXPECT_EQ(le64(28), five);
    EXPECT_EQ(le64(36), five / 8);
    EXPECT_EQ(le32(big, big.size() - 4), 0xFFFFFFFFu);
}
