#pragma once
// Output safety limiter: a fixed ceiling of 1.0 with a look-ahead that spans the block.
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The limiter's signal path without the module around it. The envelope buffer is sized in
// prepare; process splits longer calls into pieces of that size, so it never overflows.
class SafetyLimiterCore {
public:
    // [main thread]
    void prepare(float sampleRate, int maxBlockSize);
    void prepare(const ZxEffectSetup& setup) { prepare(setup.sampleRate, setup.maxBlockSize); }
    // Attack from its normalised value (0.00001 .. 1 s, exponential; below 0.01 no look-ahead).
    // [any thread]
    void setAttack(float x);
    // Release from its normalised value (0.001 .. 10 s, exponential). [any thread]
    void setRelease(float x);
    // Forgets the gain reduction while silent blocks are skipped. [audio thread]
    void settle() { gain_ = 0.0f; }
    // Limits n frames; outputs may alias the inputs. [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float gain() const { return gain_; }
    float attackCoef() const { return attack_; }
    float releaseCoef() const { return release_; }

private:
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = 44100.0f;
    float attackX_ = 0.5f;
    float releaseX_ = 0.75f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float gain_ = 0.0f;
    DelayBuffer envelope_; // one piece of the look-ahead envelope
};

// The output limiter of the product patch (type "SafetyLimiter").
class SafetyLimiter : public ZxEffectModule<SafetyLimiter, SafetyLimiterCore> {
public:
    enum Parameter { kAttack, kRelease, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Hands a value to the signal path.
    void applyParameter(int index, float value);
};

} // namespace Orb::Zx
