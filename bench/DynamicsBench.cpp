// Speed of the dynamics, width and drive modules at 48 kHz in blocks of 256 frames on stereo
// white noise of peak 0.5 (the Maximizer on peak 2.0, so that it limits), in time per stereo frame.
#include "engine/effects/drive/Enhancer.h"
#include "engine/effects/drive/TubeDrive.h"
#include "engine/effects/dynamics/Compressor.h"
#include "engine/effects/dynamics/DeEsser.h"
#include "engine/effects/dynamics/Dyn3Compressor.h"
#include "engine/effects/dynamics/Gate.h"
#include "engine/effects/dynamics/Maximizer.h"
#include "engine/effects/utility/StereoWidth.h"

#include "bench/EffectBench.h"

namespace {

using namespace Orb::Zx;
using lumora::bench::runEffect;

void BM_Compressor(benchmark::State& s) {
    runEffect<Compressor>(s, 0.5f);
}
void BM_Dyn3Compressor(benchmark::State& s) {
    runEffect<Dyn3Compressor>(s, 0.5f);
}
void BM_Maximizer(benchmark::State& s) {
    runEffect<Maximizer>(s, 2.0f);
}
// The look-ahead of the latency query (2.45 ms, segment mode).
void BM_MaximizerLookAhead(benchmark::State& s) {
    runEffect<Maximizer>(s, 2.0f, {{Maximizer::kLookAhead, 0.35f}});
}
void BM_Gate(benchmark::State& s) {
    runEffect<Gate>(s, 0.5f);
}
// The gate listening to its key band (both key filters running).
void BM_GateKeyed(benchmark::State& s) {
    runEffect<Gate>(s, 0.5f, {{Gate::kKeyFilter, 0.5f}, {Gate::kHighpass, 0.3f}, {Gate::kLowpass, 0.8f}});
}
void BM_DeEsser(benchmark::State& s) {
    runEffect<DeEsser>(s, 0.5f);
}
void BM_StereoWidth(benchmark::State& s) {
    runEffect<StereoWidth>(s, 0.5f);
}
void BM_Enhancer(benchmark::State& s) {
    runEffect<Enhancer>(s, 0.5f, {{Enhancer::kLowGain, 0.5f}, {Enhancer::kHighGain, 0.5f}, {Enhancer::kHarmonics, 0.5f}});
}
void BM_TubeDrive(benchmark::State& s) {
    runEffect<TubeDrive>(s, 0.5f, {{TubeDrive::kDrive, 0.5f}});
}

} // namespace

BENCHMARK(BM_Compressor);
BENCHMARK(BM_Dyn3Compressor);
BENCHMARK(BM_Maximizer);
BENCHMARK(BM_MaximizerLookAhead);
BENCHMARK(BM_Gate);
BENCHMARK(BM_GateKeyed);
BENCHMARK(BM_DeEsser);
BENCHMARK(BM_StereoWidth);
BENCHMARK(BM_Enhancer);
BENCHMARK(BM_TubeDrive);
