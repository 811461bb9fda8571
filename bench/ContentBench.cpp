// Cost of the content layer: decoding 60 s of 48 kHz stereo audio into a sample (24-bit WAV,
// 16-bit AIFF, 32-bit float WAV, 24-bit CAF) beside libsndfile reading the same file into floats
// (when libsndfile is found), the pitch and beat analyses and the waveform overview against real
// time, and the grain reader's cost per voice frame in each of its modes.
#include "engine/content/BeatAnalysis.h"
#include "engine/content/InterpolatingSampleReader.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/WaveformOverview.h"
#include "engine/content/SampleFile.h"
#include "tests/engine/content/AudioFixtures.h"
#include "tests/engine/content/MemorySample.h"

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

// The four files, written once per run into a scratch folder (removed when the run ends) and read
// once so that the page cache is warm.
struct BenchFolder {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lumora_content_bench_" + std::to_string(::getpid()));
    BenchFolder() {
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
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

const std::filesystem::path& benchFolder() {
    static const BenchFolder folder;
    return folder.dir;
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

// The same on 10 s of a 55 Hz tone with its second and third harmonics (a bass line: the longest
// lags the detectors correlate).
void BM_PitchAnalysisLow(benchmark::State& state) {
    const int rate = int(state.range(0)), frames = rate * 10;
    std::vector<float> mono(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = 2.0 * M_PI * 55.0 * i / rate;
        mono[size_t(i)] = float(0.4 * std::sin(t) + 0.2 * std::sin(2.0 * t) + 0.1 * std::sin(3.0 * t));
    }
    for (auto _ : state) {
        PitchAnalysis curve(mono.data(), frames, float(rate), nullptr);
        benchmark::DoNotOptimize(curve.point(0).period);
    }
    state.counters["x realtime"] = benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PitchAnalysisLow)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

// 60 s of 44.1 kHz stereo 16-bit drum-like hits (a low thump and a noise tick every quarter).
const Sample& drumSample() {
    static const std::unique_ptr<Sample> sample = [] {
        const int rate = 44100, frames = rate * 60;
        std::vector<double> v(size_t(frames) * 2);
        uint32_t noise = 1;
        for (int i = 0; i < frames; ++i) {
            const int inBeat = i % (rate / 2);
            const double t = double(inBeat) / rate;
            noise = noise * 1664525u + 1013904223u;
            const double n = double(int32_t(noise)) / 2147483648.0;
            const double x = 0.6 * std::sin(2 * M_PI * 60 * t) * std::exp(-t * 12) + 0.3 * n * std::exp(-t * 60);
            v[size_t(2 * i)] = x;
            v[size_t(2 * i + 1)] = 0.9 * x;
        }
        return memorySample(v, 2, Sample::kDepth16, float(rate));
    }();
    return *sample;
}

// The beat analysis of 60 s of 44.1 kHz stereo, with the mono mix it needs.
void BM_BeatAnalysis(benchmark::State& state) {
    const Sample& s = drumSample();
    int slices = 0;
    float tempo = 0;
    for (auto _ : state) {
        const std::vector<float> mono = mixDownToMono(s.data, s.depth, s.channels, s.frames);
        BeatAnalysis a(mono.data(), &s, nullptr);
        slices = a.sliceCount;
        tempo = a.tempo;
        benchmark::DoNotOptimize(a.tempo);
    }
    state.counters["x realtime"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["slices"] = slices;
    state.counters["bpm"] = tempo;
}
BENCHMARK(BM_BeatAnalysis)->Unit(benchmark::kMillisecond);

// The waveform overview of the same 60 s, then 800 columns of the whole view and of a 1 % zoom.
void BM_WaveformOverview(benchmark::State& state) {
    const Sample& s = drumSample();
    std::vector<OverviewPair> columns(800);
    for (auto _ : state) {
        WaveformOverview o(&s, nullptr);
        o.getColumns(0.0f, 1.0f, 65536, 800, columns.data());
        o.getColumns(0.5f, 0.01f, 65536, 800, columns.data());
        benchmark::DoNotOptimize(columns.data());
    }
    state.counters["x realtime"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveformOverview)->Unit(benchmark::kMillisecond);

// 64 stereo voices of the grain reader at 48 kHz in 512-frame blocks, pitched up a little, with a
// new grain at every completed crossfade. Arg: 0 four heads, 1 two heads, 2 one head; 16-bit data.
void BM_GrainReader(benchmark::State& state) {
    const Sample& s = drumSample();
    constexpr int kVoices = 64, kBlock = 512;
    const int mode = int(state.range(0));
    std::vector<InterpolatingSampleReader> voices(kVoices);
    int grain = 0;
    const auto place = [&](InterpolatingSampleReader& r) {
        const int frame = 1000 + (grain++ * 7919) % (s.frames - 200000);
        r.headB1 = frame * 2, r.headB2 = (frame + 4410) * 2, r.strideB = 2;
        r.fracB1 = r.fracB2 = 0.0f;
        r.weightB1 = 1.0f / 32768.0f, r.weightB2 = mode == 0 ? 0.5f / 32768.0f : 0.0f;
    };
    for (InterpolatingSampleReader& r : voices) {
        r.channels = 2, r.frames = s.frames, r.data16 = s.int16Data(), r.loopLength = 44100;
        r.fadeSpeed = mode == 2 ? 0.0f : 1.0f / 2048.0f;
        r.gain = 1.0f;
        place(r);
        r.beginCrossfade(0.0f);
        r.restarted = false, r.fadePhase = -0.5f;
        place(r);
    }
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        for (InterpolatingSampleReader& r : voices) {
            int done = 0;
            while (done < kBlock) {
                done += r.render(left.data() + done, right.data() + done, kBlock - done, 1.0293f);
                if (r.ended)
                    std::abort();
                if (done < kBlock)
                    place(r);
            }
        }
        benchmark::DoNotOptimize(left.data());
    }
    const double voiceFrames = double(state.iterations()) * kVoices * kBlock;
    state.counters["voice frames"] = benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate);
    state.counters["ns per voice frame"] =
        benchmark::Counter(voiceFrames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GrainReader)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace
