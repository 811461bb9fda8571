// Per-block overhead of the engine: an instance rendering an empty patch, and a patch of
// pass-through parts, at 48 kHz with blocks of 512 frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "framework/kxStreamInfo.h"

namespace {

using namespace Orb::Zx;

constexpr int kBlock = 512;
constexpr float kRate = 48000.0f;

void renderEngine(benchmark::State& state, int parts) {
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    info.setInputCount(2);
    info.setOutputCount(2);
    ZxInstance instance(nullptr, &info);
    instance.prepare(&info);
    // The patch gets its parts before addPatch hands it to the instance; with parts = 0 the loop
    // inserts nothing and the patch stays empty.
    ZxPatch* patch = instance.newPatch();
    for (int i = 0; i < parts; ++i)
        patch->insertModule(i, "ZxPart");
    instance.addPatch(patch);
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    unsigned status = 0;
    // One untimed block first, so that any work done only on the first call stays out of the
    // measurement.
    instance.process(nullptr, outputs, kBlock, &status, 0);
    for (auto _ : state) {
        instance.process(nullptr, outputs, kBlock, &status, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // An item is one stereo frame, so items per second counts frames, not samples.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    // Audio seconds rendered per second of measured time: a block lasts 512 / 48000 = 10.67 ms, so
    // rendering it in 10.67 us reads as 1000.
    state.counters["realtime_x"] =
        benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_EngineEmptyPatch(benchmark::State& state) {
    renderEngine(state, 0);
}
void BM_EnginePassThroughParts(benchmark::State& state) {
    renderEngine(state, int(state.range(0)));
}

} // namespace

BENCHMARK(BM_EngineEmptyPatch);
// The part count reaches renderEngine through range(0); several counts show how the cost grows
// beyond the empty patch.
BENCHMARK(BM_EnginePassThroughParts)->Arg(1)->Arg(8)->Arg(32);
