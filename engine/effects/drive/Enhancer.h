#pragma once
// Stereo exciter adding three components to the input: a low enhancement from the mono sum, a
// high lift from a state-variable high-pass per channel, and harmonics generated from the band
// above a fixed split (its positive half-wave, high-passed again at the high frequency).
#include "engine/effects/CrossfadedQuadFilter.h"
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The exciter's signal path. Controls take normalised values.
class EnhancerCore {
public:
    // Split filters at 750 Hz, every frequency derived for the rate, states cleared, every gain
    // at its target. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setLowGain(float x);
    void setLowFreq(float hz);
    void setHighGain(float x);
    // The harmonics filters follow at the next processed block. [audio thread]
    void setHighFreq(float hz);
    // Harmonics level and phase (true: inverted). [audio thread]
    void setHarmonics(float x, bool inverted);
    void setOutput(float x);
    // Every gain at its target (while silent blocks are skipped). [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

private:
    struct Channel {
        ZxQuadFilter split;
        CrossfadedQuadFilter harmonics;
        float s1 = 0.0f, s2 = 0.0f;
    };
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    float harmonicsApplied_ = -1.0f; // the harmonics filters' cut-off (-1: none since prepare)
    bool rampPending_ = false;       // a gain still glides
    float lowFreqHz_ = 160.0f, highFreqHz_ = 3162.0f;
    float u_ = 0.0f, t_ = 0.0f, lowCoef_ = 0.0f;
    float lowT_ = 0.0f, low_ = 0.0f, outT_ = 1.0f, out_ = 1.0f;
    float highT_ = 0.0f, high_ = 0.0f, harmT_ = 0.0f, harm_ = 0.0f;
    float highFreq_ = 0.0f; // f / sample rate
    float c_ = 0.0f, k_ = 0.0f;
    Channel ch_[2];
};

// Module type "Enhancer".
class Enhancer : public ZxEffectModule<Enhancer, EnhancerCore> {
public:
    enum Parameter {
        kLowGain,
        kLowFreq,
        kHighGain,
        kHighFreq,
        kHarmonics,
        kHarmPhase,
        kOutput,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);

private:
    float harmonics_ = 0.0f, phase_ = 0.0f; // the two values the harmonics gain is made of
};

} // namespace Orb::Zx
