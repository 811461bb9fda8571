/*
 * Fills slice patterns from transfer bytes, a sliced sample or a built-in default, then works out
 * how many events play, when they play and how an editor draws them. RexLoop::of comes before
 * RexViewBlock::build, which takes its play count and length. Both loaders work on a local
 * variation and assign it only after the checks pass, so a refusal leaves the old pattern whole.
 */
#include "engine/sequencers/rex/RexVariation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/Sample.h"
#include "engine/core/ZxMidiPartQueue.h"

namespace Orb::Zx {

bool RexVariation::read(const void* data, int size) {
    if (!data || size < kHeaderBytes || size > int(sizeof(RexVariation)))
        return false;
    RexVariation v;
    std::memcpy(&v.count, data, 4);
    std::memcpy(&v.loopEnd, static_cast<const uint8_t*>(data) + 4, 4);
    // The count is range-checked before transferSize() multiplies it, so a wild count cannot
    // overflow. Bytes beyond the counted events are ignored.
    if (v.count < 0 || v.count > kMaxEvents || size < v.transferSize() || !std::isfinite(v.loopEnd) ||
        v.loopEnd < 0.0f)
        return false;
    std::memcpy(v.events, static_cast<const uint8_t*>(data) + kHeaderBytes, sizeof(RexSliceEvent) * size_t(v.count));
    for (int i = 0; i < v.count; ++i)
        if (!std::isfinite(v.events[i].start) || v.events[i].start < 0.0f)
            return false;
    *this = v;
    return true;
}

RexVariation RexVariation::defaultPattern() {
    RexVariation v;
    v.count = 16;
    v.loopEnd = 4.0f;
    for (int i = 0; i < 16; ++i) {
        v.events[i].note = uint8_t(24 + i);
        v.events[i].slice = i;
        v.events[i].start = float(i) * 0.25f;
    }
    return v;
}

bool RexVariation::takeSlices(const Sample& sample) {
    const int n = sample.sliceCount();
    if (n < 1 || n > kMaxEvents)
        return false;
    RexVariation v;
    // Runs to n inclusive: the entry after the last slice holds the end of the loop.
    for (int i = 0; i <= n; ++i)
        if (!std::isfinite(sample.slices[size_t(i)].beat))
            return false;
    v.count = n;
    for (int i = 0; i < n; ++i) {
        v.events[i].note = uint8_t(24 + i);
        v.events[i].slice = i;
        v.events[i].start = std::max(0.0f, sample.slices[size_t(i)].beat);
    }
    float end = std::max(0.0f, sample.slices[size_t(n)].beat);
    // An end of 7.9 leaves 3.9 and becomes 8, while 4.05 leaves 0.05 and stays 4.05.
    if (std::fmod(end, 4.0f) > 0.1f)
        end = 4.0f * (std::trunc(end / 4.0f) + 1.0f);
    v.loopEnd = end;
    *this = v;
    return true;
}

RexLoop RexLoop::of(const RexPattern& pattern, int variation, int bars, double barLength) {
    RexLoop loop;
    loop.length = pattern.variations[0].loopEnd;
    if (bars > 0 && double(bars) * barLength < loop.length)
        loop.length = double(bars) * barLength;
    const RexVariation& v = pattern.variations[std::clamp(variation, 0, RexPattern::kVariations - 1)];
    // Stops at the first event that starts too late, so later events are not counted even if they
    // start earlier. The default pattern cut to 2 beats gives 8 events, the last at 1.75.
    while (loop.playCount < v.count && double(v.events[loop.playCount].start) + 0.05 <= loop.length)
        ++loop.playCount;
    return loop;
}

double RexTiming::quantized(double t) const {
    // Written as a negated comparison so that a NaN grid also returns t unchanged and never
    // reaches the division.
    if (!(grid >= 0.1f) || quantizeDepth == 0.0f)
        return t;
    const double g = grid;
    const double lower = std::floor(t / g) * g, upper = lower + g;
    const double line = t - lower <= upper - t ? lower : upper;
    // With grid 0.25 and depth 0.5, t = 0.3 moves halfway to 0.25 and gives 0.275.
    return t + double(quantizeDepth) * (line - t);
}

// At full depth the quantise comes last and lands on the grid line, absorbing the swing; shown()
// adds swing after it, so the two can differ.
double RexTiming::played(float start) const {
    return quantized(double(start) + double(triangleWave(start, swingPeriod) * swingDepth));
}

double RexTiming::shown(float start) const {
    const double q = quantized(start);
    return q + double(triangleWave(float(q), swingPeriod) * swingDepth);
}

void RexViewBlock::build(const RexVariation& v, const RexLoop& loop, const RexTiming& timing) {
    *this = RexViewBlock{};
    count = std::min(loop.playCount, v.count);
    loopLength = float(loop.length);
    for (int i = 0; i < count; ++i) {
        start[i] = float(timing.shown(v.events[i].start));
        // Taken from the note, which selects the slice, and not from the informational slice
        // field.
        slice[i] = int32_t(v.events[i].note) - 24;
        sounding[i] = v.events[i].muted() ? 0 : 1;
    }
    const float end = v.loopEnd + triangleWave(v.loopEnd, timing.swingPeriod) * timing.swingDepth;
    // A second pass, because it needs the starts of later events. A sounding event runs on over
    // muted ones to the next sounding event; a muted one ends at the next event of either kind.
    // Starts 0, 0.25 (muted) and 0.5 give the first two lengths 0.5 and 0.25.
    for (int i = 0; i < count; ++i) {
        float next = end;
        for (int j = i + 1; j < count; ++j)
            if (v.events[i].muted() || !v.events[j].muted()) {
                next = start[j];
                break;
            }
        length[i] = next - start[i];
    }
}

} // namespace Orb::Zx
