// The content list keeps shared content alive and lets go of each item once; the stage bank and
// lattice filter records start empty.
#include "engine/core/ZxContentList.h"
#include "engine/core/ZxStageBank.h"

#include <gtest/gtest.h>

using namespace Orb::Zx;

namespace {
struct CountedItem : ZxContentItem {
    explicit CountedItem(int* deaths, ZxContent* store = nullptr)
        : ZxContentItem("item", nullptr, 0, store), deaths_(deaths) {}
    ~CountedItem() override { ++*deaths_; }
    int* deaths_;
};
} // namespace

TEST(ZxContentList, AppendAndClearReleaseEachItemOnce) {
    int deaths = 0;
    ZxContentList list;
    EXPECT_EQ(list.nodeCount(), 1);
    list.append(nullptr);
    EXPECT_EQ(list.nodeCount(), 1); // a null item leaves the list unchanged

    auto* a = new CountedItem(&deaths);
    list.append(a);
    EXPECT_EQ(list.nodeCount(), 2); // the item's node and the empty tail
    EXPECT_EQ(list.head()->item, a);
    list.clear();
    EXPECT_EQ(deaths, 1); // an item without a store goes at once

    // The cleared list is valid: it takes new items and clears again.
    auto* b = new CountedItem(&deaths);
    b->refCount = 2; // somebody else holds it too
    list.append(b);
    list.append(new CountedItem(&deaths));
    EXPECT_EQ(list.nodeCount(), 3);
    list.clear();
    EXPECT_EQ(deaths, 2); // b survives one clear
    EXPECT_EQ(b->refCount, 1);
    EXPECT_EQ(list.nodeCount(), 1);
    list.clear(); // clearing an empty list does nothing
    releaseContentItem(b);
    EXPECT_EQ(deaths, 3);
}

TEST(ZxContentList, ItemsOfAStoreWaitForItsHousekeeping) {
    int deaths = 0;
    ZxContent store;
    auto* item = new CountedItem(&deaths, &store); // not registered: the test owns it
    {
        ZxContentList list;
        list.append(item);
        const int before = store.releaseCounter();
        list.clear();
        EXPECT_EQ(store.releaseCounter(), before + 1);
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(item->refCount, 0);
    }
    delete item;
}

TEST(ZxFilterBank7, InitLeavesEveryStageEmpty) {
    ZxFilterBank7 bank;
    bank.stageCount = 5;
    bank.stages[3].input = nullptr;
    bank.stages[3].value = 2.0f;
    bank.stages[3].stateA = 1.0;
    bank.init();
    EXPECT_EQ(bank.stageCount, 1);
    EXPECT_EQ(bank.guardA, 1e-8f);
    EXPECT_EQ(bank.guardB, 1e-8f);
    for (auto& s : bank.stages) {
        EXPECT_EQ(s.input, &s.value);
        EXPECT_EQ(s.output, &s.value);
        EXPECT_EQ(s.value, 0.0f);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.stateA, 0.0);
    }
}

TEST(ZxLatticeFilter, ReleaseFreesTheStateOnce) {
    ZxLatticeFilter f;
    f.allocate(64);
    ASSERT_NE(f.stateBuffer, nullptr);
    EXPECT_EQ(f.stateBuffer[63], 0.0f);
    f.release();
    EXPECT_EQ(f.stateBuffer, nullptr);
    f.release(); // and the destructor after it: no double free
}
