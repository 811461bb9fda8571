// Speed of the modulation effects at 48 kHz in blocks of 256 frames over stereo white noise
// (peak 0.5), reported as time per stereo frame beside "Chorus" and "VintagePhaser" of
// EffectsBench.cpp. Each runs at its table's defaults (every mix at half or more) except the
// frequency shifter, which moves by 100 Hz at half mix.
#include "bench/ModuleBench.h"
#include "engine/effects/modulation/FrequencyShifter.h"

namespace {

using lumora::bench::runModule;

void BM_FrequencyShifter(benchmark::State& s) {
    using Orb::Zx::FrequencyShifter;
    runModule(s, "FrequencyShifter", 0.5f, {{FrequencyShifter::kFreq, 0.6667f}, {FrequencyShifter::kMix, 0.5f}});
}

} // namespace

BENCHMARK_CAPTURE(runModule, MultiChorus, "MultiChorus");
BENCHMARK_CAPTURE(runModule, VintageChorus, "VintageChorus");
BENCHMARK_CAPTURE(runModule, Flanger, "Flanger");
BENCHMARK_CAPTURE(runModule, VintageFlanger, "VintageFlanger");
BENCHMARK_CAPTURE(runModule, Phaser, "Phaser");
BENCHMARK_CAPTURE(runModule, VintageTremolo, "VintageTremolo");
BENCHMARK(BM_FrequencyShifter);
BENCHMARK_CAPTURE(runModule, Ensemble, "Ensemble");
