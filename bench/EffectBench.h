#pragma once
// The effect benches' common case: one module at 48 kHz in blocks of 256 frames on stereo white
// noise, reported as time per stereo frame ("per_frame").
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace lumora::bench {

constexpr int kEffectBlock = 256;
constexpr float kEffectRate = 48000.0f;

// Runs Module on noise of peak `amplitude`, with the given (index, normalised value) settings.
template <class Module>
void runEffect(benchmark::State& state, float amplitude, std::initializer_list<std::pair<int, float>> settings = {}) {
    constexpr int kNoiseBlocks = 64; // a few different blocks, so caches and branches see variety
    kxStreamInfo info;
    info.setSampleRate(kEffectRate);
    info.setBlockSize(kEffectBlock);
    kxDSP_Parent patch;
    Module m(&patch, &info);
    for (auto [index, value] : settings)
        m.setParameter(index, value);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> noise(size_t(kEffectBlock * kNoiseBlocks * 2));
    for (float& x : noise)
        x = d(rng);
    std::vector<float> l(kEffectBlock), r(kEffectBlock);
    int block = 0;
    for (auto _ : state) {
        const float* src = noise.data() + size_t(block) * 2 * kEffectBlock;
        std::copy(src, src + kEffectBlock, l.begin());
        std::copy(src + kEffectBlock, src + 2 * kEffectBlock, r.begin());
        float* out[2] = {l.data(), r.data()};
        const float* in[2] = {l.data(), r.data()};
        unsigned status = 0;
        m.process(in, out, kEffectBlock, &status, 0);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        block = (block + 1) % kNoiseBlocks;
    }
    // Seconds per stereo frame (shown with an SI prefix, e.g. "12n" for 12 ns).
    state.counters["per_frame"] = benchmark::Counter(
        double(kEffectBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace lumora::bench
