#pragma once
// Three-band isolator: each channel is split by two complementary all-pass crossovers into low,
// mid and high bands, each passed with its own gain ("Thru") or removed ("Kill"); the bands of a
// crossover are the sum and the difference of its two branches; the high band is phase-matched
// to the other two, so that passing all three is flat. A crossover that moves is
// cross-faded to a fresh filter, since retuning one in place rings out loud near the range's ends.
#include "engine/effects/CrossfadedQuadFilter.h"
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The isolator's signal path. Controls take normalised values.
class KillEqCore {
public:
    enum Control { kLow, kMid, kHigh, kLowGain, kLowFreq, kMidGain, kHighFreq, kHighGain, kFreqOffset, kOutput, kControls };

    // [main thread] Crossovers tuned and cleared, gains at their targets.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void set(int index, float x);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    bool changing() const { return gainsChanged_; }
    // [audio thread] Skipped silent blocks: the gains take their targets.
    void settle();

    float lowCrossover() const { return lowCross_; }
    float highCrossover() const { return highCross_; }

private:
    enum Band { kBandLow, kBandMid, kBandHigh, kBands };
    void derive(int index);

    float x_[kControls] = {0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5001f};
    float rate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    bool prepared_ = false;
    bool gainsChanged_ = false;
    float target_[kBands] = {1.0f, 1.0f, 1.0f};
    float gain_[kBands] = {1.0f, 1.0f, 1.0f};
    float lowCross_ = 0.0f, highCross_ = 0.0f;
    float lowApplied_ = -1.0f, highApplied_ = -1.0f; // below 0: tune at once
    float outputFactor_ = 4.0f;
    CrossfadedQuadFilter lowSplit_[2], highSplit_[2];
    // The high band passes the all-pass that the low crossover's two bands add up to (its branch
    // A), so that the three bands sum to an all-pass: flat, not rippling near the high crossover.
    CrossfadedQuadFilter highPhase_[2];
    float phaseApplied_ = -1.0f;
};

// Module type "KillEQ".
class KillEQ : public ZxEffectModule<KillEQ, KillEqCore> {
public:
    enum Parameter { kLow, kMid, kHigh, kLowGain, kLowFreq, kMidGain, kHighFreq, kHighGain, kFreqOffset, kOutput, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value) { core_.set(index, value); }
};

} // namespace Orb::Zx
