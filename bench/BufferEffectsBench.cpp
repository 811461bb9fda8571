// Speed of the effects that replay their recent input (pitch shifter, doubler, slicer, stutter,
// grain cloud) at 48 kHz in blocks of 256 frames at 120 bpm, over stereo white noise (peak 0.5)
// and over a harmonic input (a 110 Hz sawtooth on both channels), reported as time per stereo
// frame.
#include "bench/ModuleBench.h"
#include "engine/effects/pitch/PitchShifter.h"
#include "engine/effects/rhythm/GrainCloud.h"
#include "engine/effects/rhythm/Slicer.h"
#include "engine/effects/rhythm/Stutter.h"
#include "engine/effects/vocal/VocalDoubler.h"

namespace {

using lumora::bench::kBlock;
using lumora::bench::kRate;
using Settings = std::initializer_list<std::pair<int, float>>;

enum class Input { Noise, Saw };

void runBuffer(benchmark::State& state, const char* type, Input input, Settings settings) {
    const int blocks = lumora::bench::kNoiseBlocks;
    std::vector<float> source = lumora::bench::noise(2);
    if (input == Input::Saw) {
        double phase = 0.0;
        for (size_t b = 0; b < size_t(blocks); ++b)
            for (size_t i = 0; i < size_t(kBlock); ++i) {
                const float v = float(0.5 * (2.0 * phase - 1.0));
                source[b * 2 * kBlock + i] = source[b * 2 * kBlock + kBlock + i] = v;
                phase += 110.0 / kRate;
                phase -= phase >= 1.0 ? 1.0 : 0.0;
            }
    }
    lumora::bench::runModuleOver(state, type, source, settings, nullptr, 120.0);
}

using Orb::Zx::GrainCloud;
using Orb::Zx::PitchShifter;

// An octave up ("Vocal"), the doubler at its defaults (four voices), the slicer's "ABC<" in
// sixteenths, the stutter at its defaults (also sweeping up, and frozen), and the grain cloud with
// eight grains sounding (100 grains a second, each eight spacings long).
const Settings kShiftUp = {{PitchShifter::kShift, 60.0f / 96.0f}};
const Settings kSlices = {{Orb::Zx::Slicer::kPattern, 11.0f / 19.0f}, {Orb::Zx::Slicer::kStepLength, 0.4f}};
const Settings kSweepUp = {{Orb::Zx::Stutter::kSweep, 1.0f}};
const Settings kFrozen = {{Orb::Zx::Stutter::kFreeze, 1.0f}};
const Settings kEightGrains = {{GrainCloud::kRate, 1.0f}, {GrainCloud::kLength, 1.0f}};

} // namespace

BENCHMARK_CAPTURE(runBuffer, PitchShifterNoise, "PitchShifter", Input::Noise, kShiftUp);
BENCHMARK_CAPTURE(runBuffer, PitchShifterSaw, "PitchShifter", Input::Saw, kShiftUp);
BENCHMARK_CAPTURE(runBuffer, VocalDoublerNoise, "VocalDoubler", Input::Noise, {});
BENCHMARK_CAPTURE(runBuffer, VocalDoublerSaw, "VocalDoubler", Input::Saw, {});
BENCHMARK_CAPTURE(runBuffer, SlicerNoise, "Slicer", Input::Noise, kSlices);
BENCHMARK_CAPTURE(runBuffer, SlicerSaw, "Slicer", Input::Saw, kSlices);
BENCHMARK_CAPTURE(runBuffer, StutterNoise, "Stutter", Input::Noise, {});
BENCHMARK_CAPTURE(runBuffer, StutterSaw, "Stutter", Input::Saw, {});
BENCHMARK_CAPTURE(runBuffer, StutterSweepNoise, "Stutter", Input::Noise, kSweepUp);
BENCHMARK_CAPTURE(runBuffer, StutterFrozenNoise, "Stutter", Input::Noise, kFrozen);
BENCHMARK_CAPTURE(runBuffer, GrainCloudNoise, "GrainCloud", Input::Noise, kEightGrains);
BENCHMARK_CAPTURE(runBuffer, GrainCloudSaw, "GrainCloud", Input::Saw, kEightGrains);
