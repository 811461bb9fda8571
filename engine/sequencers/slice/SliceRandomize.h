#pragma once
// The pieces of the slice randomiser that every slice-playing part shares: the ten-row cycle of
// operations, the exchange sort by start, and the three operations on slice order (swap times,
// repeat slices, replace slices) with the scramble that they use. The parts keep their own event
// records: each names its start and slice fields (`SliceFields`) and the value that slice index
// 0 is written as (`base`: 0 for slice numbers, 24 for notes). Randomness comes from a generator
// giving 0..32767 (the engine's rand()). Main thread; nothing here allocates.
#include <cmath>
#include <cstdint>
#include <utility>

namespace Orb::Zx::slices {

using Random = int (*)(); // 0..32767

inline constexpr float kRandomMax = 32767.0f;
inline constexpr int kCycleLength = 10;
// The swap-times retry gives up after this many tries (its acceptance test alone may never pass,
// e.g. for loops under one bar); the caller then keeps its start state.
inline constexpr int kMaxSwapTries = 64;
inline constexpr float kMinSwapShift = 0.6f; // beats: a try whose last shift is shorter is redone

// What one randomise call does, by its cycle counter.
struct CycleRow {
    bool swapTimes, repeatSlices, replaceSlices;
};

// Row of a cycle counter (taken mod 10, negative values folded up).
inline const CycleRow& cycleRow(int cycle) {
    static constexpr CycleRow kRows[kCycleLength] = {
        {false, false, true}, {false, true, true}, {false, true, true}, {true, false, false},
        {false, false, true}, {true, false, true}, {false, true, true}, {true, true, false},
        {false, false, true}, {true, true, true},
    };
    return kRows[((cycle % kCycleLength) + kCycleLength) % kCycleLength];
}
// Calls whose counter is not a multiple of 3 start again from the start state.
inline bool restartsFromStart(int cycle) { return cycle % 3 != 0; }
inline int nextCycle(int cycle) { return (((cycle + 1) % kCycleLength) + kCycleLength) % kCycleLength; }

inline float unitDraw(Random random) { return float(random()) / kRandomMax; }

// Where a part keeps start (beats) and slice in its event record.
template <typename Event>
struct SliceFields {
    float Event::*start;
    int32_t Event::*slice;
    int32_t base = 0; // the value written for slice index 0
};

// Exchange sort by start, ascending: for each i every later event starting before the one now
// at i is swapped with it at once (equal starts may change order). *follow, when given, is an
// index that follows its event. Returns nothing; count <= 0 does nothing.
template <typename Event>
void sortByStart(Event* events, int count, float Event::*start, int* follow = nullptr) {
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (events[j].*start < events[i].*start) {
                std::swap(events[i], events[j]);
                if (follow != nullptr) {
                    if (*follow == i)
                        *follow = j;
                    else if (*follow == j)
                        *follow = i;
                }
            }
}

// Smallest gap between consecutive starts (the events sorted); 1e9 with fewer than two events.
template <typename Event>
float smallestGap(const Event* events, int count, float Event::*start) {
    float gap = 1.0e9f;
    for (int i = 1; i < count; ++i)
        gap = std::fmin(gap, events[i].*start - events[i - 1].*start);
    return gap;
}

// True when other lies within 0.1 beat after (start - 0.05), both taken within a 4-beat bar:
// the events at the same place of every bar as start.
inline bool sameBarPlace(float start, float other) {
    const float from = std::fmod(std::fmod(start - 0.05f, 4.0f) + 4.0f, 4.0f);
    const float at = std::fmod(std::fmod(other, 4.0f) + 4.0f, 4.0f);
    const float d = std::fmod(at - from + 4.0f, 4.0f);
    return d <= 0.1f;
}

// Each event, with probability 0.8, plays the slice of its own index.
template <typename Event>
void scramble(Event* events, int count, const SliceFields<Event>& f, Random random) {
    for (int i = 0; i < count; ++i)
        if (unitDraw(random) < 0.8f)
            events[i].*f.slice = f.base + i;
}

// One swap pass: draws w, A and B and, for each whole bar of the loop, swaps the events of a
// window of o = 2w/32767 beats in the bar's first half with those of one in its second half by
// the shift l (u - t rounded down to half a beat); sorts after each bar; then scrambles.
// Returns the shift l.
template <typename Event>
float swapPass(Event* events, int count, float loopEnd, const SliceFields<Event>& f, Random random) {
    const float w = float(random()), a = float(random()), b = float(random());
    const float o = 2.0f * w / kRandomMax;
    const float gapA = (2.0f - o) * a / kRandomMax, gapB = (2.0f - o) * b / kRandomMax + 2.0f;
    const float span = gapB - gapA;
    const float shift = span - std::fmod(span, 0.5f);
    const int bars = int(loopEnd / 4.0f + 0.025f);
    for (int j = 0; j < bars; ++j) {
        const float t = 4.0f * float(j) + gapA, u = 4.0f * float(j) + gapB;
        for (int i = 0; i < count; ++i) {
            float& s = events[i].*f.start;
            if (s >= t && s <= t + o)
                s += shift;
            else if (s >= u && s <= u + o)
                s -= shift;
        }
        sortByStart(events, count, f.start);
    }
    scramble(events, count, f, random);
    return shift;
}

// Swap times: up to kMaxSwapTries tries of { restore(); 1 + trunc(random x passScale / 32767)
// passes } until accept() holds and the last shift is at least 0.6 beat. restore() puts the
// start state back; accept() judges the events now held. Returns false (after a last restore)
// when no try was accepted.
template <typename Event, typename Restore, typename Accept>
bool swapTimes(Event* events, int count, float loopEnd, float passScale, const SliceFields<Event>& f,
               Random random, Restore&& restore, Accept&& accept) {
    for (int attempt = 0; attempt < kMaxSwapTries; ++attempt) {
        restore();
        const int passes = 1 + int(float(random()) * passScale / kRandomMax);
        float shift = 0.0f;
        for (int p = 0; p < passes; ++p)
            shift = swapPass(events, count, loopEnd, f, random);
        if (accept() && shift >= kMinSwapShift)
            return true;
    }
    restore();
    return false;
}

// Repeat slices: for each event from the second, a draw above `repeat` gives it the previous
// event's slice, and one also above `carry` gives the next event (if any) that slice too.
template <typename Event>
void repeatSlices(Event* events, int count, float repeat, float carry, const SliceFields<Event>& f,
                  Random random) {
    for (int i = 1; i < count; ++i) {
        const float v = unitDraw(random);
        if (v > repeat) {
            events[i].*f.slice = events[i - 1].*f.slice;
            if (v > carry && i + 1 < count)
                events[i + 1].*f.slice = events[i - 1].*f.slice;
        }
    }
}

// Replace slices: each event drawing above `chance` takes a random slice index of 0..count-1;
// a draw above 0.92 (event in the last 0.7 beat of its bar) or 0.85 (elsewhere) gives that
// slice to every event at the same place of a bar too.
template <typename Event>
void replaceSlices(Event* events, int count, float chance, const SliceFields<Event>& f, Random random) {
    for (int i = 0; i < count; ++i) {
        const float o = unitDraw(random);
        if (o <= chance)
            continue;
        const int32_t s = f.base + int32_t((float(count) - 0.1f) * unitDraw(random));
        events[i].*f.slice = s;
        const float start = events[i].*f.start;
        const bool late = std::fmod(std::fmod(start, 4.0f) + 4.0f, 4.0f) > 3.3f;
        if (o > (late ? 0.92f : 0.85f))
            for (int k = 0; k < count; ++k)
                if (sameBarPlace(start, events[k].*f.start))
                    events[k].*f.slice = s;
    }
}

} // namespace Orb::Zx::slices
