#pragma once
// The shared runner of the module benches: a registered module type, created by its name, at
// 48 kHz in blocks of 256 frames over stereo white noise, reported as time per stereo frame
// ("per_frame", e.g. "12n" for 12 ns). A family bench adds a module with one line:
//     BENCHMARK_CAPTURE(runModule, Chorus, "Chorus");
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

namespace lumora::bench {

inline constexpr int kBlock = 256;
inline constexpr float kRate = 48000.0f;
inline constexpr int kNoiseBlocks = 64; // a few different blocks, so caches and branches see variety

// Seconds per stereo frame of a run of kBlock-frame iterations.
inline void reportPerFrame(benchmark::State& state) {
    state.counters["per_frame"] = benchmark::Counter(
        double(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs `type` over `source`: blocks of kBlock left then kBlock right samples, played in turn
// from the first again after the last. The parameters are set as given (index, value), under
// `parent` (a bare node when null; a module that loads files needs a patch). With a tempo the
// host transport plays at it: the song position moves on and the module idles after each block.
inline void runModuleOver(benchmark::State& state, const char* type, const std::vector<float>& source,
                          std::initializer_list<std::pair<int, float>> settings = {},
                          kxDSP_Parent* parent = nullptr, double tempo = 0.0) {
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    if (tempo > 0.0)
        info.setTempo(tempo);
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module(createModule(&entry, type, parent ? parent : &patch, &info));
    if (!module) {
        state.SkipWithError("no such module type");
        return;
    }
    for (const auto& [index, value] : settings)
        module->setParameter(index, value);
    const int blocks = int(source.size() / size_t(2 * kBlock));
    std::vector<float> l(kBlock), r(kBlock);
    int block = 0;
    for (auto _ : state) {
        const float* src = source.data() + size_t(block) * 2 * kBlock;
        std::copy(src, src + kBlock, l.begin());
        std::copy(src + kBlock, src + 2 * kBlock, r.begin());
        float* out[2] = {l.data(), r.data()};
        const float* in[2] = {l.data(), r.data()};
        unsigned status = 0;
        module->process(in, out, kBlock, &status, 0);
        if (tempo > 0.0) {
            info.advancePosition(kBlock);
            module->idle();
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        block = (block + 1) % blocks;
    }
    reportPerFrame(state);
}

// Runs `type` over noise of the given peak (see runModuleOver).
inline void runModule(benchmark::State& state, const char* type, float amplitude = 0.5f,
                      std::initializer_list<std::pair<int, float>> settings = {}, kxDSP_Parent* parent = nullptr) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> noise(size_t(kBlock * kNoiseBlocks * 2));
    for (float& x : noise)
        x = d(rng);
    runModuleOver(state, type, noise, settings, parent);
}

inline constexpr int kSurroundChannels = 6;

// Noise blocks for `channels` channels.
inline std::vector<float> noise(int channels) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> x(size_t(kBlock * kNoiseBlocks * channels));
    for (float& v : x)
        v = d(rng);
    return x;
}

// Runs `type` on six channels in place (a 5.1 stream), or copies them when type is null; the
// time is per six-channel frame.
inline void runSurround(benchmark::State& state, const char* type, std::initializer_list<std::pair<int, float>> settings = {}) {
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    info.setInputCount(kSurroundChannels);
    info.setOutputCount(kSurroundChannels);
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module(type ? createModule(&entry, type, &patch, &info) : nullptr);
    if (type && !module) {
        state.SkipWithError("no such module type");
        return;
    }
    for (const auto& [index, value] : settings)
        module->setParameter(index, value);
    const std::vector<float> source = noise(kSurroundChannels);
    std::vector<std::vector<float>> ch(kSurroundChannels, std::vector<float>(kBlock));
    float* out[kSurroundChannels];
    const float* in[kSurroundChannels];
    for (int c = 0; c < kSurroundChannels; ++c)
        out[c] = ch[size_t(c)].data(), in[c] = out[c];
    int block = 0;
    for (auto _ : state) {
        const float* src = source.data() + size_t(block) * kSurroundChannels * kBlock;
        for (int c = 0; c < kSurroundChannels; ++c)
            std::memcpy(out[c], src + c * kBlock, sizeof(float) * kBlock);
        unsigned status = 0x700000u;
        if (module)
            module->process(in, out, kBlock, &status, 0);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
        block = (block + 1) % kNoiseBlocks;
    }
    reportPerFrame(state);
}

} // namespace lumora::bench
