#pragma once
// The slice player in a patch of an engine instance, and the generated loop of eight clicks
// that its tests cut into slices.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/instruments/sampleplayers/SlicePlayer.h"
#include "tests/engine/instruments/sampleplayers/StretcherRig.h"

namespace slicetest {

using namespace stretchertest;
using Orb::Zx::SlicePlayer;

constexpr float kRate = 44100.0f;
constexpr int kBeat = 22050; // 120 bpm at 44.1 kHz
constexpr int kClicks = 8;

// Eight clicks a beat apart (two bars at 120 bpm); click k peaks at 0.1 (k + 1), so the level
// tells which slice sounded.
inline TestFile clickLoop() {
    TestFile f;
    f.rate = kRate;
    f.frames.assign(size_t(kBeat * kClicks), 0.0f);
    for (int k = 0; k < kClicks; ++k)
        for (int i = 0; i < 3000; ++i)
            f.frames[size_t(k * kBeat + i)] = 0.1f * float(k + 1) * std::exp(-0.002f * i) * float(std::sin(0.21 * i));
    return f;
}

struct SliceRig : PlayerRig<SlicePlayer> {
    explicit SliceRig(int block = 256) : PlayerRig("SlicePlayer", kRate, block) { rig.info.setTempo(120.0); }
    void render(long frames) { renderFrames(frames); }
    void clear() {
        left.clear();
        right.clear();
    }
};

} // namespace slicetest
