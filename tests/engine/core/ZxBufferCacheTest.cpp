// The realtime buffer cache: buffers handed out without allocating, the low-water request and
// the idle refill.
#include "engine/core/ZxBufferCache.h"

#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orb::Zx;
using Cache = RealtimeBufferCache;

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
