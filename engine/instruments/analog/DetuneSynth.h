#pragma once
// The part two instruments on the synth base share: three own sound parameters ("Detune",
// "Shape", "Sub") before the synth's 192, a fourth hidden record after them, and the extra
// modulation destination 19 "Detune", which every voice resets to the instrument's detune at its
// control tick before the modulation rows add to it.
#include <cstdint>

#include "engine/core/ZxSynth.h"

namespace Orb::Zx {

// The voice state the shared part adds to the synth base's.
struct DetuneVoice : ZxSynthVoice {
    float detuneValue; // the instrument's detune when the voice last read its settings
    float detuneSlot;  // destination 19: reset to detuneValue at every control tick
};

class DetuneSynth : public ZxSynth {
public:
    static constexpr int kDetune = 0, kShape = 1, kSub = 2;
    static constexpr int kHiddenRecord = 195;
    static constexpr int kDetuneDestination = 19;
    // The three own records (indices 0..2).
    static const kxParameterInfo kDetuneRecord, kShapeRecord, kSubRecord;

    // [main thread] The synth base with the own records: Detune, Shape, Sub and `hidden` at 195
    // (196 records, 189 public).
    DetuneSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo, const kxParameterInfo* ownTable);

    // [main thread] The base's prepare, then every public value applied again.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Values are clamped to 0..1 and NaN is refused (the synth base takes either
    // as it comes); 3..194 go to the synth base; the own values are stored and every voice
    // re-reads its settings at its next render.
    void setParameter(int index, float value) override;
    // [any thread] The destination column shows the list with "Detune".
    const kxParameterType* parameterType(int32_t field) override;
    // [audio thread] Destination 19 is the voice's detune slot.
    float* extraDestination(ZxSynthVoice* voice, int32_t code) override;

    float detune() const { return detune_; }
    float shape() const { return shape_; }
    float sub() const { return sub_; }

protected:
    // [audio thread] The synth base's block step, then render(voice, out0, out1, frames) for
    // every voice (outputs moved to offset; the outputs are cleared first when the block asks
    // for it); a voice whose render answers false is freed.
    template <class Voice, class Render>
    void processVoices(const float** inputs, float** outputs, int frames, unsigned* status, int offset, Render&& render) {
        ZxSynth::process(inputs, outputs, frames, status, offset);
        if (!firstVoice())
            return;
        beginVoiceOutput(outputs, frames, status, offset);
        for (ZxSynthVoice* sv = firstVoice(); sv;) {
            ZxSynthVoice* next = nextVoice(sv);
            auto* v = static_cast<Voice*>(sv);
            if (!render(v, outputs[0] + offset, outputs[1] + offset, frames))
                freeVoice(v->voice);
            sv = next;
        }
    }
    // [audio thread] Counts a voice's start delay down by a block: the first frame of the block
    // to render, frames when the voice stays silent through it.
    static int delayedStart(ZxSynthVoice* v, int frames) {
        if (v->delayFrames <= 0)
            return 0;
        if (v->delayFrames >= frames) {
            v->delayFrames -= frames;
            return frames;
        }
        const int start = v->delayFrames;
        v->delayFrames = 0;
        return start;
    }
    // [audio thread] The pool's priority: state, base priority and level.
    void setVoicePriority(ZxSynthVoice* v) const { v->voice->priority = float(v->state) + float(voiceIdBase_) + v->level; }

    // [audio thread] Refreshes a voice's detune value when the settings changed since it looked.
    void updateDetune(DetuneVoice* v) {
        if (v->versionSeen != version()) {
            updateVoiceModulation(v);
            v->detuneValue = detune_;
        }
    }

private:
    static void beginVoiceOutput(float** outputs, int frames, unsigned* status, int offset);

    float detune_ = 0.5f, shape_ = 0.0f, sub_ = 0.0f;
};

} // namespace Orb::Zx
