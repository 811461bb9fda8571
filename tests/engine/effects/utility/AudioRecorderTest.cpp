// The recorder driven as a host drives it: 44.1 kHz, 120 beats per minute in 4/4 (88200 samples
// a bar), the song position moving with every block.
#include "engine/effects/utility/AudioRecorder.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Orb::Zx::AudioRecorder;
namespace fs = std::filesystem;

constexpr int kBar = 88200;
constexpr int kBlock = 512;
constexpr float kCompensation = 0.3f; // playback 0.36, recording 1 / 0.36

float inputL(long n) { return 0.2f * std::sin(0.01f * float(n)) + 0.1f * std::sin(0.0037f * float(n % 100000)); }
float inputR(long n) { return 0.25f * std::sin(0.013f * float(n % 77777)); }

struct RecorderRig {
    kxStreamInfo info;
    kxDSP_Parent parent;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;
    long frame = 0; // input frames fed so far
    std::vector<float> outL, outR;

    explicit RecorderRig(double startBeats = 0.0) {
        info.setSampleRate(44100.0f);
        info.setBlockSize(kBlock);
        info.setTempo(120.0);
        info.setSongPosition(startBeats);
        registerBuiltinModuleTypes();
        module.reset(createModule(&entry, "AudioRecorder", &parent, &info));
        module->setParameter(AudioRecorder::kCompensateVolume, kCompensation);
        module->prepare(&info); // no hostInfoChanged: the bar length comes from prepare
    }
    AudioRecorder& recorder() { return static_cast<AudioRecorder&>(*module); }
    void mode(AudioRecorder::Mode m) { module->setParameter(AudioRecorder::kMode, float(m) / 2.0f); }
    // Feeds `frames` of the input signal (or silence) in blocks, keeping the outputs.
    void feed(long frames, bool signal = true) {
        std::vector<float> l(kBlock), r(kBlock);
        for (long done = 0; done < frames;) {
            const int n = int(std::min<long>(kBlock, frames - done));
            for (int i = 0; i < n; ++i) {
                l[size_t(i)] = signal ? inputL(frame + i) : 0.0f;
                r[size_t(i)] = signal ? inputR(frame + i) : 0.0f;
            }
            float* out[2] = {l.data(), r.data()};
            const float* in[2] = {l.data(), r.data()};
            unsigned status = 0;
            module->process(in, out, n, &status, 0);
            outL.insert(outL.end(), l.begin(), l.begin() + n);
            outR.insert(outR.end(), r.begin(), r.begin() + n);
            info.advancePosition(n);
            frame += n;
            done += n;
        }
    }
    float playPosition() {
        int size = 0;
        const void* p = module->getData(AudioRecorder::kPlayPositionCode, &size);
        EXPECT_EQ(size, 4);
        float v = 0.0f;
        std::memcpy(&v, p, 4);
        return v;
    }
    bool exportTo(const std::string& path) {
        return module->setData(AudioRecorder::kExportCode, path.c_str(), int(path.size() + 1));
    }
};

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempFolder {
    fs::path path;
    TempFolder() {
        path = fs::temp_directory_path() / ("recorder-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(path), fs::directory_iterator())); }
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
float sample24(const std::vector<uint8_t>& b, size_t at) {
    int32_t v = int32_t(uint32_t(b[at]) << 8 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 24) >> 8;
    return float(v) / 8388608.0f;
}

// Record, then Play: recording goes on to the bar line and the last two bars loop, equal to the
// input (the recording gain and the playback gain cancel).
TEST(AudioRecorder, PlayLoopsTheLastTwoBarsFromTheBarLine) {
    RecorderRig rig;
    EXPECT_EQ(rig.recorder().samplesPerBar(), double(kBar));
    rig.feed(3 * kBar + kBar / 2);
    EXPECT_EQ(rig.playPosition(), -1.0f);
    rig.mode(AudioRecorder::kPlay);
    rig.feed(3 * kBar);
    // Up to the bar line the input passes; from there the loop of bars 2 and 3 replaces it.
    for (long n : {3L * kBar + kBar / 2 + 100, 4L * kBar - 1}) {
        EXPECT_FLOAT_EQ(rig.outL[size_t(n)], inputL(n)) << n;
    }
    for (long n = 4L * kBar; n < 6L * kBar + kBar / 2; n += 997) {
        const long source = 2L * kBar + (n - 4L * kBar) % (2L * kBar);
        ASSERT_NEAR(rig.outL[size_t(n)], inputL(source), 1e-5) << n;
        ASSERT_NEAR(rig.outR[size_t(n)], inputR(source), 1e-5) << n;
    }
    const float position = rig.playPosition();
    EXPECT_GE(position, 0.0f);
    EXPECT_LE(position, 1.0f);
}

// Record pressed again forgets the earlier take: the loop of the last two bars plays the new
// half bar and silence where only the old take had sound.
TEST(AudioRecorder, RecordingAgainForgetsTheEarlierTake) {
    RecorderRig rig;
    rig.feed(3 * kBar + kBar / 2);
    rig.mode(AudioRecorder::kPlay);
    rig.feed(kBar); // up to 4.5 bars: the old take loops from bar 4
    rig.mode(AudioRecorder::kRecord);
    rig.feed(kBar / 4);
    rig.mode(AudioRecorder::kPlay); // recording goes on to bar 5, then the last two bars loop
    rig.feed(2 * kBar + kBar / 4);
    ASSERT_EQ(rig.outL.size(), size_t(7L * kBar));
    // The ring holds the first take's 4 bars, then the new half bar (song bars 4.5 to 5): the
    // loop is 1.5 bars of the forgotten take and the new half bar.
    for (long n = 5L * kBar; n < 7L * kBar; n += 331) {
        const long source = n - 2L * kBar;
        const bool recordedAgain = source >= 4L * kBar + kBar / 2;
        ASSERT_NEAR(rig.outL[size_t(n)], recordedAgain ? inputL(source) : 0.0f, 1e-5) << n;
        ASSERT_NEAR(rig.outR[size_t(n)], recordedAgain ? inputR(source) : 0.0f, 1e-5) << n;
    }
}

// The export writes the last two bars as 24-bit stereo with an 'acid' chunk at 120 BPM, under
// a temporary name renamed into place.
TEST(AudioRecorder, ExportWritesTheLoopAsA24BitWaveFileWithItsTempo) {
    TempFolder folder;
    RecorderRig rig;
    rig.feed(3 * kBar + kBar / 2);
    rig.mode(AudioRecorder::kPause);
    rig.feed(kBar);
    const std::string path = (folder.path / "loop.wav").string();
    ASSERT_TRUE(rig.exportTo(path));
    EXPECT_EQ(folder.entries(), 1u); // no temporary file left
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t dataBytes = 2u * kBar * 2 * 3;
    ASSERT_EQ(b.size(), 36 + 8 + dataBytes + 8 + 24);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(b, 20), 1);      // PCM
    EXPECT_EQ(le16(b, 22), 2);      // stereo
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 44100u * 6);
    EXPECT_EQ(le16(b, 32), 6);
    EXPECT_EQ(le16(b, 34), 24);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), dataBytes);
    // Bars 2 and 3 (the recording stopped at the end of bar 3), stored times the recording gain.
    const float recordGain = 1.0f / (4.0f * kCompensation * kCompensation);
    for (long f : {0L, 1L, 12345L, 2L * kBar - 1}) {
        const size_t at = 44 + size_t(f) * 6;
        EXPECT_NEAR(sample24(b, at), inputL(2L * kBar + f) * recordGain, 1e-6) << f;
        EXPECT_NEAR(sample24(b, at + 3), inputR(2L * kBar + f) * recordGain, 1e-6) << f;
    }
    const size_t acid = 44 + dataBytes;
    EXPECT_EQ(std::string(b.begin() + long(acid), b.begin() + long(acid) + 4), "acid");
    EXPECT_EQ(le32(b, acid + 4), 24u);
    EXPECT_EQ(le32(b, acid + 8), 5u);
    EXPECT_EQ(le16(b, acid + 24), 4);
    EXPECT_EQ(le16(b, acid + 26), 4);
    float tempo = 0.0f;
    std::memcpy(&tempo, b.data() + acid + 28, 4);
    EXPECT_EQ(tempo, 120.0f);
}

// While recording, the export takes the complete bars before the current one; before the bar
// reference (negative positions) the bar start still lands inside the ring.
TEST(AudioRecorder, ExportWhileRecordingTakesTheBarsBeforeTheCurrentOne) {
    for (double start : {0.0, -6.0}) {
        SCOPED_TRACE(start);
        TempFolder folder;
        RecorderRig rig(start);
        const long startFrame = long(-start * kBar / 4.0); // frames before the reference
        rig.feed(startFrame + 3 * kBar + 1000);
        const std::string path = (folder.path / "take.wav").string();
        ASSERT_TRUE(rig.exportTo(path));
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(le32(b, 40), 2u * kBar * 2 * 3);
        const float recordGain = 1.0f / (4.0f * kCompensation * kCompensation);
        EXPECT_NEAR(sample24(b, 44), inputL(startFrame + kBar) * recordGain, 1e-6);
    }
}

TEST(AudioRecorder, RefusedExportsLeaveNoFile) {
    TempFolder folder;
    RecorderRig rig;
    rig.feed(kBar);
    EXPECT_FALSE(rig.exportTo((folder.path / "missing" / "x.wav").string()));
    EXPECT_FALSE(rig.exportTo(folder.path.string())); // a folder
    EXPECT_FALSE(rig.module->setData(AudioRecorder::kExportCode, "", 1));
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(rig.module->setData(AudioRecorder::kExportCode, unterminated, 4));
    EXPECT_FALSE(rig.module->setData(AudioRecorder::kExportCode, nullptr, 10));
    EXPECT_EQ(folder.entries(), 0u);
}

TEST(AudioRecorder, PointsPerBarTakeAFourByteCountUpTo320) {
    RecorderRig rig;
    struct Case {
        int32_t count;
        int size;
        bool accepted;
    };
    for (const Case& c : {Case{160, 4, true}, Case{1, 4, true}, Case{320, 4, true}, Case{0, 4, false},
                          Case{321, 4, false}, Case{-5, 4, false}, Case{100, 3, false}, Case{100, 8, false}}) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, &c.count, 4);
        EXPECT_EQ(rig.module->setData(AudioRecorder::kPointsPerBarCode, bytes, c.size), c.accepted)
            << c.count << " in " << c.size;
    }
    // The window follows the last accepted count (320), four bytes a point.
    rig.feed(2 * kBar);
    int size = 0;
    EXPECT_NE(rig.module->getData(AudioRecorder::kOverviewWindowCode, &size), nullptr);
    EXPECT_EQ(size, 4 * 320);
}

// The overview: a point per bar / points-per-bar recorded samples, the counter moving with it,
// and a full-scale recording reaching the top of the display.
TEST(AudioRecorder, TheOverviewFollowsTheRecording) {
    RecorderRig rig;
    int size = 0;
    auto counter = [&] {
        int32_t v = 0;
        std::memcpy(&v, rig.module->getData(AudioRecorder::kOverviewCounterCode, &size), 4);
        return v;
    };
    const int32_t before = counter();
    rig.module->setParameter(AudioRecorder::kCompensateVolume, 0.5f); // unity
    rig.feed(kBar);
    // 160 points a bar in the one-bar array; the selected array (two bars) gets every second one.
    EXPECT_NEAR(counter() - before, 80, 2);
    const auto* window = static_cast<const int16_t*>(rig.module->getData(AudioRecorder::kOverviewWindowCode, &size));
    ASSERT_EQ(size, 4 * 160);
    int16_t highest = 0;
    for (int i = 0; i < 160; ++i)
        highest = std::max(highest, window[2 * i + 1]);
    EXPECT_GT(highest, 20000); // 0.3 peak through the display curve: about 0.66 of full scale
}

TEST(AudioRecorder, ProcessesWithoutAllocating) {
    RecorderRig rig;
    rig.feed(kBar);
    std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
    float* out[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    size_t allocations = 0;
    for (int b = 0; b < 400; ++b) {
        if (b == 100)
            rig.mode(AudioRecorder::kPlay);
        if (b == 300)
            rig.mode(AudioRecorder::kRecord);
        unsigned status = 0;
        lumora::test::AudioThreadScope audio;
        rig.module->process(in, out, kBlock, &status, 0);
        allocations += audio.allocations() + audio.frees();
        rig.info.advancePosition(kBlock);
    }
    EXPECT_EQ(allocations, 0u);
}

} // namespace
