#pragma once
// Three-voice ensemble chorus: the mono sum runs into one line read by three taps that move under
// one slow LFO (each with its own phase offset) plus a faster per-voice sine (the shimmer); the
// taps' sum is fed back and added to both outputs, and the difference of two taps widens the
// image.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/modulation/SteeredTap.h"

namespace Orb::Zx {

class EnsembleCore {
public:
    static constexpr int kTaps = 3;

    // Sizes and clears the 50 ms line; the taps start about 100 samples back and the line input
    // fades in. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread); plain units where stated
    void setRateHz(float hz);
    void setDepthMs(float ms);
    void setDelayMs(float ms);
    void setShimmer(float v);
    void setWidth(float v);
    void setMix(float v);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    bool changing() const { return moving_; }

    // Delay of a tap behind the write index, in samples.
    float tapDelay(int tap) const { return taps_[tap].delay(write_, cells_, false); }
    float dryTarget() const { return dryTarget_; }
    float wetInputTarget() const { return wetInTarget_; }

private:
    void controlStep();

    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    DelayBuffer line_;
    int last_ = 0, cells_ = 1, write_ = 0;
    SteeredTap taps_[kTaps];
    int countdown_ = 1;
    double phase_ = 0.0, increment_ = 0.0;
    float rateHz_ = 1.0f, depthMs_ = 6.0f, delayMs_ = 0.0f;
    float depthTarget_ = 0.0f, depth_ = 0.0f, delayTarget_ = 0.0f, delay_ = 0.0f;
    float shimmerTarget_ = 0.05f, shimmer_ = 0.05f, widthTarget_ = 1.5f, width_ = 1.5f;
    float dryTarget_ = 0.4375f, dry_ = 0.4375f, wetInTarget_ = 0.14f, wetIn_ = 0.0f;
    bool moving_ = true;
};

// Type "Ensemble".
class Ensemble : public ZxEffectModule<Ensemble, EnsembleCore> {
public:
    enum Parameter { kRate, kDepth, kDelay, kShimmer, kWidth, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
};

// [main thread] The registry's create function of "Ensemble".
kxDSP* createEnsemble(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
