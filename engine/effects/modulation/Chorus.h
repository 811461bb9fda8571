#pragma once
// Stereo chorus: the sum of both inputs runs through one short delay line that is read at two
// LFO-modulated positions, one per output channel.
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The chorus signal path without the module around it; controls are in plain units.
class ChorusCore {
public:
    // Sizes and clears the 50 ms line and takes the current targets at once (wet gain and
    // feedback glide in from 0). [main thread]
    void prepare(float sampleRate, float smoothingCoef);
    void prepare(const ZxEffectSetup& setup) { prepare(setup.sampleRate, setup.smoothingCoef); }
    // [any thread] setters: they set targets; the signal path glides to them.
    void setRate(float hz);
    void setDepthMs(float ms);
    void setPreDelayMs(float ms);
    void setFeedback(float x);
    void setSineShape(bool sine);
    void setOffset(float x);
    void setMix(float x);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] A block of n frames the module skips in silence: the LFO moves on as it
    // would have in processing, so the sound that follows does not depend on where blocks end.
    void settle(int n);
    // True while a control still glides; the module keeps processing then, even in silence.
    bool changing() const { return changed_; }
    // True on the falling half of the left LFO (the editor's lamp). [any thread]
    bool lfoLamp() const { return leftPhase_ > 1.0; }
    // Read position of the left tap behind the write position in the last frame, in samples.
    float lastLeftDelay() const { return lastLeftDelay_; }

private:
    struct Ramp {
        float target = 0.0f, current = 0.0f, inc = 0.0f;
    };
    float tap(float delay) const;
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n, bool start);

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    int glideLeft_ = 0; // frames to the next point of the glide grid
    Ramp dry_, wet_, feedback_, depth_, preDelay_, offset_;
    Ramp sineShare_{1.0f, 1.0f}; // 0 the triangle, 1 the sine shape: a new wave glides the taps to it
    bool changed_ = true;
    float mix_ = 0.5f, feedbackX_ = 0.0f;
    double lfoInc_ = 0.0, phase_ = 0.0, leftPhase_ = 0.0;
    float rateHz_ = 1.0f, depthMs_ = 1.5f, preDelayMs_ = 6.0f;
    DelayBuffer line_; // length_ + 3 guard samples for interpolation across the wrap
    int length_ = 0;
    float maxDelay_ = 0.0f;
    int write_ = 0;
    float smoothL_ = 0.0f, smoothR_ = 0.0f;
    float lastLeftDelay_ = 0.0f;
};

// The chorus module of the product patch (type "Chorus").
class Chorus : public ZxEffectModule<Chorus, ChorusCore> {
public:
    enum Parameter { kRate, kDepth, kPreDelay, kFeedback, kLfoWave, kLfoPhase, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kRingThreshold = 1e-6f;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // [any thread] 'lfo ': a float, 1.0 on the falling half of the left LFO, else 0.
    const void* getData(uint32_t code, int* size) override;

private:
    float lamp_ = 0.0f;
};

} // namespace Orb::Zx
