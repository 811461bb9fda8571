// Speed of the pitch modules at 48 kHz in blocks of 256 frames, per stereo frame, on three inputs:
// a sung-like line (a vibrato glide with formants, the case the modules are made for), a 220 Hz
// sawtooth (the peers' harmonic scenario) and stereo white noise (peak 0.5). The harmonizer also
// reports its time per voice ("per_voice", four voices on).
#include "bench/ModuleBench.h"
#include "tests/engine/effects/pitch/SungSignal.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace lumora::bench;

enum Signal { kSung, kSaw, kNoise };

std::vector<float> source(Signal signal) {
    const size_t n = size_t(kRate) * 4;
    if (signal == kSung) {
        lumora::test::SungLine line;
        line.sampleRate = kRate;
        line.startHz = 180.0;
        line.glideCents = 900.0;
        line.vibratoCents = 40.0;
        return line.render(n);
    }
    std::vector<float> x(n);
    if (signal == kSaw) {
        for (size_t i = 0; i < n; ++i) {
            const double phase = std::fmod(220.0 * double(i) / kRate, 1.0);
            x[i] = float(0.5 * (2.0 * phase - 1.0));
        }
        return x;
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (float& v : x)
        v = d(rng);
    return x;
}

// Runs `type` over the signal, the same on both channels (noise differs per channel).
void runPitch(benchmark::State& state, const char* type, Signal signal, int voices = 0) {
    const std::vector<float> mono = source(signal);
    std::vector<float> blocks;
    for (size_t at = 0; at + kBlock <= mono.size(); at += kBlock) {
        blocks.insert(blocks.end(), mono.begin() + long(at), mono.begin() + long(at) + kBlock);
        const size_t other = signal == kNoise ? (at + mono.size() / 2) % (mono.size() - kBlock) : at;
        blocks.insert(blocks.end(), mono.begin() + long(other), mono.begin() + long(other) + kBlock);
    }
    runModuleOver(state, type, blocks);
    if (voices > 0)
        state.counters["per_voice"] = benchmark::Counter(
            double(kBlock * voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(runPitch, AutoTune_sung, "AutoTune", kSung);
BENCHMARK_CAPTURE(runPitch, AutoTune_saw, "AutoTune", kSaw);
BENCHMARK_CAPTURE(runPitch, AutoTune_noise, "AutoTune", kNoise);
BENCHMARK_CAPTURE(runPitch, VocalHarmonizer_sung, "VocalHarmonizer", kSung, 4);
BENCHMARK_CAPTURE(runPitch, VocalHarmonizer_saw, "VocalHarmonizer", kSaw, 4);
BENCHMARK_CAPTURE(runPitch, VocalHarmonizer_noise, "VocalHarmonizer", kNoise, 4);
BENCHMARK_CAPTURE(runPitch, PitchDetector_sung, "PitchDetector", kSung);
BENCHMARK_CAPTURE(runPitch, PitchDetector_saw, "PitchDetector", kSaw);
BENCHMARK_CAPTURE(runPitch, PitchDetector_noise, "PitchDetector", kNoise);
