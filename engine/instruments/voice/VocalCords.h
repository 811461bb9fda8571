#pragma once
// A model of the vocal cords (type "VocalCords"), polyphonic or monophonic: a band-limited
// glottal pulse train whose pitch a damped spring drives (a scoop into each note, glides between
// legato notes, vibrato and jitter), a brightness low-pass that follows the pitch, breath noise
// and pulse-synchronous buzz noise, a nasal band-pass and a body high-pass. No formant filters.
#include <cstdint>

#include "engine/core/ZxModule.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/AnaloguePoly.h"

namespace Orb::Zx {

class VocalCords : public ZxModule<VocalCords, AnaloguePolyBase> {
public:
    enum Parameter {
        kMono, kOctave, kScoop, kJitter, kVibRate, kVibDepth, kVibAT, kBright, kKeyBright, kVelBright,
        kVelLevel, kBreath, kBuzz, kNose, kBody,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    // The pool state of a voice held by the sustain pedal after its note-off.
    static constexpr int32_t kPedalHeld = 2;

    // [main thread]
    VocalCords(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice.
    ~VocalCords() override;
    // [main thread] Frees every voice, empties the note stack, resets pressure, bend and pedal,
    // derives the rate constants and applies every value.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] The value's coefficients; every change makes the voices take them at their
    // next block.
    void applyParameter(int index, float value);
    // [audio thread] Adds the voices (mono, equal on both sides) to outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Patch note-ons 0x10; note-offs 0x80 (velocity 128 stops at once) and raw
    // 0x90; controllers 64, 120, 121, 123; channel pressure; the bend state 0x30.
    bool handleMidi(const uint8_t* message) override;

    // What tests read: the sounding frequency of the first own voice (0 without one).
    float firstVoiceHz() const;

private:
    void start(ZxVoice* voice, int note, int velocity, int stackCount);
    void retarget(ZxVoice* voice, int note, int velocity);
    void setNote(ZxVoice* voice, int note, int velocity);
    void stop(ZxVoice* voice);
    void stopPedalHeld();
    void stopAll();

    float sampleRate_ = 44100.0f;
    float invSampleRate_ = 1.0f / 44100.0f;
    int32_t parameterVersion_ = 0;
    bool mono_ = false;
    ZxNoteStack notes_;
    bool sustain_ = false;
    int32_t octave_ = 0;
    float bodyCoef_ = 0.0f, nose_ = -0.15f, breathScale_ = 0.0f, noiseLowCoef_ = 0.0f, buzzScale_ = 0.0f;
    float bright_ = 1.0f, keyBright_ = 0.0f, velBright_ = 3.0f, velLevel_ = 0.025f;
    float scoop_ = 1.0f, jitter_ = 0.0f, vibStep_ = 0.0f, vibDepth_ = 0.0f, vibAftertouch_ = 0.0f;
    float aftertouch_ = 0.0f, bendFactor_ = 1.0f;
};

} // namespace Orb::Zx
