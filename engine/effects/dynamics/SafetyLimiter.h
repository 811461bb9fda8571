#pragma once
// Output safety limiter: a fixed ceiling of 1.0 with a look-ahead that spans the block.
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

// The limiter's signal path without the module around it. The envelope buffer is sized in
// prepare; process splits longer calls into pieces of that size, so it never overflows.
class SafetyLimiterCore {
public:
    // [main thread]
    void prepare(float sampleRate, int maxBlockSize);
    // Attack from its normalised value (0.00001 .. 1 s, exponential; below 0.01 no look-ahead).
    // [any thread]
    void setAttack(float x);
    // Release from its normalised value (0.001 .. 10 s, exponential). [any thread]
    void setRelease(float x);
    // Forgets the gain reduction (after silence). [audio thread]
    void reset() { gain_ = 0.0f; }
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
class SafetyLimiter : public ZxEffect {
public:
    enum Parameter { kAttack, kRelease, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread]
    SafetyLimiter(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Sizes the envelope buffer for the stream's largest block.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Stores, notifies and converts the value for the signal path.
    void setParameter(int index, float value) override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    const SafetyLimiterCore& core() const { return core_; }

private:
    SafetyLimiterCore core_;
};

// [main thread] Create function of the registry type "SafetyLimiter".
kxDSP* createSafetyLimiter(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
