#pragma once
// Bucket-brigade style chorus: the summed input through a steep low-pass into one short line, one
// triangle-modulated read with a cubic interpolator whose gain follows the LFO slightly, a fixed
// 5 ms tap, and a Mix/Width control that turns a mono chorus into a stereo spread (dry left, wet
// right) in its upper half.
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

class VintageChorusCore {
public:
    // Sizes and clears the 12 ms line; the LFO restarts at 0 and the gains take their targets.
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread); normalised values
    void setRate(float v);
    void setDepth(float v);
    void setMix(float v);
    void setFeedback(float v);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A skipped silent block: the LFO runs on, so the rate lamp keeps blinking. [audio thread]
    void settle(int n);
    bool changing() const { return moving_; }

    // True on the falling half of the LFO (the editor's lamp). [any thread]
    bool lfoLamp() const { return phase_ > 1.0; }
    // The read's delay behind the write position in the last frame, in samples.
    float readDelay() const { return lastDelay_; }
    float loopCoefficient() const { return loopCoef_; }

private:
    struct Ramp {
        float target = 0.0f, value = 0.0f, step = 0.0f;
    };
    void updateGains();
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    DelayBuffer line_;
    int length_ = 0, write_ = 0, fixedTap_ = 0;
    double phase_ = 0.0, increment_ = 0.0;
    float lfo_ = 0.0f, lfoCoef_ = 200.0f / 44100.0f;
    float rateValue_ = 0.5f, depthValue_ = 0.5f, mixValue_ = 0.5f, feedbackValue_ = 0.0f;
    float baseDelay_ = 0.0f, lastDelay_ = 0.0f;
    Ramp dryL_, dryR_, wetL_, wetR_, fixed_, feedback_, depth_;
    float loopCoef_ = 0.0f, s0_ = 0.0f, s1_ = 0.0f, s2_ = 0.0f, s3_ = 0.0f;
    bool moving_ = true;
};

// Type "VintageChorus".
class VintageChorus : public ZxEffectModule<VintageChorus, VintageChorusCore> {
public:
    enum Parameter { kRate, kDepth, kMix, kFeedback, kParameterCount };
    static constexpr int kPublicParameters = 3; // Feedback is not shown
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread] Three of the four parameters are public.
    VintageChorus(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // [any thread] 'lfo ': a float, 1.0 on the falling half of the LFO, else 0.
    const void* getData(uint32_t code, int* size) override;

private:
    float lamp_ = 0.0f;
};

} // namespace Orb::Zx
