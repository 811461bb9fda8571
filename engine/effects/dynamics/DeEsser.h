#pragma once
// Sibilance reducer: each channel is split by a quad filter into a low band and its
// complementary high band; the louder high band drives a gain applied to the high band only.
// Key Listen plays the high band alone, cross-faded in and out over a few milliseconds.
#include "engine/effects/CrossfadedQuadFilter.h"
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/dynamics/GainMeter.h"

namespace Orb::Zx {

// The de-esser's signal path. Controls take normalised values.
class DeEsserCore {
public:
    // Split filters initialised, time constants and the split for the rate; the gain and the
    // meter at rest. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setKeyListen(bool on) { listenTarget_ = on ? 1.0f : 0.0f; }
    void setTune(float x);
    void setThreshold(float x);
    void setPressure(float x);
    // A block skipped after the silence tail ran out. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    LowestGainMeter& meter() { return meter_; }
    float gain() const { return gain_; }
    // [audio thread] The listen cross-fade keeps the module running over silent input.
    bool changing() const { return listen_ != listenTarget_; }

private:
    float sampleRate_ = 44100.0f;
    float tuneX_ = 0.5f;
    // The Key Listen switch and the cross-fade towards it, a one-pole glide (listenGlide_).
    float listenTarget_ = 0.0f, listen_ = 0.0f, listenGlide_ = 1.0f;
    float cutoff_ = 0.5f, cutoffApplied_ = -1.0f;
    float gain_ = 1.0f;
    float inverseThreshold_ = 1.0f;
    float attack_ = 1.0f, release_ = 1.0f;
    float pressure_ = 1.0f;
    CrossfadedQuadFilter split_[2];
    LowestGainMeter meter_;
};

// Module type "DeEsser".
class DeEsser : public ZxEffectModule<DeEsser, DeEsserCore> {
public:
    enum Parameter { kKeyListen, kTune, kThreshold, kPressure, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kMeterCode = 5;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] Code 5: the lowest gain since the previous read (1 = no reduction; the same
    // again when no block ran between).
    const void* getData(uint32_t code, int* size) override;
};

} // namespace Orb::Zx
