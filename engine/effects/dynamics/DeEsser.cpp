#include "engine/effects/dynamics/DeEsser.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr double kAttackSeconds = 0.0001;
constexpr double kReleaseSeconds = 0.0316228;
constexpr float kDenormalGuard = 1e-8f;
// Below about 25 kHz the top of the Tune range would put the split above the Nyquist frequency,
// where the band split no longer divides the band; it stops just short of it.
constexpr float kMaxCutoff = 0.95f;
// Key Listen swaps the output for the high band, whose level has nothing to do with the output's:
// the swap glides over this time constant instead of stepping.
constexpr float kListenGlideSeconds = 0.005f;
} // namespace

void DeEsserCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    attack_ = float(1.0 - std::exp(-1.0 / (kAttackSeconds * sampleRate_)));
    release_ = float(1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate_)));
    listenGlide_ = 1.0f - std::exp(-1.0f / (kListenGlideSeconds * sampleRate_));
    listen_ = listenTarget_;
    setTune(tuneX_);
    gain_ = 1.0f;
    cutoffApplied_ = -1.0f;
    meter_.reset(1.0f);
}

void DeEsserCore::setTune(float x) {
    tuneX_ = x;
    // The split sits at 1.5 times the frequency over the sample rate (the filter's 1.0 being the
    // Nyquist frequency).
    cutoff_ = std::min(float(1000.0 * std::exp(2.7725887 * x) * 1.5 / sampleRate_), kMaxCutoff);
}

void DeEsserCore::setThreshold(float x) {
    inverseThreshold_ = std::exp((1.0f - x) * 6.9078f); // 1000 at -60 dB, 1 at 0 dB
}

void DeEsserCore::setPressure(float x) {
    pressure_ = std::exp(2.3026f * x); // 1 .. 10
}

void DeEsserCore::settle() {
    gain_ = 1.0f;
    listen_ = listenTarget_;
    meter_.set(1.0f);
}

void DeEsserCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    tuneStereo(split_[0], split_[1], cutoff_, cutoffApplied_);
    float lowest = LowestGainMeter::kIdle;
    for (int i = 0; i < n; ++i) {
        float lowL, highL, lowR, highR;
        split_[0].process(inL[i] + kDenormalGuard, lowL, highL);
        split_[1].process(inR[i] + kDenormalGuard, lowR, highR);
        const float t = std::max(std::fabs(highL), std::fabs(highR)) * pressure_ * inverseThreshold_;
        // Above the threshold the high band is held at the threshold level.
        const float v = t >= 1.0f ? 1.0f / t : 1.0f;
        gain_ += (v - gain_) * (v >= gain_ ? release_ : attack_);
        lowest = std::min(lowest, gain_);
        const float g = gain_ * pressure_;
        const float esL = lowL + g * highL, esR = lowR + g * highR;
        if (listen_ != listenTarget_)
            followTarget(listen_, listenTarget_, listenGlide_);
        if (listen_ == 0.0f) {
            outL[i] = esL;
            outR[i] = esR;
        } else if (listen_ == 1.0f) {
            outL[i] = highL;
            outR[i] = highR;
        } else {
            outL[i] = esL + (highL - esL) * listen_;
            outR[i] = esR + (highR - esR) * listen_;
        }
    }
    meter_.publish(lowest);
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeExp kTuneType(nullptr, "Hz", 1000.0f, 16000.0f);
const kxParameterTypeFloat kThresholdType("%.1f", "dB", -60.0f, 0.0f);
const kxParameterTypeFloat kPressureType("%.1f", "dB", 0.0f, 20.0f);
} // namespace

const kxParameterInfo DeEsser::kParameters[kParameterCount] = {
    {kKeyListen, "Mode", 0, 0.0f, "Key Listen", &kxOnOffType, nullptr, 0},
    {kTune, "Freq", 0, 0.5f, "Tune", &kTuneType, nullptr, 0},
    {kThreshold, "Thresh", 0, 0.5f, "Threshold", &kThresholdType, nullptr, 0},
    {kPressure, "Pressure", 0, 0.0f, "Pressure", &kPressureType, nullptr, 0},
};

void DeEsser::applyParameter(int index, float value) {
    switch (index) {
    case kKeyListen:
        core_.setKeyListen(kxOnOffType.toIndex(value) == 1);
        break;
    case kTune:
        core_.setTune(value);
        break;
    case kThreshold:
        core_.setThreshold(value);
        break;
    case kPressure:
        core_.setPressure(value);
        break;
    default:
        break;
    }
}

const void* DeEsser::getData(uint32_t code, int* size) {
    if (code != kMeterCode)
        return dataAnswer(size, nullptr, 0);
    core_.meter().read();
    return dataAnswer(size, core_.meter().answer(), int(sizeof(float)));
}

} // namespace Orb::Zx
