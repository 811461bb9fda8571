/*
 * Tests how held keys are tracked and how a chord is named from them. The first test drives the
 * list of held notes with duplicate, unknown and out-of-range keys and watches both the count and
 * the change counter. The others feed key scripts to the triad tracker, which updates its chord on
 * each press and release, so the order of the keys matters.
 */
#include "engine/core/ZxMidiPartNotes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orb::Zx;

TEST(HeldNotes, KeepsPressOrderAndIgnoresKeysOutsideMidi) {
    HeldNotes h;
    h.add(60);
    h.add(64);
    h.add(60);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.changeCount, 2);
    // The result is the number of keys still held, so an unknown key returns the old count and
    // leaves the change counter alone.
    EXPECT_EQ(h.remove(61), 2);
    EXPECT_EQ(h.changeCount, 2);
    for (int bad : {-1, 128, 1000, -128})
        h.add(bad);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.changeCount, 2);
    h.add(0);
    h.add(127);
    EXPECT_EQ(h.remove(64), 1);
    ASSERT_EQ(h.count, 3);
    EXPECT_EQ(h.notes[0], 60);
    EXPECT_EQ(h.notes[1], 0);
    EXPECT_EQ(h.notes[2], 127);
    h.clear();
    EXPECT_EQ(h.count, 0);
    // Six real changes: four accepted presses, one release and the clear.
    EXPECT_EQ(h.changeCount, 6);
    for (int k = 0; k < 128; ++k)
        h.add(k);
    EXPECT_EQ(h.count, 128);
}

TEST(CurrentOrLastTriad, RecognisesAndRemembersChords) {
    // Each step: +key presses, -key releases; the expected chord name after the whole script.
    struct Case {
        const char* what;
        std::vector<int> script;
        const char* name;
        int quality;
    };
    for (const Case& c : {
             Case{"C major", {60, 64, 67}, "C-Maj", 3}, // the triad extends the third that came first
             Case{"major seventh keeps the triad", {60, 64, 67, 71}, "C-Maj", 3},
             Case{"dominant seventh takes its quality", {60, 64, 67, 70}, "C-Maj", 9},
             Case{"wrapping past A", {65, 69, 72}, "F-Maj", 3},
             Case{"A minor", {60, 64, 69}, "A-min", 6},
             Case{"released keys keep the chord", {60, 64, 67, -60, -64, -67}, "C-Maj", 3},
             Case{"fifth after a minor third", {65, 69, 72, -65, -69, -72, 63, -63, 60, 67}, "C-min", 2},
             Case{"fifth after a major third", {65, 69, 72, -65, -69, -72, 64, -64, 60, 67}, "C-Maj", 2},
             Case{"suspended fourth", {62, 67, 69}, "D-sus4", 7},
             Case{"five classes reduce to a triad", {60, 64, 67, 61, 62}, "C-Maj", 3},
         }) {
        CurrentOrLastTriad t;
        // The sign carries the direction, so a script cannot release key 0.
        for (int step : c.script) {
            if (step >= 0)
                t.add(step);
            else
                t.remove(-step);
        }
        char name[16];
        t.chordName(name);
        EXPECT_STREQ(name, c.name) << c.what;
        EXPECT_EQ(t.quality, c.quality) << c.what;
    }
    // Seven pitch classes clear quality and root but keep the chord number.
    CurrentOrLastTriad t;
    for (int k : {60, 64, 67})
        t.add(k);
    // The name buffer may be null when only the chord number is wanted.
    int before = t.chordName(nullptr);
    for (int k : {61, 62, 63, 65})
        t.add(k);
    EXPECT_EQ(t.quality, 0);
    EXPECT_EQ(t.root, 0);
    EXPECT_EQ(t.chordName(nullptr), before);
}
