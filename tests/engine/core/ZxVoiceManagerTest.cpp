/*
 * Checks how one fixed pool of voices is shared by several owners, and how a small stack decides
 * which held note sounds. Two recording owners draw on the same pool and the same patch accounts.
 * A voice given up under an owner, patch or mute group limit lands in the owner's `released` list,
 * while one that the full pool takes over lands in `detached`. The stealing tests fill up to a
 * limit, give every voice a priority, then ask for one more voice and look at which one had to go.
 */
#include "engine/core/ZxVoiceManager.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Orb::Zx;

namespace {

// Notes each call before handing it to the base class, so a test can tell by which of the two
// routes a voice was lost.
struct Owner : ZxVoiceUser {
    std::vector<ZxVoice*> released;
    std::vector<ZxVoice*> detached;
    void releaseVoice(ZxVoice* v, int32_t* info) override {
        released.push_back(v);
        ZxVoiceUser::releaseVoice(v, info);
    }
    ZxVoice* detachVoice(ZxVoice* v) override {
        detached.push_back(v);
        return ZxVoiceUser::detachVoice(v);
    }
    // Walks the owner's live list rather than the records, so it answers what is linked at this
    // moment.
    bool owns(ZxVoice* v) const {
        for (ZxVoice* o = ownVoices(); o; o = o->nextOwn)
            if (o == v)
                return true;
        return false;
    }
};

// Follows the list that runs through the voices of both owners. A voice sits in this list and in
// its owner's list at once, so a cut has to unlink it from both.
bool inPatch(const ZxVoiceAccounts& a, ZxVoice* v) {
    for (ZxVoice* o = a.voices; o; o = o->nextInPatch)
        if (o == v)
            return true;
    return false;
}

struct PoolSetup {
    std::unique_ptr<ZxVoiceManager> pool = std::make_unique<ZxVoiceManager>();
    ZxVoiceAccounts accounts;
    Owner a, b;
    PoolSetup() {
        a.attachAccounts(&accounts, pool.get());
        b.attachAccounts(&accounts, pool.get());
    }
    // Members are destroyed after this body has run, so the voices go back while the pool and the
    // accounts still exist.
    ~PoolSetup() {
        a.releaseAllVoices();
        b.releaseAllVoices();
    }
    // Allocates n voices for owner o and gives them the listed priorities (oldest first).
    std::vector<ZxVoice*> play(Owner& o, const std::vector<float>& priorities, int group = 0) {
        std::vector<ZxVoice*> v;
        for (float p : priorities) {
            v.push_back(o.allocateVoice(group, nullptr));
            // A new voice comes out marked kFresh, so its priority can be set only after the
            // allocation. Keep the list within the limits in force, or a voice may be taken over
            // and appear twice in the result.
            v.back()->priority = p;
        }
        return v;
    }
};

// Gives each test a new pool. Tests that loop over cases build a PoolSetup per case instead, so
// limits and recorded calls do not carry over.
struct Pool : ::testing::Test, PoolSetup {};

} // namespace

TEST_F(Pool, StartsFullAndFree) {
    EXPECT_EQ(pool->activeCount(), 0);
    EXPECT_EQ(pool->limit(), 1024);
    for (int i : {0, 1, 1023})
        EXPECT_EQ(pool->voice(i)->index, i);
    EXPECT_EQ(pool->voice(1024), nullptr);
    ZxVoice* v = a.allocateVoice(0, nullptr);
    EXPECT_EQ(v, pool->voice(0));
    EXPECT_EQ(v->voiceState, ZxVoice::kSounding);
    EXPECT_FLOAT_EQ(v->priority, ZxVoice::kFresh);
    EXPECT_FLOAT_EQ(v->rank, 1.0f); // patch priority 1 + owner base 0
    EXPECT_EQ(accounts.count, 1);
    EXPECT_EQ(a.ownCount(), 1);
    // Releasing the sole voice has to bring the pool's count, the patch's count and the patch's
    // list head back to empty together.
    a.releaseVoice(v, nullptr);
    EXPECT_EQ(pool->activeCount(), 0);
    EXPECT_EQ(accounts.count, 0);
    EXPECT_EQ(accounts.voices, nullptr);
}

// The three stealing rules and their tie-breaks.
TEST_F(Pool, StealingRules) {
    struct Case {
        const char* rule;
        std::vector<float> priorities; // oldest first
        int expectVictim;              // index into priorities
    };
    // Pool full (MaxPolyphony = number of voices): lowest priority, the newer on ties.
    for (Case c : {Case{"pool", {5, 1, 3}, 1}, Case{"pool tie", {2, 1, 1, 3}, 2},
                   Case{"pool all equal", {1, 1, 1}, 2}}) {
        PoolSetup fresh;
        fresh.pool->setMaxPolyphony(int(c.priorities.size()));
        auto v = fresh.play(fresh.a, c.priorities);
        // The request comes from b, so the victim changes owner. With {2, 1, 1, 3} the second 1,
        // at index 2, leaves a and is returned as n. Both owners share the accounts, so one voice
        // out and one in leaves the count at 4.
        ZxVoice* n = fresh.b.allocateVoice(0, nullptr);
        EXPECT_EQ(n, v[size_t(c.expectVictim)]) << c.rule;
        EXPECT_EQ(fresh.pool->activeCount(), int(c.priorities.size())) << c.rule;
        EXPECT_EQ(fresh.a.detached.size(), 1u) << c.rule;
        EXPECT_FALSE(fresh.a.owns(n));
        EXPECT_TRUE(fresh.b.owns(n));
        EXPECT_EQ(fresh.accounts.count, int(c.priorities.size())) << c.rule;
    }
    // Own limit: lowest priority among positive-state voices, the older on ties.
    for (Case c :
         {Case{"own", {5, 1, 3}, 1}, Case{"own tie", {2, 1, 1, 3}, 1}, Case{"own all equal", {1, 1, 1}, 0}}) {
        PoolSetup fresh;
        auto v = fresh.play(fresh.a, c.priorities);
        fresh.a.setMaxVoices(int(c.priorities.size()));
        int32_t info[2] = {-1, -1};
        v[size_t(c.expectVictim)]->reports[0] = 0.25f;
        fresh.a.allocateVoice(0, info);
        ASSERT_EQ(fresh.a.released.size(), 1u) << c.rule;
        EXPECT_EQ(fresh.a.released[0], v[size_t(c.expectVictim)]) << c.rule;
        float reported;
        // The victim's report arrives in info[0] as the raw bits of a float. Copying the bytes
        // gives back 0.25, where reading the int32_t through a float pointer would break the
        // aliasing rules.
        std::memcpy(&reported, &info[0], 4);
        EXPECT_EQ(reported, 0.25f) << c.rule;
        EXPECT_EQ(fresh.a.ownCount(), int(c.priorities.size())) << c.rule;
    }
    // Patch limit: the newest by its bare priority, each older one by priority + 0.9^k weight.
    for (Case c : {Case{"patch newest", {9, 9, 0.5f}, 2}, Case{"patch older wins", {0.1f, 9, 5}, 0},
                   Case{"patch age weight", {1.1f, 0.95f, 2.0f}, 1}}) {
        // In {1.1, 0.95, 2.0} neighbouring weights differ by at most 0.1, less than the 0.15
        // between the two older priorities, so index 1 goes. In {0.1, 9, 5} the oldest reaches at
        // most 1.1 and still loses to the newest at a bare 5.
        PoolSetup fresh;
        auto v = fresh.play(fresh.a, c.priorities);
        fresh.accounts.limit = int(c.priorities.size());
        fresh.a.allocateVoice(0, nullptr);
        ASSERT_EQ(fresh.a.released.size(), 1u) << c.rule;
        EXPECT_EQ(fresh.a.released[0], v[size_t(c.expectVictim)]) << c.rule;
    }
}

TEST_F(Pool, OwnLimitOneReleasesThePreviousNoteThroughTheOwner) {
    a.setMaxVoices(1);
    ZxVoice* first = a.allocateVoice(0, nullptr);
    first->priority = 1;
    ZxVoice* second = a.allocateVoice(0, nullptr);
    ASSERT_EQ(a.released.size(), 1u);
    EXPECT_EQ(a.released[0], first);
    // The old note is already out of the list when allocateVoice returns, so the limit of one
    // holds straight away.
    EXPECT_EQ(a.ownCount(), 1);
    EXPECT_TRUE(a.owns(second));
}

TEST_F(Pool, MuteGroupLimit) {
    // Group g uses entry g - 1, so this is the limit of group 3. Group 0 means no group and has no
    // entry.
    accounts.muteGroupLimits[2] = 2;
    auto v = play(a, {1, 1}, 3);
    ZxVoice* other = a.allocateVoice(0, nullptr); // not in the group
    other->priority = 1;
    a.allocateVoice(3, nullptr); // third note of group 3 releases the oldest
    ASSERT_EQ(a.released.size(), 1u);
    EXPECT_EQ(a.released[0], v[0]);
    // A voice still marked fresh is never counted.
    accounts.muteGroupLimits[0] = 1;
    a.released.clear();
    a.allocateVoice(1, nullptr);
    a.allocateVoice(1, nullptr); // the first is still fresh: it is neither counted nor released
    EXPECT_TRUE(a.released.empty());
    // Groups outside 1..8 are refused: the note plays without a group.
    ZxVoice* odd = a.allocateVoice(9, nullptr);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->muteGroup, 0);
    EXPECT_EQ(a.allocateVoice(-1, nullptr)->muteGroup, 0);
}

TEST_F(Pool, MaxPolyphonyThirtyTwo) {
    pool->setMaxPolyphony(32);
    for (int i = 0; i < 32; ++i)
        a.allocateVoice(0, nullptr)->priority = float(100 + i);
    // The others hold 100 to 131, which makes this the clear victim. It relies on slot 7 being
    // among the first 32 handed out.
    pool->voice(7)->priority = 3;
    ZxVoice* n = b.allocateVoice(0, nullptr);
    EXPECT_EQ(n, pool->voice(7));
    EXPECT_EQ(pool->activeCount(), 32);
}

TEST_F(Pool, GovernorShedsOneVoicePerStepAndUnlinksCutVoices) {
    struct Case {
        int active;
        bool withinHard;
        int expectCeiling;
        int expectActive;
    };
    for (Case c :
         {Case{10, false, 16, 10}, Case{16, true, 16, 16}, Case{40, true, 39, 39}, Case{40, false, 39, 39}}) {
        PoolSetup fresh;
        std::vector<float> prios;
        for (int i = 0; i < c.active; ++i)
            prios.push_back(float(50 + i));
        auto v = fresh.play(fresh.a, prios);
        v[5]->priority = 1; // the victim
        // An overloaded step sets the ceiling to one below the active count, but not under 16.
        // From 40 voices it becomes 39 and one voice is cut; from 16 it stays at 16, and from 10
        // it is 16 with nothing to cut.
        fresh.pool->reduceLoad(true, c.withinHard);
        EXPECT_EQ(fresh.pool->ceiling(), c.expectCeiling) << c.active;
        EXPECT_EQ(fresh.pool->limit(), c.expectCeiling);
        EXPECT_EQ(fresh.pool->activeCount(), c.expectActive);
        if (c.expectActive < c.active) {
            // Either way the voice leaves the owner's render list and the patch's list.
            EXPECT_FALSE(fresh.a.owns(v[5]));
            EXPECT_FALSE(inPatch(fresh.accounts, v[5]));
            EXPECT_EQ(fresh.a.ownCount(), c.expectActive);
            EXPECT_EQ(fresh.accounts.count, c.expectActive);
            // The second argument picks the route: true releases the victim through its owner,
            // false detaches it.
            EXPECT_EQ(c.withinHard ? fresh.a.released.size() : fresh.a.detached.size(), 1u);
        }
    }
    // Repeated overlong blocks follow the active count down; a good block restores 1024.
    for (int i = 0; i < 20; ++i)
        a.allocateVoice(0, nullptr)->priority = float(i);
    // The ceiling goes 19, 18, 17, 16, which ends exactly on its lower bound.
    for (int step = 1; step <= 4; ++step) {
        pool->reduceLoad(true, false);
        EXPECT_EQ(pool->activeCount(), 20 - step);
        EXPECT_EQ(pool->limit(), 20 - step);
    }
    // At the ceiling, a new voice takes over an active one instead of growing the pool.
    a.allocateVoice(0, nullptr);
    EXPECT_EQ(pool->activeCount(), 16);
    pool->restoreCeiling();
    EXPECT_EQ(pool->limit(), 1024);
    // limit() is the lower of the set polyphony and the ceiling. With the ceiling back at 1024 the
    // 100 decides, and a step without overload leaves it alone.
    pool->setMaxPolyphony(100);
    pool->reduceLoad(false, false);
    EXPECT_EQ(pool->limit(), 100);
}

TEST_F(Pool, AllocationAndReleaseDoNotTouchTheHeap) {
    ZxVoiceUser plain; // the recording owners of the fixture allocate; the base does not
    plain.attachAccounts(&accounts, pool.get());
    // Counting starts after the setup, so only playing, shedding and releasing are measured.
    lumora::test::AudioThreadScope scope;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i)
            plain.allocateVoice(i % 9, nullptr)->priority = float(i % 17);
        // Round 1 sheds by release and the other two by detaching, so both routes are measured.
        // The ceiling is not restored in between, so later rounds start under the lowered one.
        pool->reduceLoad(true, round == 1);
        plain.releaseAllVoices();
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
    EXPECT_EQ(pool->activeCount(), 0);
}

TEST(ZxNoteStack, PriorityModes) {
    auto ev = [](int note) {
        // One buffer serves every call, so push has to copy the event. Otherwise all entries would
        // show the note written last.
        static uint8_t e[32];
        e[0] = 0x10;
        e[1] = uint8_t(note);
        return e;
    };
    struct Case {
        int mode;
        std::vector<int> held;
        int push;
        bool sounds;
        int release;
        int next;
    };
    // push tells whether the new note sounds, and release gives the event to sound next, or null
    // when nothing is held. With kLowest, 62 stays silent under 60 and takes over once 60 is let
    // go, being lower than 64. In the last case 60 is pushed again while held and so becomes the
    // latest.
    for (Case c : {Case{ZxNoteStack::kLowest, {60, 64}, 62, false, 60, 62},
                   Case{ZxNoteStack::kLowest, {60, 64}, 58, true, 58, 60},
                   Case{ZxNoteStack::kHighest, {60, 64}, 62, false, 64, 62},
                   Case{ZxNoteStack::kFirst, {60, 64}, 62, false, 60, 64},
                   Case{ZxNoteStack::kFirst, {}, 62, true, 62, -1},
                   Case{ZxNoteStack::kLast, {60, 64}, 62, true, 62, 64},
                   Case{ZxNoteStack::kLast, {60, 64}, 60, true, 64, 60}}) {
        ZxNoteStack s;
        s.mode = c.mode;
        for (int n : c.held)
            s.push(ev(n));
        EXPECT_EQ(s.push(ev(c.push)), c.sounds) << c.mode << " " << c.push;
        const uint8_t* next = s.release(c.release);
        EXPECT_EQ(next ? next[1] : -1, c.next) << c.mode << " " << c.release;
    }
    ZxNoteStack full;
    // Notes 40 to 56 are one more than the 16 entries, so 40 falls out and 41 moves to the front.
    // Entry 9 is then 50, and removing it closes the gap with 51.
    for (int n = 0; n < 17; ++n)
        full.push(ev(40 + n));
    EXPECT_EQ(full.count, 16);
    EXPECT_EQ(full.entries[0][1], 41); // the oldest was dropped
    full.remove(50);
    EXPECT_EQ(full.count, 15);
    EXPECT_EQ(full.entries[9][1], 51);
}
