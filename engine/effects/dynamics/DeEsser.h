#pragma once
// Sibilance reducer: each channel is split by a quad filter into a low band and its
// complementary high band; the louder high band drives a gain applied to the high band only.
// Key Listen plays the high band alone.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/dynamics/GainMeter.h"

namespace Orb::Zx {

// The de-esser's signal path. Controls take normalised values.
class DeEsserCore {
public:
    // Split filters initialised, time constants for the rate. [main thread]
    void prepare(float sampleRate);
    void setKeyListen(bool on) { keyListen_ = on; }
    void setTune(float x);
    void setThreshold(float x);
    void setPressure(float x);
    // The gain and the meter at rest, the split retuned at the next block. [main thread]
    void settle();
    // The block after the silence tail ran out. [audio thread]
    void skipSilentBlock();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    LowestGainMeter& meter() { return meter_; }
    float gain() const { return gain_; }

private:
    float sampleRate_ = 44100.0f;
    bool keyListen_ = false;
    float cutoff_ = 0.5f, cutoffApplied_ = -1.0f;
    float gain_ = 1.0f;
    float inverseThreshold_ = 1.0f;
    float attack_ = 1.0f, release_ = 1.0f;
    float pressure_ = 1.0f;
    ZxQuadFilter split_[2];
    LowestGainMeter meter_;
};

// Module type "DeEsser".
class DeEsser : public ZxEffect {
public:
    enum Parameter { kKeyListen, kTune, kThreshold, kPressure, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kMeterCode = 5;

    // [main thread]
    DeEsser(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Every control derived again (observers hear the values, nothing is stored).
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread]
    void setParameter(int index, float value) override;
    // [main thread] Code 5: the lowest gain since the previous read (1 = no reduction; the same
    // again when no block ran between).
    const void* getData(uint32_t code, int* size) override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    const DeEsserCore& core() const { return core_; }

private:
    void derive(int index, float value);

    DeEsserCore core_;
};

// [main thread] Create function of the registry type "DeEsser".
kxDSP* createDeEsser(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
