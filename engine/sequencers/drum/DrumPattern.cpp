/*
 * Fills a pattern set from text grids, turns step levels into velocities, and packs a pattern into
 * bytes and back. The packed form is a header followed by the lanes, each with its own three
 * fields and then two groups of eight steps led by a mask byte. Steps equal to the default are
 * dropped on encoding and put back on decoding, so both functions must agree on field order,
 * widths and mask layout. Decoding checks the input as it reads and hands over a pattern once
 * everything has passed.
 */
#include "engine/sequencers/drum/DrumPattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx::drums {

namespace {

// One line per pattern, one group of 16 steps per lane (lane 1 first): '.' off, '1'..'3' on with
// level 0..2.
constexpr const char* kFactory[kPatterns] = {
    "3...3...3...3... ....2.......2... .......33....... ....3.......3... 3122312132233121 ................ "
    "..............1. ................ ................ ............3...",
    "3...3...3...3... ....2....1..2... ....32.33....... ....3.......3... 3122312132233121 ................ "
    "..............1. ..1............. ................ ............3...",
    "3...3...3..33... ....2.......22.. .......33....... ....3.......3... 312.312132233121 ..3............. "
    "..............1. ................ ................ ............3...",
    "3...3...3...33.. ....2.......3... 3233.3.33....... ....3.......3... 312.312132233121 ..3....3........ "
    "..............1. ..........1..... ................ ............3...",
    "3...3...3...3... ....2.......2... .......33....... ....3.......3... 3..2...3..3..3.1 ................ "
    "..............1. ................ 3............... ................",
    "3...3...3...3... ....2.......2... ....32.33....... ....3....1..3... 3..3..3..3....22 ................ "
    "..............1. ..1............. ................ ................",
    "3...3..13..23... ....2.......2... .......33....... ....3.......32.. 3.2..3..1..2.3.. ................ "
    "..............1. ................ 3............... ................",
    "3...3...3...3... ....2.......2... 3233.3.33....... ....3.......1..2 3..3.1..3..3..21 ..3....3........ "
    "..............1. ..........1..... 3............... ............2...",
    "3..3.....23..... ....2....2...... .......33....... ....3.......3... ...13..23..12... ................ "
    "..............1. ................ ................ ................",
    "3.......3..3.... ....2.......2... ....32.23....... ....3....1..3... 3.....3..3...... ................ "
    "................ ..3............. ................ ................",
    "3..........23... ....2.......2... ................ ....3.......32.. 3.2......13..3.. ..3............. "
    "..............1. ................ 3............... ................",
    "3.........3..... ....2.......2... 3232.3.33....... ....3.......3... 3....1..3......1 .......1........ "
    "..............1. ..........1..... ................ ................",
    "3.3..3...33..... ....2..2..2..... .123.1233.3..... ....3..2........ 31223121323..... ................ "
    "..............1. ..............1. ................ ................",
    "3.........2.3... ............3... 3122.3.33....... ............3... 3.2.3.2.32233121 ................ "
    "..............1. ..........1..... ................ ............3...",
    "3...3.2.3..3..3. ....2.2..1..3..1 .......33.3..3.. ....3.......3... 3..2.3.3..3..3.1 ................ "
    "..............1. ................ 3............... ................",
    "3..3.....2.3.... ............2... ................ ..........3.3123 .......13.2.2.23 ................ "
    "..............1. ................ ................ ............3...",
};

constexpr int kHeaderBytes = 8;
constexpr int kLaneHeaderBytes = 12;
constexpr int kStepBytes = 8;
constexpr float kMinLength = 0.25f, kMaxLength = 16.0f;

// Appends the value's bytes as they lie in memory, so the type of the argument fixes the width
// written and the byte order is the machine's. Changing a field's type changes the format that
// decodePattern reads.
template <class T> void put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

} // namespace

// The triplet choice alters stepCount alone; the whole steps array is cleared either way, so no
// old step survives beyond the count.
void DrumSeqLane::reset(bool triplets) {
    stepLength = kStepLength;
    stepCount = triplets ? kTripletSteps : kSteps;
    hasActiveSteps = 0;
    for (DrumSeqStep& s : steps)
        s = DrumSeqStep{};
}

// Looks at the whole array, not just the first stepCount steps.
bool DrumSeqLane::anyOn() const {
    return std::any_of(std::begin(steps), std::end(steps), [](const DrumSeqStep& s) { return s.isOn(); });
}

void DrumSeqPattern::reset(bool triplets) {
    length = kPatternBeats;
    reserved = 0;
    for (DrumSeqLane& l : lanes)
        l.reset(triplets);
}

// Overwrites every pattern of the set. The reset comes first because the text sets just the steps
// that are on; a '.' leaves the default in place.
void fillFactoryPatterns(DrumPatternSet& set) {
    for (int p = 0; p < kPatterns; ++p) {
        DrumSeqPattern& pattern = set.patterns[p];
        pattern.reset(false);
        const char* text = kFactory[p];
        for (int lane = 0; lane < kLanes; ++lane) {
            DrumSeqLane& l = pattern.lanes[lane];
            for (int step = 0; step < kSteps; ++step) {
                // Each lane takes kSteps characters and one space, so lane 2, step 3 is at 2 * 17
                // + 3 = 37. A factory string with a missing character or space would shift all the
                // lanes after it.
                const char c = text[lane * (kSteps + 1) + step];
                if (c >= '1' && c <= '3') {
                    l.steps[step].on = 1;
                    l.steps[step].level = c - '1';
                }
            }
            // Has to follow the step loop, since anyOn() reads the steps just written.
            l.hasActiveSteps = l.anyOn() ? 1 : 0;
        }
    }
}

// Dynamics widens the gap between the levels: at 0 they all play 127, at 0.5 levels 0, 1 and 2
// give 64, 96 and 127, and at 1 they give 1, 64 and 127.
int levelVelocity(int level, float dynamics) {
    // A NaN would pass through clamp, and converting it to int is undefined, so non-finite input
    // counts as 0.
    const float d = std::isfinite(dynamics) ? std::clamp(dynamics, 0.0f, 1.0f) : 0.0f;
    if (level == 0)
        return 127 - int(d * 126.0f);
    if (level == 1)
        return 127 - int(d * 63.0f);
    return 127;
}

std::vector<uint8_t> encodePattern(const DrumSeqPattern& pattern) {
    std::vector<uint8_t> out;
    // The largest possible size, with two mask bytes per lane and every step stored, so the vector
    // does not grow while it is filled.
    out.reserve(kHeaderBytes + kLanes * (kLaneHeaderBytes + 2 + kSteps * kStepBytes));
    put(out, pattern.length);
    put(out, pattern.reserved);
    for (const DrumSeqLane& l : pattern.lanes) {
        put(out, l.stepLength);
        put(out, l.stepCount);
        put(out, l.hasActiveSteps);
        for (int half = 0; half < 2; ++half) {
            uint8_t mask = 0;
            // Bit k stands for step half * 8 + k, so step 10 is bit 2 of the second mask. The mask
            // goes out before its steps because the decoder needs it to know how many follow.
            for (int k = 0; k < 8; ++k)
                if (!l.steps[half * 8 + k].isDefault())
                    mask = uint8_t(mask | (1u << k));
            out.push_back(mask);
            for (int k = 0; k < 8; ++k)
                if (mask & (1u << k)) {
                    put(out, l.steps[half * 8 + k].on);
                    put(out, l.steps[half * 8 + k].level);
                }
        }
    }
    return out;
}

// Returns false on null, short, overlong or out-of-range input. Work is done on a local pattern,
// so out keeps its old content on failure.
bool decodePattern(const uint8_t* bytes, int size, DrumSeqPattern& out) {
    if (!bytes || size < kHeaderBytes)
        return false;
    DrumSeqPattern p;
    int at = 0;
    auto take = [&](void* dst, int n) {
        // Compares with the bytes left before copying, so a truncated input ends the decoding
        // without a read past its end.
        if (size - at < n)
            return false;
        std::memcpy(dst, bytes + at, size_t(n));
        at += n;
        return true;
    };
    // These two results can be ignored because the size check above already guarantees the eight
    // header bytes.
    take(&p.length, 4);
    take(&p.reserved, 4);
    // The isfinite test is needed because NaN makes both range comparisons false.
    if (!std::isfinite(p.length) || p.length < kMinLength || p.length > kMaxLength)
        return false;
    p.reserved = 0;
    for (DrumSeqLane& l : p.lanes) {
        if (!take(&l.stepLength, 4) || !take(&l.stepCount, 4) || !take(&l.hasActiveSteps, 4))
            return false;
        for (int half = 0; half < 2; ++half) {
            uint8_t mask = 0;
            if (!take(&mask, 1))
                return false;
            for (int k = 0; k < 8; ++k) {
                DrumSeqStep& s = l.steps[half * 8 + k];
                s = DrumSeqStep{};
                // A clear bit has no bytes in the input, so the step stays at the default just
                // assigned.
                if (!(mask & (1u << k)))
                    continue;
                if (!take(&s.on, 4) || !take(&s.level, 4))
                    return false;
                // The stored level of a step that is off is replaced by 2 whatever it was, while a
                // step that is on must hold 0..2 or the whole pattern is refused.
                if (!s.isOn())
                    s.level = 2;
                else if (s.level < 0 || s.level > 2)
                    return false;
            }
        }
    }
    // Leftover bytes mean the input does not match this layout, so it is refused too.
    if (at != size)
        return false;
    out = p;
    return true;
}

} // namespace Orb::Zx::drums
