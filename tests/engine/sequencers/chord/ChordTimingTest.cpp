#include "engine/sequencers/chord/ChordTiming.h"

#include <gtest/gtest.h>

using namespace Orb::Zx::chords;

TEST(ChordTiming, CommandVelocityScalesByTheLoudestKey) {
    struct Case {
        int velocity, loudest;
        float humanize;
        int random, expected;
    };
    const Case cases[] = {
        {90, 100, 0.0f, 0, 100}, // 90 reproduces the played velocity, in float left to right
        {127, 127, 0.0f, 0, 127}, // capped
        {45, 100, 0.0f, 0, 50},
        {90, 100, 1.0f, 32767, 127}, // all random
        {90, 100, 1.0f, 0, 0},
        {90, 100, 0.5f, 0, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commandVelocity(c.velocity, c.loudest, c.humanize, c.random), c.expected)
            << c.velocity << " " << c.loudest << " " << c.humanize;
}

TEST(ChordTiming, StrumSpreadsTheNotes) {
    // Strum type 1, "Chord Time" 0.5 s (0.1 s per note) at 48 kHz: note k comes k x 4800 later.
    StrumClock even;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(even.delay(1, k, 60 + k, 0, 48000.0, 0.1f, 0), k * 4800);
    // Type 0: random steps; the first root note comes at once and restarts the count.
    StrumClock random;
    EXPECT_EQ(random.delay(0, 0, 64, 0, 48000.0, 0.1f, 32767), 2400);
    EXPECT_EQ(random.delay(0, 1, 67, 0, 48000.0, 0.1f, 32767), 4800);
    EXPECT_EQ(random.delay(0, 2, 72, 0, 48000.0, 0.1f, 32767), 0);
    EXPECT_EQ(random.delay(0, 3, 76, 0, 48000.0, 0.1f, 32767), 2400);
    EXPECT_EQ(random.delay(0, 4, 84, 0, 48000.0, 0.1f, 32767), 4800); // a second root is not reset
}

TEST(ChordTiming, DelaysFollowTheKeySpread) {
    ChordDelays d;
    EXPECT_EQ(d.attackDelay, 1500);
    d.update(HeldNoteMode::kChoked, false);
    EXPECT_EQ(d.attackDelay, 0);
    EXPECT_EQ(d.holdDelay, 0);
    d.store(6000); // one stored spread, read as 1200
    struct Case {
        HeldNoteMode mode;
        bool create;
        int attack, hold;
    };
    const Case cases[] = {
        {HeldNoteMode::kRetuned, false, 400, 0},
        {HeldNoteMode::kChoked, false, 1600, 400},
        {HeldNoteMode::kKept, false, 0, 400},
        {HeldNoteMode::kChoked, true, 0, 0},
    };
    for (const Case& c : cases) {
        d.update(c.mode, c.create);
        EXPECT_EQ(d.attackDelay, c.attack) << int(c.mode);
        EXPECT_EQ(d.holdDelay, c.hold) << int(c.mode);
    }
    // The ring keeps three spreads; negative ones are skipped.
    for (int32_t s : {300, 600, 900, -1}) d.store(s);
    d.update(HeldNoteMode::kKept, false);
    EXPECT_EQ(d.holdDelay, 750);
}
