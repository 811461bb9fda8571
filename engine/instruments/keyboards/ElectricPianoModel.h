#pragma once
// The modelled electric piano (type "ElectricPianoModel"): tine voices from the patch's pool
// (ElectricPianoVoice), a noise source shared by the voices, and an embedded VintageTremolo
// through which the whole output passes (amplitude or auto-pan).
#include <cstdint>
#include <memory>

#include "engine/core/ZxModule.h"
#include "engine/effects/modulation/VintageTremolo.h"
#include "engine/instruments/AnaloguePoly.h"
#include "engine/instruments/keyboards/ElectricPianoVoice.h"

namespace Orb::Zx {

class ElectricPianoRandomizer;

class ElectricPianoModel : public ZxModule<ElectricPianoModel, AnaloguePolyBase> {
public:
    enum Parameter {
        kPickupOn, kPickupType, kPickupHeight, kPickupDistance, kPickupKeytrack, kVeloToLevel, kVeloToCharacter,
        kDecay, kDecayKeytrack, kAttack, kAttackMode, kAttackVelo, kRelease, kBellOn, kBellMix, kBellPUMix,
        kBellKeytrack, kBellDecay, kBellTune, kBellKey2Tune, kNoiseOn, kNoiseMix, kNoiseDecay, kNoiseFreq,
        kNoiseRand, kNoiseFreqKeytrack, kNoiseAttack, kTremoloOn, kTremoloDepth, kTremoloSync, kTremoloRate,
        kTremoloMode, kPolyphony,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kKeyOffset = -24; // stored sounds are voiced against it
    static constexpr uint32_t kDisplayInfoCode = 0x43414469;  // 'CADi'
    static constexpr uint32_t kDisplayStateCode = 0x43414473; // 'CADs'

    // [main thread] Builds the tremolo; prepare (the create function) applies the values.
    ElectricPianoModel(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice, then the tremolo and the sound randomizer.
    ~ElectricPianoModel() override;

    // [main thread] Prepares the tremolo, frees every voice and applies every value.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Stores the value; the tremolo's values follow at once. Ends the randomise
    // session.
    void setParameter(int index, float value) override;
    // [audio thread] Derives the voices' values (in prepare: main thread).
    void applyParameter(int index, float value);
    // [any thread] "TremoloRate" shows the tremolo's rate type (note values while synced).
    const kxParameterInfo* getParameterInfo(int index) override;
    // [audio thread] Forwarded to the tremolo (its tempo follow).
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [any thread] 'CADi', 'CADs' and 'rand' (the sound randomizer); anything else: null.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Adds the voices into outputs 0 and 1 from offset, then runs the tremolo there.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes, per-note tuning, bend and controller 123.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The pool takes a voice away: it fades its last level.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    // What tests read.
    const ElectricPianoSettings& settings() const { return settings_; }
    VintageTremolo& tremolo() { return *tremolo_; }
    int polyphony() const { return polyphony_; }
    float display() const { return display_; }

private:
    void forwardToTremolo(int index);
    void applyBellGains();
    void renderPiece(float* left, float* right, int frames);
    void startNote(int note, int velocity, float pan, float decay, float level);

    ElectricPianoSettings settings_;
    std::unique_ptr<VintageTremolo> tremolo_;
    std::unique_ptr<ElectricPianoRandomizer> randomizer_; // made after the parameter table
    kxParameterInfo rateRecord_;
    bool polyphonyChanged_ = false;
    int polyphony_ = 0;
    float fastReleaseCoef_ = 0.99f;
    float display_ = 0.0f;
    int32_t displayFrame_ = 0;
    int32_t displayInfo_[5] = {2, 2, 1, 1, 5};
    uint32_t noiseRandom_ = 0x2545F491u;
    // Four interleaved noise lanes of kNoiseFrames frames each; part of the object, so rendering
    // never allocates.
    float noiseA_[ElectricPianoSettings::kNoiseFrames * ElectricPianoSettings::kNoiseLanes] = {};
    float noiseB_[ElectricPianoSettings::kNoiseFrames * ElectricPianoSettings::kNoiseLanes] = {};
};

} // namespace Orb::Zx
