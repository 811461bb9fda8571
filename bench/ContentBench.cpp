// Cost of the content layer: decoding 60 s of 48 kHz stereo audio into a sample (24-bit WAV,
// 16-bit AIFF, 32-bit float WAV, 24-bit CAF) beside libsndfile reading the same file into floats
// (when libsndfile is found), and the pitch analysis against real time.
#include "engine/content/PitchAnalysis.h"
#include "engine/content/SampleFile.h"
#include "tests/engine/content/AudioFixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef LUMORA_HAVE_SNDFILE
#include <sndfile.h>
#endif

using namespace Orb::Zx;
using namespace zxtest;

namespace {

constexpr int kRate = 48000, kSeconds = 60, kFrames = kRate * kSeconds;

enum FileKind { Wav24, Aiff16, WavFloat, Caf24, kKinds };
const char* const kNames[kKinds] = {"wav24.wav", "aiff16.aiff", "float.wav", "caf24.caf"};

// The four files, written once per run into a scratch folder and read once so that the page
// cache is warm.
const std::filesystem::path& benchFolder() {
    static const std::filesystem::path folder = [] {
        auto dir = std::filesystem::temp_directory_path() / ("lumora_content_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string s24, s16, f32, s24be;
        s24.reserve(size_t(kFrames) * 6);
        for (int i = 0; i < kFrames * 2; ++i) {
            const double x = 0.8 * std::sin(i * 0.0123) + 0.1 * std::sin(i * 0.789);
            const auto v24 = uint32_t(int32_t(x * 8388607.0));
            put(s24, v24, 3, false);
            put(s24be, v24, 3, true);
            put(s16, uint32_t(int32_t(x * 32767.0)), 2, true);
            f32 += floatBits(float(x), false);
        }
        ChunkFile wav24(Container::Riff), aiff(Container::Aiff), wavFloat(Container::Riff), caf(Container::Caf);
        wav24.chunk("fmt ", wavFormat(1, 2, kRate, 24)).chunk("data", s24);
        aiff.chunk("COMM", aiffCommon(2, kFrames, 16, kRate)).chunk("SSND", le(0, 8) + s16);
        wavFloat.chunk("fmt ", wavFormat(3, 2, kRate, 32)).chunk("data", f32);
        caf.chunk("desc", cafDescription(kRate, 2, 24, false)).chunk("data", le(0, 4) + s24be);
        const ChunkFile* files[kKinds] = {&wav24, &aiff, &wavFloat, &caf};
        for (int k = 0; k < kKinds; ++k) {
            std::ofstream(dir / kNames[k], std::ios::binary) << files[k]->bytes();
            std::ifstream warm(dir / kNames[k], std::ios::binary);
            std::vector<char> all((std::istreambuf_iterator<char>(warm)), {});
            benchmark::DoNotOptimize(all.data());
        }
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return dir;
    }();
    return folder;
}

void BM_ReadSample(benchmark::State& state) {
    const std::string path = (benchFolder() / kNames[state.range(0)]).string();
    for (auto _ : state) {
        std::unique_ptr<ZxFile> file(openStdioFile(path.c_str(), false));
        Sample sample(path.c_str(), nullptr, 0, nullptr);
        SampleFile reader;
        if (!file || !reader.read(&sample, file.get(), 0, true, 0.0f) || sample.frames != kFrames) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(sample.data);
    }
    state.SetLabel(kNames[state.range(0)]);
    state.counters["x realtime"] = benchmark::Counter(double(kSeconds) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadSample)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);

void BM_SndfileReadFloats(benchmark::State& state) {
#ifdef LUMORA_HAVE_SNDFILE
    const std::string path = (benchFolder() / kNames[state.range(0)]).string();
    for (auto _ : state) {
        // A loader allocates the floats it hands out, as the sample reader allocates its block.
        std::unique_ptr<float[]> frames(new float[size_t(kFrames) * 2]);
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f || sf_readf_float(f, frames.get(), kFrames) != kFrames) {
            if (f)
                sf_close(f);
            state.SkipWithError("libsndfile read failed");
            break;
        }
        sf_close(f);
        benchmark::DoNotOptimize(frames.get());
    }
    state.SetLabel(kNames[state.range(0)]);
    state.counters["x realtime"] = benchmark::Counter(double(kSeconds) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
#else
    state.SkipWithError("libsndfile not found through pkg-config: no comparison (install libsndfile1-dev)");
    for (auto _ : state) {
    }
#endif
}
BENCHMARK(BM_SndfileReadFloats)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);

// Pitch analysis of 10 s of a sung-range sine: audio seconds analysed per second.
void BM_PitchAnalysis(benchmark::State& state) {
    const int rate = int(state.range(0)), frames = rate * 10;
    std::vector<float> mono(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        mono[size_t(i)] =
            float(0.5 * std::sin(2.0 * M_PI * 180.0 * i / rate) + 0.2 * std::sin(2.0 * M_PI * 360.0 * i / rate));
    for (auto _ : state) {
        PitchAnalysis curve(mono.data(), frames, float(rate), nullptr);
        benchmark::DoNotOptimize(curve.point(0).period);
    }
    state.counters["x realtime"] = benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PitchAnalysis)->Arg(44100)->Arg(48000)->Arg(11025)->Unit(benchmark::kMillisecond);

} // namespace
