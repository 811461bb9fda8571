// Cost of the shared engine blocks: the filters per sample, and the synth base's control work
// (envelopes, modulators, rows) per voice and control interval.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxSynth.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orb::Zx;

namespace {
// Gives the same samples in every run, as the seed is fixed and the unsigned arithmetic wraps. The
// shift leaves 24 bits, which a float holds exactly, so values lie from -0.5 up to but not
// including 0.5; the first is about -0.2635.
std::vector<float> noiseBlock(size_t n) {
    std::vector<float> x(n);
    uint32_t s = 1;
    for (auto& v : x) {
        s = s * 1664525u + 1013904223u;
        v = float(s >> 8) / float(1u << 24) - 0.5f;
    }
    return x;
}

// The biquad section's block routines: one, two or five channels in place (arg 0: the type;
// arg 1: channels), steady coefficients, items = frames.
void BM_MultiFilterBlock(benchmark::State& state) {
    ZxMultiFilter f;
    f.init(48000.0f);
    f.rampEnabled = false;
    f.setMode(0.1f, 0.7f, 6.0f, int(state.range(0)), true);
    const int channels = int(state.range(1));
    // Five buffers exist whatever the channel count, all with the same noise. They are filtered in
    // place, so each iteration works on the output of the one before.
    std::vector<std::vector<float>> x(5, noiseBlock(1024));
    for (auto _ : state) {
        if (channels == 1)
            f.process(x[0].data(), 1024);
        else if (channels == 2)
            f.process(x[0].data(), x[1].data(), 1024);
        else
            f.processSurround(x[0].data(), x[1].data(), x[2].data(), x[3].data(), x[4].data(), 1024);
        benchmark::DoNotOptimize(x[0].data());
    }
    // Counts frames rather than samples, so the rates for one, two and five channels compare the
    // cost of a whole frame.
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_MultiFilterBlock)
    ->Args({ZxMultiFilter::LowPass, 1})
    ->Args({ZxMultiFilter::Peak, 1})
    ->Args({ZxMultiFilter::Peak, 2})
    ->Args({ZxMultiFilter::Peak, 5});

// The same section with a design change every call: the cross-fade's per-frame coefficient
// interpolation (two channels).
void BM_MultiFilterFading(benchmark::State& state) {
    ZxMultiFilter f;
    f.init(48000.0f);
    auto l = noiseBlock(256), r = noiseBlock(256);
    bool up = false;
    for (auto _ : state) {
        f.fading = false; // every call picks a design up and the next one fades
        f.setMode(up ? 0.1f : 0.2f, 0.7f, 6.0f, ZxMultiFilter::Peak, true);
        // Alternates the first setMode argument between 0.2 and 0.1, so that each iteration brings
        // a real change of design.
        up = !up;
        f.process(l.data(), r.data(), 256);
        f.process(l.data(), r.data(), 256);
        benchmark::DoNotOptimize(l.data());
    }
    // Two calls of 256 frames per iteration.
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_MultiFilterFading);

// Measures the filter one sample per call, unlike the block routines above; the buffer is
// overwritten with the output and filtered again in the next iteration.
void BM_QuadFilterBlock(benchmark::State& state) {
    ZxQuadFilter f;
    f.init();
    f.setCutoff(0.3f);
    auto x = noiseBlock(1024);
    for (auto _ : state) {
        for (auto& v : x)
            v = float(f.process(v));
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_QuadFilterBlock);

const kxParameterTypePercent kType("%.0f", "%", 0.0f, 100.0f);
const kxParameterInfo kOwn[4] = {{0, "A", 0, 0.0f, "A", &kType, nullptr, 0, {0, 0}},
                                 {1, "B", 0, 0.0f, "B", &kType, nullptr, 0, {0, 0}},
                                 {2, "C", 0, 0.0f, "C", &kType, nullptr, 0, {0, 0}},
                                 {3, "D", 0, 0.0f, "D", &kType, nullptr, 0, {0, 0}}};

// A synth reduced to starting voices: it has four parameters of its own and no rendering code, so
// the benchmark can drive the control work alone. A note for which allocateVoice returns null is
// dropped.
class ControlOnlySynth : public ZxSynth {
public:
    explicit ControlOnlySynth(kxStreamInfo* info) : ZxSynth(nullptr, info) { attachParameterBlock(kOwn); }
    void startNote(const uint8_t* event, bool glide) override {
        if (ZxVoice* v = allocateVoice(0, nullptr)) {
            ZxSynthVoice* s = ZxSynthVoice::of(v);
            s->voice = v;
            startVoice(s, event, glide);
        }
    }
    // Takes a position relative to synthBase() and an index, which the parameter's own type
    // converts to the value that setParameter expects.
    void setIndex(int rel, int i) {
        setParameter(synthBase() + rel, getParameterInfo(synthBase() + rel)->type->fromIndex(i));
    }
};

// One control interval for 16 voices with LFO 3 and 4 and four matrix rows.
void BM_SynthControlTick16Voices(benchmark::State& state) {
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    // Declared before the synth, which is given pointers to both objects, so that they are
    // destroyed after it.
    ZxVoiceManager manager;
    ZxVoiceAccounts accounts;
    ControlOnlySynth synth(&info);
    synth.attachAccounts(&accounts, &manager);
    synth.prepare(&info);
    const int rows[4][3] = {{3, ZxModMatrix::DestPitch, 0},
                            {4, ZxModMatrix::DestCutoff, ZxModRow::Smooth},
                            {26, ZxModMatrix::DestAmp, 0},
                            {10, ZxModMatrix::DestPan, ZxModRow::Curve}};
    // Each row takes five consecutive parameters, and the table's columns go to offsets 0, 3 and 1
    // in that order. Row 1 therefore writes 4 at ModRowsFirst + 5, Smooth at + 6 and DestCutoff at
    // + 8.
    for (int r = 0; r < 4; ++r) {
        synth.setIndex(ZxSynth::ModRowsFirst + 5 * r, rows[r][0]);
        synth.setIndex(ZxSynth::ModRowsFirst + 5 * r + 1, rows[r][2]);
        synth.setIndex(ZxSynth::ModRowsFirst + 5 * r + 3, rows[r][1]);
    }
    // Sends note-on messages for the 16 different keys 48 to 63 with velocity 100. No note-off
    // follows, so the keys stay held while the loop is timed.
    for (int k = 0; k < 16; ++k) {
        const uint8_t on[3] = {0x90, uint8_t(48 + k), 100};
        synth.handleMidi(on);
    }
    for (auto _ : state) {
        for (ZxSynthVoice* v = synth.firstVoice(); v; v = ZxSynth::nextVoice(v))
            synth.tickVoiceEnvelopes(v);
        // Makes the compiler treat memory as read here, so that the voice updates are not
        // optimised away.
        benchmark::ClobberMemory();
    }
    // Assumes that all 16 notes got a voice; with fewer in the list, the reported rate would be
    // too high.
    state.SetItemsProcessed(state.iterations() * 16);
    synth.releaseAllVoices();
}
BENCHMARK(BM_SynthControlTick16Voices);
} // namespace
