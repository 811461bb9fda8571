// The turntable instrument in a patch: the built-in scratch's timing and record speed, Speed,
// Pitch and velocity measured on the output, silence before the sample's start and past its
// end, both channels of a stereo sample, the built-in curve texts, curve texts written and read
// back, hostile curves and hand-overs, curves replaced while the audio thread plays, and a
// rendered second that allocates nothing, and faded tails free of subnormals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "engine/core/ZxPatch.h"
#include "engine/instruments/live/Scratcher.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/GeneratedWav.h"
#include "tests/support/Signal.h"

namespace {

using Orb::Zx::Scratcher;
using Orb::Zx::ScratchCurve;

constexpr float kRate = 48000.0f;

std::string toneFile(const std::string& name, double seconds, bool stereo = false) {
    const int frames = int(seconds * kRate);
    const int channels = stereo ? 2 : 1;
    std::vector<float> f(size_t(frames) * size_t(channels), 0.0f);
    for (int i = 0; i < frames; ++i)
        f[size_t(i * channels)] = 0.5f * float(std::sin(2.0 * M_PI * 441.0 * i / kRate));
    // Named after the test too: ctest runs tests in parallel processes, and two writing one
    // file would hand each other a half-written file.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string path = ::testing::TempDir() + "scratch_" + test + "_" + name + ".wav";
    EXPECT_TRUE(lumora::test::writeFloatWav(path, f, channels, kRate));
    return path;
}

struct ScratchRig {
    zxtest::EngineRig rig;
    Orb::Zx::ZxPatch* patch = nullptr;
    Scratcher* scratcher = nullptr;
    std::vector<float> left, right;

    explicit ScratchRig(const std::string& file) : rig(2, 256, kRate) {
        rig.info.setTempo(120.0);
        patch = rig.addPatch({"Scratcher"});
        scratcher = zxtest::partAs<Scratcher>(patch, 0);
        EXPECT_TRUE(scratcher->setData(Scratcher::kContent, file.c_str(), int(file.size()) + 1));
        EXPECT_NE(scratcher->sample(), nullptr);
    }
    void note(int key, int velocity = 100) {
        const uint8_t m[3] = {0x90, uint8_t(key), uint8_t(velocity)};
        patch->handleMidi(m);
    }
    void render(double seconds) { rig.renderSeconds(seconds, &left, &right); }
    std::string text(int entry) {
        int size = 0;
        const char* t = static_cast<const char*>(scratcher->getData(uint32_t(entry), &size));
        return t ? std::string(t, size_t(size)) : std::string();
    }
};

// Seconds until the output last exceeds 1 % of its peak.
double soundingSeconds(const std::vector<float>& x) {
    const double floor = 0.01 * lumora::test::peak(x);
    size_t last = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > floor)
            last = i;
    return double(last + 1) / kRate;
}

double hzBetween(const std::vector<float>& x, double from, double to) {
    const size_t a = size_t(from * kRate), b = size_t(to * kRate);
    return lumora::test::zeroCrossingFrequency(x.data() + a, b - a, kRate);
}

TEST(Scratcher, SpeedPitchAndVelocityShapeTheBuiltInScratch) {
    const std::string file = toneFile("long", 8.0);
    // Key 60 at 120 bpm: the record's last fast move ends at 1.8468 beats (0.92 s) and the curve
    // at 1.9592 beats (0.98 s); the first segment moves 0.1372 beats of record in 0.1575 beats.
    const double firstSpeed = 0.1372 / 0.1575;
    struct Case {
        float speed, pitch, velPitch;
        int velocity;
        double timeScale, pitchScale;
    } cases[] = {
        {0.5f, 0.5f, 0.5f, 64, 1.0, 1.0},
        {1.0f, 0.5f, 0.5f, 64, 1.0 / std::sqrt(8.0), 1.0}, // 2.83 times faster, the same pitch
        {0.5f, 1.0f, 0.5f, 64, 1.0, 4.0},                  // two octaves up, the same timing
        {0.5f, 0.5f, 1.0f, 127, 1.0, std::exp2(63.0 / 32.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.pitch << " " << c.velocity);
        ScratchRig r(file);
        r.scratcher->setParameter(Scratcher::kSpeed, c.speed);
        r.scratcher->setParameter(Scratcher::kPitch, c.pitch);
        r.scratcher->setParameter(Scratcher::kVelPitch, c.velPitch);
        r.note(60, c.velocity);
        r.render(1.5);
        EXPECT_TRUE(lumora::test::isClean(r.left));
        const double sounding = soundingSeconds(r.left);
        EXPECT_GT(sounding, 0.90 * c.timeScale);
        EXPECT_LT(sounding, 0.99 * c.timeScale);
        const double segment = 0.1575 * 0.5 * c.timeScale;
        const double hz = hzBetween(r.left, 0.15 * segment, 0.9 * segment);
        EXPECT_NEAR(hz / (441.0 * firstSpeed * c.pitchScale), 1.0, 0.06);
    }
}

TEST(Scratcher, PositionsOutsideTheSampleReadSilence) {
    // The built-in curve stays below frame 0 from 0.7170 to 0.9861 beats (0.36 .. 0.49 s).
    {
        ScratchRig r(toneFile("long", 8.0));
        r.note(60);
        r.render(0.6);
        const double playing = lumora::test::rms(r.left.data() + 480, 2880);
        const double below = lumora::test::rms(r.left.data() + size_t(0.39 * kRate), size_t(0.09 * kRate));
        EXPECT_GT(playing, 0.05);
        EXPECT_LT(below, 0.001 * playing);
    }
    // A sample of 0.05 s: the record passes its end at 0.1 beats and comes back after 0.62 beats.
    {
        ScratchRig r(toneFile("short", 0.05));
        r.note(60);
        r.render(0.4);
        const double past = lumora::test::rms(r.left.data() + size_t(0.1 * kRate), size_t(0.15 * kRate));
        EXPECT_GT(lumora::test::rms(r.left.data() + 480, 1000), 0.05);
        EXPECT_LT(past, 1e-4);
    }
}

TEST(Scratcher, AStereoSampleKeepsItsChannels) {
    ScratchRig r(toneFile("stereo", 4.0, true));
    r.note(60);
    r.render(0.3);
    EXPECT_GT(lumora::test::rms(r.left), 0.05);
    EXPECT_LT(lumora::test::peak(r.right), 1e-4);
    // Note-off fades the gain out with a time constant of 10 ms.
    const uint8_t off[3] = {0x80, 60, 0};
    r.patch->handleMidi(off);
    r.left.clear();
    r.render(0.1);
    EXPECT_LT(lumora::test::peak(r.left.data() + 4320, 480), 1e-4);
}

TEST(Scratcher, BuiltInCurvesAreStoredAsTheirTexts) {
    ScratchRig r(toneFile("long", 8.0));
    const std::string pos60 = r.text(Scratcher::positionEntry(60));
    EXPECT_EQ(pos60.rfind("22\n0.0, 0.0011, 0.0\r\n0.1575, 0.1383, 0.0074\r\n", 0), 0u) << pos60.substr(0, 60);
    EXPECT_EQ(r.text(Scratcher::fadeEntry(60)), "2\n0.0, 1.0, 0.0\r\n1.9592, 1.0, 0.0");
    EXPECT_EQ(r.scratcher->curve(62, 1)->count(), 43);
    EXPECT_EQ(r.text(Scratcher::nameEntry(62)), "Scratch 2");
    // Key 64's fade text declares 52 points and holds 51: the 52nd reads as 0, 0, 0.
    const ScratchCurve* fade64 = r.scratcher->curve(64, 1);
    ASSERT_EQ(fade64->count(), 52);
    EXPECT_FLOAT_EQ(fade64->point(50).t, 1.8163f);
    EXPECT_EQ(fade64->point(51).t, 0.0f);
    EXPECT_EQ(fade64->point(51).v, 0.0f);
    EXPECT_EQ(r.text(Scratcher::fadeEntry(64)).substr(r.text(Scratcher::fadeEntry(64)).size() - 15),
              "\r\n0.0, 0.0, 0.0");
    EXPECT_EQ(r.scratcher->curve(61, 0), nullptr);
}

TEST(Scratcher, CurveTextsAndHandOvers) {
    ScratchRig r(toneFile("long", 8.0));
    const int entry = Scratcher::positionEntry(10);
    struct Case {
        const char* text;
        const char* written; // null: refused
    } cases[] = {
        {"2\n0, 1, 0\n1, 1, 0", "2\n0.0, 1.0, 0.0\r\n1.0, 1.0, 0.0"},
        {"1\n0.1575,1.0000,0", "1\n0.1575, 1.0, 0.0"},
        // A value ends at a comma: "+0.25\t0.5 " reads as 0.25, as "%f" would.
        {"2.6\n+0.25\t0.5 , -0.125", "3\n0.25, -0.125, 0.0\r\n0.0, 0.0, 0.0\r\n0.0, 0.0, 0.0"},
        {"1\n1e30, nan, -1e21", "1\n100000002004087734272.0, 0.0, -100000002004087734272.0"},
        {"0\n0, 0, 0", nullptr},
        {"10001\n0, 0, 0", nullptr},
        {"", nullptr},
        {"junk", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string before = r.text(entry);
        const bool taken = r.scratcher->setData(uint32_t(entry), c.text, int(std::strlen(c.text)) + 1);
        EXPECT_EQ(taken, c.written != nullptr);
        EXPECT_EQ(r.text(entry), c.written ? std::string(c.written) : before);
    }
    // A value is read from at most 31 characters: the rest of a longer one is the next value.
    ASSERT_TRUE(r.scratcher->setData(uint32_t(entry), "1\n12345678901234567890123456789012345,1", 0));
    EXPECT_EQ(r.scratcher->curve(10, 0)->point(0).t, 1e20f); // and kept within +-1e20
    EXPECT_EQ(r.scratcher->curve(10, 0)->point(0).v, 2345.0f);
    EXPECT_EQ(r.scratcher->curve(10, 0)->point(0).s, 1.0f);
    // Read within its size: a text cut inside its values, without a terminating zero.
    const std::string full = "2\n0.5, 0.25, 0\n1.5, 0.75, 0";
    std::vector<char> cut(full.begin(), full.begin() + 12);
    ASSERT_TRUE(r.scratcher->setData(uint32_t(entry), cut.data(), int(cut.size())));
    EXPECT_EQ(r.text(entry), "2\n0.5, 0.25, 0.0\r\n0.0, 0.0, 0.0");

    // Hand-over 392: the key, the curve kind and the count are checked; the layout is copied.
    struct HandOver {
        int32_t key, which;
        const void* layout;
    };
    const ScratchCurve* source = r.scratcher->curve(60, 0);
    for (const HandOver& h : {HandOver{128, 0, source->layout()}, HandOver{-1, 0, source->layout()},
                              HandOver{5, 2, source->layout()}, HandOver{5, 0, nullptr}}) {
        EXPECT_FALSE(r.scratcher->setData(Scratcher::kCurveHandOver, &h, int(sizeof h)));
    }
    const int32_t empty[40] = {0};
    const HandOver zero{5, 0, empty};
    EXPECT_FALSE(r.scratcher->setData(Scratcher::kCurveHandOver, &zero, int(sizeof zero)));
    const HandOver good{5, 1, source->layout()};
    EXPECT_FALSE(r.scratcher->setData(Scratcher::kCurveHandOver, &good, 8));
    ASSERT_TRUE(r.scratcher->setData(Scratcher::kCurveHandOver, &good, int(sizeof good)));
    EXPECT_EQ(r.text(Scratcher::fadeEntry(5)), r.text(Scratcher::positionEntry(60)));
    int size = 0;
    const auto* pairs = static_cast<const void* const*>(r.scratcher->getData(Scratcher::kCurvesCode, &size));
    ASSERT_EQ(size, 128 * 2 * int(sizeof(void*)));
    EXPECT_EQ(pairs[2 * 60], source->layout());
    EXPECT_EQ(pairs[2 * 61], nullptr);

    // A single point is a constant: the record stands, nothing reads past the point.
    ASSERT_TRUE(r.scratcher->setData(uint32_t(Scratcher::positionEntry(70)), "1\n0, 0.5, 0", 0));
    ASSERT_TRUE(r.scratcher->setData(uint32_t(Scratcher::fadeEntry(70)), "1\n0, 1, 0", 0));
    r.note(70);
    r.render(0.2);
    EXPECT_TRUE(lumora::test::isClean(r.left));
    EXPECT_LT(lumora::test::peak(r.left), 1e-3);
    // A fade far beyond unity is a crossfader wide open, no more.
    ASSERT_TRUE(r.scratcher->setData(uint32_t(Scratcher::positionEntry(71)), "2\n0, 0, 0\n1, 0.5, 0", 0));
    ASSERT_TRUE(r.scratcher->setData(uint32_t(Scratcher::fadeEntry(71)), "2\n0, 10000, 0\n0, 10000, 0", 0));
    r.left.clear();
    r.note(71);
    r.render(0.4);
    EXPECT_GT(lumora::test::peak(r.left), 0.05);
    EXPECT_LT(lumora::test::peak(r.left), 0.3);
}

// The main thread replaces the playing key's curves while the audio thread scratches: run under
// ThreadSanitizer by scripts/tsan.sh, and under the address sanitizer with the suite.
TEST(ScratcherThreads, CurvesChangeHandsWhileTheAudioThreadPlays) {
    ScratchRig r(toneFile("long", 8.0));
    std::atomic<bool> stop{false}, clean{true};
    std::thread audio([&] {
        std::vector<float> left(128), right(128);
        float* out[2] = {left.data(), right.data()};
        for (int block = 0; !stop.load(std::memory_order_relaxed); ++block) {
            if (block % 16 == 0)
                r.note(60 + 2 * (block / 16 % 3));
            unsigned status = 0;
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            r.rig.instance->process(nullptr, out, 128, &status, 0);
            if (!lumora::test::isClean(left))
                clean = false;
        }
    });
    const std::string texts[2] = {"3\n0, 0, 0\n0.5, 0.2, 0.01\n1, 0, 0", "2\n0, 1, 0\n1, 0.5, 0"};
    for (int k = 0; k < 200; ++k) {
        const int key = 60 + 2 * (k % 3);
        r.scratcher->setData(uint32_t(k % 2 ? Scratcher::fadeEntry(key) : Scratcher::positionEntry(key)),
                             texts[k % 2].c_str(), 0);
        if (k % 10 == 0)
            r.rig.instance->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(clean.load());
}

TEST(Scratcher, ARenderedSecondAllocatesNothing) {
    ScratchRig r(toneFile("long", 8.0));
    r.render(0.01);
    r.left.reserve(60000);
    r.right.reserve(60000);
    size_t allocations = 0;
    {
        lumora::test::AudioThreadScope scope;
        r.note(62);
        r.render(1.0);
        allocations = scope.allocations() + scope.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(lumora::test::peak(r.left), 0.01);
}

} // namespace

namespace {

// Keys 62 and 64 of the built-in scratches fade the crossfader to 0 while the key is held, so
// the gain glides towards 0 for as long as the key is down. With flush-to-zero off (a host that
// does not set it) the output stays free of subnormal numbers all the way down, for every key.
TEST(Scratcher, FadedTailsHaveNoSubnormals) {
    const unsigned int mode = _mm_getcsr();
    _mm_setcsr(mode & ~0x8040u); // flush-to-zero and denormals-are-zero off
    const std::string file = toneFile("tail", 4.0);
    for (int key = 0; key < Scratcher::kKeys; ++key) {
        ScratchRig r(file);
        r.note(key);
        r.render(3.0);
        const uint8_t off[3] = {0x80, uint8_t(key), 0};
        r.patch->handleMidi(off);
        r.render(1.0);
        int subnormal = 0;
        for (const std::vector<float>* channel : {&r.left, &r.right})
            for (float x : *channel)
                subnormal += std::fpclassify(x) == FP_SUBNORMAL;
        EXPECT_EQ(subnormal, 0) << "key " << key;
    }
    _mm_setcsr(mode);
}

} // namespace
