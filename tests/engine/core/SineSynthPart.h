/*
 * Plays one sine per sounding voice, adding it to both output channels. startNote claims a voice
 * and resets its phase and control countdown; process then lets the base class run, clears the
 * buffers if asked, and renders the voices one after another. Envelopes are ticked once per
 * control interval, and a finished voice is freed at the end of the block. Tests set parameters
 * relative to the synth's base and inspect voices by count or key.
 */
#pragma once
// A small instrument on the synth base for tests: a sine per voice at the voice's pitch, with the
// voice's gains ramped over each control interval; voices end when their amplitude envelope has
// finished.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/ZxSynth.h"
#include "framework/kxParameterType.h"

namespace zxtest {

using namespace Orb::Zx;

// The frequency in Hz at a pitch of 1.0. Pitch is a ratio, so 2.0 gives about 523.25 Hz, an octave
// higher.
inline constexpr double kSineMiddleC = 261.6255653;

inline const kxParameterTypePercent kSineGainType("%.0f", "%", 0.0f, 100.0f);
inline const kxParameterInfo kSineRecords[4] = {
    {0, "Gain", 0, 1.0f, "Gain", &kSineGainType, nullptr, 0, {0, 0}},
    {1, "Spare1", 0, 0.0f, "Spare 1", &kSineGainType, nullptr, 0, {0, 0}},
    {2, "Spare2", 0, 0.0f, "Spare 2", &kSineGainType, nullptr, 0, {0, 0}},
    {3, "Hidden", 0, 0.0f, "Hidden", &kSineGainType, nullptr, 0, {0, 0}},
};

// Extends the base voice state, which lets process cast the voices in the base's list back to this
// type. That holds because startNote creates each one as a SineVoice.
struct SineVoice : ZxSynthVoice {
    double phase;
};

class SineSynth : public ZxSynth {
public:
    explicit SineSynth(kxStreamInfo* info, kxDSP_Parent* parent = nullptr) : ZxSynth(parent, info) {
        attachParameterBlock(kSineRecords);
    }
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) { return new SineSynth(info, parent); }

    void startNote(const uint8_t* event, bool glide) override {
        ZxVoice* v = allocateVoice(0, nullptr);
        // With no voice to be had, the note is dropped.
        if (!v)
            return;
        auto* s = v->state<SineVoice>();
        // process needs this link back to the voice when it calls freeVoice.
        s->voice = v;
        startVoice(s, event, glide);
        s->phase = 0.0;
        // Zero makes the first sounding sample tick the envelopes, so the gains are set before
        // they are used.
        s->controlCountdown = 0;
    }

    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        ZxSynth::process(in, out, frames, status, offset);
        // The clearing must come before the voices, which add to whatever the buffers hold.
        if (*status & orbPlugin::kStatusClearOutputs) {
            *status &= ~orbPlugin::kStatusClearOutputs;
            std::fill(out[0] + offset, out[0] + offset + frames, 0.0f);
            std::fill(out[1] + offset, out[1] + offset + frames, 0.0f);
        }
        if (firstVoice())
            *status &= ~orbPlugin::kStatusOutputSilent; // the voices add to the buffers
        for (ZxSynthVoice* sv = firstVoice(); sv;) {
            // Taken before the voice can be freed, since freeing may unlink it from the list.
            ZxSynthVoice* next = nextVoice(sv);
            auto* v = static_cast<SineVoice*>(sv);
            for (int i = 0; i < frames; ++i) {
                // A delayed voice uses up its delay frame by frame, with no phase advance or
                // envelope tick, so it can start in the middle of a block.
                if (v->delayFrames > 0) {
                    --v->delayFrames;
                    continue;
                }
                // The countdown lives in the voice and carries over between calls, so the tick
                // spacing does not depend on the block size.
                if (v->controlCountdown == 0) {
                    tickVoiceEnvelopes(v);
                    ++ticks;
                    v->controlCountdown = kControlInterval;
                }
                --v->controlCountdown;
                const float s = float(std::sin(v->phase));
                v->phase += 2.0 * std::numbers::pi * kSineMiddleC * v->pitch / double(sampleRate());
                v->gainL += v->stepL;
                v->gainR += v->stepR;
                out[0][offset + i] += s * v->gainL;
                out[1][offset + i] += s * v->gainR;
            }
            if (v->ampEnv.finished())
                freeVoice(v->voice);
            sv = next;
        }
    }

    // Relative parameter by display value: through the record's type.
    void set(int rel, float normalised) { setParameter(synthBase() + rel, normalised); }
    void setIndex(int rel, int index) {
        setParameter(synthBase() + rel, getParameterInfo(synthBase() + rel)->type->fromIndex(index));
    }
    int voiceCount() const {
        int n = 0;
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            ++n;
        return n;
    }
    ZxSynthVoice* voiceOfKey(int key) const {
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->key == key)
                return v;
        return nullptr;
    }

    // Counts envelope ticks over all voices together: two voices sounding through one interval add
    // 2.
    long ticks = 0;
};

} // namespace zxtest
