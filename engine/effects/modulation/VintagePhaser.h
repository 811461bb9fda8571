#pragma once
// Phaser with four models of classic designs: three 4-stage chains with negative feedback inside
// ("Vibe", "Stone", "Ninety") and a 6-stage chain with positive feedback around it ("Tron").
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The phaser signal path without the module around it. Controls take their normalised values
// except the rate, which is in Hz.
class VintagePhaserCore {
public:
    enum Model { kVibe, kStone, kNinety, kTron, kModelCount };

    // Derives the rate-dependent constants and clears the chains. [main thread]
    void prepare(float sampleRate);
    void prepare(const ZxEffectSetup& setup) {
        setSmoothingCoef(setup.smoothingCoef);
        prepare(setup.sampleRate);
    }
    // [any thread] setters
    void setRate(float hz);
    void setDepth(float x);
    void setFeedback(float x);
    void setOffset(float x);
    void setRateMode(bool rateMode);
    void setModel(int model);
    void setMix(float x);
    // Settles the glides at once while the module skips silent blocks. [audio thread]
    void settle();
    // The same for a block of n frames, whose LFO and sweep move on as they would have in
    // processing, so the sound that follows does not depend on where blocks end. [audio thread]
    void settle(int n);
    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    // Current all-pass coefficient c1 of a channel (0 left, 1 right), for measurement.
    float coefficient(int channel) const { return ch_[channel].c1; }
    double phase(int channel) const { return channel == 0 ? leftPhase_ : rightPhase_; }

private:
    struct Channel {
        float c1 = 0.0f, c1Inc = 0.0f, c2 = 0.0f, c2Inc = 0.0f;
        float s[6] = {};
        float feedback = 0.0f;
        float dc = 0.0f;
    };
    void controlTick();
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n, bool start);
    void aim(Channel& c, double phase);
    float fourStageFeedbackTarget() const;
    float wetTarget() const;
    void adoptModel();
    template <bool SixStage>
    void run(const float* inL, const float* inR, float* outL, float* outR, int n, bool start);

    float sampleRate_ = 44100.0f;
    int model_ = kNinety, pendingModel_ = kNinety; // the model in use and the one set
    bool rateMode_ = false;
    float mix_ = 0.5f, depthX_ = 0.5f, offsetX_ = 0.5f, rateHz_ = 1.0f;
    double inc_ = 0.0, inc2_ = 0.0, leftPhase_ = 0.0, rightPhase_ = 0.0;
    double base_ = 0.0, span_ = 0.0, range_ = 0.0;
    float fb1Target_ = 0.0f, fb1_ = 0.0f, fb2Target_ = 0.0f, fb2_ = 0.0f;
    double offsetTarget_ = 2.0, offset_ = 2.0;
    float wet_ = 0.0f, dry_ = 0.0f;
    float coef_ = 32.0f / 44100.0f;
    float dcCoef_ = 0.0f;
    int countdown_ = 1;
    int glideLeft_ = 0;                      // frames to the next point of the glide grid
    float wetInc_ = 0.0f, dryInc_ = 0.0f, fbInc_ = 0.0f; // the steps of the current span
    Channel ch_[2];

public:
    // Smoothing coefficient of the effect base; set by the owner after prepare. [main thread]
    void setSmoothingCoef(float c) { coef_ = c; }
};

// The phaser module of the product patch (type "VintagePhaser").
class VintagePhaser : public ZxEffectModule<VintagePhaser, VintagePhaserCore> {
public:
    enum Parameter { kRate, kDepth, kFeedback, kOffset, kOffsetType, kModel, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // Offset shows degrees or percent by this instance's Offset Type.
    static const kxParameterType* displayType(int index, const float* values);
};

} // namespace Orb::Zx
