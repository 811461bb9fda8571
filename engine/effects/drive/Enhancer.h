#pragma once
// Stereo exciter adding three components to the input: a low enhancement from the mono sum, a
// high lift from a state-variable high-pass per channel, and harmonics generated from the band
// above a fixed split (its positive half-wave, high-passed again at the high frequency).
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxPart.h"

#include <atomic>

namespace Orb::Zx {

// The exciter's signal path. Controls take normalised values.
class EnhancerCore {
public:
    // Split filters at 750 Hz, states cleared. [main thread]
    void prepare(float sampleRate, float smoothingCoef);
    void setLowGain(float x);
    void setLowFreq(float hz);
    void setHighGain(float x);
    // Applied at the start of the next processed block. [any thread]
    void setHighFreq(float hz);
    // Harmonics level and phase (true: inverted). [any thread]
    void setHarmonics(float x, bool inverted);
    void setOutput(float x);
    // Retunes and takes every gain at once. [main thread]
    void settle();
    // The block after the silence tail ran out. [audio thread]
    void skipSilentBlock();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

private:
    struct Channel {
        ZxQuadFilter split, harmonics;
        float s1 = 0.0f, s2 = 0.0f;
    };
    void retune();
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    std::atomic<unsigned> highChanges_{0};
    unsigned highApplied_ = 0;
    std::atomic<bool> rampPending_{false};
    float u_ = 0.0f, t_ = 0.0f, lowCoef_ = 0.0f;
    float lowT_ = 0.0f, low_ = 0.0f, outT_ = 1.0f, out_ = 1.0f;
    float highT_ = 0.0f, high_ = 0.0f, harmT_ = 0.0f, harm_ = 0.0f;
    float highFreq_ = 0.0f; // f / sample rate
    float c_ = 0.0f, k_ = 0.0f;
    Channel ch_[2];
};

// Module type "Enhancer".
class Enhancer : public ZxEffect {
public:
    enum Parameter { kLowGain, kLowFreq, kHighGain, kHighFreq, kHarmonics, kHarmPhase, kOutput, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread]
    Enhancer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread]
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread]
    void setParameter(int index, float value) override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

private:
    EnhancerCore core_;
};

// [main thread] Create function of the registry type "Enhancer".
kxDSP* createEnhancer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
