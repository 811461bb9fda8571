#include "engine/content/SampleVoiceReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/engine/content/MemorySample.h"

namespace {

using Orb::Zx::Sample;
using Orb::Zx::SampleVoiceReader;

std::vector<float> readLeft(SampleVoiceReader& r, int n, std::vector<float>* right = nullptr) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) {
        float l = 0.0f, rr = 0.0f;
        r.advance(l, rr);
        out.push_back(l);
        if (right)
            right->push_back(rr);
    }
    return out;
}

// The head walks frame by frame, wraps inside the loop (the frame at the loop end is never read)
// and stops for good without one; every depth reads to the same values.
TEST(SampleVoiceReader, LoopsWrapsAndStops) {
    for (int depth : {Sample::kDepth16, Sample::kDepth24, Sample::kDepthFloat}) {
        SCOPED_TRACE(depth);
        auto s = zxtest::memorySample({0.0, 0.125, 0.25, 0.375, 0.5}, 1, depth, 44100.0f);
        s->loopEnd = 4, s->loopLength = 2;
        SampleVoiceReader r;
        ASSERT_TRUE(r.start(s.get(), 0.0f, 1.0f / 44100.0f));
        EXPECT_EQ(readLeft(r, 8), (std::vector<float>{0.0f, 0.125f, 0.25f, 0.375f, 0.25f, 0.375f, 0.25f, 0.375f}));
        s->loopEnd = 0, s->loopLength = 0;
        ASSERT_TRUE(r.start(s.get(), 0.0f, 1.0f / 44100.0f));
        // The last frame is only the target of the last interpolation: the head stops on it.
        EXPECT_EQ(readLeft(r, 8), (std::vector<float>{0.0f, 0.125f, 0.25f, 0.375f, 0.0f, 0.0f, 0.0f, 0.0f}));
        EXPECT_TRUE(r.stopped());
        EXPECT_EQ(readLeft(r, 100), std::vector<float>(100, 0.0f));
    }
}

// Half speed: frame 0 twice (both frame values start primed with it), then halfway steps.
TEST(SampleVoiceReader, HalfSpeedInterpolates) {
    auto s = zxtest::memorySample({0.5, -0.5, 0.25}, 1, Sample::kDepthFloat, 44100.0f);
    SampleVoiceReader r;
    ASSERT_TRUE(r.start(s.get(), -12.0f, 1.0f / 44100.0f));
    EXPECT_FLOAT_EQ(r.step, 0.5f);
    EXPECT_EQ(readLeft(r, 5), (std::vector<float>{0.5f, 0.5f, 0.0f, -0.5f, -0.125f}));
}

// 16-bit extremes, stereo channels kept apart, a third channel ignored.
TEST(SampleVoiceReader, ChannelsAndScale) {
    auto s16 = zxtest::memorySample({-1.0, 32767.0 / 32768.0, 0.0}, 1, Sample::kDepth16);
    SampleVoiceReader r;
    ASSERT_TRUE(r.start(s16.get(), 0.0f, 1.0f / 44100.0f));
    EXPECT_EQ(readLeft(r, 2), (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));
    auto stereo = zxtest::memorySample({0.1, -0.1, 0.2, -0.2, 0.0, 0.0}, 2, Sample::kDepthFloat);
    ASSERT_TRUE(r.start(stereo.get(), 0.0f, 1.0f / 44100.0f));
    std::vector<float> right;
    EXPECT_EQ(readLeft(r, 2, &right), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(right, (std::vector<float>{-0.1f, -0.2f}));
    auto three = zxtest::memorySample({0.1, 0.7, 0.8, 0.2, 0.7, 0.8, 0.0, 0.0, 0.0}, 3, Sample::kDepthFloat);
    ASSERT_TRUE(r.start(three.get(), 0.0f, 1.0f / 44100.0f));
    right.clear();
    EXPECT_EQ(readLeft(r, 2, &right), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(right, (std::vector<float>{0.1f, 0.2f}));
}

// Records that would send the head outside the data are refused and leave the reader as it was.
TEST(SampleVoiceReader, RefusesHostileRecords) {
    auto good = zxtest::memorySample({0.25, 0.5}, 1, Sample::kDepthFloat);
    struct Case {
        const char* what;
        void (*spoil)(Sample&);
    };
    const Case cases[] = {
        {"no frames", [](Sample& s) { s.frames = 0; }},
        {"no channels", [](Sample& s) { s.channels = 0; }},
        {"frames beyond the data", [](Sample& s) { s.frames = 3; }},
        {"channels beyond the data", [](Sample& s) { s.channels = 2; }},
        {"loop end beyond the frames", [](Sample& s) { s.loopEnd = 3, s.loopLength = 1; }},
        {"loop longer than its end", [](Sample& s) { s.loopEnd = 1, s.loopLength = 2; }},
        {"negative loop", [](Sample& s) { s.loopEnd = 1, s.loopLength = -1; }},
        {"unknown depth", [](Sample& s) { s.depth = 8; }},
        {"no data", [](Sample& s) { s.data = nullptr; }},
        {"rate NaN", [](Sample& s) { s.rate = std::numeric_limits<float>::quiet_NaN(); }},
        {"rate 0", [](Sample& s) { s.rate = 0.0f; }},
    };
    for (const Case& c : cases) {
        auto s = zxtest::memorySample({0.25, 0.5}, 1, Sample::kDepthFloat);
        uint8_t* data = s->data;
        c.spoil(*s);
        SampleVoiceReader r;
        ASSERT_TRUE(r.start(good.get(), 0.0f, 1.0f / 44100.0f));
        EXPECT_FALSE(r.start(s.get(), 0.0f, 1.0f / 44100.0f)) << c.what;
        EXPECT_EQ(r.sample, good.get()) << c.what;
        s->data = data;
    }
    SampleVoiceReader r;
    EXPECT_FALSE(r.start(nullptr, 0.0f, 1.0f));
    // A step beyond the limit plays at the limit: a huge tune cannot stall the walk.
    ASSERT_TRUE(r.start(good.get(), 1000.0f, 1.0f / 44100.0f));
    EXPECT_EQ(r.step, SampleVoiceReader::kMaxStep);
}

} // namespace
