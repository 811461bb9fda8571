// Speed of the delays at 48 kHz in blocks of 256 frames over stereo white noise (peak 0.5),
// reported as time per stereo frame, each at Mix 0.5 and its table's other defaults. The
// filter-tap delay also runs with its eight filtered taps and with every tap asleep, so the cost
// of the taps shows apart from the line.
#include "bench/ModuleBench.h"
#include "engine/effects/delay/Delay.h"
#include "engine/effects/delay/DiffuserDelay.h"
#include "engine/effects/delay/DiffusorDelayMKII.h"
#include "engine/effects/delay/FilterTapDelay.h"
#include "engine/effects/delay/FinalDelay.h"
#include "engine/effects/delay/MultiTapDelay.h"
#include "engine/effects/delay/MultiTapSurround.h"

namespace {

using lumora::bench::runModule;
using namespace Orb::Zx;

void BM_Delay(benchmark::State& s) {
    runModule(s, "Delay", 0.5f, {{Delay::kMix, 0.5f}});
}
void BM_DelayStereo(benchmark::State& s) {
    runModule(s, "Delay", 0.5f, {{Delay::kMix, 0.5f}, {Delay::kMode, 0.5f}});
}
void BM_DynamicDelay(benchmark::State& s) {
    runModule(s, "DynamicDelay", 0.5f, {{DynamicDelay::kMix, 0.5f}});
}
void BM_FinalDelay(benchmark::State& s) {
    runModule(s, "FinalDelay", 0.5f, {{FinalDelay::kMix, 0.5f}});
}
void BM_MultiTapDelay(benchmark::State& s) {
    runModule(s, "MultiTapDelay", 0.5f, {{MultiTapDelay::kMix, 0.5f}});
}
void BM_MultiTapSurround(benchmark::State& s) {
    runModule(s, "MultiTapSurround", 0.5f, {{MultiTapSurround::kMix, 0.5f}});
}
void BM_FilterTapDelayEightTaps(benchmark::State& s) {
    runModule(s, "FilterTapDelay", 0.5f, {{FilterTapDelay::kMix, 0.5f}});
}
void BM_FilterTapDelayLineOnly(benchmark::State& s) {
    std::initializer_list<std::pair<int, float>> off = {
        {FilterTapDelay::kMix, 0.5f},      {FilterTapDelay::kTap1, 0.0f},      {FilterTapDelay::kTap1 + 8, 0.0f},
        {FilterTapDelay::kTap1 + 16, 0.0f}, {FilterTapDelay::kTap1 + 24, 0.0f}, {FilterTapDelay::kTap1 + 32, 0.0f},
        {FilterTapDelay::kTap1 + 40, 0.0f}, {FilterTapDelay::kTap1 + 48, 0.0f}, {FilterTapDelay::kTap1 + 56, 0.0f}};
    runModule(s, "FilterTapDelay", 0.5f, off);
}
void BM_DiffuserDelay(benchmark::State& s) {
    runModule(s, "DiffuserDelay", 0.5f, {{DiffuserDelay::kMix, 0.5f}});
}
void BM_DiffusorDelayMKII(benchmark::State& s) {
    runModule(s, "DiffusorDelayMKII", 0.5f, {{DiffusorDelayMKII::kMix, 0.5f}});
}

} // namespace

BENCHMARK(BM_Delay);
BENCHMARK(BM_DelayStereo);
BENCHMARK(BM_DynamicDelay);
BENCHMARK(BM_FinalDelay);
BENCHMARK(BM_MultiTapDelay);
BENCHMARK(BM_MultiTapSurround);
BENCHMARK(BM_FilterTapDelayEightTaps);
BENCHMARK(BM_FilterTapDelayLineOnly);
BENCHMARK(BM_DiffuserDelay);
BENCHMARK(BM_DiffusorDelayMKII);
