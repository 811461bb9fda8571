// The tempo-synced gates at 48 kHz, block 256, over stereo noise, in ns per stereo frame.
#include "bench/ModuleBench.h"
#include "engine/effects/rhythm/BeatCutter.h"
#include "engine/effects/rhythm/TranceGate.h"

namespace {

using lumora::bench::runModule;
using Orb::Zx::BeatCutter;
using Orb::Zx::TranceGate;

void BM_TranceGateLowPass(benchmark::State& s) { runModule(s, "TranceGate"); }
void BM_TranceGatePhaser(benchmark::State& s) { runModule(s, "TranceGate", 0.5f, {{TranceGate::kFilterMode, 1.0f}}); }
void BM_TranceGateNoFilter(benchmark::State& s) { runModule(s, "TranceGate", 0.5f, {{TranceGate::kFilterMode, 0.0f}}); }
// Every kind of event drawn about half of the time.
void BM_BeatCutterEveryEvent(benchmark::State& s) {
    runModule(s, "BeatCutter", 0.5f,
              {{BeatCutter::kRepeat, 0.7f}, {BeatCutter::kReorder, 0.7f}, {BeatCutter::kGate, 0.7f},
               {BeatCutter::kScratch, 0.7f}, {BeatCutter::kFreeze, 0.7f}});
}
void BM_BeatCutterLive(benchmark::State& s) { runModule(s, "BeatCutter"); }

} // namespace

BENCHMARK(BM_TranceGateLowPass);
BENCHMARK(BM_TranceGatePhaser);
BENCHMARK(BM_TranceGateNoFilter);
BENCHMARK(BM_BeatCutterEveryEvent);
BENCHMARK(BM_BeatCutterLive);
