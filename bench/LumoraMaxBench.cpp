// LumoraMax rendering cost per host block, at the host rates of the rate plan.
#include "engine/core/ZxEvent.h"
#include "framework/kxStreamInfo.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Args: host rate, eco mode (0/1), held notes. Part A doubled (two engines), default sound.
void BM_LumoraMaxBlock(benchmark::State& state) {
    const float rate = float(state.range(0));
    const bool eco = state.range(1) != 0;
    const int notes = int(state.range(2));
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    kxStreamInfo stream;
    stream.setSampleRate(rate);
    auto synth = std::make_unique<LumoraMax>(nullptr, &stream);
    synth->setParameter(LumoraMaxParam::kPoly, 1.0f); // six voices
    synth->setParameter(LumoraMaxParam::kEco, eco ? 1.0f : 0.0f);
    synth->prepare(&stream);
    const int frames = 512;
    std::vector<float> left(frames), right(frames);
    float* outs[2] = {left.data(), right.data()};
    unsigned first = 4;
    synth->process(nullptr, outs, frames, &first, 0); // applies the eco switch
    for (int n = 0; n < notes; ++n) {
        Orb::Zx::ZxNoteEvent e;
        e.note = uint8_t(48 + 4 * n);
        e.velocity = 100;
        synth->handleMidi(reinterpret_cast<const uint8_t*>(&e));
    }
    for (auto _ : state) {
        unsigned status = 4;
        synth->process(nullptr, outs, frames, &status, 0);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

} // namespace

BENCHMARK(BM_LumoraMaxBlock)
    ->ArgNames({"rate", "eco", "notes"})
    ->Args({48000, 0, 1})
    ->Args({48000, 0, 6})
    ->Args({48000, 1, 6})
    ->Args({96000, 0, 6})
    ->Args({192000, 0, 6});
