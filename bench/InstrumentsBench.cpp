// Speed of the engine instruments on the peer benchmark's chords at 48 kHz in blocks of 256:
// poly12 = keys 48 52 55 59 60 64 67 71 72 76 79 83 at velocity 100, poly24 = the same plus the
// same keys a whole tone up, held 2 s and released for 0.5 s, repeated. A type whose own voice
// limit is lower than the chord plays it as several instances in one patch, the keys dealt out
// in turn. Counters: "rtf" is audio seconds rendered per second of CPU time; "ns_per_voice_sample"
// the time per voice and sample. The cost of one more voice is (poly24 - poly12) / 12.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pmmintrin.h>
#include <xmmintrin.h>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/AnaloguePoly.h"
#include "engine/instruments/bass/VintageBassline.h"
#include "engine/instruments/live/AudioInputSynth.h"
#include "engine/instruments/live/Scratcher.h"
#include "engine/instruments/sampleplayers/SlicePlayer.h"
#include "engine/content/SampleVoiceReader.h"
#include "engine/instruments/keyboards/ElectricPianoModel.h"
#include "engine/instruments/keyboards/TonewheelOrgan.h"
#include "engine/instruments/sampleplayers/Stretcher.h"
#include "engine/instruments/sampler/PhysicalModel.h"
#include "engine/instruments/sampler/Sampler.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/GeneratedWav.h"
#include "tools/tonewheels/TonewheelGenerator.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kHeldBlocks = int(2.0 * kRate / kBlock);
constexpr int kCycleBlocks = int(2.5 * kRate / kBlock);
constexpr int kChordKeys[12] = {48, 52, 55, 59, 60, 64, 67, 71, 72, 76, 79, 83};

// A sound setting applied to every instance before the chord.
using Setup = void (*)(kxDSP* module);

// Flush-to-zero as a host sets it, and the registry filled.
void prepareBenchThread() {
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    if (moduleTypes().empty())
        registerBuiltinModuleTypes();
}

// An engine instance at 48 kHz, block 256, with one patch (filled by the rig, then added) and
// the host's stereo output.
class BenchEngine {
public:
    BenchEngine() {
        info_.setSampleRate(float(kRate));
        info_.setBlockSize(kBlock);
        info_.setInputCount(2);
        info_.setOutputCount(2);
        instance_ = new Orb::Zx::ZxInstance(nullptr, &info_);
        instance_->prepare(&info_);
        patch_ = instance_->newPatch();
        for (auto& channel : host_)
            channel.assign(kBlock, 0.0f);
    }
    ~BenchEngine() { delete instance_; }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

protected:
    // Renders frames into the host buffers from frame `from`.
    void render(int from, int frames) {
        float* out[2] = {host_[0].data() + from, host_[1].data() + from};
        unsigned status = 0;
        instance_->process(nullptr, out, frames, &status, 0);
    }

    kxStreamInfo info_;
    Orb::Zx::ZxInstance* instance_ = nullptr;
    Orb::Zx::ZxPatch* patch_ = nullptr;
    std::vector<float> host_[2];
};

// One engine instance with enough instances of a type in one patch for the chord.
class ChordRig : public BenchEngine {
public:
    ChordRig(const char* type, int voices, int voicesPerInstance, Setup setup) : voices_(voices) {
        const int instances = (voices + voicesPerInstance - 1) / voicesPerInstance;
        for (int i = 0; i < instances; ++i) {
            patch_->insertModule(i, type);
            if (setup)
                setup(patch_->part(i));
        }
        instance_->addPatch(patch_);
        instances_ = instances;
    }

    // Renders one block of the held-and-released cycle.
    void block() {
        if (position_ == 0)
            chord(true);
        else if (position_ == kHeldBlocks)
            chord(false);
        render(0, kBlock);
        position_ = position_ + 1 < kCycleBlocks ? position_ + 1 : 0;
    }

private:
    void chord(bool down) {
        for (int k = 0; k < voices_; ++k) {
            const int key = kChordKeys[k % 12] + (k >= 12 ? 2 : 0);
            kxDSP* part = patch_->part(k % instances_);
            if (down) {
                Orb::Zx::ZxNoteEvent e;
                e.note = uint8_t(key);
                e.velocity = 100;
                uint8_t bytes[sizeof e];
                std::memcpy(bytes, &e, sizeof e);
                part->handleMidi(bytes);
            } else {
                const uint8_t off[3] = {0x80, uint8_t(key), 0};
                part->handleMidi(off);
            }
        }
    }

    int voices_ = 0;
    int instances_ = 1;
    int position_ = 0;
};

// Runs the chord of state.range(0) voices; the type has `limit` voices per instance.
void runChord(benchmark::State& state, const char* type, int limit, Setup setup) {
    prepareBenchThread();
    const int voices = int(state.range(0));
    ChordRig rig(type, voices, limit, setup);
    for (auto _ : state)
        rig.block();
    state.counters["rtf"] = benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        double(kBlock) * voices * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The peer benchmark's mono line on one instance: 16th notes at 120 bpm with a 75 % gate, cycling
// 48 55 60 64 67 72 67 64. Counter "ns_per_frame" is the time per output frame.
class MonoLineRig : public BenchEngine {
public:
    explicit MonoLineRig(const char* type) {
        patch_->insertModule(0, type);
        instance_->addPatch(patch_);
    }

    // Renders one block, the notes placed at their frames within it.
    void block() {
        static constexpr int kLine[8] = {48, 55, 60, 64, 67, 72, 67, 64};
        static constexpr long kStep = long(0.125 * kRate), kGate = long(0.75 * 0.125 * kRate);
        int done = 0;
        while (done < kBlock) {
            const long inStep = frame_ % kStep;
            const long nextEdge = inStep < kGate ? kGate - inStep : kStep - inStep;
            if (inStep == 0) {
                key_ = kLine[(frame_ / kStep) % 8];
                const uint8_t on[3] = {0x90, uint8_t(key_), 100};
                patch_->handleMidi(on);
            } else if (inStep == kGate) {
                const uint8_t off[3] = {0x80, uint8_t(key_), 0};
                patch_->handleMidi(off);
            }
            const int n = int(std::min<long>(kBlock - done, nextEdge));
            render(done, n);
            done += n;
            frame_ += n;
        }
    }

private:
    long frame_ = 0;
    int key_ = 48;
};

void runMonoLine(benchmark::State& state, const char* type) {
    prepareBenchThread();
    MonoLineRig rig(type);
    for (auto _ : state)
        rig.block();
    state.counters["rtf"] = benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(kBlock) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- VintageBassline (monophonic: one instance per chord note) ----

void VintageBasslineChord(benchmark::State& state) {
    runChord(state, "VintageBassline", 1, nullptr);
}
void VintageBasslineMonoLine(benchmark::State& state) {
    runMonoLine(state, "VintageBassline");
}

BENCHMARK(VintageBasslineChord)->Arg(12)->Arg(24)->MinTime(2.0);
BENCHMARK(VintageBasslineMonoLine)->MinTime(2.0);

// ---- BasslineMKII (monophonic: one instance per chord note) ----

void BasslineMKIIChord(benchmark::State& state) {
    runChord(state, "BasslineMKII", 1, nullptr);
}
void BasslineMKIIMonoLine(benchmark::State& state) {
    runMonoLine(state, "BasslineMKII");
}
BENCHMARK(BasslineMKIIChord)->Arg(12)->Arg(24)->MinTime(2.0);
BENCHMARK(BasslineMKIIMonoLine)->MinTime(2.0);

// ---- AnaloguePoly ----

using Orb::Zx::AnaloguePoly;

void analogueDefault(kxDSP*) {}
void analogueQuad(kxDSP* m) {
    m->setParameter(AnaloguePoly::kOsc1Quad, 1.0f);
    m->setParameter(AnaloguePoly::kOsc2Quad, 1.0f);
}
void analogueSingle(kxDSP* m) {
    m->setParameter(AnaloguePoly::kDoubling, 0.0f);
}

void AnaloguePolyDefault(benchmark::State& state) {
    runChord(state, "AnaloguePoly", AnaloguePoly::kMaxVoices, analogueDefault);
}
void AnaloguePolyQuad(benchmark::State& state) {
    runChord(state, "AnaloguePoly", AnaloguePoly::kMaxVoices, analogueQuad);
}
void AnaloguePolyDoublingOff(benchmark::State& state) {
    runChord(state, "AnaloguePoly", AnaloguePoly::kMaxVoices, analogueSingle);
}

BENCHMARK(AnaloguePolyDefault)->Arg(12)->Arg(24)->MinTime(2.0);
BENCHMARK(AnaloguePolyQuad)->Arg(12)->Arg(24)->MinTime(2.0);
BENCHMARK(AnaloguePolyDoublingOff)->Arg(12)->Arg(24)->MinTime(2.0);

// ---- FMSynth ----

void fmDefault(kxDSP*) {}

void FMSynthDefault(benchmark::State& state) {
    runChord(state, "FMSynth", 24, fmDefault);
}

BENCHMARK(FMSynthDefault)->Arg(12)->Arg(24)->MinTime(2.0);

// ---- ElectricPianoModel (its own limit raised to the chord, the tremolo on as stored) ----

void pianoTwentyFour(kxDSP* m) {
    m->setParameter(Orb::Zx::ElectricPianoModel::kPolyphony, 23.0f / 47.0f);
}

void ElectricPianoDefault(benchmark::State& state) {
    runChord(state, "ElectricPianoModel", 24, pianoTwentyFour);
}

BENCHMARK(ElectricPianoDefault)->Arg(12)->Arg(24)->MinTime(2.0);

// ---- TonewheelOrgan (no voices: one generator, its cost per held key and when idle) ----

using Orb::Zx::TonewheelOrgan;

// Our wheel data, written once.
const std::string& tonewheelFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonewheels_bench.twd";
        std::string error;
        lumora::tonewheels::writeTonewheelData(p, error);
        return p;
    }();
    return path;
}

// A full registration: 16', 8', 4', 2 2/3' and 2' out, the rest in.
void organRegistration(kxDSP* m) {
    const std::string& path = tonewheelFile();
    m->setData(TonewheelOrgan::kContent, path.c_str(), int(path.size()) + 1);
    for (int d : {TonewheelOrgan::kDrawbar1, TonewheelOrgan::kDrawbar3, TonewheelOrgan::kDrawbar4,
                  TonewheelOrgan::kDrawbar5, TonewheelOrgan::kDrawbar6})
        m->setParameter(d, 1.0f);
}

void TonewheelOrganChord(benchmark::State& state) {
    runChord(state, "TonewheelOrgan", 128, organRegistration);
}

BENCHMARK(TonewheelOrganChord)->Arg(12)->Arg(24)->MinTime(2.0);

// No key held: the generator only keeps its wheels turning. Counter "ns_per_frame".
class OrganIdleRig : public BenchEngine {
public:
    OrganIdleRig() {
        patch_->insertModule(0, "TonewheelOrgan");
        organRegistration(patch_->part(0));
        instance_->addPatch(patch_);
    }
    void block() { render(0, kBlock); }
};

void TonewheelOrganIdle(benchmark::State& state) {
    prepareBenchThread();
    OrganIdleRig rig;
    for (auto _ : state)
        rig.block();
    state.counters["rtf"] = benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(kBlock) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(TonewheelOrganIdle)->MinTime(2.0);

// ---- VocalCords ----

void VocalCordsDefault(benchmark::State& state) {
    runChord(state, "VocalCords", 24, nullptr);
}

BENCHMARK(VocalCordsDefault)->Arg(12)->Arg(24)->MinTime(2.0);

// A file in the temporary folder, written once per run.
std::string benchTempPath(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// ---- Stretcher ----

using Orb::Zx::Stretcher;

// Four seconds of a stereo pad with a beat, 44.1 kHz float, written once.
const std::string& stretcherFile() {
    static const std::string path = [] {
        const std::string p = benchTempPath("stretcher_bench.wav");
        constexpr int kRate = 44100, kFrames = 4 * kRate;
        std::vector<float> f(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i) {
            const float beat = std::exp(-float(i % (kRate / 2)) / 2000.0f) * float(std::sin(0.02 * i));
            const float pad = 0.2f * float(std::sin(2.0 * M_PI * 220.0 * i / kRate) + std::sin(2.0 * M_PI * 331.0 * i / kRate));
            f[size_t(2 * i)] = 0.5f * beat + pad;
            f[size_t(2 * i + 1)] = 0.5f * beat - pad;
        }
        lumora::test::writeFloatWav(p, f, 2, float(kRate));
        return p;
    }();
    return path;
}

template <int Mode> void stretcherMode(kxDSP* m) {
    m->setParameter(Stretcher::kMode, Mode / 4.0f);
    m->setParameter(Stretcher::kTempoSync, 0.0f);
    m->setParameter(Stretcher::kSpeed, 0.4f); // 80 %: grains and heads run apart
    const std::string& path = stretcherFile();
    m->setData(Stretcher::kContent, path.c_str(), int(path.size()) + 1);
    m->idle(); // analyses at idle, as the timer would
}

// The peer chords: Varispeed, eight voices per instance.
void StretcherVarispeed(benchmark::State& state) {
    runChord(state, "Stretcher", Stretcher::kVarispeedVoices, stretcherMode<4>);
}
BENCHMARK(StretcherVarispeed)->Arg(12)->Arg(24)->MinTime(2.0);

// One voice per mode; ns_per_voice_sample is then the time per output frame.
void StretcherPolyphonic(benchmark::State& state) {
    runChord(state, "Stretcher", 1, stretcherMode<0>);
}
void StretcherMonophonic(benchmark::State& state) {
    runChord(state, "Stretcher", 1, stretcherMode<1>);
}
void StretcherVocoder(benchmark::State& state) {
    runChord(state, "Stretcher", 1, stretcherMode<2>);
}
void StretcherCyclic(benchmark::State& state) {
    runChord(state, "Stretcher", 1, stretcherMode<3>);
}
BENCHMARK(StretcherPolyphonic)->Arg(1)->MinTime(1.0);
BENCHMARK(StretcherMonophonic)->Arg(1)->MinTime(1.0);
BENCHMARK(StretcherVocoder)->Arg(1)->MinTime(1.0);
BENCHMARK(StretcherCyclic)->Arg(1)->MinTime(1.0);
BENCHMARK(StretcherVarispeed)->Name("StretcherVarispeedOne")->Arg(1)->MinTime(1.0);

// ---- SlicePlayer ----

using Orb::Zx::SlicePlayer;

// Four seconds of a mono drum-like loop at 48 kHz, written once, and a slice table of 40 slices
// (keys 48 .. 87 cover both chords) that each last 2.5 s, so every voice plays its whole slice
// through the held chord and its release.
constexpr int kBenchSlices = 40;
const std::string& slicePlayerFile() {
    static const std::string path = [] {
        const std::string p = benchTempPath("sliceplayer_bench.wav");
        constexpr int kFrames = 4 * 48000;
        std::vector<float> f(static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i)
            f[size_t(i)] = 0.5f * std::exp(-float(i % 12000) / 3000.0f) * float(std::sin(0.03 * i)) +
                           0.2f * float(std::sin(2.0 * M_PI * 110.0 * i / 48000.0));
        lumora::test::writeFloatWav(p, f, 1, 48000.0f);
        return p;
    }();
    return path;
}

void slicePlayerWhole(kxDSP* m) {
    m->setParameter(SlicePlayer::kPolyphony, 1.0f); // 16 voices
    m->setParameter(SlicePlayer::kExtension, 0.5f); // "Length" 100 %: whole slices
    const std::string& path = slicePlayerFile();
    m->setData(SlicePlayer::kContent, path.c_str(), int(path.size()) + 1);
    std::string text = "v30 " + std::to_string(kBenchSlices) + " slices 40000000 uBeats: bench";
    for (int i = 0; i < kBenchSlices; ++i) {
        const int start = i * 1000, end = start + 120000;
        text += "\r\n" + std::to_string(i * 1000000) + " " + std::to_string(start) + " " + std::to_string(start) +
                " " + std::to_string(end) + " " + std::to_string(end) + " 200 1 500 0\tbench";
    }
    m->setData(SlicePlayer::kSliceInfo, text.c_str(), int(text.size()) + 1);
}

// The peer chords of whole slices: 16 voices per instance (two instances for poly24).
void SlicePlayerWhole(benchmark::State& state) {
    runChord(state, "SlicePlayer", 16, slicePlayerWhole);
}
BENCHMARK(SlicePlayerWhole)->Arg(12)->Arg(24)->MinTime(2.0);

// ---- Scratcher and AudioInputSynth ----

using Orb::Zx::AudioInputSynth;
using Orb::Zx::Scratcher;

// Every key holds the first built-in scratch, on the loop of the slice player's benchmark.
void scratchEveryKey(kxDSP* m) {
    const std::string& path = slicePlayerFile();
    m->setData(Scratcher::kContent, path.c_str(), int(path.size()) + 1);
    for (int which = 0; which < 2; ++which) {
        int size = 0;
        const auto* text = static_cast<const char*>(m->getData(uint32_t(Scratcher::kFirstSlot + 3 * 60 + which), &size));
        const std::string copy(text, size_t(size));
        for (int key = 0; key < Scratcher::kKeys; ++key)
            m->setData(uint32_t(Scratcher::kFirstSlot + 3 * key + which), copy.c_str(), 0);
    }
}

// One scratch per instance (the instrument plays one at a time); Arg(1) gives ns per frame.
void ScratcherChord(benchmark::State& state) {
    runChord(state, "Scratcher", 1, scratchEveryKey);
}
BENCHMARK(ScratcherChord)->Arg(1)->Arg(12)->Arg(24)->MinTime(1.0);

template <int Mode> void inputMode(kxDSP* m) {
    m->setParameter(AudioInputSynth::kPolyphony, 1.0f); // eight voices
    m->setParameter(AudioInputSynth::kMode, Mode / 2.0f);
    m->setParameter(AudioInputSynth::kInput, 1.0f); // noise: an input without a host
}
void AudioInputSynthGate(benchmark::State& state) {
    runChord(state, "AudioInputSynth", 8, inputMode<0>);
}
void AudioInputSynthRing(benchmark::State& state) {
    runChord(state, "AudioInputSynth", 8, inputMode<1>);
}
void AudioInputSynthReso(benchmark::State& state) {
    runChord(state, "AudioInputSynth", 8, inputMode<2>);
}
BENCHMARK(AudioInputSynthGate)->Arg(12)->Arg(24)->MinTime(1.0);
BENCHMARK(AudioInputSynthRing)->Arg(12)->Arg(24)->MinTime(1.0);
BENCHMARK(AudioInputSynthReso)->Arg(12)->Arg(24)->MinTime(1.0);

// ---- Sampler, PhysicalModel, SuperAnalog ----

// Two seconds of a stereo 220 Hz sawtooth-like tone at 44.1 kHz, looped over its last second.
const std::string& samplerFile() {
    static const std::string path = [] {
        const std::string p = benchTempPath("sampler_bench.wav");
        constexpr int kFileRate = 44100, kFrames = 2 * kFileRate;
        std::vector<float> f(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i) {
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin(2.0 * M_PI * 220.0 * h * i / kFileRate) / h;
            f[size_t(2 * i)] = float(0.3 * v);
            f[size_t(2 * i + 1)] = float(0.28 * v);
        }
        lumora::test::writeFloatWav(p, f, 2, float(kFileRate), 57, kFileRate, kFrames);
        return p;
    }();
    return path;
}

// A 3 ms pluck of seeded noise, mono 44.1 kHz.
const std::string& pluckFile() {
    static const std::string path = [] {
        const std::string p = benchTempPath("physical_bench.wav");
        std::vector<float> f(132);
        uint32_t seed = 12345;
        for (size_t i = 0; i < f.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            f[i] = (float(seed >> 8) / 8388608.0f - 1.0f) * 0.5f * std::exp(-float(i) / 40.0f);
        }
        lumora::test::writeFloatWav(p, f, 1, 44100.0f);
        return p;
    }();
    return path;
}

void samplerSetup(kxDSP* m) {
    const std::string& path = samplerFile();
    m->setData(Orb::Zx::Sampler::kContentCode, path.c_str(), int(path.size()) + 1);
}

// The exciter, and delay lines for the whole chord made at idle before timing (the cache keeps
// eight spare and asks for more as notes take them).
void physicalSetup(kxDSP* m) {
    const std::string& path = pluckFile();
    m->setData(Orb::Zx::PhysicalModel::kContent, path.c_str(), int(path.size()) + 1);
    std::vector<float> l(kBlock), r(kBlock);
    float* out[2] = {l.data(), r.data()};
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 24; ++k) {
            const uint8_t on[3] = {0x90, uint8_t(kChordKeys[k % 12] + (k >= 12 ? 2 : 0)), 100};
            m->handleMidi(on);
        }
        unsigned status = 0;
        m->process(nullptr, out, kBlock, &status, 0);
        m->idle();
        const uint8_t off[3] = {0xB0, 120, 0};
        m->handleMidi(off);
        for (int b = 0; b < 20; ++b)
            m->process(nullptr, out, kBlock, &status, 0);
    }
}

void SamplerChord(benchmark::State& state) { runChord(state, "Sampler", 24, samplerSetup); }
void PhysicalModelChord(benchmark::State& state) { runChord(state, "PhysicalModel", 24, physicalSetup); }
void SuperAnalogChord(benchmark::State& state) { runChord(state, "SuperAnalog", 24, nullptr); }
BENCHMARK(SamplerChord)->Arg(12)->Arg(24)->MinTime(2.0);
BENCHMARK(PhysicalModelChord)->Arg(12)->Arg(24)->MinTime(2.0);
BENCHMARK(SuperAnalogChord)->Arg(12)->Arg(24)->MinTime(2.0);

// The read head alone: a looped 16-bit stereo sample at a fifth up, per output frame.
void SampleVoiceReaderLooped(benchmark::State& state) {
    constexpr int kFrames = 44100;
    auto* data = new uint8_t[size_t(kFrames) * 4];
    for (int i = 0; i < kFrames * 2; ++i) {
        const auto v = int16_t(10000.0 * std::sin(0.01 * i));
        std::memcpy(data + 2 * i, &v, 2);
    }
    Orb::Zx::Sample sample("bench", data, uint32_t(kFrames) * 4, nullptr);
    sample.channels = 2;
    sample.frames = kFrames;
    sample.depth = Orb::Zx::Sample::kDepth16;
    sample.loopEnd = kFrames;
    sample.loopLength = kFrames / 2;
    Orb::Zx::SampleVoiceReader reader;
    reader.start(&sample, 7.0f, 1.0f / 48000.0f);
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            float l, r;
            reader.advance(l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(double(kBlock) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(SampleVoiceReaderLooped)->MinTime(1.0);

} // namespace
