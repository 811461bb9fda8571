#include "engine/core/ZxMidiPartQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

using namespace Orb::Zx;

namespace {

std::vector<uint8_t> record(uint8_t type, int32_t time, int32_t tag = 0, uint8_t status = 0,
                            uint8_t key = 0) {
    std::vector<uint8_t> r(64, 0);
    r[0] = type;
    if (type == ZxEventQueue::kMidi) {
        r[1] = status;
        r[2] = key;
    } else if (type == ZxEventQueue::kNote) {
        r[1] = key;
    }
    if (ZxEventQueue::timeOffset(type) >= 0)
        std::memcpy(&r[size_t(ZxEventQueue::timeOffset(type))], &time, 4);
    if (ZxEventQueue::tagOffset(type) >= 0)
        std::memcpy(&r[size_t(ZxEventQueue::tagOffset(type))], &tag, 4);
    return r;
}

// Runs a block and records the rendered stretches and the fired events (offset, type, time).
struct Trace {
    std::vector<std::pair<int, int>> stretches;
    std::vector<std::pair<int, int>> fired; // offset, type at fire time
};

Trace runBlock(ZxEventQueue& q, int frames) {
    Trace t;
    q.run(
        frames, [&](int start, int n) { t.stretches.emplace_back(start, n); },
        [&](int offset) {
            t.fired.emplace_back(offset, q.head()[0]);
            q.popHead();
        });
    return t;
}

} // namespace

TEST(ZxEventQueue, OrdersByTimeAndSplitsTheBlock) {
    struct Case {
        std::vector<int> times;
        int frames;
        std::vector<std::pair<int, int>> stretches;
        std::vector<int> firedAt;
        int left;
    };
    for (const Case& c : {
             Case{{300, 100, 200}, 512, {{0, 100}, {100, 100}, {200, 100}, {300, 212}}, {100, 200, 300}, 0},
             Case{{0}, 64, {{0, 64}}, {0}, 0},
             Case{{64}, 64, {{0, 64}}, {}, 1},
             Case{{-5, 10}, 64, {{0, 10}, {10, 54}}, {0, 10}, 0},
             Case{{}, 32, {{0, 32}}, {}, 0},
         }) {
        ZxEventQueue q;
        for (int t : c.times)
            q.queueEvent(record(ZxEventQueue::kNote, t).data());
        Trace tr = runBlock(q, c.frames);
        EXPECT_EQ(tr.stretches, c.stretches);
        std::vector<int> at;
        for (auto& f : tr.fired)
            at.push_back(f.first);
        EXPECT_EQ(at, c.firedAt);
        EXPECT_EQ(q.count(), c.left);
    }
    // An event at exactly the block's end fires at offset 0 of the next block.
    ZxEventQueue q;
    q.queueEvent(record(ZxEventQueue::kMidi, 64, 0, 0x80, 60).data());
    runBlock(q, 64);
    EXPECT_EQ(q.nextEventTime(), 0);
    Trace next = runBlock(q, 64);
    ASSERT_EQ(next.fired.size(), 1u);
    EXPECT_EQ(next.fired[0].first, 0);
}

TEST(ZxEventQueue, CommandsCancelInPlace) {
    // Queue: note(10, tag 1), note-off key 60 (20, tag 1), note-off key 62 (30, tag 2),
    // controller (40, tag 2), custom (50, tag 1), tuning (60, tag 3).
    auto fill = [](ZxEventQueue& q) {
        q.queueEvent(record(ZxEventQueue::kNote, 10, 1, 0, 60).data());
        q.queueEvent(record(ZxEventQueue::kMidi, 20, 1, 0x80, 60).data());
        q.queueEvent(record(ZxEventQueue::kMidi, 30, 2, 0x80, 62).data());
        q.queueEvent(record(ZxEventQueue::kMidi, 40, 2, 0xB0, 1).data());
        q.queueEvent(record(ZxEventQueue::kCustom, 50, 1).data());
        q.queueEvent(record(ZxEventQueue::kTuning, 60, 3).data());
    };
    struct Case {
        int sub, arg;
        std::vector<int> liveTimes; // times of entries not cancelled, in order
    };
    for (const Case& c :
         {Case{0, 0, {}}, Case{1, 1, {30, 40, 60}}, Case{2, 0, {20, 30}}, Case{3, 60, {10, 30, 40, 50, 60}},
          Case{4, 0, {0, 0}}, Case{5, 62, {10, 20, 40, 50, 60}}, Case{6, 0, {20, 30, 40}},
          Case{7, 0, {0, 0, 40}}, Case{8, 2, {10, 20, 50, 60}}, Case{99, 0, {10, 20, 30, 40, 50, 60}}}) {
        ZxEventQueue q;
        fill(q);
        q.command(c.sub, c.arg);
        std::vector<int> live;
        int32_t previous = INT32_MIN;
        for (int i = 0; i < q.count(); ++i) {
            const uint8_t* e = q.entryAt(i);
            EXPECT_GE(ZxEventQueue::timeOf(e), previous) << "sub " << c.sub; // still sorted
            previous = ZxEventQueue::timeOf(e);
            if (e[0] != ZxEventQueue::kCancelled)
                live.push_back(ZxEventQueue::timeOf(e));
        }
        EXPECT_EQ(live, c.liveTimes) << "sub " << c.sub;
        if (c.sub != 0) {
            EXPECT_EQ(q.count(), 6) << "cancelled entries keep their place";
        }
    }
    // Cancelled entries still pop at their times, without effect.
    ZxEventQueue q;
    fill(q);
    q.command(3, 60);
    Trace tr = runBlock(q, 64);
    ASSERT_EQ(tr.fired.size(), 6u);
    EXPECT_EQ(tr.fired[1], std::make_pair(20, int(ZxEventQueue::kCancelled)));
}

TEST(ZxEventQueue, FullRingAndFaultyFirer) {
    ZxEventQueue q;
    for (int i = 0; i < 513; ++i)
        q.queueEvent(record(ZxEventQueue::kNote, 1000 + i).data());
    EXPECT_EQ(q.count(), 512);
    EXPECT_EQ(q.nextEventTime(), 1001); // the earliest was replaced by the 513th
    EXPECT_EQ(q.lastNoteEventTime(), 1512);
    q.queueEvent(record(0x55, 1).data()); // unknown types are ignored
    EXPECT_EQ(q.count(), 512);

    // A firer that does not pop cannot stall the block.
    ZxEventQueue stuck;
    stuck.queueEvent(record(ZxEventQueue::kNote, 5).data());
    int fires = 0;
    stuck.run(
        16, [](int, int) {}, [&](int) { ++fires; });
    EXPECT_EQ(fires, 1);
    EXPECT_EQ(stuck.count(), 0);

    // A firer that pops its head and schedules two entries (a sequencer's next note and its
    // note-off) keeps both: the ring holds more than before, yet nothing more is dropped.
    ZxEventQueue chain;
    chain.queueEvent(record(ZxEventQueue::kNote, 2).data());
    std::vector<int> fired;
    chain.run(
        64, [](int, int) {},
        [&](int offset) {
            fired.push_back(offset);
            chain.popHead();
            if (fired.size() < 3) {
                chain.queueEvent(record(ZxEventQueue::kNote, offset + 10).data());
                chain.queueEvent(record(ZxEventQueue::kMidi, 60, 0, 0x80, 48).data());
            }
        });
    EXPECT_EQ(fired, (std::vector<int>{2, 12, 22, 60, 60}));
}

TEST(ZxEventQueue, TimesMoveBackWithEachBlock) {
    ZxEventQueue q;
    q.queueEvent(record(ZxEventQueue::kNote, 700).data());
    q.queueEvent(record(ZxEventQueue::kMidi, 900, 0, 0x80, 60).data());
    EXPECT_EQ(runBlock(q, 512).fired.size(), 0u);
    EXPECT_EQ(q.nextEventTime(), 188);
    EXPECT_EQ(q.lastNoteEventTime(), 188);
    q.command(3, 60); // cancelled entries keep moving
    runBlock(q, 100);
    EXPECT_EQ(ZxEventQueue::timeOf(q.entryAt(1)), 288);
}

TEST(TriangleWave, RisesToAThirdAndFalls) {
    const float positions[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
    const float expected[] = {0.0f, 0.1666665f, 0.333333f, 0.1666665f, 0.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(triangleWave(positions[i], 1.0f), expected[i], 1e-6f);
    EXPECT_EQ(triangleWave(1.0f, 0.0f), 0.0f);
}

// A new tempo moves every waiting entry, of every type and cancelled ones too, to the same beat:
// its wait times new / old samples per beat, rounded to a sample. An entry due now stays, the
// first rate only sets the scale, and a rate that is not positive and finite moves nothing.
TEST(ZxEventQueue, FollowRateKeepsEveryEntryOnItsBeat) {
    ZxEventQueue q;
    q.followRate(24000.0); // 120 BPM at 48 kHz
    for (const auto& r : {record(ZxEventQueue::kNote, 0, 1, 0, 60), record(ZxEventQueue::kNote, 6000, 2, 0, 62),
                          record(ZxEventQueue::kMidi, 9001, 3, 0x80, 62), record(ZxEventQueue::kTuning, 12000, 4),
                          record(ZxEventQueue::kCustom, 18000, 5), record(ZxEventQueue::kNote, 20000, 6, 0, 64)})
        q.queueEvent(r.data());
    q.command(ZxEventQueue::kCancelTag, 6);
    auto times = [&] {
        std::vector<int32_t> t;
        for (int i = 0; i < q.count(); ++i)
            t.push_back(ZxEventQueue::timeOf(q.entryAt(i)));
        return t;
    };
    q.followRate(0.0);
    q.followRate(-1.0);
    EXPECT_EQ(times(), (std::vector<int32_t>{0, 6000, 9001, 12000, 18000, 20000}));
    q.followRate(24000.0 * 120.0 / 174.0); // 174 BPM: every wait shrinks
    EXPECT_EQ(times(), (std::vector<int32_t>{0, 4138, 6208, 8276, 12414, 13793}));
    // Then 90 BPM: the beats of 6000, 12000 and 18000 samples at 120 land exactly; the others
    // within a sample of theirs (9001 -> 12001.3, 20000 -> 26666.7).
    q.followRate(24000.0 * 120.0 / 90.0);
    EXPECT_EQ(times(), (std::vector<int32_t>{0, 8000, 12002, 16000, 24000, 26666}));
    EXPECT_EQ(q.entryAt(5)[0], ZxEventQueue::kCancelled);
}
