// The phrase randomizer: lanes off change nothing, depth 0 keeps levels, key detection, scale
// snapping, figure repetition, nearest events, and over many seeded runs the limits every
// randomised phrase keeps.
#include "engine/sequencers/PolyPhraseRandomize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Random.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"

using Orb::Zx::PhraseEvent;
using Orb::Zx::PhraseRecord;
using Orb::Zx::PolyPhraseRandomize;

namespace {

// Builds phrase records in memory, runs PolyPhraseRandomize over them and checks what changed. A
// record starts as a list of test events, is packed to bytes by the shared support code and copied
// straight over a PhraseRecord, so the packed layout and the struct layout have to agree.
// Comparisons go the other way, through write(), and so compare saved bytes. randomize() is handed
// no random stream: tests that need repeatable draws seed platform::srand first, while a separate
// RandomStream shapes the input phrases.
std::unique_ptr<PhraseRecord> record(std::initializer_list<seqtest::Ev> events, float loopStart = 0.0f,
                                     float loopEnd = 8.0f) {
    auto r = std::make_unique<PhraseRecord>();
    const auto bytes = seqtest::phraseBytes(events, loopStart, loopEnd);
    std::memcpy(static_cast<void*>(r.get()), bytes.data(), bytes.size());
    return r;
}

std::vector<uint8_t> bytesOf(const PhraseRecord& r) {
    std::vector<uint8_t> b(size_t(r.byteSize()));
    r.write(b.data());
    return b;
}

// A phrase of chords and lines: seed-dependent density.
std::unique_ptr<PhraseRecord> busy(platform::RandomStream& random) {
    auto r = record({}, 0.0f, float(1 + random.next() % 16));
    const int n = 1 + random.next() % 60;
    for (int i = 0; i < n; ++i) {
        // Starts run from 0 to 15.75 whatever the loop end is, and lengths from 0.125 to 2. An
        // event at 15.75 with length 2 ends at 17.75, so the input itself can break the limits
        // that the randomised result must keep.
        const float start = float(random.next() % 64) * 0.25f;
        const float length = float(1 + random.next() % 16) * 0.125f;
        r->events[r->eventCount++] = PhraseEvent{start, length, random.next() % 80, random.nextUnit()};
        if (random.next() % 3 == 0) // a chord note on the same start
            r->events[r->eventCount++] = PhraseEvent{start, length, random.next() % 80, 0.5f};
    }
    r->sortByStart();
    return r;
}

} // namespace

TEST(PolyPhraseRandomize, EveryLaneOffLeavesThePhraseAsItWas) {
    PolyPhraseRandomize g;
    // Only the phrase lane is switched off here, so the test also relies on the other lanes being
    // off in a new randomizer.
    g.setLane(PolyPhraseRandomize::kLanePhrase, false);
    platform::RandomStream random(5);
    auto r = busy(random);
    const auto before = bytesOf(*r);
    g.randomize(*r);
    EXPECT_EQ(bytesOf(*r), before);
}

TEST(PolyPhraseRandomize, LevelLaneFollowsDepth) {
    PolyPhraseRandomize g;
    g.setLane(PolyPhraseRandomize::kLanePhrase, false);
    g.setLane(PolyPhraseRandomize::kLaneLevel, true);
    g.setDepth(0.0f);
    auto r = record({{0, 1, 0, 0.5f}, {1, 1, 4, 0.2f}});
    const auto before = bytesOf(*r);
    g.randomize(*r);
    EXPECT_EQ(bytesOf(*r), before);
    g.setDepth(1.0f);
    float low = 1.0f, high = 0.0f;
    platform::srand(3);
    for (int i = 0; i < 400; ++i) {
        // A new record each round makes every draw start from level 0.5 instead of from the last
        // result.
        auto x = record({{0, 1, 0, 0.5f}});
        g.randomize(*x);
        low = std::min(low, x->events[0].level);
        high = std::max(high, x->events[0].level);
        EXPECT_EQ(x->events[0].note, 0);
    }
    EXPECT_LT(low, 0.05f);
    EXPECT_GT(high, 0.95f);
}

TEST(PolyPhraseRandomize, DetectsKeyAndSnapsToScale) {
    PolyPhraseRandomize g;
    // The notes reduce to pitch classes 0, 4, 7 and 0, which is a major triad on root 0.
    g.detectKey(*record({{0, 1, 12}, {1, 1, 16}, {2, 1, 19}, {3, 1, 24}}));
    EXPECT_EQ(g.detectedScale(), 2); // major triad
    EXPECT_EQ(g.detectedRoot(), 0);
    // Allowed classes are 0, 4 and 7. 61 finds 60 one step down; 62 finds nothing one step away,
    // then 64 two steps up.
    auto r = record({{0, 1, 61}, {1, 1, 62}, {2, 1, 64}, {3, 1, 94}});
    PolyPhraseRandomize::snapToScale(*r, 0, 2);
    EXPECT_EQ(r->events[0].note, 60);
    EXPECT_EQ(r->events[1].note, 64); // two up is tried before two down
    EXPECT_EQ(r->events[2].note, 64);
    EXPECT_EQ(r->events[3].note, 84); // up to 96 would pass 91: an octave down
}

TEST(PolyPhraseRandomize, RepeatAndNearestEvent) {
    // The figure is the first beat, so the event at 1.2 drops out and the copies of 0 and 0.5 land
    // on 1 and 1.5.
    auto r = record({{0, 0.25f, 1}, {0.5f, 0.25f, 2}, {1.2f, 0.25f, 3}});
    PolyPhraseRandomize::repeatToLength(*r, 1.0f);
    ASSERT_EQ(r->eventCount, 4);
    const float starts[4] = {0, 0.5f, 1, 1.5f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(r->events[i].start, starts[i]);
    auto b = record({{0.5f, 1, 1}});
    float offset = -1;
    // The event at 0.5 answers through its repeat at 4.5, just before 4.6, hence the offset of 4
    // beats.
    EXPECT_EQ(PolyPhraseRandomize::findNearestEvent(*b, 4.6f, &offset), 0);
    EXPECT_FLOAT_EQ(offset, 4.0f);
    // Here the repeat at 4.5 lies after the asked time, so the event itself answers with offset 0
    // although 4.5 is closer.
    EXPECT_EQ(PolyPhraseRandomize::findNearestEvent(*b, 4.4f, &offset), 0);
    EXPECT_FLOAT_EQ(offset, 0.0f);
    EXPECT_EQ(PolyPhraseRandomize::findNearestEvent(*b, 30.0f, &offset), -1);
    EXPECT_EQ(PolyPhraseRandomize::findNearestEvent(*record({}), 1.0f, &offset), -1);
}

// Over 1000 seeded runs with every lane on: no two events of one note start within 0.0001 beat,
// none ends after 16, none starts before 0, at most 1024 events, notes 0..79, values 0..1.
TEST(PolyPhraseRandomize, SeededRunsKeepThePhraseLimits) {
    // One randomizer serves the whole run, so state it keeps from one phrase meets the next. A
    // seed that fails here may need the earlier ones to fail again.
    PolyPhraseRandomize g;
    for (int lane = 0; lane < PolyPhraseRandomize::kLaneCount; ++lane)
        g.setLane(lane, true);
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        platform::srand(seed);
        platform::RandomStream random(seed);
        g.setDepth(random.nextUnit());
        auto r = busy(random);
        g.randomize(*r);
        // Checked before the loop, which uses eventCount as its bound for reading events.
        ASSERT_LE(r->eventCount, PhraseRecord::kMaxEvents) << "seed " << seed;
        for (int i = 0; i < r->eventCount; ++i) {
            const PhraseEvent& e = r->events[i];
            ASSERT_GE(e.start, 0.0f) << "seed " << seed;
            ASSERT_LE(e.start + e.length, 16.0f) << "seed " << seed;
            ASSERT_GE(e.note, 0) << "seed " << seed;
            ASSERT_LE(e.note, 79) << "seed " << seed;
            // Written as two comparisons that must both hold, so NaN fails too.
            for (float v : {e.level, e.pan, e.cutoff, e.decay})
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "seed " << seed;
            for (int j = i + 1; j < r->eventCount; ++j)
                ASSERT_FALSE(r->events[j].note == e.note && std::fabs(r->events[j].start - e.start) < 0.0001f)
                    << "seed " << seed;
        }
    }
}

// A full phrase (1024 events) stays within 1024 however the lines grow.
TEST(PolyPhraseRandomize, FullPhraseStaysFull) {
    PolyPhraseRandomize g;
    g.setDepth(1.0f);
    auto r = record({}, 0, 16);
    // Sixteen events share each start but have only five different notes: i = 0 and i = 320 both
    // give start 0 and note 0. The full phrase therefore begins with doubles in it.
    for (int i = 0; i < PhraseRecord::kMaxEvents; ++i)
        r->events[r->eventCount++] = PhraseEvent{float(i % 64) * 0.25f, 0.2f, (i * 7) % 80, 0.8f};
    r->sortByStart();
    platform::srand(9);
    g.randomize(*r);
    EXPECT_GT(r->eventCount, 0);
    EXPECT_LE(r->eventCount, PhraseRecord::kMaxEvents);
}
