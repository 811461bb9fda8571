/*
 * Plays one plain tone per note and counts the blocks it processes. handleMidi() fills a voice's
 * state, or sets a fade on it; process() renders the voices, then raises the counter and notifies
 * the observers. Notes hold their level until a release, a controller or the pool starts the fade,
 * and the voice ends once it is quiet.
 */
#include "engine/instruments/keyboards/TestSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/core/ZxEvent.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

struct TestSynthVoice {
    int32_t key;
    float phase, increment, amp, ampCoef;
};
static_assert(std::is_trivially_copyable_v<TestSynthVoice>);

TestSynthVoice& voiceOf(ZxVoice* v) {
    return *v->state<TestSynthVoice>();
}

// Multiplies the amplitude once per sample, whatever started the fade.
constexpr float kFade = 0.99f;
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);

} // namespace

const kxParameterInfo TestSynth::kParameters[kParameterCount] = {
    {kLevel, "Level", 0, 0.5f, "Level", &kLevelType, nullptr, 0},
};

TestSynth::TestSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<TestSynth, AnaloguePolyBase>(parent, streamInfo) {
    setVoiceStateBytes(sizeof(TestSynthVoice));
}

TestSynth::~TestSynth() {
    ZxVoiceUser::releaseAllVoices();
}

bool TestSynth::prepare(kxStreamInfo* streamInfo) {
    sampleRate_ = restartVoices(streamInfo);
    applyAllParameters();
    return true;
}

void TestSynth::applyParameter(int index, float value) {
    // Squared taper: 0.5 gives a gain of 1 and 1 gives 4, about +12 dB, the top of the displayed
    // range.
    if (index == kLevel)
        levelGain_ = 4.0f * value * value;
}

const void* TestSynth::getData(uint32_t code, int* size) {
    if (code == kRenderCountCode) {
        // Copied into a member so that the returned pointer outlives the call. The next request
        // overwrites it.
        answer_ = renderCount_;
        if (size)
            *size = int(sizeof answer_);
        return &answer_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void TestSynth::releaseVoice(ZxVoice* voice, int32_t*) {
    // A null voice or one that belongs to another owner is left alone.
    if (!voice || voice->owner != this)
        return;
    voice->voiceState = ZxVoice::kKilled;
    voiceOf(voice).ampCoef = kFade;
    // Leaves only the rank in the priority until the next process() call writes it again.
    voice->priority = voice->rank;
}

bool TestSynth::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters();
    switch (m[0]) {
    case kEventNote: {
        ZxNoteEvent e;
        // The bytes need not be aligned for the struct, so they are copied. The message must hold
        // a whole ZxNoteEvent.
        std::memcpy(&e, m, sizeof e);
        if ((e.velocity & 0x7F) == 0)
            return true;
        ZxVoice* voice = allocateVoice(0, nullptr);
        if (!voice)
            return true;
        // Non-finite values fall back to neutral ones, no detune and a gain of 1, because
        // std::clamp would let NaN through.
        const float fine = std::isfinite(e.reserved) ? std::clamp(e.reserved, -48.0f, 48.0f) : 0.0f;
        const float gain = std::isfinite(e.gain) ? std::clamp(e.gain, 0.0f, 4.0f) : 1.0f;
        const double pitch = double(e.note & 0x7F) + std::clamp(e.transpose, -96, 96) + fine;
        const float v = float(e.velocity & 0x7F);
        TestSynthVoice& t = voiceOf(voice);
        t.key = e.note & 0x7F;
        t.phase = 0.0f;
        // An increment of 1 is half the sample rate. The cap also lets process() wrap the phase
        // with a single subtraction.
        t.increment = std::min(1.0f, float(880.0 * std::exp2((pitch - 69.0) / 12.0) / sampleRate_));
        t.ampCoef = 1.0f;
        // Velocity 100 gives an amplitude of 1 and 127 about 1.61, before the note's gain.
        t.amp = v * v * 0.0001f * gain;
        return true;
    }
    case 0x80:
    case 0x90: { // a raw 0x90 is a note-off here: the patch sends its note-ons as 0x10
        // The third byte 0x80 lies outside the 7-bit data range and marks a cut. Both cases fade
        // alike; only the voice state differs.
        const bool cut = m[0] == 0x80 && m[2] == 0x80;
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (voiceOf(v).key == (m[1] & 0x7F)) {
                voiceOf(v).ampCoef = kFade;
                v->voiceState = cut ? ZxVoice::kKilled : ZxVoice::kReleased;
            }
        return true;
    }
    case kEventTuning:
        return true;
    case 0xB0:
        if (m[1] == 120 || m[1] == 123)
            for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
                v->voiceState = ZxVoice::kKilled;
                voiceOf(v).ampCoef = kFade;
            }
        return true;
    default:
        return false;
    }
}

void TestSynth::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    renderOwnVoices(outputs, frames, status, offset, [this](ZxVoice* v, float* left, float* right, int frames) {
        TestSynthVoice& t = voiceOf(v);
        for (int i = 0; i < frames; ++i) {
            t.phase += t.increment;
            if (t.phase > 1.0f)
                t.phase -= 2.0f;
            // The cubic p - p^3 is 0 at both ends of the phase range, so the wrap makes no jump.
            const float out = (t.phase - t.phase * t.phase * t.phase) * t.amp * levelGain_;
            t.amp *= t.ampCoef;
            left[i] += out;
            right[i] += out;
        }
        // The numeric value of the voice state is part of the priority, so reordering those
        // constants would change how voices rank.
        v->priority = float(v->voiceState) + v->rank + t.amp;
        return t.amp > 1e-6f;
    });
    // Counted after rendering, and also when no voice sounds, so observers receive a number that
    // includes this block.
    ++renderCount_;
    notifyObservers(kxEventNotify, int(kRenderCountCode), float(renderCount_));
}

} // namespace Orb::Zx
