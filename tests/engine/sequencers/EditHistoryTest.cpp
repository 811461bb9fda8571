// The snapshot rings behind undo and randomise: merge rule, ring wrap, the push after a redo,
// and stepping through randomised results.
#include "engine/sequencers/shared/EditHistory.h"

#include <gtest/gtest.h>

#include <cstdint>

using Orb::Zx::RandomizeHistory;
using Orb::Zx::UndoHistory;

namespace {

struct History {
    double now = 100.0;
    UndoHistory h{4};
    History() {
        h.setClock([this] { return now; });
    }
    void push(int32_t value, int kind, bool noTimer = false) { h.push(&value, kind, 0, noTimer); }
    int32_t back() {
        int32_t v = -1;
        EXPECT_TRUE(h.stepBack(&v));
        return v;
    }
    // A baseline and two steps (0, 1, 2), then one undo: 1 is shown.
    void twoStepsUndoneOnce() {
        push(0, -2, true);
        push(1, 0);
        now += 5;
        push(2, 1);
        EXPECT_EQ(back(), 1);
    }
    int32_t forward() {
        int32_t v = -1;
        EXPECT_TRUE(h.stepForward(&v));
        return v;
    }
};

} // namespace

TEST(UndoHistory, MergeRuleByKindAndTime) {
    struct Case {
        const char* what;
        int secondKind;
        double secondsLater;
        bool firstWithoutTimer;
        int steps; // after the two pushes
    } cases[] = {
        {"same kind, minutes apart", 1, 300.0, false, 1},
        {"other kind, one second apart", 2, 1.0, false, 1},
        {"other kind, three seconds apart", 2, 3.0, false, 2},
        {"other kind after a step without timer", 2, 0.0, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        History t;
        t.push(10, 1, c.firstWithoutTimer);
        t.now += c.secondsLater;
        t.push(20, c.secondKind);
        EXPECT_EQ(t.h.count(), c.steps);
        EXPECT_EQ(t.h.canStepBack(), c.steps == 2);
        if (c.steps == 2) {
            EXPECT_EQ(t.back(), 10);
        }
    }
}

TEST(UndoHistory, NewHistoryBaselineAndIdenticalSnapshots) {
    History t;
    EXPECT_FALSE(t.h.canStepBack());
    EXPECT_FALSE(t.h.canStepForward());
    int32_t dest = 7;
    EXPECT_FALSE(t.h.stepBack(&dest)); // refused, nothing copied
    EXPECT_EQ(dest, 7);
    t.push(1, -2, true);
    EXPECT_FALSE(t.h.canStepBack()); // the baseline alone is no undo step
    t.push(1, 0);                    // same bytes: dropped
    EXPECT_EQ(t.h.count(), 1);
    t.push(2, 0);
    EXPECT_TRUE(t.h.canStepBack());
    EXPECT_EQ(t.back(), 1);
    EXPECT_FALSE(t.h.canStepBack());
    EXPECT_FALSE(t.h.stepBack(&dest)); // its own guard keeps it from a never-written slot
}

TEST(UndoHistory, RingKeepsThirtyAndWrapsWithoutNegativeSlots) {
    History t;
    for (int i = 0; i < 31; ++i) {
        t.now += 10.0;
        t.push(i, i);
    }
    EXPECT_EQ(t.h.count(), UndoHistory::kCapacity);
    int32_t v = -1, last = 30;
    int steps = 0;
    while (t.h.canStepBack()) {
        v = t.back();
        EXPECT_EQ(v, last - 1);
        last = v;
        ++steps;
    }
    EXPECT_EQ(steps, 29);
    EXPECT_EQ(v, 1); // snapshot 0 is gone
    while (t.h.canStepForward())
        v = t.forward();
    EXPECT_EQ(v, 30);
}

// After a redo back to the newest step, the next push is recorded (it used to be dropped).
TEST(UndoHistory, PushAfterRedoToNewestIsRecorded) {
    History t;
    t.twoStepsUndoneOnce();
    EXPECT_EQ(t.forward(), 2);
    EXPECT_FALSE(t.h.canStepForward());
    t.now += 5;
    t.push(3, 2);
    EXPECT_EQ(t.h.count(), 4);
    EXPECT_FALSE(t.h.canStepForward());
    EXPECT_EQ(t.back(), 2);
}

TEST(UndoHistory, PushAfterUndoKeepsTheRestoredStateAndEndsRedo) {
    History t;
    t.twoStepsUndoneOnce();
    t.now += 5;
    t.push(5, 2); // the restored 1 takes the newest slot, then 5 is added after it
    EXPECT_FALSE(t.h.canStepForward());
    EXPECT_EQ(t.back(), 1);
    EXPECT_EQ(t.back(), 1); // the old newest slot now holds the restored state
    EXPECT_EQ(t.back(), 0);
}

TEST(RandomizeHistory, StepsBackThroughPushesAndRefusesByCount) {
    RandomizeHistory h(30, 4);
    int32_t start = 0;
    h.restart(&start);
    int32_t v = 1;
    h.push(&v);
    EXPECT_EQ(h.backCount(), 0);
    EXPECT_EQ(h.forwardCount(), 0);
    v = 2;
    h.push(&v);
    v = 3;
    EXPECT_EQ(h.push(&v), 2);
    int32_t out = -1;
    EXPECT_TRUE(h.stepBack(&out));
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(h.stepBack(&out));
    EXPECT_EQ(out, 1);
    EXPECT_EQ(h.backCount(), 0); // a user stops here: the third step is refused by count
    EXPECT_EQ(h.forwardCount(), 2);
    EXPECT_TRUE(h.stepForward(&out));
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(h.stepForward(&out));
    EXPECT_EQ(out, 3);
    EXPECT_EQ(h.forwardCount(), 0);
    // A push from an earlier position drops what lay ahead.
    h.stepBack(&out);
    v = 9;
    h.push(&v);
    EXPECT_EQ(h.forwardCount(), 0);
    EXPECT_EQ(h.backCount(), 2);
}

TEST(RandomizeHistory, WithoutStartStateNothingSteps) {
    RandomizeHistory h(10, 4);
    int32_t out = 5;
    EXPECT_FALSE(h.stepBack(&out));
    EXPECT_FALSE(h.stepForward(&out));
    EXPECT_EQ(out, 5);
    EXPECT_FALSE(h.hasStart());
    int32_t v = 4;
    h.push(&v); // the first push also makes the start
    EXPECT_TRUE(h.hasStart());
    // Wrapping backwards from slot 0 reaches an empty slot: refused, but the position moved.
    EXPECT_FALSE(h.stepBack(&out));
    EXPECT_EQ(out, 5);
}
