#include "engine/effects/dynamics/SafetyLimiter.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kLeftBias = 0.01f;            // added to the left magnitude only
constexpr float kReleaseTarget = 0.99f;       // the gain recovers towards just below the ceiling
constexpr double kAttackMin = 0.00001;        // s
constexpr double kAttackLogRange = 11.512925; // ln(1 / 0.00001)
constexpr double kReleaseMin = 0.001;         // s
constexpr double kReleaseLogRange = 9.21034;  // ln(10 / 0.001)
} // namespace

void SafetyLimiterCore::prepare(float sampleRate, int maxBlockSize) {
    sampleRate_ = sampleRate > 0.0f ? sampleRate : 44100.0f;
    envelope_.allocate(std::max(1, maxBlockSize), 0);
    gain_ = 0.0f;
    setAttack(attackX_);
    setRelease(releaseX_);
}

void SafetyLimiterCore::setAttack(float x) {
    attackX_ = x;
    attack_ =
        x < 0.01f ? 0.0f : float(std::exp(-1.0 / (kAttackMin * std::exp(kAttackLogRange * x) * sampleRate_)));
}

void SafetyLimiterCore::setRelease(float x) {
    releaseX_ = x;
    release_ = float(1.0 - std::exp(-1.0 / (kReleaseMin * std::exp(kReleaseLogRange * x) * sampleRate_)));
}

void SafetyLimiterCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int cap = envelope_.length;
    if (!envelope_.data)
        return; // not prepared
    for (int done = 0; done < n; done += cap) {
        const int piece = std::min(cap, n - done);
        processPiece(inL + done, inR + done, outL + done, outR + done, piece);
    }
}

void SafetyLimiterCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float* env = envelope_.data;
    // Backward pass: the envelope rises towards every peak ahead of it within the piece.
    float e = 0.0f;
    for (int i = n - 1; i >= 0; --i) {
        const float peak = std::max(std::fabs(inL[i]) + kLeftBias, std::fabs(inR[i]));
        e = std::max(peak, e * attack_);
        env[i] = e;
    }
    // Forward pass: instant attack, slow release. The release step is taken before the envelope
    // is compared, so a released gain can never fall below the sample it is applied to.
    float g = gain_;
    for (int i = 0; i < n; ++i) {
        if (env[i] > g) {
            g = env[i];
        } else {
            g += (kReleaseTarget - g) * release_;
            g = std::max(g, env[i]);
        }
        if (g > 1.0f) {
            outL[i] = inL[i] / g;
            outR[i] = inR[i] / g;
        } else {
            outL[i] = inL[i];
            outR[i] = inR[i];
        }
    }
    gain_ = g;
}

namespace {
const kxParameterTypeExp kAttackType(nullptr, "s", float(kAttackMin), 1.0f);
const kxParameterTypeExp kReleaseType(nullptr, "s", float(kReleaseMin), 10.0f);
} // namespace

const kxParameterInfo SafetyLimiter::kParameters[kParameterCount] = {
    {.index = kAttack, .id = "Attack", .defaultValue = 0.5f, .name = "Attack", .type = &kAttackType},
    {.index = kRelease, .id = "Release", .defaultValue = 0.75f, .name = "Release", .type = &kReleaseType},
};

void SafetyLimiter::applyParameter(int index, float value) {
    if (index == kAttack)
        core_.setAttack(value);
    else if (index == kRelease)
        core_.setRelease(value);
}

} // namespace Orb::Zx
