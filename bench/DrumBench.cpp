// Cost of the drum voice's components, one hit each at 48 kHz in blocks of 256, with the
// settings that exercise most of their paths; items = samples, so the rate reads as samples per
// second (its inverse is the cost per sample). A hit restarts every half second of audio.
#include "engine/instruments/drums/DrumKick.h"
#include "engine/instruments/drums/DrumKick9.h"
#include "engine/instruments/drums/DrumMetal.h"
#include "engine/instruments/drums/DrumModal.h"
#include "engine/instruments/drums/DrumNoise.h"
#include "engine/instruments/drums/DrumSample.h"
#include "engine/instruments/drums/DrumVoice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Orb::Zx;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
// 94 blocks of 256 samples are 24064 samples, which at 48000 Hz last 0.501 s. Changing the rate or
// the block size changes the time between hits unless this count follows.
constexpr int kBlocksPerHit = 94; // about half a second

// The generator starts from a fixed seed, so every call returns the same 44100 values and runs can
// be compared. Callers fill it before their timing loop, which keeps its cost out of the results.
std::vector<int16_t> noiseBand() {
    std::vector<int16_t> d(44100);
    uint32_t s = 1;
    for (auto& v : d) {
        s = s * 1664525u + 1013904223u;
        // The upper half of the state is used because the low bits of such a generator repeat
        // after short cycles. The shift gives 0 to 65535, so the subtraction covers exactly -32768
        // to 32767 and the cast loses nothing.
        v = int16_t(int(s >> 16) - 32768);
    }
    return d;
}

void BM_DrumKick(benchmark::State& state) {
    const auto band = noiseBand();
    DrumKickSettings s;
    s.reset(kRate);
    s.set(DrumKickSettings::Rumble, 0.5f);
    s.set(DrumKickSettings::Harm, 0.5f);
    s.set(DrumKickSettings::Dist, 0.5f);
    DrumKick k;
    float out[kBlock];
    int blocks = 0;
    for (auto _ : state) {
        // The test reads the count before the increment, so the first iteration starts a hit and
        // nothing is rendered from an unstarted component. Later starts fall on blocks 94, 188 and
        // so on, and their cost is part of the measured time.
        if (blocks++ % kBlocksPerHit == 0)
            k.start(s, 1.0f / kRate, 1.0f, band.data(), int(band.size()));
        for (float& v : out)
            v = k.render();
        // Called once after the 256 single-sample renders, so its cost is spread over the block.
        k.endBlock();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DrumKick);

void BM_DrumModal(benchmark::State& state) {
    DrumModalSettings s;
    s.reset(kRate);
    s.set(DrumModalSettings::FM, 0.3f);
    s.set(DrumModalSettings::FM2, 0.2f);
    s.set(DrumModalSettings::Dist, 0.3f);
    s.set(DrumModalSettings::HarmDamp, 1.0f);
    DrumModal m;
    float l[kBlock], r[kBlock];
    int blocks = 0;
    for (auto _ : state) {
        if (blocks++ % kBlocksPerHit == 0)
            m.start(s, 1.0f / kRate, 1.0f);
        // The modal component has per-block work on both sides of the sample loop: this call comes
        // before the first tick and endBlock after the last.
        m.beginBlock();
        for (int i = 0; i < kBlock; ++i)
            m.tick(l[i], r[i]);
        m.endBlock();
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    // One item is a left and right pair here, so the rate counts stereo frames, not single channel
    // values.
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DrumModal);

void BM_DrumMetal(benchmark::State& state) {
    const auto band = noiseBand();
    DrumMetalSettings s;
    s.reset(kRate);
    s.set(DrumMetalSettings::Noise, 0.3f);
    DrumMetal m;
    float out[kBlock];
    int blocks = 0;
    // The loop hands this flag to render but does not read it; restarts depend on the block count
    // alone.
    bool running = false;
    for (auto _ : state) {
        if (blocks++ % kBlocksPerHit == 0)
            m.start(s, 1.0f / kRate, band.data(), int(band.size()), 1.0f);
        m.beginBlock();
        for (float& v : out)
            v = m.render(running);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DrumMetal);

// Twelve layers that share one noise of 22050 stereo frames.
DrumNoiseGroup noiseGroup(const std::vector<int16_t>& layers) {
    DrumNoiseGroup group;
    // The loop variable is a reference to the pointer, so the assignment changes the group's own
    // entries. The group only borrows the data: the vector must outlive it and must not be resized
    // meanwhile.
    for (const int16_t*& l : group.layer)
        l = layers.data();
    group.frames = int(layers.size() / 2);
    return group;
}

void BM_DrumKick9(benchmark::State& state) {
    const std::vector<int16_t> layers = noiseBand();
    const DrumNoiseGroup group = noiseGroup(layers);
    DrumKick9Settings s;
    s.reset(kRate);
    DrumKick9 k;
    float out[kBlock];
    int blocks = 0;
    for (auto _ : state) {
        if (blocks++ % kBlocksPerHit == 0)
            k.start(s, 1.0f / kRate, group, 1.0f);
        for (float& v : out)
            v = k.render();
        k.endBlock();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DrumKick9);

// Three filters (the first layout) and a moving density.
void BM_DrumNoise(benchmark::State& state) {
    const std::vector<int16_t> layers = noiseBand();
    const DrumNoiseGroup group = noiseGroup(layers);
    DrumNoiseSettings s;
    s.reset(kRate);
    s.set(DrumNoiseSettings::Density, 0.3f);
    s.set(DrumNoiseSettings::DensityEnvDepth, 0.8f);
    s.set(DrumNoiseSettings::FilterEnvDepth, 0.5f);
    DrumNoise n;
    float l[kBlock], r[kBlock];
    int blocks = 0;
    for (auto _ : state) {
        if (blocks++ % kBlocksPerHit == 0)
            n.start(group, 1.0f / kRate, s);
        for (int i = 0; i < kBlock; ++i)
            n.render(l[i], r[i]);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DrumNoise);

// Each treatment: 0 clean through the two high-pass ladders, 1 "Clip", 2 "Swing".
void BM_DrumSample(benchmark::State& state) {
    const std::vector<int16_t> sample = noiseBand();
    DrumSampleSettings s;
    s.reset(kRate);
    // Maps the argument onto the 0 to 1 setting: 0 gives 0.0, 1 gives 0.5 and 2 gives 1.0.
    s.set(DrumSampleSettings::Clip, float(state.range(0)) / 2.0f);
    s.set(DrumSampleSettings::FilterFreq, 0.2f);
    s.set(DrumSampleSettings::ClipLPFreq, 0.5f);
    DrumSample p;
    float l[kBlock], r[kBlock];
    int blocks = 0;
    bool faded = false;
    for (auto _ : state) {
        // The noise serves as interleaved stereo, so the length passed is half the element count:
        // 44100 / 2 = 22050 frames.
        if (blocks++ % kBlocksPerHit == 0)
            p.start(sample.data(), 1.0f / kRate, int(sample.size() / 2), true, s);
        for (int i = 0; i < kBlock; ++i)
            p.render(l[i], r[i], faded, 0.5f);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DrumSample)->DenseRange(0, 2);


// A whole voice: the kick, both modal tones and the metal resonator on (the blocks that need no
// noise files), one hit every half second. Arg 0 renders live, arg 1 plays the hit back from the
// render cache (recorded once before the timing).
void BM_DrumVoice(benchmark::State& state) {
    DrumKit kit;
    kit.reset(kRate);
    for (int on : {16, 44, 109, 231})
        kit.set(on, 1.0f);
    kit.set(253, 0.0f);
    DrumNoiseData noise;
    DrumRenderCache cache;
    cache.allocate(kRate);
    // The context holds plain pointers to the kit, noise and cache above, so these must stay alive
    // for as long as the voice renders from it.
    DrumVoiceContext ctx;
    ctx.kit = &kit;
    ctx.noise = &noise;
    ctx.cache = &cache;
    ctx.T = 1.0f / kRate;
    // A decay factor per sample: exp(-328.99 / 48000) is about 0.99317, which falls to 1/e after
    // some 146 samples, or 3 ms.
    ctx.fastFade = std::exp(-328.98996f / kRate);
    const bool cached = state.range(0) == 1;
    float left[kBlock], right[kBlock];
    DrumVoice voice;
    if (cached) {
        voice.start(ctx, 48, 100, 1.0f, DrumVoice::RecordAndPlay, 1.0f);
        // Renders until the voice reports its end, so the whole hit is recorded, however many
        // blocks it takes.
        while (voice.render(left, right, kBlock)) {
        }
        // Set only once the recording is complete, and before the first playback start below.
        cache.ready.store(true);
    }
    int blocks = 0;
    for (auto _ : state) {
        // Both modes use the same note, velocity and level arguments as the recording pass, so the
        // two results describe the same hit.
        if (blocks++ % kBlocksPerHit == 0)
            voice.start(ctx, 48, 100, 1.0f, cached ? DrumVoice::Playback : DrumVoice::Play, 1.0f);
        // Clearing keeps earlier blocks from building up in the buffers. It is timed for both
        // arguments, so it adds equally to each.
        std::fill(left, left + kBlock, 0.0f);
        std::fill(right, right + kBlock, 0.0f);
        // The result is ignored here, so a hit that ends early is still called until the next
        // restart, and those blocks count in the average.
        voice.render(left, right, kBlock);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DrumVoice)->Arg(0)->Arg(1);

} // namespace
