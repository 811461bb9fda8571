#pragma once
// Holds a module's signal path against a reference copy of an earlier path: both cores get the
// same input (tones and noise under a slow swell), the same control moves and the same blocks.
// The core under test writes its output over its input, as a module in a chain does, so that a
// path that reads an input sample after writing that frame's output is caught too; the
// reference reads and writes buffers of its own.
#include "engine/effects/ZxEffectModule.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace fxtest {

// move(core, from, to) sets the controls: once with from = -1 before prepare, then before each
// block of frames [from, to). Answers the level of the difference against the reference's
// output in dB (-400 when they are equal, 1000 for a non-finite output).
template <class Core, class Reference, class Move>
double pathDifferenceDb(float sampleRate, int block, int frames, uint32_t seed, const Move& move) {
    Orb::Zx::ZxEffectSetup setup;
    setup.sampleRate = sampleRate;
    setup.smoothingCoef = Orb::Zx::ZxEffect::kSmoothingRate / sampleRate;
    setup.maxBlockSize = block;
    ::platform::srand(seed);
    auto core = std::make_unique<Core>();
    ::platform::srand(seed);
    auto reference = std::make_unique<Reference>();
    move(*core, -1, 0);
    move(*reference, -1, 0);
    core->prepare(setup);
    reference->prepare(setup);
    std::vector<float> in[2], out[2], expected[2];
    for (int c = 0; c < 2; ++c) {
        in[c].resize(size_t(frames));
        out[c].resize(size_t(frames));
        expected[c].resize(size_t(frames));
    }
    uint32_t noise = seed * 747796405u + 1u;
    for (int i = 0; i < frames; ++i) {
        const float env = 0.5f + 0.45f * std::sin(6.2831853f * 3.0f * float(i) / sampleRate);
        for (int c = 0; c < 2; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const float white = float(int32_t(noise)) * (1.0f / 2147483648.0f);
            in[c][size_t(i)] = env * (0.6f * std::sin(6.2831853f * (220.0f + 110.0f * c) * float(i) / sampleRate) +
                                      0.4f * white);
        }
    }
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        move(*core, done, done + n);
        move(*reference, done, done + n);
        for (int c = 0; c < 2; ++c)
            std::copy_n(in[c].data() + done, n, out[c].data() + done);
        core->process(out[0].data() + done, out[1].data() + done, out[0].data() + done, out[1].data() + done, n);
        reference->process(in[0].data() + done, in[1].data() + done, expected[0].data() + done,
                           expected[1].data() + done, n);
    }
    double error = 0.0, level = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) {
            const double e = double(out[c][size_t(i)]) - double(expected[c][size_t(i)]);
            error += e * e;
            level += double(expected[c][size_t(i)]) * double(expected[c][size_t(i)]);
            if (!std::isfinite(out[c][size_t(i)]))
                return 1000.0;
        }
    if (level == 0.0)
        return error == 0.0 ? -400.0 : 1000.0;
    return error == 0.0 ? -400.0 : 10.0 * std::log10(error / level);
}

} // namespace fxtest
