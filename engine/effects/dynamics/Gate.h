#pragma once
// Stereo noise gate (with a negative Range, a ducker): a peak detector on the input or on a key
// band between a high-pass and a low-pass opens the gain above the threshold, holds it for the
// hold time and closes it with the release time; Key Filter "Listen" plays the key band.
#include "engine/effects/CrossfadedQuadFilter.h"
#include "engine/effects/ZxEffectModule.h"

#include <atomic>

namespace Orb::Zx {

// The gate's signal path. Controls take normalised values.
class GateCore {
public:
    enum KeyMode { kKeyOut, kKeyIn, kKeyListen };
    enum State { kClosed = 0, kHolding = 1, kTriggered = 2 };

    // Rate constants and every control derived again; the key filters cleared, the gain closed.
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setThreshold(float x);
    void setAttack(float x);
    void setHold(float x);
    void setRelease(float x);
    void setRange(float x);
    void setHighpass(float x);
    void setLowpass(float x);
    void setKeyMode(int mode) { keyMode_ = mode; }
    // A block skipped after the silence tail ran out: the hold runs on, then the gain closes as
    // if the block had run. [audio thread]
    void settle(int frames);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    int state() const { return state_.load(std::memory_order_relaxed); }
    float gain() const { return gain_; }
    float openTarget() const { return openT_; }
    float closedTarget() const { return closedT_; }
    int holdLength() const { return holdLength_; }

private:
    float key(int channel, float x);

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    float thresholdX_ = 0.5f, attackX_ = 0.0f, holdX_ = 0.5f, releaseX_ = 0.25f, highpassX_ = 0.0f,
          lowpassX_ = 1.0f;
    float gain_ = 0.0f;
    float threshold_ = 0.0f, attack_ = 1.0f, release_ = 1.0f;
    float openT_ = 1.0f, open_ = 1.0f, closedT_ = 1e-8f, closed_ = 1e-8f;
    int holdLength_ = 0, holdCount_ = 0;
    std::atomic<int> state_{kClosed};
    int keyMode_ = kKeyOut;
    float lpCoef_ = 1.0f;
    float lpA_[2] = {}, lpB_[2] = {};
    float hpCutoff_ = 0.0f, hpApplied_ = -1.0f;
    CrossfadedQuadFilter keyFilter_[2];
};

// Module type "Gate".
class Gate : public ZxEffectModule<Gate, GateCore> {
public:
    enum Parameter {
        kThreshold,
        kAttack,
        kHold,
        kRelease,
        kRange,
        kHighpass,
        kLowpass,
        kKeyFilter,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kStateCode = 9;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] Code 9: the gate state as an int32 (2 triggered in the last block, else 1 with
    // a hold time, else 0).
    const void* getData(uint32_t code, int* size) override;

private:
    int32_t stateAnswer_ = 0;
};

} // namespace Orb::Zx
