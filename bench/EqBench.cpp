// Cost of the EQ and filter modules at 48 kHz in blocks of 256 over stereo noise, per stereo
// frame, each with its bands in use (an EQ at its defaults does almost nothing). The surround
// EQ runs five channels and reports per five-channel frame and per channel pair.
#include "bench/ModuleBench.h"

#include "engine/effects/eq/GraphicEQ.h"
#include "engine/effects/eq/KillEQ.h"
#include "engine/effects/eq/ParametricEQ.h"
#include "engine/effects/eq/SaturationFilter.h"
#include "engine/effects/eq/ThreeBandEQ.h"
#include "engine/effects/eq/VintageFilter.h"

using namespace lumora::bench;
using Orb::Zx::GraphicEQ;
using Orb::Zx::KillEQ;
using Orb::Zx::ParametricBands;
using Orb::Zx::SaturationFilter;
using Orb::Zx::ThreeBandEQ;
using Orb::Zx::VintageFilter;

namespace {
// Every band of the parametric EQ in use: 24 dB low cut, low shelf, two bells, high shelf,
// 12 dB high cut and an output gain.
const std::initializer_list<std::pair<int, float>> kParametricBusy = {
    {ParametricBands::kLowCutIn, 1.0f},    {ParametricBands::kLowCutType, 1.0f},
    {ParametricBands::kLowGain, 0.7f},     {ParametricBands::kLowMidGain, 0.65f},
    {ParametricBands::kHighMidGain, 0.3f}, {ParametricBands::kHighGain, 0.6f},
    {ParametricBands::kHighCutIn, 1.0f},   {ParametricBands::kHighCutFreq, 0.8f},
    {ParametricBands::kGain, 0.45f},
};

void BM_SurroundParametricEQ(benchmark::State& state) {
    constexpr int kChannels = 5;
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    info.setInputCount(kChannels);
    info.setOutputCount(kChannels);
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module(createModule(&entry, "SurroundParametricEQ", &patch, &info));
    for (const auto& [index, value] : kParametricBusy)
        module->setParameter(index, value);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<std::vector<float>> noise(kChannels, std::vector<float>(size_t(kBlock * kNoiseBlocks)));
    for (auto& ch : noise)
        for (float& x : ch)
            x = d(rng);
    std::vector<std::vector<float>> buf(kChannels, std::vector<float>(kBlock));
    int block = 0;
    for (auto _ : state) {
        float* out[kChannels];
        const float* in[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            const float* src = noise[size_t(c)].data() + size_t(block) * kBlock;
            std::copy(src, src + kBlock, buf[size_t(c)].begin());
            out[c] = buf[size_t(c)].data();
            in[c] = out[c];
        }
        unsigned status = 0;
        module->process(in, out, kBlock, &status, 0);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
        block = (block + 1) % kNoiseBlocks;
    }
    reportPerFrame(state); // per five-channel frame
    state.counters["per_pair"] = benchmark::Counter(double(kBlock) * kChannels / 2.0,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE(runModule, ParametricEQ, "ParametricEQ", 0.5f, kParametricBusy);
BENCHMARK(BM_SurroundParametricEQ);
BENCHMARK_CAPTURE(runModule, ThreeBandEQ, "ThreeBandEQ", 0.5f,
                  {{ThreeBandEQ::kLowGain, 0.7f}, {ThreeBandEQ::kMidGain, 0.7f}, {ThreeBandEQ::kHighGain, 0.3f}});
BENCHMARK_CAPTURE(runModule, GraphicEQ, "GraphicEQ", 0.5f,
                  {{GraphicEQ::kBand63, 0.8f}, {GraphicEQ::kBand1k, 0.3f}, {GraphicEQ::kBand8k, 0.7f}});
BENCHMARK_CAPTURE(runModule, KillEQ, "KillEQ", 0.5f, {{KillEQ::kMid, 1.0f}});
// Envelope and LFO moving the cutoff, resonance near the top.
BENCHMARK_CAPTURE(runModule, VintageFilter, "VintageFilter", 0.5f,
                  {{VintageFilter::kResonance, 0.85f}, {VintageFilter::kEnvDepth, 0.7f}, {VintageFilter::kLfoDepth, 0.5f}});
// Each core with its drive and resonance in use (Overdrive, LP4 and BP4).
BENCHMARK_CAPTURE(runModule, SaturationFilterDCF, "SaturationFilter", 0.5f,
                  {{SaturationFilter::kDistortionGain, 0.5f}, {SaturationFilter::kCutoffFrequency, 0.6f},
                   {SaturationFilter::kResonanceFactor, 0.5f}});
BENCHMARK_CAPTURE(runModule, SaturationFilterVCF, "SaturationFilter", 0.5f,
                  {{SaturationFilter::kFilterType, 1.0f}, {SaturationFilter::kFilterAlgorithm, 5.0f / 22.0f},
                   {SaturationFilter::kDistortionGain, 0.5f}, {SaturationFilter::kCutoffFrequency, 0.6f},
                   {SaturationFilter::kResonanceFactor, 0.5f}});
