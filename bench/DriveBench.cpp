// Speed of the drive and rotary-speaker effects at 48 kHz in blocks of 256 frames over stereo
// white noise (peak 0.5), reported as time per stereo frame. Each runs at its table's defaults,
// except the fuzz and wah, which runs both sections. The convolution speaker plays in a patch,
// whose content store gives it the shipped responses.
#include "bench/ModuleBench.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/drive/FuzzWah.h"

namespace {

using lumora::bench::runModule;

void BM_FuzzWah(benchmark::State& s) {
    runModule(s, "FuzzWah", 0.5f, {{Orb::Zx::FuzzWah::kFuzz, 1.0f}});
}

// Each section alone: the wah at the table's defaults, the fuzz with the wah switched off.
void BM_FuzzWahWahOnly(benchmark::State& s) { runModule(s, "FuzzWah", 0.5f, {}); }

void BM_FuzzWahFuzzOnly(benchmark::State& s) {
    runModule(s, "FuzzWah", 0.5f, {{Orb::Zx::FuzzWah::kFuzz, 1.0f}, {Orb::Zx::FuzzWah::kWah, 0.0f}});
}

void BM_ConvolutionLeslie(benchmark::State& s) {
    kxStreamInfo info;
    info.setSampleRate(lumora::bench::kRate);
    info.setBlockSize(lumora::bench::kBlock);
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(lumora::bench::kBlock, 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    runModule(s, "ConvolutionLeslie", 0.5f, {}, &patch);
}

} // namespace

BENCHMARK_CAPTURE(runModule, Transient, "Transient");
BENCHMARK_CAPTURE(runModule, DiodeClip, "DiodeClip");
BENCHMARK_CAPTURE(runModule, Distortion, "Distortion");
BENCHMARK_CAPTURE(runModule, AmpSimulator, "AmpSimulator");
BENCHMARK(BM_FuzzWah);
BENCHMARK(BM_FuzzWahWahOnly);
BENCHMARK(BM_FuzzWahFuzzOnly);
BENCHMARK_CAPTURE(runModule, RotarySpeaker, "RotarySpeaker");
BENCHMARK(BM_ConvolutionLeslie);
