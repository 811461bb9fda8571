// Speed of the lo-fi and analysis effects at 48 kHz in blocks of 256 frames over stereo white
// noise (peak 0.5), reported as time per stereo frame, and the cost of the overlap-add FFT frames
// (three 2048-point frames, a transform pair every 683 samples) per mono sample.
#include "bench/ModuleBench.h"
#include "engine/effects/OverlapFFT.h"
#include "engine/effects/lofi/Decimator.h"
#include "engine/effects/rhythm/HalfTime.h"

namespace {

using lumora::bench::runModule;

void BM_DecimatorAntiAlias(benchmark::State& s) {
    runModule(s, "Decimator", 0.5f, {{Orb::Zx::Decimator::kAntiAlias, 1.0f}});
}

void BM_HalfTimeOn(benchmark::State& s) {
    runModule(s, "HalfTime", 0.5f, {{Orb::Zx::HalfTime::kOn, 1.0f}, {Orb::Zx::HalfTime::kHpf, 0.2f}});
}

struct PassFrames : Orb::Zx::OverlapFFT {
    void processFrame(float*, int) override {}
};

void BM_OverlapFFTFrames(benchmark::State& state) {
    PassFrames fft;
    fft.reset();
    const std::vector<float> source = lumora::bench::noise(1);
    std::vector<float> l(lumora::bench::kBlock), r(lumora::bench::kBlock);
    int block = 0;
    for (auto _ : state) {
        const float* in[1] = {source.data() + size_t(block) * lumora::bench::kBlock};
        float* out[2] = {l.data(), r.data()};
        fft.process(in, out, lumora::bench::kBlock);
        benchmark::DoNotOptimize(l.data());
        block = (block + 1) % lumora::bench::kNoiseBlocks;
    }
    lumora::bench::reportPerFrame(state);
}

} // namespace

BENCHMARK_CAPTURE(runModule, Decimator, "Decimator");
BENCHMARK(BM_DecimatorAntiAlias);
BENCHMARK_CAPTURE(runModule, Vinyl, "Vinyl");
BENCHMARK_CAPTURE(runModule, ChordDisplay, "ChordDisplay");
BENCHMARK_CAPTURE(runModule, Pumper, "Pumper");
BENCHMARK_CAPTURE(runModule, Spectral, "Spectral");
BENCHMARK(BM_HalfTimeOn);
BENCHMARK_CAPTURE(runModule, TapeDelay, "TapeDelay");
BENCHMARK(BM_OverlapFFTFrames);
