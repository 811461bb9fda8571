#pragma once
// The engine's monophonic bass synthesizer (type "VintageBassline"): one band-limited oscillator
// that morphs from a saw with an added octave through a saw to a square, a sub-octave square, a
// resonant three-pole low-pass swept by a decaying envelope, a decaying amplifier with accent,
// slide between overlapping notes and a drive stage with two characters. One built-in voice; step
// sequencers add pan, level and decay per note.
#include <cstdint>
#include <memory>

#include "engine/core/ZxBandLimitedSteps.h"
#include "engine/instruments/bass/BassParts.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class VintageBasslineRandomizer;

class VintageBassline : public ZxModule<VintageBassline, kxDSP> {
public:
    enum Parameter {
        kWave, kSub, kGlide, kCutoff, kReso, kEnvMod, kInvert, kDecay, kAccentDecay, kAccentLevel,
        kDrive, kDriveType, kLevel,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    static constexpr uint32_t kDisplayInfoCode = 0x43414469;  // 'CADi'
    static constexpr uint32_t kDisplayStateCode = 0x43414473; // 'CADs'

    // [main thread] Defaults everywhere; prepare (the create function) applies them.
    VintageBassline(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Deletes the sound randomizer with the instrument.
    ~VintageBassline() override;

    // [main thread] Silences the voice, derives the rate constants and applies every parameter.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the coefficients of a parameter (in prepare: main thread).
    void applyParameter(int index, float value);
    // [any thread] Stores and hands over the value, then ends the randomise session.
    void setParameter(int index, float value) override;
    // [audio thread] Adds the voice into outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes (0x10, 0x60, raw 0x90 and 0x80), the bend state 0x30 and controllers.
    bool handleMidi(const uint8_t* message) override;
    // [any thread] 'CADi', 'CADs' and 'rand' (the sound randomizer); anything else as kxDSP answers it.
    const void* getData(uint32_t code, int* size) override;

    // What tests read.
    float ampEnvelope() const { return ampEnv_; }
    float filterEnvelope() const { return filterEnv_; }
    float cutoffBase() const { return cutoffBase_; }
    float currentIncrement() const { return currentIncrement_; }
    float targetIncrement() const { return targetIncrement_; }
    bool accented() const { return filterDecay_ == &accentDecayCoef_; }

private:
    float incrementOf(const uint8_t* entry) const;
    bool noteOn(const uint8_t* message, int type);
    bool noteOff(int note);
    void releaseFast();
    float rate() const { return 1.0f / invSampleRate_; }

    float invSampleRate_ = 1.0f / 48000.0f;
    ZxNoteStack notes_;
    bool retriggerNext_ = false;
    bool holdPitch_ = false;
    float waveShape_ = 1.0f;
    float subLevel_ = 0.0f;
    float cutoffBase_ = 0.0f;
    float damping_ = 1.0f;
    float envModAmount_ = 0.0f;
    float filterDecayCoef_ = 0.0f;
    float accentDecayCoef_ = 0.0f;
    float accentBoost_ = 0.0f;
    float driveTarget_ = 1.0f;
    float levelTarget_ = 0.0f;
    BandLimitedStepBuffer impulses_;
    float bendFactor_ = 0.5f;
    float glideCoef_ = 0.0f;
    float targetIncrement_ = 0.0f;
    float currentIncrement_ = 0.0f;
    float phase_ = 0.5f;
    float midThreshold_ = 0.5f;
    float subStep_ = 0.0f;
    float oscillator_ = 0.0f;
    bool midStepDone_ = false;
    float filterEnv_ = 0.0f;
    const float* filterDecay_ = &filterDecayCoef_;
    bass::Filter filter_;
    float ampEnv_ = 0.0f;
    float ampDecayCoef_ = 0.0f;
    float accentFallCoef_ = 0.0f;
    float normalDecayCoef_ = 0.0f;
    float clickCoef_ = 0.0f;
    float attackCoef_ = 0.0f;
    float ampSmoothed_ = 0.0f;
    float panTarget_ = 0.5f;
    float pan_ = 0.5f;
    float panCoef_ = 0.0f;
    bool driveType_ = false;
    float driveGain_ = 1.0f;
    float clipThreshold_ = 40.0f;
    float dcState_ = 0.0f;
    float leakCoef_ = 0.0f;
    float outputGain_ = 0.0f;
    float volume_ = 1.0f;
    float rampCoef_ = 0.0f;
    float oscIncrement_ = 0.0f;
    float displayValue_ = 0.0f;
    float idleTime_ = 100.0f;
    int32_t displayFrame_ = 0;
    int32_t displayInfo_[5] = {1, 1, 1, 1, 4};
    std::unique_ptr<VintageBasslineRandomizer> randomizer_; // made after the parameter table
};

} // namespace Orb::Zx
