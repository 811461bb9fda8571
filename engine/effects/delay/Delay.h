#pragma once
// Tempo-syncable stereo echoes on one interleaved four-second line: a left and a right tap whose
// lengths follow a base time and a left/right ratio, a one-pole high cut and low cut on the taps,
// Mono, Stereo or Cross (ping-pong) feedback and a width control. Every length change is heard as
// a cross-fade between the old and the new read positions. "DynamicDelay" adds an envelope
// follower on the input that scales the feedback and the wet level.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/delay/DelayTime.h"

#include <atomic>

namespace Orb::Zx {

class StereoDelayCore {
public:
    enum Mode { kMono, kStereo, kCross };

    // Allocates and clears the line (2 int(4 rate) floats), derives every value from the settings
    // and takes the targets at once; the input fades in. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters; each counts as a change that the next block cross-fades to.
    void setMode(int mode);
    // The base time: synced (the length in beats at samplesPerBeat) or free (normalised time).
    void setTime(bool synced, float x, double beats, double samplesPerBeat);
    void setRatio(float r);
    void setFeedback(float x);
    void setWidth(float x);
    void setLowCutHz(float hz);
    void setHighCut(float x); // normalised: above 0.99 no high cut
    void setMix(float x);
    // DynamicDelay: the envelope's reach on the feedback and the mix, and its rate.
    void setEnvelopeToFeedback(float x);
    void setEnvelopeToMix(float x);
    void setEnvelopeRate(float x);
    void setDynamic(bool on) { dynamic_ = on; }

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // The tail ran out: the input ramp is full and the envelope forgets. [audio thread]
    void settle();
    bool changing() const { return counter_ != snapshot_ || pos_ != 0.0f; }

    int lineLength() const { return L_; }
    double baseLength() const { return base_; }
    int leftOffset() const { return targetL_; }
    int rightOffset() const { return targetR_; }
    float feedbackLeft() const { return fbLT_; }
    float feedbackRight() const { return fbRT_; }

private:
    template <bool Dynamic, bool Fade> void run(const float* inL, const float* inR, float* outL, float* outR, int n);
    void deriveLengths();
    void deriveFeedback();
    void deriveAll();
    // Every current value at its target (after prepare and at the end of a fade).
    void takeTargets();

    float sampleRate_ = 44100.0f, coef_ = 32.0f / 44100.0f;
    DelayBuffer line_;
    int L_ = 0, w_ = 0;
    int mode_ = kStereo;
    bool dynamic_ = false;
    // settings
    bool synced_ = true;
    float timeX_ = 0.3532f, ratio_ = 0.5f, feedbackX_ = 0.5f, widthX_ = 1.0f, lowCutHz_ = 20.0f, highCutX_ = 1.0f;
    float mixX_ = 0.5f, envFbkX_ = 0.25f, envMixX_ = 0.0f, envRateX_ = 0.5f;
    double beats_ = 1.0, samplesPerBeat_ = 22050.0, base_ = 0.0;
    // lengths: read offsets in floats (left even, right odd)
    int targetL_ = 2, targetR_ = 1, newL_ = 2, newR_ = 1, oldL_ = 2, oldR_ = 1;
    unsigned counter_ = 0, snapshot_ = 0;
    float pos_ = 0.0f;
    float wetT_ = 0, wet_ = 0, dryT_ = 1, dry_ = 1, fbLT_ = 0, fbL_ = 0, fbRT_ = 0, fbR_ = 0, widthT_ = 0, width_ = 0;
    float cross_ = 0.0f;
    float P_ = 0.0f;
    // The filter coefficients and the envelope's reach glide to their targets with the five
    // values above, so that a jump of any of them is no click.
    float lowCutT_ = 0.0f, lowCut_ = 0.0f, highCutT_ = 1.0f, highCut_ = 1.0f;
    float hs_[2] = {}, ls_[2] = {};
    float peak_ = 0.0f, smooth_ = 0.0f, envCoef_ = 0.0f;
    float cFT_ = 0.0f, cF_ = 0.0f, dFT_ = 1.0f, dF_ = 1.0f, cMT_ = 0.0f, cM_ = 0.0f, dMT_ = 1.0f, dM_ = 1.0f;
};

// The module frame both types share: parameters 0..7 are common, Mix is the last one.
template <class Module> class StereoDelayModule : public ZxEffectModule<Module, StereoDelayCore> {
    using Base = ZxEffectModule<Module, StereoDelayCore>;

public:
    enum Common { kMode, kSync, kTime, kFeedback, kRatio, kWidth, kLowCut, kHighCut };
    static constexpr float kRingThreshold = 1e-6f;

    using Base::Base;
    // [main thread] The tail is the line's length in frames.
    bool prepare(kxStreamInfo* info) override;
    // [audio thread] A synced time follows the tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // Time shows note list A while synced, milliseconds or seconds otherwise.
    static const kxParameterType* displayType(int index, const float* values);

protected:
    // [audio thread] Parameters 0..7 and Mix; true when the index was one of them.
    bool applyCommon(int index, float value);
    void applyTime();
    BeatClock clock_;
};

// Type "Delay".
class Delay : public StereoDelayModule<Delay> {
public:
    enum Parameter { kMix = kHighCut + 1, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using StereoDelayModule::StereoDelayModule;
    void applyParameter(int index, float value) { applyCommon(index, value); }
};

// Type "DynamicDelay".
class DynamicDelay : public StereoDelayModule<DynamicDelay> {
public:
    enum Parameter { kEnvFbk = kHighCut + 1, kEnvMix, kEnvRate, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    DynamicDelay(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    void applyParameter(int index, float value);
    // [any thread] 'PTCC' turns Sync off (true); other codes false.
    bool setData(uint32_t code, const void* data, int size) override;
};

} // namespace Orb::Zx
