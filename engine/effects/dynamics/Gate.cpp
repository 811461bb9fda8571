/*
 * Drives one gain for both channels from the louder one's magnitude, read from the input or from a
 * filtered key, against a threshold. GateCore's setters turn normalised controls into coefficients
 * and targets, process moves the gain towards them sample by sample, and settle catches up over
 * skipped frames. prepare derives the rate-dependent constants again, so it has to run whenever
 * the sample rate changes. Gate routes parameters to the setters and answers state queries from an
 * atomic that process writes once per call.
 */
#include "engine/effects/dynamics/Gate.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kFloorGain = 1e-8f; // the most a gate closes (-160 dB)
constexpr float kDenormalGuard = 1e-8f;

// One-pole coefficient of a time constant t in seconds.
float timeCoef(double t, float sampleRate) {
    // After t seconds about 63% of the distance is covered: 10 ms at 44100 Hz is 441 samples and
    // gives about 0.00227.
    return float(1.0 - std::exp(-1.0 / (t * sampleRate)));
}
} // namespace

void GateCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    lpA_[0] = lpA_[1] = lpB_[0] = lpB_[1] = 0.0f;
    // The setters run on their own stored values. Range is absent because its targets don't depend
    // on the rate.
    setThreshold(thresholdX_);
    setAttack(attackX_);
    setHold(holdX_);
    setRelease(releaseX_);
    setHighpass(highpassX_);
    setLowpass(lowpassX_);
    open_ = openT_;
    closed_ = closedT_;
    gain_ = 0.0f;
    // Lies outside what setHighpass can give, so no cutoff equals it.
    hpApplied_ = -1.0f;
    state_.store(kClosed, std::memory_order_relaxed);
}

void GateCore::setThreshold(float x) {
    thresholdX_ = x;
    threshold_ = std::pow(10.0f, 0.05f * (-60.0f + 60.0f * x));
}

void GateCore::setAttack(float x) {
    attackX_ = x;
    // A coefficient of 1 reaches the target in one sample; above that the time runs from about 10
    // us to 1 s, with 0.5 giving about 3.2 ms.
    attack_ = x < 0.001f ? 1.0f : timeCoef(0.00001 * std::exp(11.512925 * x), sampleRate_);
}

void GateCore::setHold(float x) {
    holdX_ = x;
    holdLength_ = int(0.001 * std::exp(9.21034 * x) * sampleRate_);
}

void GateCore::setRelease(float x) {
    releaseX_ = x;
    release_ = timeCoef(0.001 * std::exp(9.21034 * x), sampleRate_);
}

void GateCore::setRange(float x) {
    // 0.75 gives y = 0.5 and a closed gain of 0.25 (-12 dB); 0.5 makes both targets 1, so the gate
    // has no effect.
    const float y = 2.0f * x - 1.0f;
    if (y > 0.0f) { // gate: closes to (1 - y)^2
        openT_ = 1.0f;
        closedT_ = (1.0f - y) * (1.0f - y);
    } else { // ducker: opens to (1 + y)^2 above the threshold
        closedT_ = 1.0f;
        openT_ = (1.0f + y) * (1.0f + y);
    }
    openT_ = std::max(openT_, kFloorGain);
    closedT_ = std::max(closedT_, kFloorGain);
}

void GateCore::setHighpass(float x) {
    highpassX_ = x;
    // Cutoff as a fraction of half the sample rate; process hands it to the filters.
    hpCutoff_ = float(2.0 * 20.0 * std::exp(6.907755 * x) / sampleRate_); // 20 Hz .. 20 kHz
}

void GateCore::setLowpass(float x) {
    lowpassX_ = x;
    lpCoef_ = x > 0.999f ? 1.0f : onePoleCoef(20.0 * std::exp(6.907755 * x) / sampleRate_);
}

void GateCore::settle(int frames) {
    open_ = openT_;
    closed_ = closedT_;
    if (frames < holdCount_) {
        holdCount_ -= frames;
        return;
    }
    // With 300 hold samples left and 512 frames, 212 remain for closing.
    const int rest = frames - holdCount_;
    holdCount_ = 0;
    if (gain_ != closed_) {
        const float c = gain_ >= closed_ ? release_ : attack_;
        // The power does the work of that many one-pole steps at once.
        gain_ = closed_ + (gain_ - closed_) * std::pow(1.0f - c, float(rest));
        if (gain_ - closed_ < kDenormalGuard)
            gain_ = closed_;
    }
}

// The key band of one channel: a two-pole low-pass, then the high-pass half of the quad filter.
inline float GateCore::key(int c, float x) {
    x += kDenormalGuard;
    // lpB_ needs the lpA_ updated here. With a coefficient of 1, lpA_ becomes x - lpB_ and lpB_
    // then x, so the low-pass drops out.
    lpA_[c] += (x - lpA_[c] - lpB_[c]) * lpCoef_;
    lpB_[c] += lpCoef_ * lpA_[c];
    float low, high;
    keyFilter_[c].process(lpB_[c], low, high);
    return high;
}

void GateCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    holdCount_ = std::min(holdCount_, holdLength_); // Hold may have been shortened
    tuneStereo(keyFilter_[0], keyFilter_[1], hpCutoff_, hpApplied_);
    bool triggered = false;
    forEachGlidePiece(n, coef_, [&](int done, int m) {
        const float dOpen = glideStep(openT_, open_, coef_), dClosed = glideStep(closedT_, closed_, coef_);
        for (int i = done; i < done + m; ++i) {
            // Both inputs are read before either output is written, since the buffers may alias.
            const float L = inL[i], R = inR[i];
            float keyL = L, keyR = R, k;
            if (keyMode_ == kKeyOut) {
                k = std::max(std::fabs(L), std::fabs(R));
            } else {
                keyL = key(0, L);
                keyR = key(1, R);
                k = std::max(std::fabs(keyL), std::fabs(keyR));
            }
            if (k > threshold_) {
                // Reloaded on every sample above the threshold, so the hold counts from the last
                // one.
                holdCount_ = holdLength_;
                triggered = true;
                gain_ += (open_ - gain_) * attack_;
            } else if (holdCount_ != 0) {
                --holdCount_;
                // The attack goes on during the hold, so a peak shorter than the attack can still
                // open the gain.
                gain_ += (open_ - gain_) * attack_;
            } else {
                gain_ += (closed_ - gain_) * release_;
            }
            open_ += dOpen;
            closed_ += dClosed;
            // The gain above keeps running while listening, so leaving this mode resumes at its
            // current value.
            if (keyMode_ == kKeyListen) {
                outL[i] = keyL;
                outR[i] = keyR;
            } else {
                outL[i] = gain_ * L;
                outR[i] = gain_ * R;
            }
        }
    });
    // Otherwise the key would start from stale low-pass state when it is switched back in.
    if (keyMode_ == kKeyOut)
        lpA_[0] = lpA_[1] = lpB_[0] = lpB_[1] = 0.0f;
    // One sample above the threshold marks the whole block as triggered. Relaxed order is enough
    // because no other data is published with the value.
    state_.store(triggered ? kTriggered : (holdLength_ != 0 ? kHolding : kClosed), std::memory_order_relaxed);
}

// ---- module ---------------------------------------------------------------------------------

namespace {
// These ranges repeat the mappings in GateCore's setters, so the two must change together.
const kxParameterTypeFloat kThresholdType("%.1f", "dB", -60.0f, 0.0f);
const kxParameterTypeExp kAttackType(nullptr, "s", 0.00001f, 1.0f);
const kxParameterTypeExp kTimeType(nullptr, "s", 0.001f, 10.0f);
const kxParameterTypeBiPercent kRangeType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kFrequencyType(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypeString kKeyFilterType("Out|In|Listen");
} // namespace

// The defaults match GateCore's initial values: -30 dB, instant attack, about 100 ms hold and 10
// ms release.
const kxParameterInfo Gate::kParameters[kParameterCount] = {
    {kThreshold, "Thresh", 0, 0.5f, "Threshold", &kThresholdType, nullptr, 0},
    {kAttack, "Attack", 0, 0.0f, "Attack", &kAttackType, nullptr, 0},
    {kHold, "Hold", 0, 0.5f, "Hold", &kTimeType, nullptr, 0},
    {kRelease, "Release", 0, 0.25f, "Release", &kTimeType, nullptr, 0},
    {kRange, "Range", 0, 1.0f, "Range", &kRangeType, nullptr, 0},
    {kHighpass, "Highpass", 0, 0.0f, "Highpass", &kFrequencyType, nullptr, 0},
    {kLowpass, "Lowpass", 0, 1.0f, "Lowpass", &kFrequencyType, nullptr, 0},
    {kKeyFilter, "KeyFilter", 0, 0.0f, "Key Filter", &kKeyFilterType, nullptr, 0},
};

void Gate::applyParameter(int index, float value) {
    switch (index) {
    case kThreshold:
        core_.setThreshold(value);
        break;
    case kAttack:
        core_.setAttack(value);
        break;
    case kHold:
        core_.setHold(value);
        break;
    case kRelease:
        core_.setRelease(value);
        break;
    case kRange:
        core_.setRange(value);
        break;
    case kHighpass:
        core_.setHighpass(value);
        break;
    case kLowpass:
        core_.setLowpass(value);
        break;
    case kKeyFilter:
        // The order of the names in kKeyFilterType must match KeyMode, as the index is used
        // directly.
        core_.setKeyMode(std::clamp(int(kKeyFilterType.toIndex(value)), 0, 2));
        break;
    default:
        break;
    }
}

const void* Gate::getData(uint32_t code, int* size) {
    if (code != kStateCode)
        return dataAnswer(size, nullptr, 0);
    // Kept in a member because its address is passed on and must outlive this call; the next query
    // overwrites it.
    stateAnswer_ = core_.state();
    return dataAnswer(size, &stateAnswer_, int(sizeof stateAnswer_));
}

} // namespace Orb::Zx
