/*
 * Checks a table of sixteen timing offsets: how a bar length in beats becomes a wrap length, how a
 * position counted in sixteenths is interpolated, how the table is fetched from a parent, and that
 * a concurrent reader sees whole tables. Tables go in through setOffsets or refresh and are read
 * back mainly through offsetAt. The length set by setLength decides where a position wraps, so one
 * table gives different answers under different lengths.
 */
#include "engine/content/GrooveOffset.h"

#include "framework/FourCC.h"
#include "framework/kxDSP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using Orb::Zx::GrooveOffset;

namespace {

// A parent that answers 'grve' with a table of its own (or with nothing).
class GrooveParent : public kxDSP_Parent {
public:
    float table[16] = {};
    bool answers = true;
    int asked = 0;
    const void* getData(uint32_t code, int* size) override {
        if (code != orb::fourCC("grve") || !answers)
            return kxDSP_Parent::getData(code, size);
        // Counts answered requests only; with answers false the call has already gone to the base
        // class.
        ++asked;
        *size = sizeof table;
        return table;
    }
};

} // namespace

TEST(GrooveOffset, BarLengthGivesSixteenthsAndNeverZero) {
    const struct {
        // A beat holds four sixteenths, so 2.5 beats give 10. A bar of 0.2 gives 0.8, which must
        // come out as 1.
        double bar;
        int length;
    } cases[] = {{4.0, 16}, {3.0, 12}, {7.0, 28}, {2.5, 10}, {0.2, 1}, {0.0, 1}, {-3.0, 1}, {NAN, 1}, {INFINITY, 1}};
    for (const auto& c : cases) {
        GrooveOffset g;
        g.setLength(c.bar);
        EXPECT_EQ(g.length(), c.length) << "bar of " << c.bar << " beats";
        EXPECT_TRUE(std::isfinite(g.offsetAt(123.25)));
    }
}

TEST(GrooveOffset, StartsFlatWithSixteenStepsAndKeepsTheWrapEqualToStepZero) {
    GrooveOffset g;
    EXPECT_EQ(g.length(), GrooveOffset::kSteps);
    for (int i = 0; i < GrooveOffset::kSteps; ++i)
        EXPECT_EQ(g.stepOffset(i), 0.0f);
    EXPECT_EQ(g.wrapOffset(), 0.0f);
    float t[16];
    for (int i = 0; i < 16; ++i)
        t[i] = -0.02f * float(i + 1);
    g.setOffsets(t);
    EXPECT_EQ(g.stepOffset(15), t[15]);
    // The wrap entry is the right neighbour of step 15, so it has to follow entry 0 (-0.02 here)
    // whenever a table is set.
    EXPECT_EQ(g.wrapOffset(), t[0]);
}

TEST(GrooveOffset, LooksUpAndInterpolatesWithTheWrap) {
    GrooveOffset g;
    float t[16];
    for (int i = 0; i < 16; ++i)
        t[i] = 0.01f * float(i + 1);
    g.setOffsets(t);
    g.setLength(4.0);
    EXPECT_NEAR(g.offsetAt(4.0), 0.05, 1e-7);
    EXPECT_NEAR(g.offsetAt(15.5), (0.16 + 0.01) / 2.0, 1e-7) << "halfway to entry 0";
    EXPECT_NEAR(g.offsetAt(20.0), 0.05, 1e-7) << "the next bar reuses the table";
    g.setLength(7.0); // 28 sixteenths: 16..27 reuse entries 0..11
    EXPECT_NEAR(g.offsetAt(17.0), 0.02, 1e-7);
    EXPECT_NEAR(g.offsetAt(29.0), 0.02, 1e-7) << "wraps at 28";
    g.setLength(3.0); // 12 sixteenths: entries 12..15 are never used
    EXPECT_NEAR(g.offsetAt(13.0), 0.02, 1e-7);
}

TEST(GrooveOffset, RefreshAsksTheParentEveryTenthIdleAndKeepsTheTableWithoutAnAnswer) {
    GrooveParent parent;
    parent.table[4] = 0.1f;
    GrooveOffset g;
    // The caller owns the countdown. Starting at 1 makes the first call fetch; the next nine only
    // count down and the tenth asks again.
    int32_t countdown = 1;
    g.refresh(&parent, countdown);
    EXPECT_EQ(parent.asked, 1) << "the first idle call fetches";
    EXPECT_NEAR(g.offsetAt(4.0), 0.1, 1e-7);
    for (int i = 0; i < 9; ++i)
        g.refresh(&parent, countdown);
    EXPECT_EQ(parent.asked, 1);
    g.refresh(&parent, countdown);
    EXPECT_EQ(parent.asked, 2);
    parent.answers = false;
    for (int i = 0; i < 10; ++i)
        g.refresh(&parent, countdown);
    EXPECT_NEAR(g.offsetAt(4.0), 0.1, 1e-7) << "no answer leaves the table as it was";
    g.refresh(nullptr, countdown);
}

// A reader on another thread never sees half of one table and half of another.
TEST(GrooveOffset, ReaderNeverSeesATornTable) {
    GrooveOffset g;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // A whole table yields 0 (the initial one), 0.25 or 0.5; a mix of both would average
            // to 0.375.
            const double v = g.offsetAt(3.5); // entries 3 and 4 are always written equal
            if (v != 0.0 && v != 0.25 && v != 0.5)
                ++torn;
        }
    });
    float a[16], b[16];
    for (int i = 0; i < 16; ++i)
        a[i] = 0.25f, b[i] = 0.5f;
    for (int i = 0; i < 200000; ++i)
        g.setOffsets(i & 1 ? a : b);
    // Must precede the join, or the reader's loop would never finish.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
