// The Stretcher with the audio thread playing while the main thread loads and replaces files,
// writes the view block and the curves, switches modes and runs idle (analyses, releases): run
// under ThreadSanitizer by scripts/tsan.sh, and under the address sanitizer with the suite. And
// a rendered second per mode allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/engine/instruments/sampleplayers/StretcherRig.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using namespace stretchertest;

TEST(StretcherThreads, FilesChangeHandsWhileTheAudioThreadPlays) {
    StretcherRig r(48000.0f, 128);
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k) {
        TestFile f = sineFile(200.0 + 50.0 * k, 0.4, k == 1 ? 44100.0f : 48000.0f);
        if (k == 2) {
            f.loopStart = 1000;
            f.loopEnd = 15000;
        }
        files.push_back(writeFile(f, "thread" + std::to_string(k)));
    }
    ASSERT_TRUE(r.load(files[0]));
    std::atomic<bool> stop{false};
    std::atomic<bool> clean{true};
    std::thread audio([&] {
        std::vector<float> left(128), right(128);
        float* out[2] = {left.data(), right.data()};
        for (int block = 0; !stop.load(std::memory_order_relaxed); ++block) {
            if (block % 8 == 0) {
                const uint8_t on[3] = {0x90, uint8_t(48 + block / 8 % 24), 100};
                r.patch->handleMidi(on);
            }
            if (block % 8 == 5) {
                const uint8_t off[3] = {0x80, uint8_t(48 + block / 8 % 24), 0};
                r.patch->handleMidi(off);
            }
            unsigned status = 0;
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            r.rig.instance->process(nullptr, out, 128, &status, 0);
            if (!lumora::test::isClean(left) || !lumora::test::isClean(right))
                clean = false;
        }
    });
    const int32_t curve[6] = {3, 0x3F000000, 4000, 0x3F800000, 9000, 0x3E800000};
    for (int k = 0; k < 40; ++k) {
        r.load(files[size_t(k % 3)]);
        r.set(Stretcher::kMode, float(k % 5) / 4.0f);
        const double view[5] = {1.0, 0.05 * (k % 4), 0.9, 0.3 + 0.1 * (k % 5), 0.95};
        r.player->setData(Stretcher::kViewData, view, 104);
        r.player->setData(k % 2 ? Stretcher::kLevelCurve : Stretcher::kPanCurve, curve, 24);
        r.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(clean.load());
    // Once the voices are gone every replaced file has been let go of.
    r.midi(0xB0, 120, 0);
    r.render(0.3);
    r.idle();
    EXPECT_EQ(r.player->content().releaseNodes(), 1);
}

TEST(StretcherThreads, ARenderedSecondPerModeAllocatesNothing) {
    for (int mode = 0; mode < 5; ++mode) {
        SCOPED_TRACE(mode);
        StretcherRig r(48000.0f, 256);
        r.set(Stretcher::kMode, mode / 4.0f);
        TestFile f = sineFile(220.0, 2.0);
        ASSERT_TRUE(r.load(writeFile(f, "alloc")));
        r.idle();
        r.render(0.01);
        r.left.reserve(96000); // the test's own collection allocates nothing either
        r.right.reserve(96000);
        size_t allocations = 0;
        {
            lumora::test::AudioThreadScope scope;
            r.noteOn(60);
            r.noteOn(67);
            r.render(1.0);
            r.noteOff(60);
            r.noteOff(67);
            allocations = scope.allocations() + scope.frees();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_GT(lumora::test::peak(r.left), 0.01);
    }
}

} // namespace
