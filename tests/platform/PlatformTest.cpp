/*
 * Tests the small platform helpers: the random stream, performance clock, debug output,
 * main-thread mark, four-character codes and allocation counter. Several of them keep process-wide
 * state, such as the shared random seed, the installed clock and the debug sink. The tests
 * therefore seed the generator before they compare values, and take their own clock or sink out
 * again before it goes out of scope.
 */
#include "framework/FourCC.h"
#include "platform/DebugOutput.h"
#include "platform/MainThread.h"
#include "platform/PerformanceCounter.h"
#include "platform/Random.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Two streams with one seed must stay equal draw by draw. The high and low marks make sure the
// values spread over the range and don't sit in a narrow part of it.
TEST(Random, StaysInFifteenBitsAndIsReproducible) {
    platform::RandomStream a(7), b(7);
    bool sawHigh = false, sawLow = false;
    for (int i = 0; i < 100000; ++i) {
        int v = a.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, platform::kRandMax);
        ASSERT_EQ(v, b.next());
        sawHigh |= v > 32000;
        sawLow |= v < 700;
    }
    EXPECT_TRUE(sawHigh && sawLow);
    platform::srand(3);
    int first = platform::rand();
    platform::srand(3);
    EXPECT_EQ(first, platform::rand());
}

// advance(n) has to leave the same state as n calls of next(). Zero must change nothing, and the
// larger counts include powers of two and numbers just beside them.
TEST(Random, AdvanceSkipsAsManyDrawsAsItIsGiven) {
    for (uint32_t steps : {0u, 1u, 2u, 3u, 255u, 1024u, 1536u, 12289u}) {
        platform::RandomStream stepped(12345), jumped(12345);
        for (uint32_t i = 0; i < steps; ++i)
            stepped.next();
        jumped.advance(steps);
        EXPECT_EQ(jumped.state(), stepped.state()) << steps;
        EXPECT_EQ(jumped.next(), stepped.next()) << steps;
    }
}

// A claim of n values yields what n rand() calls would, and the shared stream goes on after them.
TEST(Random, ClaimTakesTheNextValuesOfTheSharedStream) {
    for (uint32_t count : {0u, 1u, 7u, 256u}) {
        platform::srand(99);
        std::vector<int> called;
        // One draw more than is claimed: the extra value shows where the shared stream has to go
        // on. For a count of 0 that is its very first value.
        for (uint32_t i = 0; i <= count; ++i)
            called.push_back(platform::rand());
        // The same seed again, so the claim starts from the place where the plain calls started.
        platform::srand(99);
        platform::RandomStream claimed = platform::claimRandom(count);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(claimed.next(), called[i]) << count << " " << i;
        EXPECT_EQ(platform::rand(), called[count]) << count;
    }
}

namespace {
// A clock that stands still at a known count, which makes the readings exact.
struct FakeClock : platform::PerformanceClock {
    int64_t now = 100;
    int64_t counter() override { return now; }
    int64_t frequency() override { return 1000; }
};
} // namespace

TEST(PerformanceCounter, IsInjectableAndMonotonicByDefault) {
    int64_t t0 = platform::queryPerformanceCounter();
    EXPECT_GE(platform::queryPerformanceCounter(), t0);
    FakeClock clock;
    platform::setPerformanceClock(&clock);
    EXPECT_EQ(platform::queryPerformanceCounter(), 100);
    EXPECT_EQ(platform::queryPerformanceFrequency(), 1000);
    // Null brings the built-in clock back. It has to happen before the fake one, a local object,
    // is destroyed.
    platform::setPerformanceClock(nullptr);
    // The built-in clock counts in nanoseconds, a thousand million per second.
    EXPECT_EQ(platform::queryPerformanceFrequency(), 1000000000);
}

TEST(DebugOutput, SinkCapturesLines) {
    std::string captured;
    // The sink is a plain function pointer and can't capture, so the string travels through the
    // context pointer.
    platform::setDebugOutputSink([](const char* t, void* c) { *static_cast<std::string*>(c) += t; },
                                 &captured);
    platform::outputDebugString("[Zx] hello\n");
    // A null text is ignored: the captured string must hold the first line alone.
    platform::outputDebugString(nullptr);
    platform::setDebugOutputSink(nullptr, nullptr);
    EXPECT_EQ(captured, "[Zx] hello\n");
}

TEST(MainThread, OtherThreadsAreNotMain) {
    platform::markMainThread();
    EXPECT_TRUE(platform::isMainThread());
    // Starts as true, the wrong answer, so the check fails unless the thread really wrote its
    // result.
    bool other = true;
    // join() comes before the read, so the write in the other thread is finished and visible.
    std::thread([&] { other = platform::isMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(FourCC, FirstCharacterIsHighByteAndTextStopsAtZero) {
    static_assert(orb::fourCC("chnk") == 0x63686e6bu);
    // Four characters and the closing zero.
    char text[5];
    EXPECT_STREQ(orb::fourCCToText(orb::fourCC("Zxin"), text), "Zxin");
    // 0x41 is 'A' and 0x42 is 'B'; the zero byte after them ends the text early.
    EXPECT_STREQ(orb::fourCCToText(0x41420000u, text), "AB");
    EXPECT_STREQ(orb::fourCCToText(0, text), "");
}

TEST(AllocCounter, CountsOnlyInsideTheAudioScope) {
    std::vector<int>* outside = new std::vector<int>(10);
    size_t allocs = 0;
    {
        lumora::test::AudioThreadScope scope;
        // The volatile pointer keeps the compiler from dropping the new and delete as a pair
        // without effect.
        int* volatile p = new int(3);
        delete p;
        allocs = scope.allocations();
        EXPECT_EQ(scope.frees(), 1u);
    }
    // Allocated before the scope and freed after it, so neither side of this vector may show in
    // the counts.
    delete outside;
    EXPECT_EQ(allocs, 1u);
}
