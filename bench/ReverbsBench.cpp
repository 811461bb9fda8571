// Speed of the reverbs at 48 kHz in blocks of 256 frames on white noise of peak 0.5: the stereo
// ones per stereo frame, the surround reverb per 5.1 frame (its five channels and the LFE the
// runner fills).
#include "bench/ModuleBench.h"
#include "engine/effects/reverb/NonLinearReverb.h"
#include "engine/effects/reverb/StereoReverb.h"

namespace {

using lumora::bench::runModule;
using lumora::bench::runSurround;
using namespace Orb::Zx;

// Early reflections on ("Room"), as a mix engineer would use it.
void BM_StereoReverbRoom(benchmark::State& s) {
    runModule(s, "StereoReverb", 0.5f, {{StereoReverb::kErType, 3.0f / 15.0f}});
}
void BM_SurroundReverb(benchmark::State& s) {
    runSurround(s, "SurroundReverb");
}
void BM_NonLinearReverbReverse(benchmark::State& s) {
    runModule(s, "NonLinearReverb", 0.5f, {{NonLinearReverb::kShape, 1.0f}});
}

} // namespace

BENCHMARK_CAPTURE(runModule, StereoReverb, "StereoReverb");
BENCHMARK(BM_StereoReverbRoom);
BENCHMARK(BM_SurroundReverb);
BENCHMARK_CAPTURE(runModule, EconomyReverb, "EconomyReverb");
BENCHMARK_CAPTURE(runModule, SpringReverb, "SpringReverb");
BENCHMARK_CAPTURE(runModule, NonLinearReverb, "NonLinearReverb");
BENCHMARK(BM_NonLinearReverbReverse);
