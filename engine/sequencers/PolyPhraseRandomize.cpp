/*
 * Varies a phrase in place: an optional rewrite of its notes, then random nudges to level, cutoff,
 * decay and pan. The rewrite finds the key, splits the notes into chord layers and non-overlapping
 * lines, rebuilds each from rhythm and pitch templates mixed with its own events, then merges
 * them, snaps them to a related scale and removes duplicates. The helpers share the work records,
 * and also the phrase pointer and loop bounds that randomize and regenerateSingleLine set before
 * calling them. Depth steers both the size of the nudges and how far the rewrite strays.
 */
#include "engine/sequencers/PolyPhraseRandomize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/ZxModuleRegistry.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

constexpr int kMaxEvents = PhraseRecord::kMaxEvents;
constexpr float kUnit = 0.00003051851f;    // 1 / 32767
constexpr float kBipolar = 0.00006103702f; // 2 / 32767
constexpr float kChordWindow = 0.05f;
constexpr float kSameStart = 0.0001f;
constexpr float kLongest = PhraseRecord::kLongestLoop;
constexpr int kHighestNote = 79;
// An octave above kHighestNote. Snapping may leave notes up to here, and regeneratePhrase folds
// them down afterwards.
constexpr int kSnapCeiling = 91;
constexpr int kSteps = 16;
constexpr int kBlendRetries = 64; // draws for one event before it is taken unchanged
// Starting value for a nearest-event search, larger than any gap between two starts within 16
// beats.
constexpr float kNoDistance = 1000.0f;

// Work record slots.
constexpr size_t kBuffer = 0, kMerged = 1, kResult = 2, kA = 3, kB = 4, kC = 5, kD = 6, kLayers = 7,
                 kLines = kLayers + PolyPhraseRandomize::kMaxLayers;

float u() {
    return float(platform::rand()) * kUnit;
}

struct Step {
    float start, length;
};
// Rhythm templates: up to 16 steps within one 4-beat bar; a negative start ends a row.
const Step kRhythms[PolyPhraseRandomize::kRhythmTemplates][kSteps] = {
    {{0, .25f}, {.25f, .25f}, {.5f, .25f}, {.75f, .25f}, {1, .25f}, {1.25f, .25f}, {1.5f, .25f}, {1.75f, .25f},
     {2, .25f}, {2.25f, .25f}, {2.5f, .25f}, {2.75f, .25f}, {3, .25f}, {3.25f, .25f}, {3.5f, .25f}, {3.75f, .25f}},
    {{0, .5f}, {.5f, .5f}, {1, .5f}, {1.5f, .5f}, {2, .5f}, {2.5f, .5f}, {3, .5f}, {3.5f, .5f}, {-1, 0}},
    {{0, .25f}, {.5f, .5f}, {1, .25f}, {1.5f, .5f}, {2, .25f}, {2.5f, .5f}, {3, .25f}, {3.5f, .5f}, {-1, 0}},
    {{0, .5f}, {.5f, .5f}, {1, .25f}, {1.5f, .25f}, {1.75f, .25f}, {2, .25f}, {2.5f, .5f}, {3, .25f},
     {3.5f, .25f}, {3.75f, .25f}, {-1, 0}},
    {{.5f, .5f}, {1.5f, .5f}, {2.5f, .5f}, {3.5f, .5f}, {-1, 0}},
    {{.5f, 1}, {1.5f, 1}, {2.5f, 1}, {3.5f, 1}, {-1, 0}},
    {{.5f, .25f}, {.75f, .25f}, {1.5f, .25f}, {1.75f, .25f}, {2.5f, .25f}, {2.75f, .25f}, {3.5f, .25f},
     {3.75f, .25f}, {-1, 0}},
    {{0, .25f}, {.25f, .25f}, {.5f, .1f}, {1.5f, 1}, {2.5f, 1}, {3.5f, 1}, {-1, 0}},
    {{0, 1}, {2.5f, .5f}, {-1, 0}},
    {{0, 2}, {2.5f, 1}, {-1, 0}},
    {{0, 1}, {1.75f, .25f}, {2.5f, .5f}, {-1, 0}},
    {{0, .5f}, {1.75f, .25f}, {2.25f, .25f}, {2.75f, .25f}, {3.25f, .25f}, {3.5f, .25f}, {3.75f, .25f}, {-1, 0}},
    {{0, .5f}, {1.25f, .5f}, {1.75f, .25f}, {2.25f, .25f}, {2.75f, .25f}, {3.25f, .25f}, {3.75f, .25f}, {-1, 0}},
    {{0, .25f}, {.75f, .25f}, {1.5f, .25f}, {2.25f, .25f}, {3, .25f}, {3.75f, .25f}, {3.75f, .25f}, {-1, 0}},
    {{0, .5f}, {.75f, .5f}, {1.5f, .5f}, {2.25f, .5f}, {3, .5f}, {3.75f, .5f}, {3.75f, .5f}, {-1, 0}},
    {{0, .5f}, {.75f, .25f}, {1.5f, .5f}, {2.25f, .25f}, {3, .5f}, {3.75f, .25f}, {3.75f, .5f}, {-1, 0}},
    {{0, .5f}, {.75f, .5f}, {1.5f, .5f}, {2, .5f}, {2.75f, .5f}, {3.5f, .5f}, {-1, 0}},
    {{.75f, .5f}, {1.5f, .5f}, {2.75f, .5f}, {3.5f, .5f}, {-1, 0}},
    {{.75f, .5f}, {1.5f, .75f}, {2.75f, .5f}, {3.5f, .75f}, {-1, 0}},
    {{0, .5f}, {1, .5f}, {1.5f, .5f}, {2, .5f}, {2.5f, .5f}, {3, .5f}, {-1, 0}},
    {{0, .5f}, {1, .5f}, {1.5f, .5f}, {2.5f, .5f}, {3, .5f}, {-1, 0}},
    {{0, 1}, {1, .5f}, {1.5f, .5f}, {2.25f, .75f}, {3, .5f}, {-1, 0}},
};

// Pitch patterns: a semitone offset per sixteenth of a 4-beat bar.
const int kPitches[PolyPhraseRandomize::kPitchPatterns][kSteps] = {
    {0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12}, {0, 7, 0, 7, 0, 7, 0, 5, 0, 7, 0, 7, 0, 7, 0, 5},
    {0, 3, 0, 7, 0, 3, 0, 7, 0, 3, 0, 7, 0, 3, 0, 7},         {0, 7, 0, 7, 0, 12, 0, 12, 0, 7, 0, 7, 0, 12, 0, 12},
    {0, 3, 0, 2, 0, 3, 0, 2, 0, 3, 0, 2, 0, 3, 0, 2},         {0, 3, 0, 3, 0, 3, 0, -2, 0, 3, 0, 3, 0, 3, 0, -2},
    {0, 0, 3, 3, 7, 7, 5, 5, 0, 0, 3, 3, 7, 7, 5, 5},         {0, 0, 3, 3, 0, 0, 7, 7, 0, 0, 3, 3, 0, 0, 7, 7},
    {0, 0, 3, 3, 0, 0, 7, 7, 0, 0, 3, 3, 5, 5, 7, 7},         {0, 0, 0, 0, 5, 7, 5, 7, 0, 0, 0, 0, 5, 7, 5, 7},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 3, 3, 5, 5, 7, 7},         {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 3, 2, 5, 3, 7, 5},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 3, 3, 7, 7, -2, -2},       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 12, 12, 10, 10},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},         {0, 0, 12, 12, 0, 0, 12, 12, 0, 0, 12, 12, 0, 0, 12, 12},
    {0, 0, 12, 14, 0, 0, 12, 14, 0, 0, 12, 14, 0, 0, 12, 14}, {0, 0, 10, 12, 0, 0, 12, 14, 0, 0, 10, 12, 0, 0, 12, 14},
    {0, 0, 10, 12, 0, 0, 10, 12, 0, 0, 10, 12, 0, 0, 10, 12}, {0, 0, 7, 12, 0, 0, 7, 12, 0, 0, 7, 12, 0, 0, 7, 12},
    {0, 0, 7, 14, 0, 0, 7, 14, 0, 0, 7, 14, 0, 0, 7, 14},     {0, 0, 5, 12, 0, 0, 7, 14, 0, 0, 5, 12, 0, 0, 7, 14},
    {0, 0, 5, 12, 0, 0, 5, 12, 0, 0, 5, 12, 0, 0, 5, 12},     {-2, 0, 3, -2, 0, 3, -2, 0, 3, -2, 0, 3, -2, 0, 3, 0},
    {0, 3, 7, 0, 3, 7, 0, 3, 7, 0, 3, 7, 0, 3, 7, -2},        {0, 0, 12, 0, 0, 12, 0, 0, 12, 0, 0, 12, 0, 0, 12, 12},
    {-2, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {-2, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3},
    {-5, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {-5, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3},
};

// Pitch classes of each scale, as a 12-bit set.
constexpr uint16_t bits(std::initializer_list<int> classes) {
    // Bit n stands for pitch class n: {0, 4, 7} gives 1 + 16 + 128 = 0x091.
    uint16_t b = 0;
    for (int c : classes)
        b = uint16_t(b | (1u << c));
    return b;
}
const uint16_t kScaleSets[PolyPhraseRandomize::kScales] = {
    bits({0}),          bits({0, 7}),          bits({0, 4, 7}),          bits({0, 4, 5, 7}),
    bits({0, 3, 7}),    bits({0, 3, 5, 7}),    bits({0, 4, 5, 7, 11}),   bits({0, 3, 5, 7, 10}),
    bits({0, 4, 5, 7, 10}), bits({0, 2, 4, 5, 7, 9, 11}), bits({0, 2, 3, 5, 7, 8, 10}),
    bits({0, 2, 4, 5, 7, 9, 10}), bits({0, 1, 3, 4, 5, 7, 9, 11}), 0x0FFF};

// Target scales for each detected scale, picked by column. Column 0 of every row is the row's own
// scale, so a low column keeps the detected scale.
const int kRelated[PolyPhraseRandomize::kScales][PolyPhraseRandomize::kScales] = {
    {0, 1, 3, 4, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},  {1, 3, 4, 0, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},
    {2, 3, 6, 8, 9, 10, 9, 0, 1, 8, 9, 11, 12, 13},  {3, 2, 6, 8, 9, 10, 9, 0, 1, 11, 9, 9, 11, 13},
    {4, 5, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 13, 13}, {5, 4, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {6, 2, 3, 8, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13}, {7, 4, 5, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {8, 2, 3, 6, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13}, {9, 2, 3, 6, 11, 10, 9, 0, 1, 11, 10, 10, 11, 13},
    {10, 4, 5, 1, 2, 7, 5, 0, 10, 10, 10, 10, 12, 13}, {11, 8, 3, 6, 9, 10, 9, 0, 1, 2, 10, 10, 11, 13},
    {12, 12, 12, 13, 13, 13, 1, 2, 3, 4, 5, 6, 7, 8}, {13, 12, 11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6, 0},
};

int pitchClass(int note) {
    // The % operator keeps the sign of a negative note, so 12 is added and the remainder taken
    // again: -1 becomes 11.
    return ((note % 12) + 12) % 12;
}

bool inScale(int scale, int pitchClass) {
    return (kScaleSets[scale] >> pitchClass) & 1u;
}

int rowLength(int t) {
    int n = 0;
    // The bound is tested first because a row with all 16 steps has no negative start to end it.
    while (n < kSteps && kRhythms[t][n].start >= 0.0f)
        ++n;
    return n;
}

// Appends e and keeps the record in start order (the new event goes after equal starts).
void appendSorted(PhraseRecord& r, const PhraseEvent& e) {
    // A full record silently drops the new event.
    if (r.eventCount >= kMaxEvents)
        return;
    int i = r.eventCount++;
    for (; i > 0 && r.events[i - 1].start > e.start; --i)
        r.events[i] = r.events[i - 1];
    r.events[i] = e;
}

void removeAt(PhraseRecord& r, int index) {
    // The ranges overlap, hence memmove. The index must be that of an existing event; for the last
    // one, zero bytes are moved.
    std::memmove(&r.events[index], &r.events[index + 1], sizeof(PhraseEvent) * size_t(r.eventCount - index - 1));
    --r.eventCount;
}

// Empties r and gives it the loop bounds of the other record. Old events stay in the array beyond
// the count and are overwritten as new ones arrive.
void startLike(PhraseRecord& r, const PhraseRecord& loop) {
    r.eventCount = 0;
    r.loopStart = loop.loopStart;
    r.loopEnd = loop.loopEnd;
}

// The most frequent pitch class (the lowest on ties; 0 for none) and the lowest note.
void rootAndLowest(const PhraseRecord& r, int* root, int* lowest) {
    int counts[12] = {};
    *lowest = 127;
    for (int i = 0; i < r.eventCount; ++i) {
        ++counts[pitchClass(r.events[i].note)];
        *lowest = std::min(*lowest, r.events[i].note);
    }
    *root = 0;
    for (int c = 1; c < 12; ++c)
        if (counts[c] > counts[*root])
            *root = c;
}

// Ranks by rising distance with the exchange sort (index order, swaps on strictly smaller).
template <int N> int ranked(const float (&distance)[N], int rank) {
    int order[N];
    for (int i = 0; i < N; ++i)
        order[i] = i;
    for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j)
            if (distance[order[j]] < distance[order[i]])
                std::swap(order[i], order[j]);
    // The clamp turns a rank below 0 into the nearest entry and one past the end into the
    // farthest.
    return order[std::clamp(rank, 0, N - 1)];
}

} // namespace

// Precomputes what measure() computes for a phrase, on the same scales, so that distances between
// the two make sense. The entries of features_ are shared: density and averageLength describe
// rhythm template t, while movement and range describe pitch pattern p, and the two halves of one
// entry are unrelated.
PolyPhraseRandomize::PolyPhraseRandomize() {
    for (int t = 0; t < kRhythmTemplates; ++t) {
        const int n = rowLength(t);
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += kRhythms[t][i].length;
        // Events per sixteenth of the 4-beat bar. A full row of 16 gives 1.0, as measure() does
        // for 16 events in a 4-beat loop.
        features_[t].density = float(n) * 0.0625f;
        features_[t].averageLength = n > 0 ? sum / float(n) * 0.5f : 0.0f;
    }
    for (int p = 0; p < kPitchPatterns; ++p) {
        const int* o = kPitches[p];
        float movement = 0.0f;
        int high = 0, low = 127;
        for (int i = 0; i < kSteps - 1; ++i) {
            movement += float(std::abs(o[i + 1] - o[i]));
            high = std::max(high, o[i]);
            low = std::min(low, o[i]);
        }
        // Divides by 180, which is 15 intervals of 12 semitones. The pattern alternating 0 and 12
        // moves 15 x 12 = 180 in all and so scores 1.0.
        features_[p].movement = movement * 0.0055555557f;
        features_[p].range = float(high - low) * 0.06666667f;
    }
}

PolyPhraseRandomize::~PolyPhraseRandomize() = default;

void PolyPhraseRandomize::setDepth(float depth) {
    // A non-finite depth counts as 0, because clamp would let a NaN through.
    depth_ = std::isfinite(depth) ? std::clamp(depth, 0.0f, 1.0f) : 0.0f;
    // depth_ acts continuously on the value lanes, while the rewrite uses this three-step amount:
    // a depth of 0.32 gives 0.1, 0.33 gives 0.5 and 0.66 gives 1.0.
    variation_ = depth_ < 0.33f ? 0.1f : depth_ < 0.66f ? 0.5f : 1.0f;
}

void PolyPhraseRandomize::setLane(int lane, bool on) {
    if (lane >= 0 && lane < kLaneCount)
        lanes_[lane] = on;
}

// Creates a record the first time its slot is used and reuses it later, so early calls allocate.
// Each record has its own heap block, so references held by callers stay valid when a later call
// grows the list. The contents are left over from the previous use, and the caller must reset
// them.
PhraseRecord& PolyPhraseRandomize::work(size_t index) {
    if (work_.size() <= index)
        work_.resize(index + 1);
    if (!work_[index])
        work_[index] = std::make_unique<PhraseRecord>();
    return *work_[index];
}

void PolyPhraseRandomize::vary(float& value) const {
    const float a = float(platform::rand()) * kBipolar - 1.0f;
    const float d = a * depth_;
    // A positive draw covers part of the distance up to 1, a negative one part of the distance
    // down to 0. At depth 0.5, a value of 0.6 can rise to 0.6 + 0.4 x 0.5 = 0.8 or fall to 0.6 x
    // 0.5 = 0.3.
    value = a >= 0.0f ? value + (1.0f - value) * d : value * (1.0f + d);
    value = std::clamp(value, 0.0f, 1.0f);
}

void PolyPhraseRandomize::randomize(PhraseRecord& phrase) {
    // The helpers read the phrase and its loop through these members. The pointer is cleared at
    // the end since it refers to the caller's record.
    phrase_ = &phrase;
    loopStart_ = phrase.loopStart;
    loopEnd_ = phrase.loopEnd;
    if (lanes_[kLanePhrase])
        regeneratePhrase(phrase);
    // Runs after the rewrite, so newly made events are varied too and the count is the new one.
    for (int i = 0; i < phrase.eventCount; ++i) {
        PhraseEvent& e = phrase.events[i];
        if (lanes_[kLaneLevel])
            vary(e.level);
        if (lanes_[kLaneCutoff])
            vary(e.cutoff);
        if (lanes_[kLaneDecay])
            vary(e.decay);
        if (lanes_[kLanePan])
            vary(e.pan); // pan is kept 0..1 (centre 0.5), like the phrase's own
    }
    phrase_ = nullptr;
}

// Rewrites a line on its own terms: the line also serves as the source of levels and loop bounds.
// There is no splitting, scale snapping, duplicate removal or folding into 0..79 here. An empty
// line is left alone, since the template builder needs at least one event to borrow a level from.
void PolyPhraseRandomize::regenerateSingleLine(PhraseRecord& line) {
    if (line.eventCount <= 0)
        return;
    phrase_ = &line;
    loopStart_ = line.loopStart;
    loopEnd_ = line.loopEnd;
    regenerateLine(line);
    phrase_ = nullptr;
}

PolyPhraseRandomize::Features PolyPhraseRandomize::measure(const PhraseRecord& r) {
    Features f{};
    int leading = 0;
    // Stops at the first event at or past the loop end, which counts them all only because the
    // events are sorted by start.
    while (leading < r.eventCount && r.events[leading].start < r.loopEnd)
        ++leading;
    f.density = r.loopEnd > 0.0f ? float(leading) / r.loopEnd * 0.25f : 0.0f;
    float sum = 0.0f, moves = 0.0f;
    int high = 0, low = 127;
    for (int i = 0; i < r.eventCount; ++i) {
        sum += r.events[i].length;
        high = std::max(high, r.events[i].note);
        low = std::min(low, r.events[i].note);
        if (i > 0)
            moves += float(std::abs(r.events[i].note - r.events[i - 1].note));
    }
    f.averageLength = r.eventCount > 0 ? sum / float(r.eventCount) * 0.5f : 1.0f;
    f.range = float(high - low) * 0.06666667f;
    // Mean step between neighbouring events in octaves, matching the scale used for the pitch
    // patterns. A single event has no step and scores 1.
    f.movement = r.eventCount > 1 ? moves / float(r.eventCount - 1) * 0.083333336f : 1.0f;
    return f;
}

// Tries each scale on each of the 12 roots and keeps the pair that leaves the fewest events
// outside. The last scale holds all 12 classes, so some pair always fits completely. For notes 0,
// 4 and 7, scale 0 leaves two outside, scale 1 leaves one, and scale 2 on root 0 leaves none.
void PolyPhraseRandomize::detectKey(const PhraseRecord& r) {
    int best = std::numeric_limits<int>::max();
    for (int s = 0; s < kScales; ++s)
        for (int root = 0; root < 12; ++root) {
            int outside = 0;
            for (int i = 0; i < r.eventCount; ++i)
                outside += inScale(s, pitchClass(r.events[i].note - root)) ? 0 : 1;
            // Strictly smaller, so ties go to the earlier scale and then to the lower root.
            if (outside < best) {
                best = outside;
                scale_ = s;
                root_ = root;
            }
        }
}

void PolyPhraseRandomize::regeneratePhrase(PhraseRecord& phrase) {
    if (phrase.eventCount <= 0)
        return;
    detectKey(phrase);
    PhraseRecord& buffer = work(kBuffer);
    // Works on a copy because the extraction passes remove events from it, while phrase itself
    // must stay intact as the source of levels.
    buffer = phrase;
    int layers = 0, lines = 0;
    // Each pass moves at most one note of a chord into a layer, so a three-note chord fills two
    // layers and leaves one note for the lines. Both loops end on an empty pass or at kMaxLayers;
    // notes still in the buffer after that do not reach the result.
    while (layers < kMaxLayers && extractChordLayer(buffer, work(kLayers + size_t(layers))))
        ++layers;
    while (lines < kMaxLayers && extractLine(buffer, work(kLines + size_t(lines))))
        ++lines;
    // Extraction reported success only for records with events, so regenerateLine gets no empty
    // input here.
    for (int i = 0; i < lines; ++i)
        regenerateLine(work(kLines + size_t(i)));
    for (int i = 0; i < layers; ++i)
        regenerateLine(work(kLayers + size_t(i)));
    PhraseRecord& merged = work(kMerged);
    startLike(merged, phrase);
    for (int i = 0; i < lines; ++i) {
        const PhraseRecord& line = work(kLines + size_t(i));
        for (int k = 0; k < line.eventCount && merged.eventCount < kMaxEvents; ++k)
            merged.events[merged.eventCount++] = line.events[k];
    }
    merged.sortByStart();
    // The cleaned lines set the timing that mergeLayers gives to the chord notes, so this has to
    // come first.
    removeCoveredDuplicates(merged);
    PhraseRecord& result = work(kResult);
    mergeLayers(merged, layers, result);
    // With variation 0.5 and a draw of 0.9, 0.5 x 0.9 x 14 = 6.3 selects column 6. At variation
    // 0.1 only columns 0 and 1 can come up. The min covers a draw of exactly 1 at full variation,
    // which would give 14.
    const int column = std::min(kScales - 1, int(u() * variation_ * float(kScales)));
    snapToScale(result, root_, kRelated[scale_][column]);
    // Overwrites the original only now, as the regeneration above still borrowed levels from it.
    // Only the header and the used events are copied.
    std::memcpy(static_cast<void*>(&phrase), &result, size_t(result.byteSize()));
    phrase.sortByStart();
    removeCoveredDuplicates(phrase);
    for (int i = 0; i < phrase.eventCount; ++i) {
        int& note = phrase.events[i].note;
        // Moves by whole octaves, so the pitch class and the scale fit survive: 85 becomes 73.
        while (note > kHighestNote)
            note -= 12;
        while (note < 0)
            note += 12;
    }
    removeCoveredDuplicates(phrase); // folding may have made new same-note pairs
}

// Moves one companion note per chord from buffer to layer. Two events belong to a chord when their
// starts are less than 0.05 beat apart. For three notes at beat 0, the first finds the second and
// moves it; the third is then skipped because its start is not past last + 0.05, and it waits for
// the next pass.
bool PolyPhraseRandomize::extractChordLayer(PhraseRecord& buffer, PhraseRecord& layer) {
    startLike(layer, *phrase_);
    float last = -1.0f;
    int i = 0;
    while (i < buffer.eventCount) {
        const float s = buffer.events[i].start;
        int found = -1;
        if (s > last + kChordWindow) {
            last = s;
            for (int k = 0; k < buffer.eventCount && found < 0; ++k)
                if (k != i && std::fabs(buffer.events[k].start - s) < kChordWindow)
                    found = k;
        }
        if (found >= 0) {
            appendSorted(layer, buffer.events[found]);
            removeAt(buffer, found);
            // The removal shifted the indices, so the scan goes back. Starts already handled are
            // skipped by the test against last, so nothing is taken twice.
            i = 1;
        } else {
            ++i;
        }
    }
    return layer.eventCount > 0;
}

// Builds one monophonic line by repeatedly taking the lowest remaining note that does not meet a
// note already in the line; ties go to the earlier event. Touching counts as meeting, so four
// equal notes of one beat at 0, 1, 2 and 3 split into a line with 0 and 2 and a later line with 1
// and 3.
bool PolyPhraseRandomize::extractLine(PhraseRecord& buffer, PhraseRecord& line) {
    startLike(line, *phrase_);
    // The line's events are disjoint closed intervals in start order, so their ends rise too:
    // a candidate [s, e] meets one exactly when the first line event ending at or after s
    // starts at or before e.
    auto overlapsLine = [&line](float s, float e) {
        int lo = 0, hi = line.eventCount;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (line.events[mid].start + line.events[mid].length < s)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < line.eventCount && line.events[lo].start <= e;
    };
    for (;;) {
        int pick = -1;
        for (int i = 0; i < buffer.eventCount; ++i) {
            const PhraseEvent& e = buffer.events[i];
            if ((pick < 0 || e.note < buffer.events[pick].note) && !overlapsLine(e.start, e.start + e.length))
                pick = i;
        }
        if (pick < 0)
            break;
        appendSorted(line, buffer.events[pick]);
        removeAt(buffer, pick);
    }
    return line.eventCount > 0;
}

int PolyPhraseRandomize::chooseRhythmTemplate(const PhraseRecord& r, float x) {
    const Features f = measure(r);
    float distance[kRhythmTemplates];
    for (int t = 0; t < kRhythmTemplates; ++t) {
        const float a = f.averageLength - features_[t].averageLength, d = f.density - features_[t].density;
        distance[t] = a * a + d * d;
    }
    // The rank grows with x, so x = 0 yields the closest template and a larger x allows less
    // similar ones.
    return ranked(distance, int(gaussRandom() * x * float(kRhythmTemplates)));
}

int PolyPhraseRandomize::choosePitchPattern(const PhraseRecord& r, float x) {
    const Features f = measure(r);
    float distance[kPitchPatterns];
    for (int p = 0; p < kPitchPatterns; ++p) {
        const float a = f.range - features_[p].range, m = f.movement - features_[p].movement;
        distance[p] = a * a + m * m;
    }
    // The same ranking with a uniform draw: at x = 0.5, picks come from the nearer half of the
    // patterns.
    return ranked(distance, int(u() * x * float(kPitchPatterns)));
}

// Fills a 4-beat phrase with the rhythm's timing and the pattern's raw semitone offsets, which may
// be negative until matchTonality shifts them. Needs phrase_ set and not empty, because each event
// borrows its level from a random event there.
void PolyPhraseRandomize::buildFromTemplates(int rhythm, int pitch, PhraseRecord& out) {
    out.eventCount = 0;
    out.loopStart = 0.0f;
    out.loopEnd = 4.0f;
    const int n = rowLength(rhythm);
    for (int i = 0; i < n; ++i) {
        PhraseEvent e; // the default event
        e.start = kRhythms[rhythm][i].start;
        e.length = kRhythms[rhythm][i].length;
        // Subtracting 0.01 keeps a draw of 1 inside the list: with 4 events, 3.99 truncates to 3.
        const int from = int((float(phrase_->eventCount) - 0.01f) * u());
        e.level = phrase_->events[std::clamp(from, 0, phrase_->eventCount - 1)].level;
        // Looks up the offset by the sixteenth the step starts on: a start of 1.75 reads entry 7.
        e.note = kPitches[pitch][std::clamp(int(std::fmod(e.start, 4.0f) * 4.0f), 0, kSteps - 1)];
        out.events[out.eventCount++] = e;
    }
}

// Finds the event of b closest to x, also trying b moved by 4 and 8 beats so that a one-bar phrase
// can serve later bars. For x = 9 and a last event at 3.75, the unmoved distance is 5.25; moved by
// 4 it is 1.25, so the search stops with offset 4. Returns -1 if b is empty or nothing lies within
// 8 beats.
int PolyPhraseRandomize::findNearestEvent(const PhraseRecord& b, float x, float* offset) {
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity(), bestOffset = 0.0f;
    for (float shift : {0.0f, 4.0f, 8.0f}) {
        for (int k = 0; k < b.eventCount; ++k) {
            const float d = std::fabs(b.events[k].start + shift - x);
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
                bestOffset = shift;
            }
        }
        if (bestDistance <= 4.0f)
            break;
    }
    if (best < 0 || bestDistance > 8.0f)
        return -1;
    if (offset)
        *offset = bestOffset;
    return best;
}

// Copies a to out, swapping each event for its nearest neighbour in b with a chance of about
// amount, then adds some events of b. out must be a different record from a and b, since it is
// cleared first.
void PolyPhraseRandomize::blendEvents(const PhraseRecord& a, const PhraseRecord& b, float amount, PhraseRecord& out) {
    out.eventCount = 0;
    out.loopStart = loopStart_;
    out.loopEnd = loopEnd_;
    for (int i = 0; i < a.eventCount && out.eventCount < kMaxEvents; ++i) {
        const PhraseEvent& e = a.events[i];
        PhraseEvent chosen = e;
        // Repeats only when b offers no event near enough. The limit matters for an empty b with
        // an amount of 1, where the draw would hardly ever end the loop.
        for (int tries = 0; tries < kBlendRetries; ++tries) {
            if (amount <= u())
                break;
            float offset = 0.0f;
            const int k = findNearestEvent(b, e.start, &offset);
            if (k >= 0) {
                chosen = b.events[k];
                chosen.start += offset;
                break;
            }
        }
        appendSorted(out, chosen);
    }
    // A draw of 0.5, an amount of 0.5 and 8 events in b give 2 extras. The random position only
    // selects an event; that event keeps its own start plus the offset. Copies picked twice are
    // left for regeneratePhrase to remove.
    const int extra = int(u() * amount * float(b.eventCount));
    for (int i = 0; i < extra && out.eventCount < kMaxEvents; ++i) {
        const float position = loopStart_ + (loopEnd_ - loopStart_) * u();
        float offset = 0.0f;
        const int k = findNearestEvent(b, position, &offset);
        if (k < 0)
            continue;
        PhraseEvent moved = b.events[k];
        moved.start += offset;
        appendSorted(out, moved);
    }
}

void PolyPhraseRandomize::matchTonality(const PhraseRecord& line, PhraseRecord& r) {
    int lineRoot = 0, lineLowest = 127;
    rootAndLowest(line, &lineRoot, &lineLowest);
    // The default when the line holds no telling interval: major in about 3 cases out of 10.
    // Otherwise the last third or sixth found in the loop decides.
    bool major = u() > 0.7f;
    for (int i = 0; i < line.eventCount; ++i) {
        const int interval = (line.events[i].note - lineRoot) % 12;
        if (interval == 3 || interval == 8)
            major = false;
        else if (interval == 4 || interval == 9)
            major = true;
    }
    // The patterns use the minor third, so for a major line classes 3 and 8 go up a semitone. This
    // must precede the shift, while the notes are still relative to the pattern's own root.
    if (major)
        for (int i = 0; i < r.eventCount; ++i) {
            const int c = r.events[i].note % 12;
            if (c == 3 || c == 8)
                ++r.events[i].note;
        }
    int root = 0, lowest = 127;
    rootAndLowest(r, &root, &lowest);
    // Aligns the roots, plus the register difference in whole octaves so the classes stay aligned.
    // With both roots 0, a lowest line note of 24 and a lowest pattern note of -2, 26 / 12 * 12
    // gives a shift of 24.
    const int shift = lineRoot + (lineLowest - lowest) / 12 * 12 - root;
    for (int i = 0; i < r.eventCount; ++i) {
        int& note = r.events[i].note;
        note += shift;
        if (note < 0)
            note += 12;
    }
}

// Keeps the events before beat x and appends a copy of them x beats later, so beats 0..4 become
// 0..8 for x = 4. If nothing starts before x the record is left as it is, rather than emptied.
void PolyPhraseRandomize::repeatToLength(PhraseRecord& r, float x) {
    bool any = false;
    for (int i = 0; i < r.eventCount && !any; ++i)
        any = r.events[i].start < x;
    if (!any)
        return;
    for (int i = r.eventCount - 1; i >= 0; --i)
        if (r.events[i].start >= x)
            removeAt(r, i);
    // The count is fixed before appending. Copies start at x or later and so sort behind the
    // originals, which keeps the indices 0..n-1 valid.
    const int n = r.eventCount;
    for (int i = 0; i < n && r.eventCount < kMaxEvents; ++i) {
        PhraseEvent copy = r.events[i];
        copy.start += x;
        appendSorted(r, copy);
    }
}

// Adds the chord layers to the merged lines. Each layer event takes the start and length of the
// nearest line event, so chords sound together with the lines although both were regenerated
// separately. With no line events to attach to, the layer events are dropped.
void PolyPhraseRandomize::mergeLayers(const PhraseRecord& merged, int layers, PhraseRecord& out) {
    std::memcpy(static_cast<void*>(&out), &merged, size_t(merged.byteSize()));
    out.sortByStart();
    for (int l = 0; l < layers; ++l) {
        const PhraseRecord& layer = work(kLayers + size_t(l));
        for (int i = 0; i < layer.eventCount && out.eventCount < kMaxEvents; ++i) {
            PhraseEvent e = layer.events[i];
            int nearest = -1;
            float distance = kNoDistance;
            for (int k = 0; k < merged.eventCount; ++k) {
                const float s = merged.events[k].start;
                if (s > -0.99f && std::fabs(s - e.start) < distance) {
                    distance = std::fabs(s - e.start);
                    nearest = k;
                }
            }
            if (nearest < 0 || merged.events[nearest].start < 0.0f)
                continue;
            e.start = merged.events[nearest].start;
            e.length = merged.events[nearest].length;
            out.events[out.eventCount++] = e;
        }
    }
    // Layer events were appended unsorted at the end; the search above reads merged, not out, so
    // one sort here is enough.
    out.sortByStart();
}

void PolyPhraseRandomize::snapToScale(PhraseRecord& r, int root, int targetScale) {
    const int scale = std::clamp(targetScale, 0, kScales - 1);
    for (int i = 0; i < r.eventCount; ++i) {
        int& note = r.events[i].note;
        const int c = pitchClass(note - root);
        if (inScale(scale, c))
            continue;
        // Searches outwards a semitone at a time and tries up before down, so up wins a tie. On
        // root 0 with classes 0, 4 and 7, note 1 falls to 0, while note 2 rises to 4 although 0 is
        // equally near. Every scale contains its root, so the search upwards succeeds within 11
        // steps.
        for (int b = 1; b < 12; ++b) {
            if (inScale(scale, (c + b) % 12)) {
                note += b;
                if (note > kSnapCeiling)
                    note -= 12;
                break;
            }
            if (inScale(scale, pitchClass(c - b)) && note - b >= 0) {
                note -= b;
                break;
            }
        }
    }
}

// Removes an event when another of the same note starts with it or is still sounding at its start.
// A note at 0 with length 1 swallows the same note at 0.5 but not at 1.0. Afterwards, events
// starting at 16 beats or later go, and tails are cut at 16.
void PolyPhraseRandomize::removeCoveredDuplicates(PhraseRecord& r) {
    for (int i = 0; i < r.eventCount; ++i) {
        int j = 0;
        while (j < r.eventCount) {
            // Taken afresh on every turn, because a removal shifts the array under the references.
            const PhraseEvent& e = r.events[i];
            const PhraseEvent& f = r.events[j];
            const bool covered = j != i && f.note == e.note &&
                                 (std::fabs(f.start - e.start) < kSameStart ||
                                  (e.start <= f.start && f.start < e.start + e.length));
            if (!covered) {
                ++j;
                continue;
            }
            removeAt(r, j);
            // A removal in front of i moves the current event down one place, so i follows it.
            if (j < i)
                --i;
        }
    }
    // Runs backwards so that a removal does not make the loop skip an event.
    for (int i = r.eventCount - 1; i >= 0; --i) {
        PhraseEvent& e = r.events[i];
        if (e.start >= kLongest) {
            removeAt(r, i);
            continue;
        }
        if (e.start + e.length > kLongest)
            e.length = kLongest - e.start;
    }
}

// Builds two template phrases, a and b, blends them into c, tunes c to the line and repeats it
// across the loop, then blends it with the line's own events into d and copies d back. The line
// must not be one of the four scratch records, as it is read until the end.
void PolyPhraseRandomize::regenerateLine(PhraseRecord& line) {
    PhraseRecord &a = work(kA), &b = work(kB), &c = work(kC), &d = work(kD);
    const int t1 = chooseRhythmTemplate(line, u() * variation_);
    // The rank limit lies at half the list or more, so a may take a rather different pattern; p2
    // below is limited by variation_ and stays closer to the line at low depth.
    const int p1 = choosePitchPattern(line, 0.5f + 0.5f * u() * variation_);
    buildFromTemplates(t1, p1, a);
    const int t2 = chooseRhythmTemplate(line, u() * variation_);
    const int p2 = choosePitchPattern(line, u() * variation_);
    buildFromTemplates(t2, p2, b);
    blendEvents(a, b, u() * variation_, c);
    matchTonality(line, c);
    // One draw decides the motif length: above 0.8 the first beat is repeated to fill two and then
    // four beats, above 0.6 the first two beats fill four, otherwise the bar stays whole. The last
    // two calls extend it to 16 beats.
    const float r = u();
    if (r > 0.8f)
        repeatToLength(c, 1.0f);
    if (r > 0.6f)
        repeatToLength(c, 2.0f);
    repeatToLength(c, 4.0f);
    repeatToLength(c, 8.0f);
    // The amount lies between variation_ and 1: with variation 0.1 and a draw of 0.5 it is 0.55.
    // At full variation nearly every event is replaced.
    blendEvents(line, c, variation_ + (1.0f - variation_) * u(), d);
    d.loopEnd = line.loopEnd;
    d.loopStart = line.loopStart;
    // The repeats reach up to 16 beats whatever the loop length, so events past the loop end are
    // cut here.
    for (int i = d.eventCount - 1; i >= 0; --i)
        if (d.events[i].start >= d.loopEnd)
            removeAt(d, i);
    std::memcpy(static_cast<void*>(&line), &d, size_t(d.byteSize()));
}

} // namespace Orb::Zx
