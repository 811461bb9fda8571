// Speed of the drive and rotary-speaker effects at 48 kHz in blocks of 256 frames over stereo
// white noise (peak 0.5), reported as time per stereo frame. Each runs at its table's defaults,
// except the fuzz and wah, which runs both sections.
#include "bench/ModuleBench.h"
#include "engine/effects/drive/FuzzWah.h"

namespace {

using lumora::bench::runModule;

void BM_FuzzWah(benchmark::State& s) {
    runModule(s, "FuzzWah", 0.5f, {{Orb::Zx::FuzzWah::kFuzz, 1.0f}});
}

} // namespace

BENCHMARK_CAPTURE(runModule, Transient, "Transient");
BENCHMARK_CAPTURE(runModule, DiodeClip, "DiodeClip");
BENCHMARK_CAPTURE(runModule, Distortion, "Distortion");
BENCHMARK_CAPTURE(runModule, AmpSimulator, "AmpSimulator");
BENCHMARK(BM_FuzzWah);
BENCHMARK_CAPTURE(runModule, RotarySpeaker, "RotarySpeaker");
