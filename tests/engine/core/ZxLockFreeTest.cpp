#include "engine/core/ZxInstancePatchList.h"
#include "engine/core/ZxPatchSlots.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Orb::Zx;

namespace {

// Stand-ins: the list and the holder never look inside what they carry.
struct FakePatch {
    int alive = 0x5eed;
};
ZxPatch* asPatch(FakePatch* p) {
    return reinterpret_cast<ZxPatch*>(p);
}
FakePatch* asFake(ZxPatch* p) {
    return reinterpret_cast<FakePatch*>(p);
}

struct FakeEntry {
    int alive = 0xe17;
};
std::atomic<int> gEntriesDeleted{0};
void deleteFakeEntry(ZxPartEntry* e) {
    delete reinterpret_cast<FakeEntry*>(e);
    ++gEntriesDeleted;
}
ZxPartSlot* fakeArray(int parts) {
    ZxPartSlot* a = allocateSlotArray(parts);
    for (int i = 0; i < parts; ++i)
        a[i].entry = reinterpret_cast<ZxPartEntry*>(new FakeEntry);
    return a;
}

} // namespace

TEST(ZxPatchList, LifecycleOfANode) {
    ZxPatchList list;
    FakePatch a, b;
    std::vector<ZxPatch*> started, left;
    auto update = [&] {
        list.update([&](ZxPatch* p) { started.push_back(p); }, [&](ZxPatch* p) { left.push_back(p); });
    };
    list.push(asPatch(&a));
    list.push(asPatch(&b));
    EXPECT_TRUE(list.changed());
    update();
    EXPECT_FALSE(list.changed());
    EXPECT_EQ(started, (std::vector<ZxPatch*>{asPatch(&b), asPatch(&a)})); // newest first
    update();
    EXPECT_EQ(started.size(), 2u); // once only

    // Marking: found or not, the flag is raised; the patch leaves at the next update.
    FakePatch stranger;
    EXPECT_FALSE(list.markLeaving(asPatch(&stranger), true));
    EXPECT_TRUE(list.changed());
    EXPECT_TRUE(list.markLeaving(asPatch(&a), false));
    EXPECT_TRUE(list.markLeaving(asPatch(&b), true));
    EXPECT_EQ(list.popGraveyard(), nullptr);
    update();
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(list.first(), nullptr);
    // The graveyard hands them out one per call.
    int popped = 0;
    while (ZxPatchNode* n = list.popGraveyard()) {
        ++popped;
        delete n;
    }
    EXPECT_EQ(popped, 2);
}

TEST(ZxPatchList, UpdateAllocatesNothing) {
    ZxPatchList list;
    FakePatch a, b, c;
    for (FakePatch* p : {&a, &b, &c})
        list.push(asPatch(p));
    list.markLeaving(asPatch(&b), true);
    lumora::test::AudioThreadScope scope;
    list.update([](ZxPatch*) {}, [](ZxPatch*) {});
    EXPECT_EQ(scope.allocations() + scope.frees(), 0u);
}

// The audio thread updates and walks while the main thread adds, removes and frees patches.
// Under the address sanitizer any walk into a freed patch or node fails the test.
TEST(ZxPatchList, ConcurrentAddRemoveAndRelease) {
    ZxPatchList list;
    std::atomic<bool> stop{false};
    std::atomic<long> walked{0};
    std::thread audio([&] {
        while (!stop.load()) {
            if (list.changed())
                list.update([](ZxPatch* p) { ASSERT_EQ(asFake(p)->alive, 0x5eed); },
                            [](ZxPatch* p) { ASSERT_EQ(asFake(p)->alive, 0x5eed); });
            for (ZxPatchNode* n = list.first(); n; n = ZxPatchList::next(n)) {
                ASSERT_EQ(asFake(n->patch)->alive, 0x5eed);
                ++walked;
            }
        }
    });
    std::vector<FakePatch*> live;
    for (int i = 0; i < 4000; ++i) {
        auto* p = new FakePatch;
        list.push(asPatch(p));
        live.push_back(p);
        if (i == 0)
            while (walked.load() == 0)
                std::this_thread::yield();
        if (live.size() > 3) {
            list.markLeaving(asPatch(live.front()), i % 2 == 0);
            live.erase(live.begin());
        }
        if (ZxPatchNode* dead = list.popGraveyard()) {
            delete asFake(dead->patch);
            delete dead;
        }
    }
    stop = true;
    audio.join();
    list.drain([](ZxPatch* p) { delete asFake(p); });
    EXPECT_GT(walked.load(), 0);
}

TEST(ZxPartSlotHolder, PublishAdoptRetire) {
    gEntriesDeleted = 0;
    {
        ZxPartSlotHolder holder(deleteFakeEntry);
        EXPECT_EQ(holder.adopt(), nullptr);
        ZxPartSlot* first = fakeArray(2);
        EXPECT_EQ(slotArrayParts(first), 2);
        EXPECT_EQ(first[2].entry, nullptr); // terminator
        holder.publish(first);
        EXPECT_EQ(holder.newest(), first);
        EXPECT_EQ(holder.current(), nullptr);
        {
            lumora::test::AudioThreadScope scope;
            EXPECT_EQ(holder.adopt(), first);
            EXPECT_EQ(holder.adopt(), nullptr);
            EXPECT_EQ(scope.allocations() + scope.frees(), 0u);
        }
        // An edit: the new array shares the entries, the old one gives up ownership.
        ZxPartSlot* second = allocateSlotArray(2);
        for (int i = 0; i < 2; ++i) {
            second[i].entry = first[i].entry;
            first[i].owns = 0;
        }
        holder.publish(second);
        EXPECT_EQ(holder.adopt(), second);
        holder.freeRetired();
        EXPECT_EQ(gEntriesDeleted.load(), 0);

        // Two publications before a block: the first, never adopted, is freed with its entries.
        holder.publish(fakeArray(1));
        holder.publish(fakeArray(1));
        EXPECT_EQ(gEntriesDeleted.load(), 1);
        EXPECT_NE(holder.adopt(), nullptr);
        // While a retired array waits, the next one is not adopted (it would have to be dropped
        // on the audio thread).
        ZxPartSlot* third = fakeArray(1);
        holder.publish(third); // frees the retired one first
        EXPECT_EQ(holder.adopt(), third);
        EXPECT_EQ(holder.takePending(), nullptr);
    }
    // Teardown frees everything that is left: 2 + 1 + 1 + 1 entries in all.
    EXPECT_EQ(gEntriesDeleted.load(), 5);
}

TEST(ZxPartSlotHolder, ConcurrentEditsNeverExposeAFreedArray) {
    ZxPartSlotHolder holder(deleteFakeEntry);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            holder.adopt();
            if (ZxPartSlot* a = holder.current()) {
                for (ZxPartSlot* s = a; s->entry; ++s) {
                    ASSERT_EQ(reinterpret_cast<FakeEntry*>(s->entry)->alive, 0xe17);
                }
            }
        }
    });
    for (int i = 0; i < 5000; ++i) {
        holder.publish(fakeArray(1 + i % 4));
        if (i % 3 == 0)
            holder.freeRetired();
    }
    stop = true;
    audio.join();
}
