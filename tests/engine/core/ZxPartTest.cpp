/*
 * Pins down the behaviour effects inherit before they add any sound of their own: how silence
 * flags pass through a block, which constants follow from sample rate and block size, and how long
 * processing goes on after the input falls silent. The status word is both input and output, so
 * the tests set it afresh before a call and read the answer from the same variable. An effect
 * prepares in its constructor, and a later prepare recomputes the constants and restarts the tail
 * count. The remaining tests cover the delay ring's memory and an in-place byte swap.
 */
#include "engine/core/ZxPart.h"

#include "platform/ResidentMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/AllocCounter.h"

namespace {

using Orb::Zx::ZxEffect;
using Orb::Zx::ZxPart;
using orbPlugin::kStatusInputSilent;
using orbPlugin::kStatusOutputSilent;

TEST(ZxPart, PassesAudioAndClearsOutputSilentOnlyForSoundingInput) {
    kxStreamInfo info;
    ZxPart part(nullptr, &info);
    std::vector<float> left(8, 0.25f), right(8, -0.5f);
    float* outputs[2] = {left.data(), right.data()};
    const struct {
        unsigned in, out;
    } cases[] = {
        {kStatusOutputSilent, 0}, // sound: clear bit 1
        {kStatusInputSilent | kStatusOutputSilent, kStatusInputSilent | kStatusOutputSilent},
        {kStatusInputSilent, kStatusInputSilent},
        {orbPlugin::kStatusClearOutputs | kStatusOutputSilent, orbPlugin::kStatusClearOutputs},
    };
    for (const auto& k : cases) {
        unsigned status = k.in;
        // With null inputs the output buffers already hold the audio, so passing through means
        // leaving them untouched, even when kStatusClearOutputs is set. The same buffers serve all
        // four cases, and the comparison after the loop covers them together.
        part.process(nullptr, outputs, 8, &status, 0);
        EXPECT_EQ(status, k.out) << k.in;
    }
    EXPECT_EQ(left, std::vector<float>(8, 0.25f));
    EXPECT_EQ(right, std::vector<float>(8, -0.5f));
}

TEST(ZxEffect, PrepareDerivesTheRateConstants) {
    // The tail is a fifth of a second: 44100 x 0.2 = 8820 frames. Smoothing is 32 / rate, limited
    // to 1 / block so that a whole block of steps never adds up to more than 1. At 96000 with 1536
    // frames the sum is 0.512, so the limit does not apply.
    const struct {
        float rate;
        int block;
        float smoothing;
        int tail;
    } cases[] = {
        {44100.0f, 512, 32.0f / 44100.0f, 8820},
        {48000.0f, 64, 32.0f / 48000.0f, 9600},
        {48000.0f, 2048, 1.0f / 2048.0f, 9600}, // 32/48000 x 2048 > 1
        {96000.0f, 1536, 32.0f / 96000.0f, 19200},
    };
    for (const auto& k : cases) {
        kxStreamInfo info;
        info.setSampleRate(k.rate);
        info.setBlockSize(k.block);
        ZxEffect effect(nullptr, &info); // the constructor prepares with the stream info
        EXPECT_FLOAT_EQ(effect.sampleRate, k.rate);
        EXPECT_FLOAT_EQ(effect.sampleTime, 1.0f / k.rate);
        EXPECT_FLOAT_EQ(effect.smoothingCoef, k.smoothing);
        EXPECT_EQ(effect.tailFrames, k.tail);
        EXPECT_EQ(effect.tailCount, 0);
    }
    // Without stream info the effect falls back to 44100 Hz rather than leaving the constants
    // unset.
    ZxEffect unprepared(nullptr, nullptr);
    EXPECT_FLOAT_EQ(unprepared.sampleRate, 44100.0f);
    EXPECT_EQ(unprepared.tailFrames, 8820);
    EXPECT_FLOAT_EQ(unprepared.smoothingCoef, 32.0f / 44100.0f);

    // A tail of its own holds through a new rate; a negative one is none.
    ZxEffect longTail(nullptr, nullptr);
    // The tail is kept in seconds and converted at the current rate: 1.5 x 44100 = 66150, then 1.5
    // x 96000 = 144000 after prepare.
    longTail.setTailSeconds(1.5f);
    EXPECT_EQ(longTail.tailFrames, 66150);
    kxStreamInfo info;
    info.setSampleRate(96000.0f);
    longTail.prepare(&info);
    EXPECT_EQ(longTail.tailFrames, 144000);
    longTail.setTailSeconds(-1.0f);
    EXPECT_EQ(longTail.tailFrames, 0);
}

TEST(ZxEffect, SilentInputRunsTwoHundredMillisecondsThenSkips) {
    kxStreamInfo info;
    info.setBlockSize(64);
    ZxEffect effect(nullptr, &info);
    constexpr int kBlock = 64;
    // The output flag starts set, so the check below proves that a sounding block clears it.
    unsigned status = kStatusOutputSilent;
    EXPECT_TRUE(effect.runSilenceTail(kBlock, &status));
    EXPECT_EQ(status & kStatusOutputSilent, 0u);
    int processedFrames = 0;
    for (;;) {
        status = kStatusInputSilent;
        if (!effect.runSilenceTail(kBlock, &status))
            break;
        EXPECT_EQ(status & kStatusOutputSilent, 0u);
        processedFrames += kBlock;
        // Ends the test if the tail never runs out, instead of looping for ever.
        ASSERT_LT(processedFrames, 20000);
    }
    EXPECT_NE(status & kStatusOutputSilent, 0u);
    // The tail is spent in whole blocks: 8820 / 64 is 137.8, so 138 silent blocks run, 8832
    // frames, and the next one is refused.
    EXPECT_GE(processedFrames, 8820);
    EXPECT_LT(processedFrames, 8820 + kBlock);
    status = kStatusInputSilent;
    EXPECT_FALSE(effect.runSilenceTail(kBlock, &status)); // stays quiet until sound returns
    effect.restartSilenceTail();
    status = kStatusInputSilent;
    EXPECT_TRUE(effect.runSilenceTail(kBlock, &status));
    effect.prepare(&info);
    EXPECT_EQ(effect.tailCount, 0);
}

TEST(ZxEffect, DeletesThroughEveryBase) {
    kxStreamInfo info;
    kxDSP_Parent patch;
    // Each cast may point inside the object rather than at its start, so the delete relies on a
    // virtual destructor in that base to destroy the whole effect.
    delete static_cast<Orb::Zx::ZxSurround*>(new ZxEffect(&patch, &info));
    delete static_cast<orbPlugin::IDSPInterface*>(new ZxEffect(&patch, &info));
    delete static_cast<orbPlugin::IMIDIInterface*>(new ZxEffect(&patch, &info));
    delete static_cast<kxDSP_Parent*>(new ZxEffect(&patch, &info));
    delete static_cast<orb::INode*>(new ZxEffect(&patch, &info));
    EXPECT_TRUE(patch.childList().empty()); // each left the tree on its way out
}

TEST(DelayBuffer, AllocateClearsAndReallocatesOnlyOnANewSize) {
    DelayBuffer buffer;
    EXPECT_EQ(buffer.data, nullptr);
    buffer.allocate(100, 4);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 100);
    EXPECT_EQ(buffer.guard, 4);
    float* first = buffer.data;
    // The ring holds length + guard floats, so the guard is dirtied too and must come back zeroed.
    std::fill(buffer.data, buffer.data + 104, 1.0f);
    buffer.flag = 1;
    buffer.allocate(100, 4);
    EXPECT_EQ(buffer.data, first);
    EXPECT_EQ(buffer.flag, 0);
    for (int i = 0; i < 104; ++i)
        ASSERT_EQ(buffer.data[i], 0.0f);
    buffer.allocate(200, 4);
    EXPECT_EQ(buffer.length, 200);
    for (int i = 0; i < 204; ++i)
        ASSERT_EQ(buffer.data[i], 0.0f);
    float* kept = buffer.data;
    buffer.flag = 1;
    // A length of zero or less keeps the existing memory and length but still resets the flag.
    buffer.allocate(0, 0);
    buffer.allocate(-5, 2);
    EXPECT_EQ(buffer.data, kept);
    EXPECT_EQ(buffer.length, 200);
    EXPECT_EQ(buffer.flag, 0);
    buffer.release();
    buffer.release();
    EXPECT_EQ(buffer.data, nullptr);
}

// Rings of a large page or more lie on mappings of their own: a fresh one comes zeroed from the
// system, a kept one is cleared like a heap ring, and a change of size in either direction moves
// between the two kinds.
TEST(DelayBuffer, LargeRingsAreZeroedOnEveryAllocateAndMoveBetweenMappingAndHeap) {
    constexpr int32_t kLarge = int32_t(platform::kLargePage / sizeof(float)) + 1000; // 2 MB and a bit
    DelayBuffer buffer;
    auto allZero = [&] {
        const int32_t total = buffer.length + buffer.guard;
        return std::all_of(buffer.data, buffer.data + total, [](float v) { return v == 0.0f; });
    };
    struct Step {
        int32_t length, guard;
        bool mapped, samePlace;
    };
    // Order matters, as each step is compared with the one before; only the second repeats both
    // length and guard, so only it may keep its address.
    const Step steps[] = {
        {kLarge, 4, true, false},      // fresh mapping
        {kLarge, 4, true, true},       // kept: cleared in place
        {kLarge * 2, 0, true, false},  // larger mapping
        {1000, 4, false, false},       // back to the heap
        {kLarge, 4, true, false},      // and to a mapping again
    };
    float* previous = nullptr;
    for (const Step& s : steps) {
        buffer.allocate(s.length, s.guard);
        ASSERT_NE(buffer.data, nullptr);
        EXPECT_EQ(buffer.length, s.length);
        EXPECT_EQ(buffer.guard, s.guard);
        EXPECT_EQ(buffer.mappedBytes > 0, s.mapped) << s.length;
        if (s.mapped) {
            EXPECT_GE(buffer.mappedBytes, size_t(s.length + s.guard) * sizeof(float));
        }
        EXPECT_EQ(buffer.data == previous, s.samePlace) << s.length;
        EXPECT_TRUE(allZero()) << s.length;
        // Without these non-zero values the second step would pass even if a kept mapping were not
        // cleared.
        std::fill(buffer.data, buffer.data + s.length + s.guard, -1.0f); // what processing leaves
        previous = buffer.data;
    }
    buffer.release();
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.mappedBytes, 0u);
    buffer.release();
}

TEST(SwapBytes32, ReversesEachWord) {
    uint32_t words[3] = {0x11223344u, 0xA0B0C0D0u, 0x01020304u};
    // The count is in 32-bit words, not bytes, so 2 covers the first eight bytes.
    swapBytes32(words, 2);
    EXPECT_EQ(words[0], 0x44332211u);
    EXPECT_EQ(words[1], 0xD0C0B0A0u);
    EXPECT_EQ(words[2], 0x01020304u); // beyond the count: untouched
}

} // namespace
