// The surround and utility modules at 48 kHz, block 256. The surround modules run on six
// channels and report ns per 5.1 frame; the others ns per stereo frame ("per_frame"). The
// matrices are held against a plain copy of the same channels, the floor any of them can reach.
#include "bench/ModuleBench.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/surround/SurroundPan.h"
#include "engine/effects/utility/AudioRecorder.h"
#include "engine/effects/utility/Metronome.h"
#include "engine/effects/utility/Oscilloscope.h"
#include "engine/effects/utility/TuningReference.h"


namespace {

using lumora::bench::runModule;

using lumora::bench::kBlock;
using lumora::bench::kRate;
using lumora::bench::noise;
using lumora::bench::reportPerFrame;
using lumora::bench::runSurround;

// The floor: the six channels filled from the noise and nothing else done.
void BM_SurroundCopyFloor(benchmark::State& s) { runSurround(s, nullptr); }
void BM_SurroundPan(benchmark::State& s) { runSurround(s, "SurroundPan"); }
void BM_SurroundPanAuto(benchmark::State& s) { runSurround(s, "SurroundPan", {{Orb::Zx::SurroundPan::kAuto, 1.0f}}); }
void BM_StereoSurroundPan(benchmark::State& s) { runSurround(s, "StereoSurroundPan"); }
void BM_SurroundDownmix(benchmark::State& s) { runSurround(s, "SurroundDownmix"); }
void BM_ChannelRouter(benchmark::State& s) { runSurround(s, "ChannelRouter", {{0, 2.0f / 6.0f}, {1, 1.0f / 6.0f}}); }
void BM_SurroundTester(benchmark::State& s) { runSurround(s, "SurroundTester"); }

// The stereo counterpart of the copy floor above. It goes through runModule with the same defaults
// as the stereo modules below, so the cost of the harness itself is in both figures and cancels
// when they are compared.
void BM_StereoCopyFloor(benchmark::State& s) { runModule(s, "ZxPart"); }
void BM_StereoPanTrim(benchmark::State& s) { runModule(s, "StereoPanTrim", 0.5f, {{1, 0.3f}}); }
// Leaves kMode at its default, whereas the playing variant below sets it to 1.
void BM_AudioRecorderRecording(benchmark::State& s) { runModule(s, "AudioRecorder"); }
void BM_AudioRecorderPlaying(benchmark::State& s) {
    runModule(s, "AudioRecorder", 0.5f, {{Orb::Zx::AudioRecorder::kMode, 1.0f}});
}
void BM_Metronome(benchmark::State& s) { runModule(s, "Metronome", 0.5f, {{Orb::Zx::Metronome::kOn, 1.0f}}); }
void BM_TuningReference(benchmark::State& s) {
    runModule(s, "TuningReference", 0.5f, {{Orb::Zx::TuningReference::kOn, 1.0f}});
}
// The note parameter is a fraction of 127, so 81 / 127 selects MIDI note 81, an octave above note
// 69; 960 Hz there corresponds to a reference of 480 Hz.
void BM_TuningReferenceSine(benchmark::State& s) { // 960 Hz: the sine blend
    runModule(s, "TuningReference", 0.5f,
              {{Orb::Zx::TuningReference::kOn, 1.0f}, {Orb::Zx::TuningReference::kReference, 1.0f},
               {Orb::Zx::TuningReference::kNote, 81.0f / 127.0f}});
}
void BM_Oscilloscope(benchmark::State& s) { runModule(s, "Oscilloscope"); }

// The oscilloscope's display request of 441 points, per request.
void BM_OscilloscopeRequest(benchmark::State& state) {
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    // The module is handed the addresses of entry, patch and info. They are declared first so
    // that, with locals destroyed in reverse order, they outlive it.
    std::unique_ptr<kxDSP> scope(createModule(&entry, "Oscilloscope", &patch, &info));
    std::vector<float> l(kBlock), r(kBlock);
    // Both channels get the same sine at 0.05 radians per sample, a period of about 126 samples,
    // so a block of 256 holds about two cycles.
    for (int i = 0; i < kBlock; ++i)
        l[size_t(i)] = r[size_t(i)] = 0.5f * std::sin(0.05f * float(i));
    // Input and output share the same buffers, so whatever the module writes is what it reads in
    // the next block.
    float* out[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    // 64 blocks of 256 are 16384 frames, about a third of a second, processed before timing
    // starts. The loop below then measures setData alone.
    for (int b = 0; b < 64; ++b) {
        unsigned status = 0;
        scope->process(in, out, kBlock, &status, 0);
    }
    // Two values per point. The request carries a raw pointer and its own count, so both 441s must
    // change together and the vector must outlive the loop.
    std::vector<int16_t> pairs(2 * 441);
    Orb::Zx::Oscilloscope::Request request{441, pairs.data()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(scope->setData(0, &request, sizeof request));
        benchmark::ClobberMemory();
    }
}

// AudioInput in a patch whose bus manager carries a stereo host input.
void BM_AudioInput(benchmark::State& state) {
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    // The two 2s match the two-channel host and hostOut arrays given to beginBlock below.
    streams.configure(kBlock, 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    patch.insertModule(0, "AudioInput");
    patch.prepare(&info);
    kxDSP* input = patch.part(0);
    // Read as planar data: samples 0 to 255 become the left host channel and 256 to 511 the right,
    // so noise(2) must supply at least two blocks.
    const std::vector<float> source = noise(2);
    std::vector<float> l(kBlock), r(kBlock), hostL(kBlock), hostR(kBlock), outL(kBlock), outR(kBlock);
    std::copy(source.begin(), source.begin() + kBlock, hostL.begin());
    std::copy(source.begin() + kBlock, source.begin() + 2 * kBlock, hostR.begin());
    const float* host[2] = {hostL.data(), hostR.data()};
    float* hostOut[2] = {outL.data(), outR.data()};
    float* out[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    for (auto _ : state) {
        // Hands over the host block before the module asks for it, so this order matters. It sits
        // inside the timed loop, and its cost is part of the reported figure.
        streams.beginBlock(host, hostOut, kBlock, 0);
        unsigned status = 0;
        input->process(in, out, kBlock, &status, 0);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    reportPerFrame(state);
}

} // namespace

BENCHMARK(BM_SurroundCopyFloor);
BENCHMARK(BM_SurroundPan);
BENCHMARK(BM_SurroundPanAuto);
BENCHMARK(BM_StereoSurroundPan);
BENCHMARK(BM_SurroundDownmix);
BENCHMARK(BM_ChannelRouter);
BENCHMARK(BM_SurroundTester);
// Benchmarks run in the order of registration, which puts this floor directly ahead of the stereo
// modules measured against it.
BENCHMARK(BM_StereoCopyFloor);
BENCHMARK(BM_StereoPanTrim);
BENCHMARK(BM_AudioRecorderRecording);
BENCHMARK(BM_AudioRecorderPlaying);
BENCHMARK(BM_Metronome);
BENCHMARK(BM_TuningReference);
BENCHMARK(BM_TuningReferenceSine);
BENCHMARK(BM_Oscilloscope);
BENCHMARK(BM_OscilloscopeRequest);
BENCHMARK(BM_AudioInput);
