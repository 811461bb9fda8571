#include "engine/sequencers/chord/ChordVoicing.h"

#include "engine/sequencers/shared/ChordTables.h"

#include <array>
#include <initializer_list>

namespace Orb::Zx::chords {

const int8_t kArpOrderA[10][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 5, 6}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 7, 6}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 4}, {6, 7, 8, 7}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 8}},
};

const int8_t kArpOrderB[10][2][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 1, 1, 1}, {1, 1, 1, 1}}, {{1, 1, 1, 1}, {2, 2, 2, 2}},
    {{1, 2, 1, 2}, {3, 3, 3, 3}}, {{1, 2, 1, 2}, {3, 4, 3, 4}}, {{1, 2, 3, 2}, {4, 5, 4, 5}},
    {{1, 2, 3, 2}, {4, 5, 6, 5}}, {{1, 2, 3, 2}, {4, 5, 6, 7}}, {{1, 2, 3, 4}, {5, 6, 7, 8}},
    {{2, 3, 4, 5}, {6, 7, 8, 9}},
};

namespace {

using Row = std::array<int32_t, kVoiceSlots>;
using Table = std::array<std::array<std::array<Row, kInversionCount>, kTypeCount>, kLayoutCount>;

// The small layouts, given whole: inversion 0 of each type (they have no other inversion).
constexpr int8_t kBrassRows[kTypeCount][5] = {
    {43, 0, 48, 0, 52},  {43, 0, 48, 0, 51},  {43, 46, 48, 0, 52}, {43, 46, 48, 0, 51},
    {43, 45, 48, 0, 52}, {43, 45, 48, 0, 51}, {43, 47, 48, 0, 52}, {43, 47, 48, 0, 51},
    {44, 0, 48, 0, 52},  {44, 46, 48, 0, 52}, {42, 0, 48, 0, 52},  {42, 46, 48, 0, 51},
    {42, 47, 48, 0, 52}, {42, 0, 48, 0, 51},  {42, 45, 48, 0, 51}, {43, 0, 48, 0, 53},
    {43, 46, 48, 0, 53}, {43, 0, 48, 0, 50},  {43, 46, 48, 50, 52}, {43, 46, 48, 50, 51},
    {43, 0, 48, 50, 52}, {43, 0, 48, 50, 51}, {43, 45, 48, 50, 52}, {43, 45, 48, 50, 51},
    {43, 47, 48, 50, 52}, {43, 46, 48, 49, 52},
};
constexpr int8_t kThreeNoteRows[kTypeCount][3] = {
    {36, 55, 64}, {36, 55, 63}, {36, 58, 64}, {36, 58, 63}, {36, 57, 64}, {36, 57, 63},
    {36, 59, 64}, {36, 59, 63}, {36, 56, 64}, {36, 56, 64}, {36, 54, 64}, {36, 58, 66},
    {36, 59, 66}, {36, 54, 63}, {36, 57, 66}, {36, 55, 65}, {36, 58, 65}, {36, 58, 62},
    {36, 50, 58}, {36, 50, 58}, {36, 52, 62}, {36, 51, 62}, {36, 50, 57}, {36, 50, 57},
    {36, 50, 59}, {36, 49, 58},
};
constexpr int8_t kTwoNoteRows[kTypeCount] = {43, 43, 46, 46, 45, 45, 47, 47, 44, 44, 42, 42, 42,
                                         42, 42, 41, 41, 38, 38, 38, 38, 38, 45, 45, 47, 37};

// The large layouts are generated. Each was given for the major triad (type 0) and the dominant
// seventh (type 2) in each of its inversions, Piano also for the ninth (type 18). Every slot of
// those rows is read as a voice that plays one chord function (root, third, fifth, seventh or
// sixth, added tone) in one octave; each other type puts its own interval in that function:
//   - third: the type's third, or its fourth (sus4) or second (sus2) when it has none;
//   - fifth: the type's fifth (diminished, perfect or augmented);
//   - seventh: the type's seventh, or its sixth (6 chords, dim7); a type without one plays the
//     slot's type-0 function there, or leaves the slot empty where type 0 did;
//   - added: the type's ninth (or flat ninth); a type without one plays the slot's other function.
// A slot that differs between types 0 and 2 is a seventh slot; Piano's slot that differs between
// types 2 and 18 is its added slot. The other rows name no added slot, so one is chosen: the
// first slot empty in both given rows (Strings, Guitar's open bass), else the last doubled root,
// else the last doubled fifth; it plays the ninth in the octave of that voice.
enum Function : int8_t { kEmpty, kRoot, kThird, kFifth, kSeventh, kAdded };

struct Voice {
    Function function = kEmpty;
    int32_t base = 0; // the C the interval is added to
    Function fallback = kEmpty;
    int32_t fallbackBase = 0;
};

struct GivenRows {
    int layout;
    int inversion;
    int8_t triad[7];   // type 0
    int8_t seventh[7]; // type 2
    int8_t ninth[7];   // type 18, empty when not given
    int slots;
};

constexpr GivenRows kGiven[] = {
    {kWide, 0, {36, 43, 52, 60, 67, 76, 84}, {36, 43, 52, 60, 67, 76, 82}, {}, 7},
    {kWide, 1, {36, 43, 52, 64, 72, 79, 88}, {36, 43, 52, 64, 72, 82, 88}, {}, 7},
    {kWide, 2, {36, 43, 52, 67, 76, 84, 91}, {36, 43, 52, 67, 76, 82, 91}, {}, 7},
    {kPiano, 0, {36, 43, 52, 55, 0, 60, 64}, {36, 43, 52, 55, 58, 60, 64}, {36, 43, 52, 55, 58, 60, 62}, 7},
    {kPiano, 1, {36, 43, 52, 64, 67, 0, 72}, {36, 43, 52, 64, 67, 70, 72}, {}, 7},
    {kPiano, 2, {36, 43, 52, 0, 60, 64, 67}, {36, 43, 52, 58, 60, 64, 67}, {}, 7},
    {kGuitar, 0, {36, 43, 48, 52, 55, 60}, {36, 43, 46, 52, 55, 60}, {}, 6},
    {kGuitar, 1, {0, 48, 55, 60, 64, 67}, {0, 48, 55, 58, 64, 67}, {}, 6},
    {kStrings, 0, {36, 43, 0, 0, 52}, {36, 43, 46, 0, 52}, {}, 5},
    {kStrings, 1, {43, 0, 52, 0, 60}, {43, 0, 52, 58, 60}, {}, 5},
    {kStrings, 2, {52, 60, 0, 67, 0}, {52, 60, 0, 67, 70}, {}, 5},
};

// The interval a type plays for a function, -1 when it has none.
int intervalOf(int type, Function f) {
    const ChordType& t = kChordTypes[type];
    const auto find = [&](std::initializer_list<int> wanted) {
        for (int w : wanted)
            for (int i = 1; i < t.count; ++i)
                if (t.intervals[i] == w) return w;
        return -1;
    };
    switch (f) {
    case kRoot: return 0;
    case kThird: return find({4, 3, 5, 2});
    case kFifth: return find({7, 6, 8});
    case kSeventh: return find({10, 11, 9});
    case kAdded: {
        const int third = intervalOf(type, kThird);
        for (int w : {2, 1})
            if (w != third && find({w}) == w) return w;
        return -1;
    }
    case kEmpty: break;
    }
    return -1;
}

Voice triadVoice(int value) {
    if (value <= 0) return {};
    for (Function f : {kRoot, kThird, kFifth})
        if (value % 12 == intervalOf(0, f)) return {f, value - value % 12, f, value - value % 12};
    return {};
}

void deriveVoices(const GivenRows& g, Voice* voices) {
    for (int s = 0; s < g.slots; ++s) {
        voices[s] = triadVoice(g.triad[s]);
        if (g.seventh[s] != g.triad[s]) {
            const Voice old = voices[s];
            voices[s] = {kSeventh, g.seventh[s] - 10, old.function, old.base};
        }
        if (g.ninth[0] != 0 && g.ninth[s] != g.seventh[s]) {
            const Voice old = voices[s];
            voices[s] = {kAdded, g.ninth[s] - 2, old.function, old.base};
        }
    }
    if (g.ninth[0] != 0) return;
    int chosen = -1;
    for (int s = 0; s < g.slots && chosen < 0; ++s)
        if (g.triad[s] == 0 && g.seventh[s] == 0) chosen = s;
    for (Function doubled : {kRoot, kFifth}) {
        if (chosen >= 0) break;
        int seen = 0;
        for (int s = 0; s < g.slots; ++s)
            if (voices[s].function == doubled && seen++ > 0) chosen = s;
    }
    if (chosen < 0) return;
    Voice& v = voices[chosen];
    if (v.function == kEmpty) {
        // An open voice takes the octave of the voice above it.
        const int above = chosen + 1 < g.slots ? g.triad[chosen + 1] : 0;
        v = {kAdded, above - above % 12, kEmpty, 0};
    } else {
        v = {kAdded, v.base, v.function, v.base};
    }
}

int32_t play(const Voice& v, int type) {
    const int i = intervalOf(type, v.function);
    if (i >= 0) return v.base + i;
    const int f = intervalOf(type, v.fallback);
    return f >= 0 ? v.fallbackBase + f : 0;
}

void endRow(Row& row, int slots) {
    if (slots < kVoiceSlots) row[slots] = -1;
}

Table buildTable() {
    Table table{};
    for (auto& layout : table)
        for (auto& type : layout)
            for (Row& row : type) row[0] = -1;
    for (int t = 0; t < kTypeCount; ++t) {
        Row& brass = table[kBrass][t][0];
        for (int s = 0; s < 5; ++s) brass[s] = kBrassRows[t][s];
        endRow(brass, 5);
        Row& three = table[kThreeNote][t][0];
        for (int s = 0; s < 3; ++s) three[s] = kThreeNoteRows[t][s];
        endRow(three, 3);
        table[kTwoNote][t][0] = {36, kTwoNoteRows[t], -1};
        table[kOctaves][t][0] = {36, 48, 60, -1};
    }
    constexpr int kPianoInversionsOnly0[] = {18, 19, 22, 23, 24, 25};
    for (const GivenRows& g : kGiven) {
        Voice voices[kVoiceSlots];
        deriveVoices(g, voices);
        for (int t = 0; t < kTypeCount; ++t) {
            bool absent = false;
            for (int only0 : kPianoInversionsOnly0) absent |= g.layout == kPiano && g.inversion > 0 && t == only0;
            if (absent) continue;
            Row& row = table[g.layout][t][g.inversion];
            row = {};
            for (int s = 0; s < g.slots; ++s) row[s] = play(voices[s], t);
            endRow(row, g.slots);
        }
    }
    return table;
}

// Built while the library loads (the chord types it reads are constant-initialised), so no
// caller, the audio thread included, pays for it.
const Table kTable = buildTable();

const Table& table() { return kTable; }

constexpr int32_t kAbsent[kVoiceSlots] = {-1};

} // namespace

const int32_t* voicingRow(int layout, int type, int inversion) {
    if (layout < 0 || layout >= kLayoutCount || type < 0 || type >= kTypeCount || inversion < 0 ||
        inversion >= kInversionCount)
        return kAbsent;
    return table()[layout][type][inversion].data();
}

} // namespace Orb::Zx::chords
