// The shared slice randomiser pieces: the cycle table, the exchange sort with a followed index,
// the swap pass's windows and shift, the bounded swap retry, and repeat / replace by scripted
// draws.
#include "engine/sequencers/slice/SliceRandomize.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orb::Zx::slices;

namespace {

struct Ev {
    float start = 0.0f;
    int32_t slice = 0;
};
const SliceFields<Ev> kFields{&Ev::start, &Ev::slice, 0};

// A generator replaying a script (then 0 forever).
std::vector<int> script;
size_t scriptPos = 0;
int scripted() { return scriptPos < script.size() ? script[scriptPos++] : 0; }
void play(std::vector<int> draws) {
    script = std::move(draws);
    scriptPos = 0;
}

std::vector<Ev> quarters(int n) {
    std::vector<Ev> v;
    for (int i = 0; i < n; ++i)
        v.push_back({0.5f * float(i), int32_t(i)});
    return v;
}

} // namespace

TEST(SliceRandomize, CycleRowsFollowTheTableAndFold) {
    const char* rows = "..R|.PR|.PR|S..|..R|S.R|.PR|SP.|..R|SPR";
    for (int c = -10; c < 20; ++c) {
        const int k = ((c % 10) + 10) % 10;
        const CycleRow& r = cycleRow(c);
        EXPECT_EQ(r.swapTimes, rows[k * 4] == 'S') << c;
        EXPECT_EQ(r.repeatSlices, rows[k * 4 + 1] == 'P') << c;
        EXPECT_EQ(r.replaceSlices, rows[k * 4 + 2] == 'R') << c;
    }
    EXPECT_EQ(nextCycle(9), 0);
    EXPECT_FALSE(restartsFromStart(6));
    EXPECT_TRUE(restartsFromStart(7));
}

TEST(SliceRandomize, ExchangeSortOrdersAndTheFollowedIndexStaysOnItsEvent) {
    std::vector<Ev> v = {{3.0f, 30}, {1.0f, 10}, {2.0f, 20}, {0.0f, 0}, {1.0f, 11}};
    for (int tracked = 0; tracked < 5; ++tracked) {
        std::vector<Ev> w = v;
        const int32_t slice = w[size_t(tracked)].slice;
        int follow = tracked;
        sortByStart(w.data(), int(w.size()), &Ev::start, &follow);
        for (size_t i = 1; i < w.size(); ++i)
            EXPECT_LE(w[i - 1].start, w[i].start);
        EXPECT_EQ(w[size_t(follow)].slice, slice) << tracked;
    }
    sortByStart<Ev>(nullptr, 0, &Ev::start); // nothing to do
}

TEST(SliceRandomize, SameBarPlaceLooksWithinATenthAfterAndWrapsTheBar) {
    struct Case {
        float start, other;
        bool same;
    } cases[] = {{1.0f, 1.0f, true},   {1.0f, 5.04f, true}, {1.0f, 0.96f, true}, {1.0f, 0.94f, false},
                 {1.0f, 1.06f, false}, {0.0f, 3.96f, true}, {0.0f, 0.04f, true}, {0.0f, 3.9f, false}};
    for (const Case& c : cases)
        EXPECT_EQ(sameBarPlace(c.start, c.other), c.same) << c.start << " " << c.other;
}

TEST(SliceRandomize, SwapPassExchangesTheTwoWindowsOfEveryBar) {
    // w = 0 gives a window of 0 beats; A = 0 and B = 32767 put t at 4j and u at 4j + 4 - 0 = 4j+4
    // with shift 4 - fmod(4, 0.5) = 4. Use B = 0: u = 4j + 2, shift 2: the event at 0 and the one
    // at 2 of each bar change places. Scramble draws above 0.8 keep the slices.
    std::vector<Ev> v = quarters(16); // starts 0 .. 7.5
    std::vector<int> draws = {0, 0, 0};
    draws.insert(draws.end(), 16, 32767);
    play(draws);
    const float shift = swapPass(v.data(), 16, 8.0f, kFields, &scripted);
    EXPECT_FLOAT_EQ(shift, 2.0f);
    // Bar 0: slice 0 (at 0) moved to 2, slice 4 (at 2) moved to 0; bar 1 likewise for 8 and 12.
    std::vector<int32_t> at0, at2, at4, at6;
    for (const Ev& e : v) {
        if (e.start == 0.0f) at0.push_back(e.slice);
        if (e.start == 2.0f) at2.push_back(e.slice);
        if (e.start == 4.0f) at4.push_back(e.slice);
        if (e.start == 6.0f) at6.push_back(e.slice);
    }
    EXPECT_EQ(at0, std::vector<int32_t>{4});
    EXPECT_EQ(at2, std::vector<int32_t>{0});
    EXPECT_EQ(at4, std::vector<int32_t>{12});
    EXPECT_EQ(at6, std::vector<int32_t>{8});
    for (size_t i = 1; i < v.size(); ++i)
        EXPECT_LE(v[i - 1].start, v[i].start);
}

TEST(SliceRandomize, ScrambleGivesSlicesOfTheIndexPlusBase) {
    std::vector<Ev> v = {{0.0f, 9}, {1.0f, 9}, {2.0f, 9}};
    play({0, 32767, 100});
    scramble(v.data(), 3, SliceFields<Ev>{&Ev::start, &Ev::slice, 24}, &scripted);
    EXPECT_EQ(v[0].slice, 24);
    EXPECT_EQ(v[1].slice, 9);
    EXPECT_EQ(v[2].slice, 26);
}

TEST(SliceRandomize, SwapTimesGivesUpAfterItsBoundAndRestores) {
    // A loop under one bar moves nothing and an acceptance test that never passes would retry
    // forever: the retry is bounded and the start state comes back.
    std::vector<Ev> start = quarters(6), v = start;
    int restores = 0, accepts = 0;
    play({});
    const bool ok = swapTimes(
        v.data(), 6, 3.0f, 1.5f, kFields, &scripted,
        [&] {
            ++restores;
            v = start;
        },
        [&] {
            ++accepts;
            return false;
        });
    EXPECT_FALSE(ok);
    EXPECT_EQ(accepts, kMaxSwapTries);
    EXPECT_EQ(restores, kMaxSwapTries + 1);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(v[i].slice, start[i].slice);

    // Accepted on the first try with a shift of 2 beats.
    v = start = quarters(8);
    std::vector<int> draws = {0, 0, 0, 0};
    draws.insert(draws.end(), 8, 32767);
    play(draws);
    EXPECT_TRUE(swapTimes(v.data(), 8, 4.0f, 1.5f, kFields, &scripted, [&] { v = start; }, [] { return true; }));
    EXPECT_EQ(v[0].slice, 4);
}

TEST(SliceRandomize, RepeatAndReplaceFollowTheirDraws) {
    std::vector<Ev> v = quarters(4);
    // Event 1 repeats (above 0.9) but does not carry (not above 0.95); event 2 repeats and carries
    // to event 3.
    play({int(0.93f * 32767), int(0.97f * 32767), 0});
    repeatSlices(v.data(), 4, 0.9f, 0.95f, kFields, &scripted);
    EXPECT_EQ((std::vector<int32_t>{v[0].slice, v[1].slice, v[2].slice, v[3].slice}),
              (std::vector<int32_t>{0, 0, 0, 0}));

    // Events at 0 and 4 share a bar place: a draw above 0.85 spreads the new slice to both.
    std::vector<Ev> w = {{0.0f, 0}, {1.0f, 1}, {4.0f, 2}, {5.0f, 3}};
    play({int(0.9f * 32767), 32767, 0, 0, 0});
    replaceSlices(w.data(), 4, 0.8f, kFields, &scripted);
    EXPECT_EQ(w[0].slice, 3); // trunc(3.9 x 1.0)
    EXPECT_EQ(w[2].slice, 3);
    EXPECT_EQ(w[1].slice, 1);
    EXPECT_EQ(w[3].slice, 3); // its own draw (0) is not above the chance
}
