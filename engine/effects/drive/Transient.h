#pragma once
// Stereo transient shaper: envelope followers of different speeds on a high-passed, stereo-linked
// detector boost or cut the attack (acting on half of the high-passed signal) and the sustain
// (acting on the whole signal).
#include "engine/core/ZxStageBank.h"
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The shaper's signal path. Controls take normalised values.
class TransientCore {
public:
    // Derives the rate-dependent coefficients, clears the followers and the detector. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setAttack(float x);
    void setAttackShape(float x);
    void setSustain(float x);
    void setOutput(float x);
    void setLimit(bool on) { limit_ = on; }
    // Follower time constants: fast and slow sustain followers, and the peak follower's release.
    void setFastEnv(float x);
    void setSlowEnv(float x);
    void setSmooth(float x);
    // Detector high-pass, 0 .. 200 Hz.
    void setHighPass(float x);
    void setCurve(float x) { curve_ = 0.9f * x + 0.1f; }
    // While silent blocks are skipped the followers rest at their floor. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

private:
    float followerCoef(float x) const;

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    float shapeX_ = 0.5f, fastX_ = 0.5f, slowX_ = 0.8f, smoothX_ = 0.8f, highPassX_ = 0.5f;
    // The attack and sustain amounts, signed (below 0 the gain is inverted): their targets, and the
    // values that glide to them per sample (a jump of either control would step the gain).
    float attackTarget_ = 0.0f, sustainTarget_ = 0.0f, attack_ = 0.0f, sustain_ = 0.0f;
    float amountGlide_ = 1.0f;
    bool limit_ = true;
    float fastCoef_ = 1.0f, slowCoef_ = 1.0f, smoothCoef_ = 1.0f;
    float shapeFast_ = 1.0f, shapeSlow_ = 1.0f;
    float s1_ = 1e-8f, s2_ = 1e-8f, a1_ = 1e-8f, a2_ = 1e-8f, peak_ = 1.0f;
    float gainTarget_ = 1.0f, gain_ = 1.0f;
    float curve_ = 0.415f;
    ZxFilterBank7 detector_;
};

// Module type "Transient".
class Transient : public ZxEffectModule<Transient, TransientCore> {
public:
    enum Parameter {
        kAttack,
        kAttackLength,
        kSustain,
        kOutput,
        kLimit,
        kFastEnv,
        kSlowEnv,
        kSmooth,
        kHighPass,
        kCurve,
        kParameterCount
    };
    static constexpr int kPublicParameters = 5;
    static constexpr float kTailSeconds = 1.0f;
    static const kxParameterInfo kParameters[kParameterCount];

    Transient(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread]
    void applyParameter(int index, float value);
};

} // namespace Orb::Zx
