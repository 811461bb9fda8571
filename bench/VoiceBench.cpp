// Speed of the vocoders and voice effects at 48 kHz in blocks of 256 frames, reported as time per
// stereo frame: a voice-like modulator (a 150 Hz pulse train through two formants) on the left
// input and a 110 Hz saw carrier on the right. The harmonizer holds four notes (its time is also
// given per voice); the vocal synth sings a vowel text over two test synths in a patch.
#include "bench/ModuleBench.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/vocal/Harmonizer.h"
#include "engine/effects/vocal/VocalSynth.h"
#include "engine/effects/vocal/Vocoder.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using namespace lumora::bench;

// kNoiseBlocks blocks of the modulator (left) and the carrier (right), block after block.
std::vector<float> voiceAndSaw() {
    const size_t n = size_t(kBlock * kNoiseBlocks);
    std::vector<double> voice(n, 0.0);
    for (size_t i = 0; i < n; i += 320) // 150 Hz
        voice[i] = 1.0;
    for (const double hz : {700.0, 1200.0}) {
        const double r = std::exp(-std::numbers::pi * 90.0 / double(kRate));
        const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * hz / double(kRate)), a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (double& v : voice) {
            const double y = (1.0 - r) * v + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    double top = 1e-30;
    for (double v : voice)
        top = std::max(top, std::abs(v));
    std::vector<float> x(2 * n);
    double phase = 0.0;
    for (int b = 0; b < kNoiseBlocks; ++b)
        for (int i = 0; i < kBlock; ++i) {
            const size_t k = size_t(b * kBlock + i);
            x[size_t(b) * 2 * kBlock + size_t(i)] = float(0.5 * voice[k] / top);
            x[size_t(b) * 2 * kBlock + kBlock + size_t(i)] = float(phase - 0.5);
            phase += 110.0 / double(kRate);
            phase -= std::floor(phase);
        }
    return x;
}

// Runs a module (created by type under parent) on the voice and saw blocks.
void runVoice(benchmark::State& state, const char* type, std::initializer_list<std::pair<int, float>> settings,
              kxDSP_Parent* parent = nullptr, double perFrameDivisor = 1.0) {
    kxStreamInfo info;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    kxDSP_Parent bare;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> owned;
    kxDSP* module = nullptr;
    auto* patch = dynamic_cast<Orb::Zx::ZxPatch*>(parent);
    if (patch) {
        patch->insertModule(0, type);
        patch->prepare(&info);
        module = patch->part(0);
    } else {
        owned.reset(createModule(&entry, type, &bare, &info));
        module = owned.get();
    }
    if (!module) {
        state.SkipWithError("no such module type");
        return;
    }
    for (const auto& [index, value] : settings)
        module->setParameter(index, value);
    const std::vector<float> source = voiceAndSaw();
    std::vector<float> l(kBlock), r(kBlock);
    float* out[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    unsigned status = 0;
    if (patch) {
        patch->process(in, out, kBlock, &status, 0); // the patch adopts its part
        for (const int note : {60, 64, 67, 72}) {
            const uint8_t on[3] = {0x90, uint8_t(note), 100};
            patch->handleMidi(on);
        }
    }
    int block = 0;
    for (auto _ : state) {
        const float* src = source.data() + size_t(block) * 2 * kBlock;
        std::memcpy(l.data(), src, sizeof(float) * kBlock);
        std::memcpy(r.data(), src + kBlock, sizeof(float) * kBlock);
        status = 0;
        module->process(in, out, kBlock, &status, 0);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        block = (block + 1) % kNoiseBlocks;
    }
    reportPerFrame(state);
    if (perFrameDivisor > 1.0)
        state.counters["per_voice"] = benchmark::Counter(double(kBlock) * perFrameDivisor,
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

struct PatchHost {
    kxStreamInfo info;
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    PatchHost() {
        info.setSampleRate(kRate);
        info.setBlockSize(kBlock);
        streams.configure(kBlock, 2, 2);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
    }
};

void BM_VocoderAnalog(benchmark::State& s) { runVoice(s, "Vocoder", {}); }
// The analog vocoder with a given number of bands (the default above has 14).
void BM_VocoderAnalogBands(benchmark::State& s) {
    runVoice(s, "Vocoder", {{Orb::Zx::VocoderCore::kBands, float(s.range(0) - 4) / 20.0f}});
}
void BM_VocoderDigital(benchmark::State& s) { runVoice(s, "Vocoder", {{Orb::Zx::VocoderCore::kMode, 0.0f}}); }
void BM_MIDIVocoder(benchmark::State& s) { runVoice(s, "MIDIVocoder", {{Orb::Zx::VocoderCore::kMode, 0.0f}}); }
void BM_TalkBox(benchmark::State& s) { runVoice(s, "TalkBox", {}); }

void BM_Harmonizer(benchmark::State& s) {
    PatchHost host;
    runVoice(s, "Harmonizer", {}, host.patch.get(), 4.0);
}

// The vocal synth over two test synths (fricative and voice source), singing through the patch.
void BM_VocalSynth(benchmark::State& s) {
    PatchHost host;
    Orb::Zx::ZxPatch& patch = *host.patch;
    if (!patch.insertModule(0, "VocalSynth") || !patch.insertModule(1, "TestSynth") ||
        !patch.insertModule(2, "TestSynth")) {
        s.SkipWithError("no such module type");
        return;
    }
    patch.setPartChildCount(0, 2);
    patch.prepare(&host.info);
    const char text[] = "ah 20 400 ee 20 400 oo 20 400 l 10 80 ah 25 0";
    patch.part(0)->setData(Orb::Zx::VocalSynth::kDataText, text, int(sizeof text));
    std::vector<float> l(kBlock), r(kBlock);
    float* out[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    unsigned status = 0;
    patch.process(in, out, kBlock, &status, 0);
    const uint8_t on[3] = {0x90, 57, 100};
    patch.handleMidi(on);
    for (auto _ : s) {
        status = 0;
        patch.process(in, out, kBlock, &status, 0);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    reportPerFrame(s);
}

} // namespace

BENCHMARK(BM_VocoderAnalog);
BENCHMARK(BM_VocoderAnalogBands)->Arg(8)->Arg(16);
BENCHMARK(BM_VocoderDigital);
BENCHMARK(BM_MIDIVocoder);
BENCHMARK(BM_TalkBox);
BENCHMARK(BM_Harmonizer);
BENCHMARK(BM_VocalSynth);
