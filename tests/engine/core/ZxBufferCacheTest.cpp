// The realtime buffer cache: buffers handed out cleared and without allocating, the low-water
// request and the idle refill.
#include "engine/core/ZxBufferCache.h"

#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace Orb::Zx;
using Cache = RealtimeBufferCache;

namespace {

int nonZeroSamples(const Cache::Buffer* b) {
    return int(std::count_if(b->samples, b->samples + b->size, [](float x) { return x != 0.0f; }));
}

} // namespace

// A delay line read before it is written must read silence: neither freed heap memory (NaN left by
// an earlier owner) nor what the last voice left in the buffer may come out of a new one.
TEST(RealtimeBufferCache, HandsOutClearedBuffersWhateverTheHeapOrTheLastUserLeft) {
    constexpr int kSize = 2205;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    {
        // Blocks of the buffers' size filled with NaN and freed: the allocator hands them on.
        std::vector<std::unique_ptr<float[]>> dirt;
        for (int i = 0; i < 16; ++i) {
            dirt.emplace_back(new float[kSize]);
            std::fill_n(dirt.back().get(), kSize, kNaN);
        }
    }
    Cache c;
    c.configure(kSize, 8);
    std::vector<Cache::Buffer*> held;
    for (Cache::Buffer* b; (b = c.take());)
        held.push_back(b);
    ASSERT_EQ(held.size(), 8u);
    for (Cache::Buffer* b : held) {
        EXPECT_EQ(nonZeroSamples(b), 0) << "a fresh buffer";
        std::fill_n(b->samples, b->size, kNaN); // a string that blew up
    }
    for (Cache::Buffer* b : held)
        c.giveBack(b);
    for (int i = 0; i < 8; ++i) {
        Cache::Buffer* b = c.take();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(nonZeroSamples(b), 0) << "a buffer given back";
    }
}

TEST(RealtimeBufferCache, LowWaterRaisesWantedAndIdleRefills) {
    Cache c;
    c.configure(2205, 8);
    EXPECT_EQ(c.freeCount(), 8);
    EXPECT_EQ(c.allocated(), 8);
    Cache::Buffer* a = c.take();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 2205);
    EXPECT_EQ(c.freeCount(), 7);
    EXPECT_EQ(c.wanted(), 8); // the first take leaves seven without asking for more
    Cache::Buffer* b = c.take();
    EXPECT_EQ(c.wanted(), 9);
    c.refill();
    EXPECT_EQ(c.allocated(), 9);
    EXPECT_EQ(c.freeCount(), 7);
    c.refill(); // the pending buffer waits: nothing more
    EXPECT_EQ(c.allocated(), 9);
    c.giveBack(a);
    c.giveBack(b);
    EXPECT_EQ(c.freeCount(), 9);
}

TEST(RealtimeBufferCache, EmptyUntilRefilledAndNoAllocationOnTheAudioThread) {
    Cache c;
    c.configure(64, 8);
    std::vector<Cache::Buffer*> held;
    held.reserve(16);
    size_t allocations = 0, frees = 0;
    Cache::Buffer* extra = nullptr;
    {
        lumora::test::AudioThreadScope audio;
        for (Cache::Buffer* b; (b = c.take());)
            held.push_back(b);
        extra = c.take();
        for (int block = 0; block < 1000; ++block) // a voice that asks again every block
            c.take();
        allocations = audio.allocations();
        frees = audio.frees();
    }
    EXPECT_EQ(extra, nullptr); // every buffer in use
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(held.size(), 8u);
    // Takes below the low water asked for one more each, up to the eight in use plus the
    // reserve of eight; the takes that found nothing did not raise it further.
    EXPECT_EQ(c.wanted(), 8 + 8);
    c.refill();
    Cache::Buffer* fresh = c.take();
    ASSERT_NE(fresh, nullptr); // the pending chain is adopted once the free list is empty
    fresh->samples[63] = 1.0f; // the whole buffer is usable
    held.push_back(fresh);
    // Distinct buffers.
    for (size_t i = 0; i < held.size(); ++i)
        for (size_t j = i + 1; j < held.size(); ++j)
            ASSERT_NE(held[i], held[j]);
    {
        lumora::test::AudioThreadScope audio;
        for (auto* b : held)
            c.giveBack(b);
        allocations = audio.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(c.freeCount(), 16); // nine given back, seven left of the eight the refill made
}

TEST(RealtimeBufferCache, ConfigureKeepsBuffersOfTheSameSize) {
    Cache c;
    c.configure(128, 8);
    Cache::Buffer* first = c.take();
    c.giveBack(first);
    c.configure(128, 10); // same size: buffers kept, two more made
    EXPECT_EQ(c.wanted(), 10);
    EXPECT_EQ(c.allocated(), 10);
    EXPECT_EQ(c.freeCount(), 10);
    EXPECT_EQ(c.take(), first); // the same buffer is still there
    c.giveBack(first);
    c.configure(256, 4); // a new size starts over
    EXPECT_EQ(c.allocated(), 4);
    EXPECT_EQ(c.freeCount(), 4);
    EXPECT_EQ(c.take()->size, 256);
    c.configure(0, 0);
    EXPECT_EQ(c.freeCount(), 0);
    EXPECT_EQ(c.take(), nullptr);
    c.refill(); // no size: nothing
    EXPECT_EQ(c.allocated(), 0);
}
