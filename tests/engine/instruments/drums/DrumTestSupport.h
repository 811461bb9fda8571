#pragma once
// Shared pieces of the drum component tests: the note's pitch ratio, random settings, random
// blocks and a group of noise layers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/instruments/drums/DrumKick9.h"
#include "platform/Random.h"

namespace lumora::test {

// The instrument's pitch ratio of a note: semitones from note 48, at most two octaves away.
inline float drumPitchRatio(int note) { return std::pow(1.0594631f, float(std::clamp(note - 48, -24, 24))); }

// Every parameter of a settings record at 0, 1 or a random value (a quarter each at the ends).
template <class Settings> void randomizeDrumSettings(Settings& s, platform::RandomStream& rnd) {
    for (int p = 0; p < Settings::kCount; ++p) {
        const int pick = rnd.next() % 4;
        s.set(p, pick == 0 ? 0.0f : pick == 1 ? 1.0f : rnd.nextUnit());
    }
}

// Calls block(first, count) over frames in blocks of 1..1024 random frames.
template <class Block> void inRandomBlocks(platform::RandomStream& rnd, size_t frames, Block block) {
    for (size_t i = 0; i < frames;) {
        const size_t n = std::min(frames - i, size_t(1 + rnd.next() % 1024));
        block(i, n);
        i += n;
    }
}

// Twelve stereo layers of uniform noise (8820 frames unless told otherwise).
struct DrumTestLayers {
    std::vector<int16_t> data[Orb::Zx::DrumNoiseGroup::kLayers];
    Orb::Zx::DrumNoiseGroup group;
    explicit DrumTestLayers(int frames = 8820, bool loop = true, uint32_t seed = 17) {
        platform::RandomStream rnd(seed);
        for (int k = 0; k < Orb::Zx::DrumNoiseGroup::kLayers; ++k) {
            data[k].resize(2 * size_t(frames));
            for (int16_t& v : data[k])
                v = int16_t(rnd.next() - 16384);
            group.layer[k] = data[k].data();
        }
        group.frames = frames;
        group.loop = loop;
    }
};

} // namespace lumora::test
