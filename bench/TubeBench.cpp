// Speed of one tube engine with six held voices at 48 kHz in blocks of 256 samples, and of the
// two seconds after those voices are released (the default sound's release, then its last
// voice left alone; "full_wait" keeps that voice rendering in full, as before it could idle as
// soon as it is silent). Counters: "rtf" is audio seconds rendered per second of CPU time (real-time factor);
// "ns_per_voice_sample" is the time per voice and sample.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/FloatingPointMode.h"

#include "product/dsp/LumoraTubeSynthPro.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// Must match the number of notes in both note lists below, because the per-voice counter divides
// by it.
constexpr int kVoices = 6;

// The instrument's default part A voice, as its parameter defaults reach the engine.
constexpr float kDefaultVoice[TubeParam::kCount] = {
    1.0f,  0.0f,  0.0f,  0.0f,  0.5f, 0.5f,  0.33f, 0.5f,  0.0f, 0.0f, // 0..9
    0.0f,  0.25f, 0.0f,  0.5f,  0.5f, 0.33f, 0.5f,  0.0f,  0.0f, 0.0f, // 10..19
    0.25f, 0.0f,  0.0f,  0.5f,  0.0f, 1.0f,  1.0f,  0.0f,  0.0f, 0.0f, // 20..29
    0.0f,  0.5f,  0.0f,  0.5f,  0.0f, 1.0f,  0.0f,  0.5f,  0.0f, 0.5f, // 30..39
    0.0f,  0.0f,  0.0f,  1.0f,  0.0f, 0.5f,  0.5f,  0.05f, 0.0f, 0.0f, // 40..49
    0.5f,  0.5f,  0.05f, 0.0f,  0.0f, 0.5f,  0.0f,  0.5f,  0.5f, 0.0f, // 50..59
    0.0f,  0.5f,  0.5f,  0.05f, 0.0f, 0.5f,  0.5f,  0.0f,  0.5f, 0.5f, // 60..69
    0.67f, 0.34f, 0.5f,  0.0f,  0.5f, 0.0f,  0.5f,  0.0f,  0.5f, 0.0f, // 70..79
    0.0f,  0.71f, 0.5f,  0.0f,  0.0f, 0.0f,  1.0f,  0.0f,  0.0f, 0.0f, // 80..89
    0.7f,  0.0f,  0.0f,  0.0f};                                        // 90..93

// Passed to the library as integer arguments and cast back in the benchmarks.
enum Scenario { kDefault, kQuadComb, kRepitch, kQuadRepitchEco };

// Brings a new engine to six held notes. Every default is written first and the scenario's
// overrides second, since the loop would otherwise undo them; the notes come last and so start
// with the final settings.
void setUp(LumoraTubeSynthPro& e, Scenario s) {
    using namespace TubeParam;
    e.prepare(kRate);
    for (int i = 0; i < kCount; ++i)
        e.setVoiceParameter(i, kDefaultVoice[i]);
    switch (s) {
    case kDefault:
        break;
    case kQuadComb:
        e.setVoiceParameter(kVto1Quad, 1.0f);
        e.setVoiceParameter(kVto2Quad, 1.0f);
        e.setVoiceParameter(kVto1DelayRepitch, 0.0f);
        e.setVoiceParameter(kVto2DelayRepitch, 0.0f);
        e.setVoiceParameter(kVto1DelayAmount, 0.7f);
        e.setVoiceParameter(kVto2DelayAmount, 0.7f);
        break;
    case kRepitch:
        e.setVoiceParameter(kVto1DelayRepitch, 1.0f);
        e.setVoiceParameter(kVto2DelayRepitch, 1.0f);
        e.setVoiceParameter(kVto1DelayAmount, 0.7f);
        e.setVoiceParameter(kVto2DelayAmount, 0.7f);
        break;
    // Differs from kQuadComb in more than repitch: economy and load reduction are on too, so the
    // gap between those two figures is not the cost of repitch alone.
    case kQuadRepitchEco:
        e.setVoiceParameter(kVto1Quad, 1.0f);
        e.setVoiceParameter(kVto2Quad, 1.0f);
        e.setVoiceParameter(kEconomy, 1.0f);
        e.setVoiceParameter(kLoadReduction, 1.0f);
        e.setVoiceParameter(kVto1DelayRepitch, 1.0f);
        e.setVoiceParameter(kVto2DelayRepitch, 1.0f);
        e.setVoiceParameter(kVto1DelayAmount, 0.7f);
        e.setVoiceParameter(kVto2DelayAmount, 0.7f);
        break;
    }
    // Six different notes, one per expected voice. Here a note starts with status 0x10, not MIDI's
    // 0x90; the tail benchmark releases the same notes with 0x80.
    for (int note : {48, 52, 55, 59, 60, 64}) {
        Orb::Zx::ZxEvent on;
        on.status = 0x10;
        on.data1 = uint8_t(note);
        on.data2 = 100;
        on.float12 = 1.0f;
        e.handleEvent(&on);
    }
}

void BM_TubeEngine(benchmark::State& state) {
    // Flush denormals to zero, as the plug-in's render entry point does.
    const platform::DenormalsFlushedScope flushed;
    LumoraTubeSynthPro engine;
    setUp(engine, Scenario(state.range(0)));
    std::vector<float> left(kBlock), right(kBlock);
    int status = 3;
    float* outs[2] = {left.data(), right.data()};
    // 200 blocks of 256 are 51200 samples, a little over a second.
    for (int i = 0; i < 200; ++i)
        engine.render(outs, kBlock, &status, 0); // past the attacks
    // After this error the timed loop runs no iterations. Without the check, a lost voice would
    // make the per-voice figure look better than it is.
    if (engine.voiceCount() != kVoices)
        state.SkipWithError("voices did not stay active");
    for (auto _ : state) {
        engine.render(outs, kBlock, &status, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // One iteration renders 256 / 48000 s, about 5.33 ms of audio. The library scales that by the
    // iterations and divides by CPU time, so a block taking 53.3 microseconds reads as 100.
    state.counters["rtf"] = benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(kBlock * kVoices * 1e-9, // inverted: nanoseconds per voice-sample
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["voices"] = engine.voiceCount();
}

void BM_TubeEngineReleaseTail(benchmark::State& state) {
    const platform::DenormalsFlushedScope flushed;
    // The cast comes before the division, so this is 96000 / 256 = 375 whole blocks, exactly two
    // seconds.
    constexpr int kTailBlocks = int(2.0 * kRate) / kBlock;
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    int status = 3;
    // A static switch shared by every engine, so it is set before any is built here and put back
    // after the loop.
    TubeVoiceRenderer::idleWhenSilent = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a new engine, because the release uses up the held voices. Building
        // it and playing it in happen while the timer is paused.
        LumoraTubeSynthPro engine;
        setUp(engine, Scenario(state.range(0)));
        for (int i = 0; i < 200; ++i)
            engine.render(outs, kBlock, &status, 0);
        // Must list the same notes as setUp; one left out would stay held and sound through the
        // whole tail.
        for (int note : {48, 52, 55, 59, 60, 64}) {
            Orb::Zx::ZxEvent off;
            off.status = 0x80;
            off.data1 = uint8_t(note);
            engine.handleEvent(&off);
        }
        state.ResumeTiming();
        for (int i = 0; i < kTailBlocks; ++i) {
            engine.render(outs, kBlock, &status, 0);
            benchmark::DoNotOptimize(left.data());
            benchmark::ClobberMemory();
        }
    }
    // Per frame rather than per voice, as the number of voices falls during the tail. The base is
    // 96000 * 1e-9, so an iteration of 9.6 ms reads as 100 ns.
    state.counters["ns_per_frame"] = benchmark::Counter(kTailBlocks * kBlock * 1e-9,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    // Restores the setting for the TubeEngine benchmarks, which are registered after the full_wait
    // variant and run in the same process.
    TubeVoiceRenderer::idleWhenSilent = true;
}

} // namespace

// The first argument is the scenario, the second the idle switch: 1 lets silent voices idle, 0
// gives the full_wait variant.
BENCHMARK(BM_TubeEngineReleaseTail)->Args({kDefault, 1})->Name("TubeEngine/default_release_tail");
BENCHMARK(BM_TubeEngineReleaseTail)->Args({kDefault, 0})->Name("TubeEngine/default_release_tail/full_wait");
BENCHMARK(BM_TubeEngine)->Arg(kDefault)->Name("TubeEngine/default");
BENCHMARK(BM_TubeEngine)->Arg(kQuadComb)->Name("TubeEngine/quad_comb");
BENCHMARK(BM_TubeEngine)->Arg(kRepitch)->Name("TubeEngine/repitch");
BENCHMARK(BM_TubeEngine)->Arg(kQuadRepitchEco)->Name("TubeEngine/quad_repitch_eco");
