#include "engine/sequencers/shared/ChordTables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Orb::Zx::chords;

namespace {

std::string name(Chord c) {
    char buf[16];
    chordName(c.root, c.type, buf, sizeof buf);
    return buf;
}

uint16_t bits(std::initializer_list<int> classes) {
    uint16_t b = 0;
    for (int c : classes) b = static_cast<uint16_t>(b | 1u << c);
    return b;
}

Detection detect(std::vector<int8_t> keys, DetectMode mode = DetectMode::kDetect, Chord now = {},
                 int scale = 0, int root = 0) {
    return detectChord(keys.data(), static_cast<int>(keys.size()), now, mode, scale, root);
}

} // namespace

TEST(ChordTables, NamesJoinRootAndSuffix) {
    EXPECT_EQ(name({6, 3}), "F#min7");
    EXPECT_EQ(name({0, 0}), "C");
    EXPECT_EQ(name({11, 7}), "Bmin(maj7)");
    EXPECT_EQ(name({12, 0}), "");
    EXPECT_EQ(name({0, 26}), "");
    char small[4];
    EXPECT_EQ(chordName(6, 3, small, sizeof small), 3);
    EXPECT_STREQ(small, "F#m");
}

// The shapes are the inversions of each type. Every row that already was an inversion in the
// original table comes out as it was; the rows of types 5, 12, 16, 20, 21 and 25 were not.
TEST(ChordTables, ShapesAreTheInversionsOfEachType) {
    struct Row {
        int type;
        std::vector<std::pair<std::vector<int>, int>> shapes;
    };
    const std::vector<Row> original = {
        {0, {{{0, 4, 7}, 0}, {{0, 3, 8}, 8}, {{0, 5, 9}, 5}}},
        {1, {{{0, 3, 7}, 0}, {{0, 4, 9}, 9}, {{0, 5, 8}, 5}}},
        {2, {{{0, 4, 7, 10}, 0}, {{0, 3, 6, 8}, 8}, {{0, 3, 5, 9}, 5}, {{0, 2, 6, 9}, 2}}},
        {3, {{{0, 3, 7, 10}, 0}, {{0, 4, 7, 9}, 9}, {{0, 3, 5, 8}, 5}, {{0, 2, 5, 9}, 2}}},
        {4, {{{0, 4, 7, 9}, 0}, {{0, 3, 5, 8}, 8}, {{0, 2, 5, 9}, 5}, {{0, 3, 7, 10}, 3}}},
        {6, {{{0, 4, 7, 11}, 0}, {{0, 3, 7, 8}, 8}, {{0, 4, 5, 9}, 5}, {{0, 1, 5, 8}, 1}}},
        {7, {{{0, 3, 7, 11}, 0}, {{0, 4, 8, 9}, 9}, {{0, 4, 5, 8}, 5}, {{0, 1, 4, 8}, 1}}},
        {8, {{{0, 4, 8}, 0}, {{0, 4, 8}, 8}, {{0, 4, 8}, 4}}},
        {9, {{{0, 4, 8, 10}, 0}, {{0, 4, 6, 8}, 8}, {{0, 2, 4, 8}, 4}, {{0, 2, 6, 10}, 2}}},
        {10, {{{0, 4, 6}, 0}, {{0, 2, 8}, 8}, {{0, 6, 10}, 6}}},
        {11, {{{0, 3, 6, 10}, 0}, {{0, 3, 7, 9}, 9}, {{0, 4, 6, 9}, 6}, {{0, 2, 5, 8}, 2}}},
        {13, {{{0, 3, 6}, 0}, {{0, 3, 9}, 9}, {{0, 6, 9}, 6}}},
        {14, {{{0, 3, 6, 9}, 0}, {{0, 3, 6, 9}, 9}, {{0, 3, 6, 9}, 6}, {{0, 3, 6, 9}, 3}}},
        {15, {{{0, 5, 7}, 0}, {{0, 2, 7}, 7}, {{0, 5, 10}, 5}}},
        {17, {{{0, 2, 7}, 0}, {{0, 5, 10}, 10}, {{0, 5, 7}, 5}}},
        {18, {{{0, 2, 4, 7, 10}, 0}, {{0, 2, 5, 8, 10}, 10}, {{0, 3, 6, 8, 10}, 8}, {{0, 3, 5, 7, 9}, 5}, {{0, 2, 4, 6, 9}, 2}}},
        {19, {{{0, 2, 3, 7, 10}, 0}, {{0, 1, 5, 8, 10}, 10}, {{0, 4, 7, 9, 11}, 9}, {{0, 3, 5, 7, 8}, 5}, {{0, 2, 4, 5, 9}, 2}}},
        {22, {{{0, 2, 4, 7, 9}, 0}, {{0, 2, 5, 7, 10}, 10}, {{0, 3, 5, 8, 10}, 8}, {{0, 2, 5, 7, 9}, 5}, {{0, 3, 5, 7, 10}, 3}}},
        {23, {{{0, 2, 3, 7, 9}, 0}, {{0, 1, 5, 7, 10}, 10}, {{0, 4, 6, 9, 11}, 9}, {{0, 2, 5, 7, 8}, 5}, {{0, 3, 5, 6, 10}, 3}}},
        {24, {{{0, 2, 4, 7, 11}, 0}, {{0, 2, 5, 9, 10}, 10}, {{0, 3, 7, 8, 10}, 8}, {{0, 4, 5, 7, 9}, 5}, {{0, 1, 3, 5, 8}, 1}}},
    };
    for (const Row& row : original) {
        ASSERT_EQ(shapeCount(row.type), static_cast<int>(row.shapes.size())) << "type " << row.type;
        for (size_t k = 0; k < row.shapes.size(); ++k) {
            uint16_t set = 0;
            for (int c : row.shapes[k].first) set = static_cast<uint16_t>(set | 1u << c);
            EXPECT_EQ(shapeOf(row.type, static_cast<int>(k)).set, set) << row.type << "/" << k;
            EXPECT_EQ(shapeOf(row.type, static_cast<int>(k)).rootOffset, row.shapes[k].second)
                << row.type << "/" << k;
        }
    }
    // Every shape, mended rows included, spells its own type on its root.
    for (int t = 0; t < kTypeCount; ++t)
        for (int k = 0; k < shapeCount(t); ++k) {
            const ChordShape s = shapeOf(t, k);
            uint16_t fromRoot = 0;
            for (int c = 0; c < 12; ++c)
                if (s.set & 1u << c) fromRoot = static_cast<uint16_t>(fromRoot | 1u << ((c - s.rootOffset + 12) % 12));
            uint16_t want = 0;
            for (int i = 0; i < kChordTypes[t].count; ++i) want = static_cast<uint16_t>(want | 1u << kChordTypes[t].intervals[i]);
            EXPECT_EQ(fromRoot, want) << t << "/" << k;
        }
    // The mended rows: "min6" had min(maj7) shapes, "7sus4" lacked its last inversion.
    EXPECT_EQ(shapeOf(5, 1).set, bits({0, 4, 6, 9}));
    EXPECT_EQ(shapeOf(5, 1).rootOffset, 9);
    EXPECT_EQ(shapeCount(16), 4);
    EXPECT_EQ(shapeOf(16, 3).set, bits({0, 2, 7, 9}));
    EXPECT_EQ(shapeOf(16, 3).rootOffset, 2);
}

TEST(ChordTables, DetectionNamesHeldKeys) {
    struct Case {
        std::vector<int8_t> keys;
        std::string chord;
        int octave;
    };
    const std::vector<Case> cases = {
        {{60, 64, 67}, "C", 5},
        {{64, 67, 72}, "C", 5},           // first inversion: root above the bass
        {{60, 62}, "D7", 5},              // two white keys a tone apart: "7" on the upper key
        {{61, 63}, "D#min", 5},           // from a black key: minor on the upper key
        {{60, 67}, "C", 5},               // too far apart for the two-key rule: major on the lowest
        {{62, 64, 63}, "Emin7", 5},       // three close keys: min7 on the highest
        {{55, 59, 60, 63}, "Cmin(maj7)", 4},
        {{55, 58, 60, 64}, "C7", 4},
        {{67, 71, 72, 75}, "Cmin(maj7)", 5},
        {{67, 72, 75, 76}, "G", 5},       // no shape: major on the lowest key
        {{40, 60, 64, 67}, "C", 5},       // keys below 48 do not count
        {{57, 60, 64, 67}, "Amin7", 4},   // C6 and Amin7 share a shape: the bass picks Amin7
        {{60, 64, 67, 69}, "C6", 5},
    };
    for (const Case& c : cases) {
        const Detection d = detect(c.keys);
        EXPECT_TRUE(d.changed);
        EXPECT_EQ(name(d.chord), c.chord) << ::testing::PrintToString(c.keys);
        EXPECT_EQ(d.octave, c.octave) << ::testing::PrintToString(c.keys);
    }
    // G-B-C-Eb used to match a "min6" row and be named D#min6; C#min6 shares its shape with
    // A#min7b5 and is named from the bass.
    EXPECT_EQ(name(detect({61, 64, 68, 70}).chord), "C#min6");
    EXPECT_EQ(name(detect({58, 61, 64, 68}).chord), "A#min7b5");

    const Detection none = detect({30, 40});
    EXPECT_FALSE(none.changed);
    const Detection corrected = detect({}, DetectMode::kDetectCorrect, {1, 0});
    EXPECT_TRUE(corrected.changed);
    EXPECT_EQ(kScaleCorrection[0][corrected.chord.root], 0);
}

TEST(ChordTables, CreateBuildsTheScaleDegrees) {
    const int degrees[] = {0, 2, 4, 5, 7, 9, 11};
    const char* major[] = {"C", "Dmin", "Emin", "F", "G", "Amin", "Bdim"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(name({degrees[i], createdType(0, degrees[i], 0)}), major[i]);
    EXPECT_EQ(name({7, createdType(0, 7, 4 * 1 + 0)}), "G7");     // Add 7th "Few"
    EXPECT_EQ(name({7, createdType(0, 7, 4 * 1 + 1)}), "G9");     // and Add 9th "Few"
    EXPECT_EQ(name({0, createdType(0, 0, 4 * 3 + 3)}), "Cmaj9");
    EXPECT_EQ(createdType(2, 0, 0), 0);
    EXPECT_EQ(createdType(0, 12, 0), 0);
    EXPECT_EQ(createdType(0, 0, 16), 0);
}

// Correction keeps chords of the scale and moves every other chord to one whose every tone is
// in the scale.
TEST(ChordTables, CorrectionMovesChordsIntoTheScale) {
    for (int s = 0; s < kScaleCount; ++s)
        for (int root = 0; root < 12; root += 5)
            for (int r = 0; r < 12; ++r)
                for (int t = 0; t < kTypeCount; ++t) {
                    const Chord in{(r + root) % 12, t};
                    const Chord out = correctedChord(s, root, in);
                    ASSERT_GE(out.root, 0);
                    ASSERT_LT(out.root, 12);
                    bool inScale = true;
                    for (int i = 0; i < kChordTypes[t].count; ++i)
                        inScale &= kScaleCorrection[s][(r + kChordTypes[t].intervals[i]) % 12] == 0;
                    if (inScale) {
                        EXPECT_EQ(out.root, in.root);
                        EXPECT_EQ(out.type, in.type);
                    }
                    const int degree = (out.root - root + 12) % 12;
                    for (int i = 0; i < kChordTypes[out.type].count; ++i)
                        EXPECT_EQ(kScaleCorrection[s][(degree + kChordTypes[out.type].intervals[i]) % 12], 0)
                            << s << " " << root << " " << r << " " << t;
                }
    // C minor in C major becomes C major (one changed tone), D major becomes D minor.
    EXPECT_EQ(name(correctedChord(0, 0, {0, 1})), "C");
    EXPECT_EQ(name(correctedChord(0, 0, {2, 0})), "Dmin");
    EXPECT_EQ(name(detect({62, 66, 69}, DetectMode::kDetectCorrect).chord), "Dmin");
}

// The correction table is built by the compiler; this is the builder that used to run at every
// process start. Every scale, scale root, root and type must correct to the same chord.
TEST(ChordTables, CorrectionMatchesTheRunTimeBuilder) {
    struct Entry {
        int degree;
        int type;
    };
    auto build = [](int s, int r, int j) {
        Entry best{r, j};
        if (chordDistance(r, j, 0, j, s) < 1) return best;
        const int c = kScaleCorrection[s][r];
        int bestCost = 1000000;
        for (int k = 0; k < kTypeCount; ++k) {
            const int same = chordDistance(r, k, 0, j, s);
            if (same < bestCost) {
                bestCost = same;
                best = {r, k};
            }
            if (c == 0) continue;
            const int shifted = chordDistance(r, k, c, j, s);
            if (shifted < bestCost) {
                bestCost = shifted;
                best = {r + c, k};
            }
        }
        return best;
    };
    int moved = 0;
    for (int s = 0; s < kScaleCount; ++s)
        for (int root = 0; root < 12; ++root)
            for (int r = 0; r < 12; ++r)
                for (int t = 0; t < kTypeCount; ++t) {
                    const Entry want = build(s, r, t);
                    const Chord got = correctedChord(s, root, {(r + root) % 12, t});
                    ASSERT_EQ(got.root, ((want.degree + root) % 12 + 12) % 12) << s << " " << root << " " << r << " " << t;
                    ASSERT_EQ(got.type, want.type) << s << " " << root << " " << r << " " << t;
                    moved += want.degree != r || want.type != t;
                }
    EXPECT_GT(moved, 0); // the comparison sees chords that move, not only kept ones
}
