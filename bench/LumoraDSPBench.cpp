// The whole product DSP per host block: keyboard queue, engine instance, arpeggiator,
// LumoraMax, chorus, phaser, delay and limiter, with a held chord.
#include "engine/core/ZxModuleRegistry.h"
#include "framework/kxStreamInfo.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "product/plugin/LumoraDSP.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Args: notes held, modulation mix in percent (0: both modulation effects muted), delay mix in
// percent.
void BM_LumoraDSPBlock(benchmark::State& state) {
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    kxStreamInfo stream;
    stream.setSampleRate(48000.0f);
    const int frames = 256;
    stream.setBlockSize(frames);
    auto* dsp = new LumoraDSP(nullptr, &stream);
    if (!dsp->isValid()) {
        state.SkipWithError("no product chain");
        dsp->release();
        return;
    }
    dsp->setStreamInfo(&stream);
    dsp->setParameter(LumoraDSPParam::kModMix, float(state.range(1)) / 100.0f);
    dsp->setParameter(LumoraDSPParam::kDelayFirst + 6, float(state.range(2)) / 100.0f);
    std::vector<float> left(frames), right(frames);
    float* outs[2] = {left.data(), right.data()};
    for (int n = 0; n < state.range(0); ++n) {
        const uint8_t on[3] = {0x90, uint8_t(48 + 4 * n), 100};
        dsp->postMidi(on);
    }
    for (int b = 0; b < 8; ++b) {
        unsigned status = orbPlugin::kStatusClearOutputs;
        dsp->process(nullptr, outs, frames, &status, 0);
    }
    for (auto _ : state) {
        unsigned status = orbPlugin::kStatusClearOutputs;
        dsp->process(nullptr, outs, frames, &status, 0);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    dsp->release();
}

} // namespace

BENCHMARK(BM_LumoraDSPBlock)
    ->ArgNames({"notes", "modmix", "delaymix"})
    ->Args({3, 0, 0})
    ->Args({3, 50, 30})
    ->Args({6, 50, 30});
