// Speed of the dynamics, width and drive modules at 48 kHz in blocks of 256 frames on stereo
// white noise of peak 0.5 (the Maximizer on peak 2.0, peerbench's "noisehot", so that it
// limits), in time per stereo frame.
#include "bench/ModuleBench.h"
#include "engine/effects/drive/Enhancer.h"
#include "engine/effects/drive/TubeDrive.h"
#include "engine/effects/dynamics/Gate.h"
#include "engine/effects/dynamics/Maximizer.h"

namespace {

using lumora::bench::runModule;
using namespace Orb::Zx;

// The look-ahead of the latency query (2.45 ms, segment mode).
void BM_MaximizerLookAhead(benchmark::State& s) {
    runModule(s, "Maximizer", 2.0f, {{Maximizer::kLookAhead, 0.35f}});
}
// The gate listening to its key band (both key filters running).
void BM_GateKeyed(benchmark::State& s) {
    runModule(s, "Gate", 0.5f, {{Gate::kKeyFilter, 0.5f}, {Gate::kHighpass, 0.3f}, {Gate::kLowpass, 0.8f}});
}
// Every component at work.
void BM_EnhancerAll(benchmark::State& s) {
    runModule(s, "Enhancer", 0.5f,
              {{Enhancer::kLowGain, 0.5f}, {Enhancer::kHighGain, 0.5f}, {Enhancer::kHarmonics, 0.5f}});
}
void BM_TubeDriveDriven(benchmark::State& s) {
    runModule(s, "TubeDrive", 0.5f, {{TubeDrive::kDrive, 0.5f}});
}

} // namespace

BENCHMARK_CAPTURE(runModule, Compressor, "Compressor");
BENCHMARK_CAPTURE(runModule, Dyn3Compressor, "Dyn3Compressor");
BENCHMARK_CAPTURE(runModule, Maximizer, "Maximizer", 2.0f);
BENCHMARK(BM_MaximizerLookAhead);
BENCHMARK_CAPTURE(runModule, Gate, "Gate");
BENCHMARK(BM_GateKeyed);
BENCHMARK_CAPTURE(runModule, DeEsser, "DeEsser");
BENCHMARK_CAPTURE(runModule, StereoWidth, "StereoWidth");
BENCHMARK_CAPTURE(runModule, Enhancer, "Enhancer");
BENCHMARK(BM_EnhancerAll);
BENCHMARK_CAPTURE(runModule, TubeDrive, "TubeDrive");
BENCHMARK(BM_TubeDriveDriven);
