#pragma once
// A delay module created by its registry type at a rate, block size and tempo, with helpers that
// play an impulse through it and find its echoes.
#include "tests/engine/effects/EffectHarness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace delaytest {

using fxtest::Created;
using fxtest::Stereo;

struct DelayRig {
    fxtest::StreamAt info;
    Created m;
    int block;
    DelayRig(const char* type, float rate = 48000.0f, double bpm = 120.0, int blockSize = 256)
        : info(rate, blockSize), m(type, (info.setTempo(bpm), &info)), block(blockSize) {}

    void set(int index, float x) { m->setParameter(index, x); }
    // Runs silence for `frames` (the input ramp and the first cross-fade settle).
    void warm(size_t frames) { Stereo(frames).run(*m, block); }
    // Renders `frames` with impulses of the given heights at frame `at`.
    Stereo impulse(size_t frames, size_t at, float left, float right) {
        Stereo s(frames);
        s.l[at] = left;
        s.r[at] = right;
        s.run(*m, block);
        return s;
    }
};

inline bool noSubnormals(const std::vector<float>& x) {
    for (float v : x)
        if (v != 0.0f && std::fabs(v) < std::numeric_limits<float>::min())
            return false;
    return true;
}

// The largest output sample over `seconds` of full-scale noise at 48 kHz in the rig's blocks;
// 1e9 when a block comes out unclean (NaN, infinite, above 1e3 or subnormal).
inline float peakOverNoise(DelayRig& rig, int seconds, unsigned seed = 1) {
    float most = 0.0f;
    for (int second = 0; second < seconds; ++second) {
        Stereo s = Stereo(48000).noise(seed + unsigned(second), 1.0f);
        s.run(*rig.m, rig.block);
        if (!s.clean(1e3f) || !noSubnormals(s.l) || !noSubnormals(s.r))
            return 1e9f;
        for (size_t i = 0; i < s.l.size(); ++i)
            most = std::max({most, std::fabs(s.l[i]), std::fabs(s.r[i])});
    }
    return most;
}

// Positions of the local peaks above threshold in magnitude (the echoes of an impulse).
inline std::vector<size_t> echoes(const std::vector<float>& x, float threshold) {
    std::vector<size_t> at;
    for (size_t i = 1; i + 1 < x.size(); ++i) {
        const float a = std::fabs(x[i]);
        if (a > threshold && a >= std::fabs(x[i - 1]) && a > std::fabs(x[i + 1]))
            at.push_back(i);
    }
    return at;
}

// The normalised value of item i of a list with `count` items.
inline float item(int i, int count) {
    return float(i) / float(count - 1);
}

} // namespace delaytest
