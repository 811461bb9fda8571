/*
 * Checks a list of held keys that stores up to 16 note events in the order they arrive, next to an
 * index array that lists the same entries by rising pitch. Adding and releasing keys has to keep
 * both in step, since removing an entry moves the later ones down. A release either removes the
 * entry or, under sustain, only marks it, and a later add with purge drops the marked ones. The
 * last test mixes these calls at random and checks the index array after each step.
 */
#include "engine/sequencers/NoteList.h"

#include <gtest/gtest.h>

#include <vector>

using Orb::Zx::arpeggio::NoteList;

namespace {

std::vector<uint8_t> noteOn(int note, int velocity = 100) {
    std::vector<uint8_t> e(32, 0);
    e[0] = 0x10;
    e[1] = uint8_t(note);
    e[2] = uint8_t(velocity);
    return e;
}

// The result is true when the struck key ends up alone in the list, which marks the start of a new
// chord.
bool add(NoteList& l, int note, bool purge = false, int velocity = 100) {
    return l.addNote(noteOn(note, velocity).data(), purge);
}

std::vector<int> entryNotes(const NoteList& l) {
    std::vector<int> v;
    for (int i = 0; i < l.count; ++i)
        v.push_back(l.entries[i].note());
    return v;
}

std::vector<int> orderOf(const NoteList& l) {
    return {l.order, l.order + l.count};
}

// The order array must list every valid entry once, by strictly ascending note.
void expectConsistent(const NoteList& l) {
    std::vector<bool> seen(size_t(l.count), false);
    for (int p = 0; p < l.count; ++p) {
        // The range must be checked before the value is used as an index into seen. A failed
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_GE(l.order[p], 0);
        ASSERT_LT(l.order[p], l.count);
        EXPECT_FALSE(seen[size_t(l.order[p])]);
        seen[size_t(l.order[p])] = true;
        if (p > 0) {
            // Strictly rising, so the same note in two entries fails as well.
            EXPECT_LT(l.byPitch(p - 1).note(), l.byPitch(p).note());
        }
    }
}

} // namespace

TEST(NoteList, KeepsArrivalOrderAndPitchOrder) {
    NoteList l;
    EXPECT_TRUE(add(l, 64));
    EXPECT_FALSE(add(l, 60));
    EXPECT_FALSE(add(l, 67));
    EXPECT_EQ(entryNotes(l), (std::vector<int>{64, 60, 67}));
    // Entry 1 (note 60) is lowest, then entry 0 (64), then entry 2 (67).
    EXPECT_EQ(orderOf(l), (std::vector<int>{1, 0, 2}));

    EXPECT_FALSE(l.releaseNote(60, false));
    EXPECT_EQ(entryNotes(l), (std::vector<int>{64, 67}));
    // With 60 gone, note 67 moves from entry 2 to entry 1, and the index array has to follow.
    EXPECT_EQ(orderOf(l), (std::vector<int>{0, 1}));
    expectConsistent(l);
}

TEST(NoteList, RestrikeRefreshesInPlace) {
    NoteList l;
    add(l, 64);
    add(l, 60);
    l.releaseNote(64, true);
    EXPECT_EQ(l.entries[0].released, 1);
    EXPECT_FALSE(add(l, 64, false, 33)); // two held: false
    EXPECT_EQ(l.entries[0].event[2], 33);
    EXPECT_EQ(l.entries[0].released, 0);
    EXPECT_EQ(orderOf(l), (std::vector<int>{1, 0}));

    NoteList one;
    add(one, 50);
    EXPECT_TRUE(add(one, 50, true, 90)); // the only key
    EXPECT_EQ(one.count, 1);
}

TEST(NoteList, FullListIgnoresNewKeysButRefreshesHeldOnes) {
    NoteList l;
    for (int n = 0; n < 16; ++n)
        add(l, 80 - 2 * n);
    EXPECT_EQ(l.count, 16);
    EXPECT_FALSE(add(l, 100));
    EXPECT_EQ(l.count, 16);
    EXPECT_FALSE(add(l, 70, false, 5));
    // The notes fall from 80 in twos, so 70 is entry 5. It is refreshed although the list is full.
    EXPECT_EQ(l.entries[5].event[2], 5);
    expectConsistent(l);
}

TEST(NoteList, PurgeDropsReleasedEntriesExceptTheStruckKey) {
    NoteList l;
    for (int n : {60, 64, 67, 72})
        add(l, n);
    l.releaseNote(60, true);
    l.releaseNote(67, true);
    l.releaseNote(72, true);

    // Works on a copy, so that l still has its released entries for the purge below.
    NoteList keep = l;
    EXPECT_FALSE(add(keep, 62, false));
    EXPECT_EQ(keep.count, 5);

    EXPECT_FALSE(add(l, 67, true)); // refreshes 67, drops 60 and 72; 64 and 67 remain
    EXPECT_EQ(entryNotes(l), (std::vector<int>{64, 67}));
    EXPECT_EQ(l.entries[1].released, 0);
    expectConsistent(l);

    l.releaseNote(64, true);
    l.releaseNote(67, true);
    EXPECT_TRUE(add(l, 48, true)); // a new chord replaces a latched one
    EXPECT_EQ(entryNotes(l), (std::vector<int>{48}));
}

TEST(NoteList, ReleaseResults) {
    NoteList l;
    // The result tells whether the list is empty after the call, so releasing from an empty list
    // is true.
    EXPECT_TRUE(l.releaseNote(60, false));
    EXPECT_TRUE(l.releaseNote(60, true));
    add(l, 60);
    add(l, 64);
    EXPECT_FALSE(l.releaseNote(61, false)); // not held: nothing changes
    EXPECT_EQ(l.count, 2);
    EXPECT_FALSE(l.releaseNote(64, true));
    EXPECT_FALSE(l.releaseNote(60, true)); // sustain never removes, even the last key
    EXPECT_EQ(l.count, 2);
    // Note 64 is marked as released but still in the list, so the list does not yet count as
    // empty.
    EXPECT_FALSE(l.releaseNote(60, false));
    EXPECT_TRUE(l.releaseNote(64, false));
    EXPECT_EQ(l.count, 0);

    add(l, 70);
    // Setting the count to 0 is enough to empty the list. The old order values must not disturb
    // the next add.
    l.count = 0;
    EXPECT_TRUE(add(l, 71));
}

// Random adds, releases and purges keep the order array a valid permutation by pitch, with
// entries in arrival order.
TEST(NoteList, RandomOperationsKeepInvariants) {
    NoteList l;
    uint32_t s = 12345;
    // The fixed seed makes each run the same. The low bits of such a generator repeat after a few
    // steps, so the shift drops eight of them before the remainders are taken.
    auto next = [&s] { return (s = s * 1664525u + 1013904223u) >> 8; };
    for (int step = 0; step < 5000; ++step) {
        const int note = 40 + int(next() % 30);
        switch (next() % 4) {
        case 0:
            add(l, note, next() % 2);
            break;
        case 1:
            l.releaseNote(note, false);
            break;
        case 2:
            l.releaseNote(note, true);
            break;
        default:
            // Gives indices from -2 to 17, past both ends of the 16 places.
            l.removeAt(int(next() % 20) - 2);
            break; // includes out-of-range indices
        }
        ASSERT_LE(l.count, 16);
        ASSERT_GE(l.count, 0);
        expectConsistent(l);
    }
}
