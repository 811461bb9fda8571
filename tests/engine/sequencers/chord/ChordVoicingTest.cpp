/*
 * Pins the voicing tables in two ways: literal rows that must match slot for slot, and rules
 * checked across all chord types for some of the layouts. Both read rows through one helper that
 * cuts at the -1 marker, so a voicing that does not exist shows up as an empty list. Notes are
 * written for a root at pitch class 0, which lets note % 12 be compared directly with a type's
 * intervals. The last test needs no voicings and checks the two arpeggio order tables.
 */
#include "engine/sequencers/chord/ChordVoicing.h"
#include "engine/sequencers/shared/ChordTables.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace Orb::Zx::chords;

namespace {

// The slots of a row up to its end marker; empty when the row is absent.
std::vector<int> slots(int layout, int type, int inversion) {
    const int32_t* row = voicingRow(layout, type, inversion);
    std::vector<int> out;
    // The slot bound comes first so that a row without a marker is not read past its end. A 0 is
    // copied like a note, because it holds a slot's position.
    for (int s = 0; s < kVoiceSlots && row[s] != -1; ++s) out.push_back(row[s]);
    return out;
}

} // namespace

TEST(ChordVoicing, GivenRowsComeOutAsGiven) {
    struct Given {
        int layout, type, inversion;
        std::vector<int> row;
    };
    // A 0 is a silent slot, while {} means the layout has no such voicing. In kStrings, type 0
    // leaves the third slot at 0 where type 2 puts 46, the added tone 10. In kWide, the low 36,
    // 43, 52 stay put across inversions and the upper four each climb to the next chord tone: 60,
    // 67, 76, 84 become 64, 72, 79, 88.
    const std::vector<Given> given = {
        {kWide, 0, 0, {36, 43, 52, 60, 67, 76, 84}},  {kWide, 0, 1, {36, 43, 52, 64, 72, 79, 88}},
        {kWide, 0, 2, {36, 43, 52, 67, 76, 84, 91}},  {kWide, 1, 0, {36, 43, 51, 60, 67, 75, 84}},
        {kWide, 1, 1, {36, 43, 51, 63, 72, 79, 87}},  {kWide, 1, 2, {36, 43, 51, 67, 75, 84, 91}},
        {kWide, 2, 0, {36, 43, 52, 60, 67, 76, 82}},  {kWide, 2, 1, {36, 43, 52, 64, 72, 82, 88}},
        {kWide, 2, 2, {36, 43, 52, 67, 76, 82, 91}},  {kPiano, 0, 0, {36, 43, 52, 55, 0, 60, 64}},
        {kPiano, 0, 1, {36, 43, 52, 64, 67, 0, 72}},  {kPiano, 0, 2, {36, 43, 52, 0, 60, 64, 67}},
        {kPiano, 2, 0, {36, 43, 52, 55, 58, 60, 64}}, {kPiano, 2, 1, {36, 43, 52, 64, 67, 70, 72}},
        {kPiano, 2, 2, {36, 43, 52, 58, 60, 64, 67}}, {kPiano, 18, 0, {36, 43, 52, 55, 58, 60, 62}},
        {kPiano, 18, 1, {}},                          {kPiano, 18, 2, {}},
        {kGuitar, 0, 0, {36, 43, 48, 52, 55, 60}},    {kGuitar, 0, 1, {0, 48, 55, 60, 64, 67}},
        {kGuitar, 0, 2, {}},                          {kGuitar, 2, 0, {36, 43, 46, 52, 55, 60}},
        {kGuitar, 2, 1, {0, 48, 55, 58, 64, 67}},     {kStrings, 0, 0, {36, 43, 0, 0, 52}},
        {kStrings, 0, 1, {43, 0, 52, 0, 60}},         {kStrings, 0, 2, {52, 60, 0, 67, 0}},
        {kStrings, 2, 0, {36, 43, 46, 0, 52}},        {kStrings, 2, 1, {43, 0, 52, 58, 60}},
        {kStrings, 2, 2, {52, 60, 0, 67, 70}},        {kOctaves, 13, 0, {36, 48, 60}},
        {kOctaves, 13, 1, {}},                        {kBrass, 0, 0, {43, 0, 48, 0, 52}},
        {kBrass, 25, 0, {43, 46, 48, 49, 52}},        {kBrass, 25, 1, {}},
        {kThreeNote, 0, 0, {36, 55, 64}},             {kThreeNote, 17, 0, {36, 58, 62}},
        {kThreeNote, 25, 0, {36, 49, 58}},            {kTwoNote, 11, 0, {36, 42}},
        {kTwoNote, 25, 0, {36, 37}},                  {kTwoNote, 25, 2, {}},
    };
    for (const Given& g : given)
        EXPECT_EQ(slots(g.layout, g.type, g.inversion), g.row)
            << "layout " << g.layout << " type " << g.type << " inversion " << g.inversion;
    // Rows end with -1 and hold 0 after it.
    const int32_t* row = voicingRow(kStrings, 5, 0);
    EXPECT_EQ(row[5], -1);
    for (int s = 6; s < kVoiceSlots; ++s) EXPECT_EQ(row[s], 0);
    // A layout, type or inversion out of range must still yield a readable row that starts with
    // -1, since callers index the result directly.
    EXPECT_EQ(voicingRow(8, 0, 0)[0], -1);
    EXPECT_EQ(voicingRow(0, 26, 0)[0], -1);
    EXPECT_EQ(voicingRow(0, 0, 3)[0], -1);
}

// In the generated layouts every note belongs to its chord, every tone of a three- or four-note
// type sounds in every inversion, and the inversions a layout has are kept.
TEST(ChordVoicing, GeneratedLayoutsSoundTheirChord) {
    for (int layout : {kWide, kPiano, kGuitar, kStrings})
        for (int t = 0; t < kTypeCount; ++t)
            for (int inv = 0; inv < kInversionCount; ++inv) {
                // kGuitar has no third voicing, and kPiano keeps only inversion 0 for the listed
                // types. A change to which rows exist must be mirrored here, as the check below
                // fails on both a missing and an unexpected row.
                const bool absent = (layout == kGuitar && inv == 2) ||
                                    (layout == kPiano && inv > 0 &&
                                     (t == 18 || t == 19 || (t >= 22 && t <= 25)));
                const std::vector<int> row = slots(layout, t, inv);
                ASSERT_EQ(row.empty(), absent) << layout << " " << t << " " << inv;
                std::set<int> intervals(kChordTypes[t].intervals, kChordTypes[t].intervals + kChordTypes[t].count);
                std::set<int> heard;
                for (int note : row) {
                    // Without this skip a silent slot would count as the root, since 0 % 12 is 0,
                    // and would fail the lower bound.
                    if (note == 0) continue;
                    EXPECT_TRUE(intervals.count(note % 12)) << layout << " " << t << " " << inv << " note " << note;
                    EXPECT_GE(note, 24);
                    EXPECT_LE(note, 100);
                    heard.insert(note % 12);
                }
                // Larger types only have to avoid foreign notes; they may leave tones out.
                if (!absent && kChordTypes[t].count <= 4) {
                    EXPECT_EQ(heard, intervals) << layout << " " << t << " " << inv;
                }
            }
}

TEST(ChordVoicing, OrderTablesUseTheChordSize) {
    // Sizes 1..10 at row n - 1; every index lies inside the chord.
    for (int n = 1; n <= 10; ++n) {
        for (int m = 0; m < 4; ++m)
            for (int i = 0; i < 4; ++i) EXPECT_LT(kArpOrderA[n - 1][m][i], n);
        for (int m = 0; m < 2; ++m)
            for (int i = 0; i < 4; ++i) EXPECT_LT(kArpOrderB[n - 1][m][i], n);
    }
    // Exact entries catch a shifted table, which the bounds alone would miss: an index valid for
    // nine notes is also below ten.
    EXPECT_EQ(kArpOrderA[9][2][3], 6);
    EXPECT_EQ(kArpOrderB[9][0][0], 2);
}
