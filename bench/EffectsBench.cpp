// Speed of the patch-chain modules at 48 kHz in blocks of 256 frames, reported as time per stereo
// frame: the effects get stereo white noise (peak 0.5; the limiter peak 2.0 so that it works).
#include "bench/ModuleBench.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "engine/sequencers/Arpeggiator.h"

namespace {

using lumora::bench::runModule;

void BM_Chorus(benchmark::State& s) {
    runModule(s, "Chorus");
}
void BM_VintagePhaser(benchmark::State& s) {
    runModule(s, "VintagePhaser");
}
void BM_LumoraDelay(benchmark::State& s) {
    runModule(s, "LumoraDelay", 0.5f, {{Orb::Zx::LumoraDelay::kMix, 0.5f}}); // Mix 0 would leave it dry
}
void BM_SafetyLimiter(benchmark::State& s) {
    runModule(s, "SafetyLimiter", 2.0f);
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
    const double samplesPerBeat = 60.0 / 120.0 * lumora::bench::kRate;
    for (auto _ : state) {
        arp.process(lumora::bench::kBlock, 0, samplesPerBeat);
        benchmark::DoNotOptimize(child.events);
    }
    lumora::bench::reportPerFrame(state);
}

} // namespace

BENCHMARK(BM_Arpeggiator);
BENCHMARK(BM_Chorus);
BENCHMARK(BM_VintagePhaser);
BENCHMARK(BM_LumoraDelay);
BENCHMARK(BM_SafetyLimiter);
