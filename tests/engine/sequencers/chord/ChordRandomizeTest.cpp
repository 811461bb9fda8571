// The chord randomizer: new rhythms keep the pattern's own velocity range, depth 1 replaces every
// group, notes of no group survive only when no rhythm is generated, strum types vary only on
// strum commands, and a mix that draws no copy leaves the group alone.
#include "engine/sequencers/chord/ChordRandomize.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/Random.h"

using Orb::Zx::ChordEvent;
using Orb::Zx::ChordPattern;
using namespace Orb::Zx::chords;

namespace {

struct Start {
    float time, end;
    int command, velocity, strum = 0;
};

ChordPattern pattern(std::initializer_list<Start> notes, float loopEnd = 4.0f) {
    ChordPattern p;
    for (const Start& n : notes) {
        p.events[p.count++] = {0x90, uint8_t(n.command), uint8_t(n.velocity), uint8_t(n.strum), n.time, 0};
        p.events[p.count++] = {0x80, uint8_t(n.command), 0, 0, n.end, 0};
    }
    p.loopEnd = loopEnd;
    Orb::Zx::sortChordEvents(p, -1);
    return p;
}

std::vector<const ChordEvent*> starts(const ChordPattern& p) {
    std::vector<const ChordEvent*> v;
    for (int i = 0; i < p.count; ++i)
        if (p.events[i].status == 0x90)
            v.push_back(&p.events[i]);
    return v;
}

int fixedDraw() { return 16000; }

} // namespace

TEST(ChordRandomize, NewRhythmsKeepTheVelocityRangeAndTheGroups) {
    for (uint32_t seed : {1u, 7u, 99u}) {
        SCOPED_TRACE(seed);
        platform::srand(seed);
        ChordRandomize r;
        r.setDepthValue(0.8f);
        ASSERT_EQ(r.depth, 1.0f);
        ChordPattern p = pattern({{0.0f, 0.5f, 8, 80}, {1.0f, 1.5f, 10, 100}, {2.0f, 3.0f, 14, 120}});
        r.apply(p, &platform::rand);
        const auto s = starts(p);
        ASSERT_FALSE(s.empty());
        std::set<int> commands;
        for (const ChordEvent* e : s) {
            EXPECT_GE(e->velocity, 97);
            EXPECT_LE(e->velocity, 103);
            EXPECT_GE(e->time, 0.0f);
            EXPECT_LT(e->time, 4.0f) << "within the bar of the last event";
            commands.insert(e->command);
        }
        for (int c : commands)
            EXPECT_TRUE(c == 8 || c == 10 || c == 12 || c == 5 || c == 14) << c;
        // Every start keeps its end, in time order.
        for (int i = 1; i < p.count; ++i)
            EXPECT_LE(p.events[i - 1].time, p.events[i].time);
        for (int i = 0; i < p.count; ++i) {
            if (p.events[i].status == 0x90) {
                EXPECT_GE(Orb::Zx::findChordNoteOff(p, i), 0);
            }
        }
    }
}

TEST(ChordRandomize, SwitchesDecideWhatChanges) {
    platform::srand(3);
    // A note of no group (command 40) is lost with a new rhythm, kept with velocities only.
    ChordRandomize rhythm;
    ChordPattern p = pattern({{0.0f, 1.0f, 40, 100}, {1.0f, 2.0f, 8, 100}});
    rhythm.apply(p, &platform::rand);
    for (const ChordEvent* e : starts(p))
        EXPECT_NE(e->command, 40);

    ChordRandomize levels;
    levels.generateOn = false;
    levels.velocitiesOn = true;
    levels.setDepthValue(0.5f);
    bool varied = false;
    for (int round = 0; round < 8; ++round) {
        ChordPattern q = pattern({{0.0f, 1.0f, 40, 100}, {1.0f, 2.0f, 8, 100}});
        levels.apply(q, &platform::rand);
        const auto s = starts(q);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0]->command, 40);
        for (const ChordEvent* e : s) {
            EXPECT_GE(e->velocity, 50); // at most a quarter of the way either side at depth 0.5
            EXPECT_LE(e->velocity, 107);
            varied = varied || e->velocity != 100;
        }
    }
    EXPECT_TRUE(varied);

    // Strum types: only strum commands, and not at depth 0.1.
    ChordRandomize strums;
    strums.generateOn = false;
    strums.strumTypesOn = true;
    for (float depthValue : {0.1f, 0.5f}) {
        strums.setDepthValue(depthValue);
        std::set<int> strumTypes, others;
        for (int round = 0; round < 20; ++round) {
            ChordPattern q = pattern({{0.0f, 1.0f, 14, 100}, {1.0f, 2.0f, 8, 100, 1}});
            strums.apply(q, &platform::rand);
            strumTypes.insert(starts(q)[0]->strum);
            others.insert(starts(q)[1]->strum);
        }
        EXPECT_EQ(others, std::set<int>{1});
        EXPECT_EQ(strumTypes.size(), depthValue < 0.33f ? 1u : 3u) << depthValue;
    }
}

// An empty pattern is written over its loop from mean 100 and spread 0.
TEST(ChordRandomize, EmptyPatternAndMixes) {
    platform::srand(5);
    ChordRandomize r;
    ChordPattern empty;
    empty.loopEnd = 8.0f;
    r.apply(empty, &platform::rand);
    ASSERT_GT(empty.count, 0);
    for (const ChordEvent* e : starts(empty)) {
        EXPECT_EQ(e->velocity, 100);
        EXPECT_LT(e->time, 8.0f);
    }

    using Notes = ChordRandomize::Notes;
    const Notes group = {{0.0f, 0.5f, 8, 90, 0, 0}, {1.0f, 0.5f, 8, 90, 0, 0}};
    const Notes lane = {{0.25f, 0.2f, 8, 100, 0, 0}};
    Notes mixed = group;
    ChordRandomize::mixLanes(mixed, lane, 0.8f, &fixedDraw); // 0.49 x 0.8: no copy, above 0.5: unchanged
    EXPECT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[1].start, 1.0f);
    ChordRandomize::mixLanes(mixed, lane, 0.5f, &fixedDraw); // each note taken (0.5 > 0.49)
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].start, 0.25f);
    EXPECT_EQ(mixed[1].velocity, 100);
    ChordRandomize::removeDuplicates(mixed);
    EXPECT_EQ(mixed.size(), 1u);
}
