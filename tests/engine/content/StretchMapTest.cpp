#include "engine/content/StretchMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using Orb::Zx::StretchMap;
using Orb::Zx::StretchMapCursor;
using Orb::Zx::StretchPair;

namespace {

// Message bytes of a table in either byte order.
std::vector<uint8_t> message(const std::vector<StretchPair>& pairs, bool bigEndian = false) {
    std::vector<uint8_t> bytes;
    for (const StretchPair& p : pairs) {
        uint32_t words[2];
        words[0] = uint32_t(p.position);
        std::memcpy(&words[1], &p.value, 4);
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b)
                bytes.push_back(uint8_t(w >> (bigEndian ? 24 - 8 * b : 8 * b)));
    }
    return bytes;
}

const std::vector<StretchPair> kFourPairs = {{4, 0.0f}, {100, 1.0f}, {200, 0.5f}, {300, 0.5f}};

} // namespace

TEST(StretchMap, StartsFlatAtOneHalfAndAOnePairTableIsConstant) {
    StretchMap map;
    StretchMapCursor cursor;
    cursor.start(map);
    for (double p : {-5.0, 0.0, 1e6})
        EXPECT_EQ(cursor.lookup(p), 0.5f);
    ASSERT_TRUE(map.set(message({{1, 0.3f}}).data(), 8));
    for (double p : {-5.0, 0.0, 77.0, 1e6})
        EXPECT_EQ(cursor.lookup(p), 0.3f);
    ASSERT_TRUE(map.set(nullptr, 0));
    EXPECT_EQ(cursor.lookup(10.0), map.defaultValue());
}

// The cursor walks up and down through the segments; segment 0 runs from position 0.
TEST(StretchMap, CursorFollowsItsSegmentInBothByteOrders) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        StretchMap map;
        const auto bytes = message(kFourPairs, bigEndian);
        ASSERT_TRUE(map.set(bytes.data(), int(bytes.size())));
        StretchMapCursor cursor;
        cursor.start(map);
        const struct {
            double position;
            float value;
            int segment;
        } walk[] = {{50, 0.5f, 0}, {150, 0.75f, 1}, {1000, 0.5f, 3}, {-10, 0.0f, 0}, {50, 0.5f, 0},
                    {250, 0.5f, 2}, {100, 1.0f, 1}, {199.5, 0.5025f, 1}};
        for (const auto& w : walk) {
            EXPECT_NEAR(cursor.lookup(w.position), w.value, 1e-6) << "at " << w.position;
            EXPECT_EQ(cursor.segment(), w.segment) << "at " << w.position;
        }
    }
}

TEST(StretchMap, RefusesBadMessagesAndKeepsTheCurrentTable) {
    StretchMap map;
    const auto good = message(kFourPairs);
    ASSERT_TRUE(map.set(good.data(), int(good.size())));
    std::vector<StretchPair> big(1001, StretchPair{0, 0.1f});
    big[0].position = 1001;
    std::vector<StretchPair> nan = kFourPairs;
    nan[2].value = NAN;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"1001 pairs (8008 bytes)", message(big)},
        {"12 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
        {"4 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 4)},
        {"count in neither order", message({{3, 0.f}, {1, 0.f}})},
        {"negative count", message({{-2, 0.f}, {1, 0.f}})},
        {"a value that is not a number", message(nan)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(map.set(c.bytes.data(), int(c.bytes.size()))) << c.what;
    EXPECT_FALSE(map.set(good.data(), -8));
    const StretchPair* t = map.table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0].position, 4);
    EXPECT_EQ(t[3].value, 0.5f);
    std::vector<StretchPair> full(1000, StretchPair{0, 0.25f});
    full[0].position = 1000;
    for (int i = 1; i < 1000; ++i)
        full[size_t(i)].position = 10 * i;
    const auto fullBytes = message(full, true);
    EXPECT_TRUE(map.set(fullBytes.data(), int(fullBytes.size()))) << "1000 pairs is the limit";
}

// A cursor keeps its segment when a shorter or different table arrives, clamps it to the new
// table and takes the slope from the new table, not the one cached from the old.
TEST(StretchMap, CursorFollowsTheLatestTable) {
    StretchMap map;
    auto bytes = message(kFourPairs);
    ASSERT_TRUE(map.set(bytes.data(), int(bytes.size())));
    StretchMapCursor cursor;
    cursor.start(map);
    EXPECT_NEAR(cursor.lookup(150), 0.75f, 1e-6);
    bytes = message({{4, 0.0f}, {100, 0.0f}, {200, 1.0f}, {300, 1.0f}});
    ASSERT_TRUE(map.set(bytes.data(), int(bytes.size())));
    EXPECT_NEAR(cursor.lookup(150), 0.5f, 1e-6) << "same segment, new slope";
    bytes = message({{2, 0.2f}, {100, 0.6f}});
    ASSERT_TRUE(map.set(bytes.data(), int(bytes.size())));
    EXPECT_NEAR(cursor.lookup(250), 0.6f, 1e-6) << "segment clamped to the new last pair";
    EXPECT_NEAR(cursor.lookup(50), 0.4f, 1e-6);
}

// Neighbouring values of opposite sign near the float limit differ by more than a float holds: a
// cursor started on such a table, and one walking onto it, still answers finite values between
// the pair's ends, down to a one-frame segment.
TEST(StretchMap, ValuesNearTheFloatLimitGiveFiniteLookups) {
    const float big = std::numeric_limits<float>::max();
    const struct {
        std::vector<StretchPair> pairs;
        double position;
    } cases[] = {{{{3, big}, {62015, -big}, {64511, 0.25f}}, 0.0},
                 {{{3, big}, {62015, -big}, {64511, 0.25f}}, 31007.5},
                 {{{3, 0.0f}, {10, big}, {11, -big}}, 10.5},
                 {{{2, -big}, {1, big}}, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        StretchMap map;
        StretchMapCursor walking;
        walking.start(map);
        const auto bytes = message(c.pairs);
        ASSERT_TRUE(map.set(bytes.data(), int(bytes.size())));
        StretchMapCursor started;
        started.start(map);
        for (StretchMapCursor* cursor : {&started, &walking})
            for (double p : {c.position, 0.0, c.position, 1e9}) {
                const float v = cursor->lookup(p);
                EXPECT_TRUE(std::isfinite(v)) << "at " << p;
                EXPECT_LE(std::fabs(v), big);
            }
    }
}

// Replaced tables wait for the audio side: two replacements within one block leave both old
// tables alive until the next acknowledgement, after which the next set frees them.
TEST(StretchMap, ReplacedTablesLiveUntilTheAudioSideAcknowledges) {
    StretchMap map;
    map.acknowledge();
    StretchMapCursor cursor;
    cursor.start(map);
    const StretchPair* first = map.table();
    const auto a = message(kFourPairs);
    ASSERT_TRUE(map.set(a.data(), int(a.size())));
    ASSERT_TRUE(map.set(a.data(), int(a.size())));
    EXPECT_EQ(map.retiredCount(), 2) << "the audio side may still read either";
    EXPECT_EQ(first[0].position, 1) << "still readable (ASan would catch a freed table)";
    map.acknowledge();
    ASSERT_TRUE(map.set(a.data(), int(a.size())));
    EXPECT_EQ(map.retiredCount(), 1) << "only the table replaced after the acknowledgement stays";
    EXPECT_NEAR(cursor.lookup(150), 0.75f, 1e-6);
    map.free();
    EXPECT_EQ(map.table(), nullptr);
    EXPECT_EQ(cursor.lookup(150), 0.0f);
    map.reset();
    EXPECT_EQ(cursor.lookup(150), 0.5f);
}

// The audio side reads through a cursor and acknowledges every "block" while the main side
// replaces the table as fast as it can: no read of a freed table (ASan) and every value comes
// from one of the two tables.
TEST(StretchMap, ReplacingWhileTheAudioSideReadsIsSafe) {
    StretchMap map;
    const auto low = message({{3, 0.25f}, {100, 0.25f}, {200, 0.25f}});
    const auto high = message({{2, 0.75f}, {300, 0.75f}});
    ASSERT_TRUE(map.set(low.data(), int(low.size())));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread audio([&] {
        StretchMapCursor cursor;
        cursor.start(map);
        for (int block = 0; !stop.load(std::memory_order_relaxed); ++block) {
            map.acknowledge();
            for (int i = 0; i < 64; ++i) {
                const float v = cursor.lookup(double((block * 64 + i) % 400));
                if (v != 0.25f && v != 0.75f)
                    ++wrong;
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const auto& next = i % 2 ? low : high;
        ASSERT_TRUE(map.set(next.data(), int(next.size())));
    }
    stop = true;
    audio.join();
    EXPECT_EQ(wrong.load(), 0);
}
