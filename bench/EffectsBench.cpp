// Speed of the patch-chain modules at 48 kHz in blocks of 256 frames, reported as time per stereo
// frame: the effects get stereo white noise (peak 0.5; the limiter peak 2.0 so that it works).
#include "engine/effects/modulation/Chorus.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "engine/effects/dynamics/SafetyLimiter.h"
#include "engine/effects/modulation/VintagePhaser.h"
#include "engine/sequencers/Arpeggiator.h"
#include "framework/kxStreamInfo.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kBlock = 256;
constexpr float kRate = 48000.0f;
constexpr int kNoiseBlocks = 64; // a few different blocks, so caches and branches see variety

template <class Module> void runEffect(benchmark::State& state, float amplitude, int wetIndex) {
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    kxDSP_Parent patch;
    Module m(&patch, &info);
    if (wetIndex >= 0)
        m.setParameter(wetIndex, 0.5f); // the delay's default Mix 0 would leave it dry
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> noise(size_t(kBlock * kNoiseBlocks * 2));
    for (float& x : noise)
        x = d(rng);
    std::vector<float> l(kBlock), r(kBlock);
    int block = 0;
    for (auto _ : state) {
        const float* src = noise.data() + size_t(block) * 2 * kBlock;
        std::copy(src, src + kBlock, l.begin());
        std::copy(src + kBlock, src + 2 * kBlock, r.begin());
        float* out[2] = {l.data(), r.data()};
        const float* in[2] = {l.data(), r.data()};
        unsigned status = 0;
        m.process(in, out, kBlock, &status, 0);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        block = (block + 1) % kNoiseBlocks;
    }
    // Seconds per stereo frame (shown with an SI prefix, e.g. "12n" for 12 ns).
    state.counters["per_frame"] = benchmark::Counter(
        double(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Chorus(benchmark::State& s) {
    runEffect<Orb::Zx::Chorus>(s, 0.5f, -1);
}
void BM_VintagePhaser(benchmark::State& s) {
    runEffect<Orb::Zx::VintagePhaser>(s, 0.5f, -1);
}
void BM_LumoraDelay(benchmark::State& s) {
    runEffect<Orb::Zx::LumoraDelay>(s, 0.5f, Orb::Zx::LumoraDelay::kMix);
}
void BM_SafetyLimiter(benchmark::State& s) {
    runEffect<Orb::Zx::SafetyLimiter>(s, 2.0f, -1);
}

// The arpeggiator's own cost per frame: three held keys, "1/16 note" at 120 BPM, a child that
// takes the events and renders nothing.
struct NullChild : Orb::Zx::ArpeggiatorCore::Output {
    long events = 0;
    void sendToChild(const uint8_t* e) override { events += e[0]; }
    void renderChild(int, int frames) override { events += frames; }
};

void BM_Arpeggiator(benchmark::State& state) {
    NullChild child;
    Orb::Zx::ArpeggiatorCore arp(child);
    arp.setRateItem(6);
    arp.setOctaves(2);
    arp.reset();
    for (uint8_t note : {60, 64, 67}) {
        const uint8_t on[32] = {0x90, note, 100};
        arp.handleMidi(on);
    }
    const double samplesPerBeat = 60.0 / 120.0 * kRate;
    for (auto _ : state) {
        arp.process(kBlock, 0, samplesPerBeat);
        benchmark::DoNotOptimize(child.events);
    }
    state.counters["per_frame"] = benchmark::Counter(
        double(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_Arpeggiator);
BENCHMARK(BM_Chorus);
BENCHMARK(BM_VintagePhaser);
BENCHMARK(BM_LumoraDelay);
BENCHMARK(BM_SafetyLimiter);
