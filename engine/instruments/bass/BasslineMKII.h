#pragma once
// The engine's second monophonic bass synthesizer (type "BasslineMKII"): the oscillator and filter
// of the VintageBassline plus a fifth, a morph to sine shapes, a selectable start phase, a pitch
// envelope, a resonant boost EQ that tracks the note with its own envelope, a soft-knee drive,
// velocity routings, attack shapes, an envelope-retrigger switch and its own bend range. It keeps
// a preset name and path, saved in its state chunk ('chnk').
#include <cstdint>
#include <string>

#include "engine/core/ZxBandLimitedSteps.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/bass/BassParts.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class BasslineMKII : public ZxModule<BasslineMKII, kxDSP> {
public:
    enum Parameter {
        kWave, kSub, kFifth, kStartPhaseMode, kGlide, kEQGain, kEQFreq, kEQEnv,
        kCutoff, kReso, kEnvMod, kHPFCutoff,
        kAttack, kAmpDecay, kFilterDecay, kPitchAttack,
        kDrive, kDriveType,
        kVeloToAmp, kVeloToFilter, kVeloToEQ,
        kRetriggerEnv, kPitchBendRange, kLevel,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    static constexpr uint32_t kPresetNameCode = 1030;
    static constexpr uint32_t kPresetPathCode = 1031;
    static constexpr uint32_t kChunkCode = 0x63686E6B;      // 'chnk'
    static constexpr uint32_t kChunkAliasCode = 0x63686E61; // 'chna'
    static constexpr int32_t kChunkVersion = 1089;
    static constexpr int kChunkSize = 260;

    // [main thread] Defaults everywhere, the path "Default" and its name.
    BasslineMKII(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread] Silences the voice, derives the rate constants and applies every parameter.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the coefficients of a parameter (in prepare: main thread).
    void applyParameter(int index, float value);
    // [audio thread] Adds the voice into outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes (0x10, raw 0x90 and 0x80), the bend state 0x30 and controllers; the
    // sequencers' 0x60 notes are not taken.
    bool handleMidi(const uint8_t* message) override;
    // [main thread] The preset name (1030), path (1031) and the state chunk ('chnk', 'chna').
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] The same codes; the chunk lives in the module until the next request.
    const void* getData(uint32_t code, int* size) override;

    // What tests read.
    const std::string& presetName() const { return presetName_; }
    const std::string& presetPath() const { return presetPath_; }
    float ampLevel() const { return ampSmoothed_; }
    float attackRamp() const { return attackRamp_; }
    float currentIncrement() const { return currentIncrement_; }
    float filterEnvelope() const { return filterEnv_; }
    float eqFrequencyEnvelope() const { return eqFreqEnv_; }

private:
    bool quietTail(float* left, float* right, int frames, unsigned* status);
    void noteOn(int note, int velocity, const uint8_t* entry);
    void noteOff(int note);
    void trigger(int velocity, bool legato);
    void silenceQuickly();
    void updateEq(float hz, float gain);
    void setPresetName(const char* text, int size);
    void setPresetPath(const char* text, int size);
    float rate() const { return 1.0f / invSampleRate_; }

    float invSampleRate_ = 1.0f / 48000.0f;
    ZxNoteStack notes_;
    float waveShape_ = 1.0f, subLevel_ = 0.0f, fifthLevel_ = 0.0f;
    float cutoffBase_ = 0.0f, hpfCoef_ = 0.0f, damping_ = 1.0f, envModAmount_ = 0.0f, cutoffCenter_ = 0.0f;
    float eqFreqEnvAmount_ = 0.0f, eqFreqOffset_ = 0.0f, eqGainEnvAmount_ = 0.0f, eqGainOffset_ = 0.0f;
    float filterDecayCoef_ = 0.0f;
    float clipMakeupTarget_ = 1.0f, clipMakeup_ = 1.0f, driveShapeTarget_ = 0.125f, driveShape_ = 0.125f;
    float levelTarget_ = 0.0f;
    int32_t startPhaseMode_ = 0;
    BandLimitedStepBuffer impulses_, fifthImpulses_;
    float glideCoef_ = 0.0f, targetIncrement_ = 0.0f, currentIncrement_ = 0.0f;
    float phase_ = 0.5f, fifthPhase_ = 0.5f, midThreshold_ = 0.5f, fifthMidThreshold_ = 0.5f;
    float subStep_ = 0.0f, oscillator_ = 0.0f;
    float sinePhase_ = 0.0f, fifthSinePhase_ = 0.0f, subSinePhase_ = 0.0f, sineAmount_ = 0.0f, squareAmount_ = 1.0f;
    bool midStepDone_ = false, fifthMidStepDone_ = false;
    float filterEnv_ = 0.0f, filterEnvStart_ = 0.0f, filterEnvTarget_ = 0.0f, cutoffRatio_ = 0.0f, smoothCoef_ = 0.0f;
    bass::Filter filter_;
    float eqFreqEnv_ = 0.0f, eqFreqBase_ = 1000.0f, eqGainEnv_ = 0.0f;
    float ampEnv_ = 0.0f, ampDecayMul_ = 1.0f, ampDecayCoef_ = 1.0f, fastCoef_ = 0.0f, ampSmoothCoef_ = 0.0f;
    float ampSmoothed_ = 0.0f, legatoRiseCoef_ = 0.0f;
    bool legatoRetrigger_ = false;
    float dcState_ = 0.0f, outputGain_ = 0.0f, volume_ = 1.0f, rampCoef_ = 0.0f, velocityGain_ = 1.0f;
    float veloToAmp_ = 0.5f, veloToFilter_ = 0.0f, veloToEq_ = 0.0f;
    float attackRamp_ = 1.0f, attackRate_ = 0.0f, attackStep_ = 0.0f, attackStart_ = 1.0f;
    float releaseMulStep_ = 1.0f, ampDecayMulStep_ = 1.0f, silenceCoef_ = 0.0f, releaseSmoothCoef_ = 0.0f;
    float tailCoef_ = 0.0f;
    float clipKnee_ = 0.1f;
    bool retriggerEnv_ = false;
    float bendRange_ = 2.0f;
    float eqNew_[5] = {1, 0, 0, 0, 0}, eqCurrent_[5] = {1, 0, 0, 0, 0}, eqStep_[5] = {};
    float eqRampLength_ = 8.0f;
    int32_t eqRampSteps_ = 8, eqRampCount_ = 0;
    float eqState1_ = 0.0f, eqState2_ = 0.0f, eqGainBase_ = 0.0f, eqGainTarget_ = 0.0f;
    bool eqStarted_ = false;
    float bendFactor_ = 1.0f, modWheel_ = 0.0f, modSmoothed_ = 0.0f;
    float pitchEnvStart_ = 0.0f, pitchEnv_ = 0.0f, pitchEnvCoef_ = 0.0f;
    float previousEq_ = 0.0f;
    float driveTarget_ = 1.0f, driveGain_ = 1.0f, clipThreshold_ = 40.0f, previousDriveInput_ = 0.0f;
    bool driveType_ = false;
    float previousClipInput_ = 0.0f;
    float lastOutput_ = 0.0f;
    std::string presetPath_, presetName_;
    char nameBuffer_[512] = {};
    unsigned char chunk_[kChunkSize] = {};
};

} // namespace Orb::Zx
