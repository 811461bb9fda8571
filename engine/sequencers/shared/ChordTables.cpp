/*
 * Names chords from held keys, picks the chord a scale degree creates and moves chords into a
 * major or minor scale, working from constant tables. Detection reduces the keys to a set of pitch
 * classes, compares it with the inversions that shapeOf derives from the type table, and falls
 * back to simple rules for one, two or three keys when nothing matches. In correcting mode the
 * result then passes through correctedChord, which looks up a table filled at compile time by a
 * search for the cheapest replacement inside the scale. Type numbers index the type table
 * throughout, so the tables have to agree on its order.
 */
#include "engine/sequencers/shared/ChordTables.h"

#include <array>
#include <initializer_list>
#include <cstring>

namespace Orb::Zx::chords {

// The order carries meaning beyond the index: detection and the correction search both go through
// the types from 0 upwards and let the earlier one win a tie. The creation table and the fallbacks
// in detectChord also hold these numbers as literals, so a new type inserted in the middle would
// change what they name.
constexpr ChordType kChordTypes[kTypeCount] = {
    {"", 3, {0, 4, 7}},           {"min", 3, {0, 3, 7}},        {"7", 4, {0, 4, 7, 10}},
    {"min7", 4, {0, 3, 7, 10}},   {"6", 4, {0, 4, 7, 9}},       {"min6", 4, {0, 3, 7, 9}},
    {"maj7", 4, {0, 4, 7, 11}},   {"min(maj7)", 4, {0, 3, 7, 11}}, {"aug", 3, {0, 4, 8}},
    {"aug7", 4, {0, 4, 8, 10}},   {"(b5)", 3, {0, 4, 6}},       {"min7b5", 4, {0, 3, 6, 10}},
    {"maj7b5", 4, {0, 4, 6, 11}}, {"dim", 3, {0, 3, 6}},        {"dim7", 4, {0, 3, 6, 9}},
    {"sus4", 3, {0, 5, 7}},       {"7sus4", 4, {0, 5, 7, 10}},  {"sus2", 3, {0, 2, 7}},
    {"9", 5, {0, 2, 4, 7, 10}},   {"min9", 5, {0, 2, 3, 7, 10}}, {"(add9)", 4, {0, 2, 4, 7}},
    {"min(add9)", 4, {0, 2, 3, 7}}, {"6/9", 5, {0, 2, 4, 7, 9}}, {"min6/9", 5, {0, 2, 3, 7, 9}},
    {"maj9", 5, {0, 2, 4, 7, 11}}, {"7(b9)", 5, {0, 1, 4, 7, 10}},
};

// Serves as the membership test as well as the step: 0 means in the scale. Each other entry is one
// semitone up or down and lands on a pitch class whose own entry is 0, so a single step is enough.
// In minor, 4 moves down to 3 and 6 moves up to 7.
constexpr int8_t kScaleCorrection[kScaleCount][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
};

constexpr uint8_t kBlackKey[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};

namespace {

constexpr const char* kRootNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};

// Per scale and degree the sixteen types of addedNotes 0..15 (Add76 groups of four Add9 values).
constexpr int8_t kCreation[kScaleCount][12][16] = {
    {
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
        {0, 0, 20, 20, 2, 18, 18, 18, 2, 18, 18, 18, 6, 6, 24, 24},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
    },
    {
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {0, 0, 20, 20, 0, 20, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
        {0, 0, 20, 20, 0, 20, 20, 20, 2, 2, 18, 18, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
    },
};

// The remainder of a negative number is negative in C++, hence the second step: -5 gives -5, then
// 7.
constexpr int wrap12(int v) { return ((v % 12) + 12) % 12; }

// Compares without wrapping, so the interval has to be reduced to 0..11 by the caller.
constexpr bool hasInterval(int type, int interval) {
    const ChordType& t = kChordTypes[type];
    for (int i = 0; i < t.count; ++i)
        if (t.intervals[i] == interval) return true;
    return false;
}

// One candidate note outside the scale rules the candidate out. Otherwise the weights rank the
// changes: added notes cost more than dropped ones, and a new type alone costs least. In major, D
// major (r = 2, j = 0) against D minor (k = 1, x = 0) costs 1 for the type and 10 for the missing
// major third, 11 in all.
constexpr int distance(int r, int k, int x, int j, int s) {
    const ChordType& candidate = kChordTypes[k];
    const ChordType& replaced = kChordTypes[j];
    // The 12 keeps the sum from going negative when x is -1, as a negative remainder would index
    // before the table.
    for (int i = 0; i < candidate.count; ++i)
        if (kScaleCorrection[s][(x + 12 + candidate.intervals[i] + r) % 12] != 0) return 1000000;
    int cost = (x != 0 ? 20 : 0) + (k != j ? 1 : 0);
    if (replaced.count < candidate.count) cost += 100;
    if (candidate.count < replaced.count) cost += 50;
    for (int i = 0; i < replaced.count; ++i)
        if (!hasInterval(k, (x + 12 + replaced.intervals[i]) % 12)) cost += 10;
    return cost;
}

struct CorrectionEntry {
    int8_t degree; // may lie one step outside 0..11; wrapped when applied
    int8_t type;
};
using CorrectionTable = std::array<std::array<std::array<CorrectionEntry, kTypeCount>, 12>, kScaleCount>;

constexpr CorrectionTable buildCorrection() {
    CorrectionTable table{};
    for (int s = 0; s < kScaleCount; ++s)
        for (int r = 0; r < 12; ++r)
            for (int j = 0; j < kTypeCount; ++j) {
                CorrectionEntry best{static_cast<int8_t>(r), static_cast<int8_t>(j)};
                // A chord compared with itself costs 0 when all its notes are in the scale, and
                // then the entry stays as it is.
                if (distance(r, j, 0, j, s) >= 1) {
                    const int c = kScaleCorrection[s][r];
                    // Equal to the cost of a candidate outside the scale, so the strict
                    // comparisons below never accept one. Being strict, they also let the lower
                    // type number keep a tie: for D major in the major scale, minor, sus4 and sus2
                    // all cost 11 and minor wins.
                    int bestCost = 1000000;
                    for (int k = 0; k < kTypeCount; ++k) {
                        const int same = distance(r, k, 0, j, s);
                        if (same < bestCost) {
                            bestCost = same;
                            best = {static_cast<int8_t>(r), static_cast<int8_t>(k)};
                        }
                        // A root in the scale has no step to try and so never moves. A root
                        // outside it rules out all unshifted candidates, since every type contains
                        // the root, and only the shifted ones can win.
                        if (c == 0) continue;
                        const int shifted = distance(r, k, c, j, s);
                        if (shifted < bestCost) {
                            bestCost = shifted;
                            best = {static_cast<int8_t>(r + c), static_cast<int8_t>(k)};
                        }
                    }
                }
                table[s][r][j] = best;
            }
    return table;
}

// Built by the compiler: no caller, the audio thread included, and no process start pays for it.
constexpr CorrectionTable kCorrection = buildCorrection();

const CorrectionTable& correction() { return kCorrection; }

} // namespace

// The 0 for an unknown type also makes shapeOf refuse every k for it.
int shapeCount(int type) { return type >= 0 && type < kTypeCount ? kChordTypes[type].count : 0; }

// Measures all intervals from the one at the bottom and wraps them into one octave, so bit 0 is
// set in every valid shape. For major with k = 1 the bottom is 4: the intervals 0, 4, 7 become 8,
// 0, 3, and the root lies 8 above the bottom.
ChordShape shapeOf(int type, int k) {
    if (k < 0 || k >= shapeCount(type)) return {0, 0};
    const ChordType& t = kChordTypes[type];
    const int bottom = t.intervals[k];
    uint16_t set = 0;
    for (int i = 0; i < t.count; ++i) set = static_cast<uint16_t>(set | 1u << wrap12(t.intervals[i] - bottom));
    return {set, static_cast<int8_t>(wrap12(-bottom))};
}

const char* rootName(int pitchClass) {
    return pitchClass >= 0 && pitchClass < 12 ? kRootNames[pitchClass] : nullptr;
}

int chordName(int root, int type, char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    if (root < 0 || root > 11 || type < 0 || type >= kTypeCount) return 0;
    int n = 0;
    // Stops one short of size to leave room for the closing zero: with size 4, "F#min7" becomes
    // "F#m" and the answer is 3.
    for (const char* part : {kRootNames[root], kChordTypes[type].suffix})
        for (const char* c = part; *c && n < size - 1; ++c) out[n++] = *c;
    out[n] = 0;
    return n;
}

// In major, degree 7 with addedNotes 5 (Add76 = 1, Add9 = 1) gives type 18, the "9" chord.
int createdType(int scale, int degree, int addedNotes) {
    if (scale < 0 || scale >= kScaleCount || degree < 0 || degree > 11 || addedNotes < 0 ||
        addedNotes > 15)
        return 0;
    return kCreation[scale][degree][addedNotes];
}

// Checks no arguments: r, k, x, j and s go straight into table lookups, so the caller must keep
// them in range.
int chordDistance(int r, int k, int x, int j, int s) { return distance(r, k, x, j, s); }

// The table is relative to the scale root, so the chord is shifted down to a degree, looked up and
// shifted back. In G major (scaleRoot 7), A major (root 9) is degree 2, whose entry is minor on
// degree 2, so A minor comes back. A chord or scale out of range is returned untouched.
Chord correctedChord(int scale, int scaleRoot, Chord chord) {
    if (scale < 0 || scale >= kScaleCount || chord.type < 0 || chord.type >= kTypeCount ||
        chord.root < 0 || chord.root > 11)
        return chord;
    const int root = wrap12(scaleRoot);
    const CorrectionEntry e = correction()[scale][wrap12(chord.root - root)][chord.type];
    return {wrap12(e.degree + root), e.type};
}

Detection detectChord(const int8_t* keys, int count, Chord current, DetectMode mode, int scale,
                      int scaleRoot, int lowestCounted, int clusterSpan) {
    Detection out;
    out.chord = current;
    const bool correct = mode == DetectMode::kDetectCorrect;
    // Every return below goes through this, so fallbacks and the kept chord are corrected too.
    const auto finish = [&](Detection d) {
        if (correct) d.chord = correctedChord(scale, scaleRoot, d.chord);
        return d;
    };

    bool seen[128] = {};
    int distinct[128];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const int key = keys[i];
        // Negative keys are dropped before seen is indexed, and repeats are dropped so that n
        // counts distinct keys.
        if (key < 0 || key < lowestCounted || seen[key]) continue;
        seen[key] = true;
        distinct[n++] = key;
    }
    if (n == 0) {
        // Without counted keys the chord can still change in correcting mode, since the scale may
        // have moved under the current chord.
        out.changed = correct;
        return finish(out);
    }
    out.changed = true;
    int lowestKey = 127, highestKey = 0, lowestClass = 11;
    for (int i = 0; i < n; ++i) {
        lowestKey = distinct[i] < lowestKey ? distinct[i] : lowestKey;
        highestKey = distinct[i] > highestKey ? distinct[i] : highestKey;
        // The numerically smallest pitch class, which need not belong to the lowest key. It is
        // always one of the held notes, so the set equals the shape with that note at the bottom,
        // however the chord is voiced. Keys 52, 55, 60 have classes 4, 7, 0 and give bits 0, 4 and
        // 7: C major.
        lowestClass = distinct[i] % 12 < lowestClass ? distinct[i] % 12 : lowestClass;
    }
    out.octave = lowestKey / 12;
    uint16_t set = 0;
    for (int i = 0; i < n; ++i) set = static_cast<uint16_t>(set | 1u << (distinct[i] % 12 - lowestClass));

    // Candidates in type order, then shape order; the first whose root is the lowest key's pitch
    // class wins, else the first.
    bool found = false;
    for (int t = 0; t < kTypeCount; ++t)
        for (int k = 0; k < shapeCount(t); ++k) {
            const ChordShape shape = shapeOf(t, k);
            if (shape.set != set) continue;
            const Chord candidate{(shape.rootOffset + lowestClass) % 12, t};
            if (!found) out.chord = candidate;
            found = true;
            // Settles sets that fit two names. C, E, G and A match min7 on A first and "6" on C
            // later: with A lowest the answer is Amin7, with C lowest it is C6.
            if (candidate.root == lowestKey % 12) {
                out.chord = candidate;
                return finish(out);
            }
        }
    if (found) return finish(out);

    // Reached by one or two keys in any case, as every shape has at least three pitch classes. The
    // default is a major chord on the lowest key.
    out.chord = {lowestKey % 12, 0};
    if (n == 2) {
        if (highestKey - lowestKey > clusterSpan) return finish(out);
        // Here the lower key only selects the type: 58 and 60 (A# below C) give C minor, 59 and 60
        // (B below C) give C7.
        out.chord = {highestKey % 12, kBlackKey[lowestKey % 12] ? 1 : 2};
    } else if (n == 3) {
        // Three neighbouring keys name a min7 on the highest, so 58, 59, 60 give Cmin7. A key more
        // than 2 semitones below the highest leaves the major chord in place.
        for (int i = 0; i < count && i < 3; ++i)
            if (keys[i] < highestKey - 2) return finish(out);
        out.chord = {highestKey % 12, 3};
    }
    return finish(out);
}

} // namespace Orb::Zx::chords
