#pragma once
// Guitar and bass amplifier: two triode-like preamp stages with a drifting grid bias and a
// half-sample value between samples, a treble boost between them, a power stage with a cubic soft
// clip and DC tracking, a bass/mid/treble tone stack, a cabinet (mid filter, two comb taps, high
// cut, low cut) and a short feedback loop from the output back to the input. Eleven cabinet models
// load the twelve hidden cabinet parameters at once. Mono sums both inputs into one amp; Stereo
// runs a second, lighter amp on the right with the same coefficients.
#include "engine/effects/ZxEffectModule.h"

#include <vector>

namespace Orb::Zx {

// The amplifier's signal path. Controls take normalised values.
class AmpSimulatorCore {
public:
    // Rate constants, buffers sized, states cleared, every value at its target. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setDrive(float drive, float softClip);
    void setTopBoost(float x) { target_[kTop] = 8.0f * x * x, changed_ = true; }
    void setBias(float x) { biasTarget_ = 0.9f * x + 0.1f; }
    void setFeedback(float x) { feedback_ = 0.01f * x * x * x; }
    void silenceFeedback() { feedback_ = 0.0f; }
    // [audio thread] Held, the feedback loop is open (its amount kept for when it is released).
    void holdFeedbackDown(bool held) { feedbackHeld_ = held; }
    void setBass(float x);
    void setMid(float x) { midGain_ = 4.0f * x * x - 1.0f; }
    void setMidFrequency(float hz);
    void setTreble(float x);
    void setOutput(float output, float trim);
    void setStereo(bool on) { stereo_ = on; }
    void setLowFrequency(float x);
    void setLowQ(float x) { lowDamping_ = 2.0f - 1.8f * x; }
    void setCabinetMidFrequency(float x);
    void setCabinetMidQ(float x) { cabMidDamping_ = 2.0f - 1.8f * x; }
    void setMidPeak(float x) { midPeak_ = 8.0f * x * x - 2.0f; }
    void setMidShelf(float x) { midShelf_ = 8.0f * x * x - 2.0f; }
    void setCombs(float comb1, float comb2);
    void setCombMix(float x) { combGain_ = x - 0.5f; }
    void setHighCut(float frequency, float q);
    // Every gain at its target. [main thread]
    void settle();
    // [main thread] Brings the stages to the state they hold on silence (the bias at its target,
    // the grid and DC trackers and the filters run on silence until settled), so that silent
    // input gives silent output from the first sample instead of a start-up thump.
    void preroll();
    // True while a gain still ramps towards its target. [audio thread]
    bool changing() const { return changed_; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    int combDelay(int k) const { return combDelay_[k]; }
    float driveCompensation() const { return compensation_; }
    float driveGain() const { return value_[kDrive]; }
    float outputGain() const { return value_[kOutput]; }

private:
    enum Value { kDrive, kTop, kSoft, kCubic, kOutput, kValues };
    struct Amp {
        float w1 = 0.0f, w2 = 0.0f, previousA = 0.0f, previousA2 = 0.0f, previousP = 0.0f;
        float y1 = 0.0f, tBp = 0.0f, tLp = 0.0f, y2 = 0.0f, dc = 0.0f;
        float bass = 0.0f, mBp = 0.0f, mLp = 0.0f, trBp = 0.0f, trLp = 0.0f;
        float cBp = 0.0f, cLp = 0.0f, previousY = 0.0f, hBp = 0.0f, hLp = 0.0f, lBp = 0.0f, lLp = 0.0f;
        std::vector<float> comb; // comb length + 1 samples
    };
    // The tone stack's and the cabinet's coefficients as they glide, per sample, to the values
    // their setters leave in the members below (a jump of a knob or a cabinet is no click).
    enum Tone {
        kBassGain, kBassCoef, kMidGain, kMidCoef, kTrebleCoef, kCabMidCoef, kCabMidDamping, kMidPeak,
        kMidShelf, kCombGain, kHighCoef, kHighDamping, kLowCoef, kLowDamping, kComb0, kComb1, kTones
    };
    void toneTargets(float* t) const;
    float preampAndInterstage(Amp& a, float in, float c, bool light) const;
    float cabinet(Amp& a, float out, int combWrite) const;
    float runLeft(Amp& a, float in) const;
    float runRight(Amp& a, float in) const;
    void clearAmps();
    void updateCompensation() { compensation_ = value_[kDrive] > 4.0f ? 1.0f : 16.0f / (value_[kDrive] * value_[kDrive]); }

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    float target_[kValues] = {0.25f, 0.0f, 0.5f, 0.0f, 0.0435f};
    float value_[kValues] = {0.25f, 0.0f, 0.5f, 0.0f, 0.0435f};
    bool changed_ = false, stereo_ = false, feedbackHeld_ = false;
    float compensation_ = 256.0f, bias_ = 0.1f, biasTarget_ = 0.1f, feedback_ = 0.0f;
    float driveCoef_ = 0.0f, bassGain_ = -1.0f, bassCoef_ = 0.0f, midGain_ = 0.0f, midCoef_ = 0.0f;
    float trebleCoef_ = 0.0f, lowCoef_ = 0.0f, lowDamping_ = 1.1f, cabMidCoef_ = 0.0f, cabMidDamping_ = 1.1f;
    float midPeak_ = 0.0f, midShelf_ = 0.0f, combGain_ = 0.0f, highCoef_ = 0.0f, highDamping_ = 0.6f;
    float c30_ = 0.0f, c60_ = 0.0f, c5500_ = 0.0f;
    int combDelay_[2] = {1, 1};
    float tone_[kTones] = {};
    int combLength_ = 0, combWrite_ = 0;
    std::vector<float> feedbackLine_;
    int feedbackWrite_ = 0, feedbackDelay_ = 0;
    float feedbackFraction_ = 0.0f;
    Amp amp_[2];
};

// Module type "AmpSimulator" (registry kind 3).
class AmpSimulator : public ZxEffectModule<AmpSimulator, AmpSimulatorCore> {
public:
    enum Parameter {
        kDrive, kSoftClip, kTopBoost, kBias, kFeedback, kBass, kMid, kMidFreq, kTreble, kOutput, kCabModel, kStereo,
        kLowF, kLowQ, kMidF, kMidQ, kMidG, kMidShelf, kComb1, kComb2, kCombMix, kHighF, kHighQ, kTrim,
        kParameterCount
    };
    static constexpr int kPublicParameters = 12;
    static constexpr int kCabinetModels = 11;
    static constexpr int kCabinetValues = kParameterCount - kLowF;
    static const kxParameterInfo kParameters[kParameterCount];
    static const float kCabinets[kCabinetModels][kCabinetValues];

    AmpSimulator(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] The base prepare sizes the core; the values are then applied again so that
    // rate-dependent coefficients follow the new rate, and the stages are pre-rolled to their
    // settled state.
    bool prepare(kxStreamInfo* info) override;
    // [any thread] A cabinet model also sets (stores and notifies) the twelve cabinet values.
    void setParameter(int index, float value) override;
    // [audio thread]
    void applyParameter(int index, float value);
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] 'Zxzz' lets the feedback loop die away (true); other codes false.
    bool setData(uint32_t code, const void* data, int size) override;

private:
    // Seconds of silent input after which the feedback loop is held open: half the 0.2 s tail.
    static constexpr float kRingOutSeconds = 0.1f;

    float values_[kParameterCount] = {};
    std::atomic<bool> silenceRequest_{false};
    SilentInputCount silentInput_; // flagged silence and unflagged zeros alike
};

} // namespace Orb::Zx
