#include "engine/effects/dynamics/Maximizer.h"

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kLineSeconds = 0.022f;         // the lines hold a block plus this
constexpr float kBackEnvelopeRate = 4447.065f; // decay of the short mode's backward envelope, 1/s
constexpr float kFadeStep = 0.001f;            // read positions cross-fade over 1000 samples
constexpr float kDenormalGuard = 1e-8f;
constexpr float kCeilingMargin = 0.99f;
constexpr float kPeakDecay = 0.1f;
// smoothstep(k / 7) for k = 1 .. 6, then 1: how a segment's reduction enters the gain target in
// the segments after its detection.
constexpr float kWeights[MaximizerCore::kStages - 1] = {0.0553936f, 0.1982507f, 0.3935860f, 0.6064140f,
                                                        0.8017493f, 0.9446064f, 1.0f};
} // namespace

void MaximizerCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    maxBlock_ = std::max(1, setup.maxBlockSize);
    lineLength_ = maxBlock_ + int(kLineSeconds * sampleRate_);
    line1_.allocate(lineLength_, 0);
    line2_.allocate(lineLength_, 0);
    envelope_.allocate(lineLength_, 0);
    write_ = 0;
    segmentCount_ = 0;
    current_ = smoothed_ = 1.0f;
    slope_ = 0.0f;
    segmentPeak_ = previousMid_ = fade_ = 0.0f;
    s1_ = s2_ = 0.0f;
    backCoef_ = 1.0f - std::exp(-kBackEnvelopeRate / sampleRate_);
    std::fill(std::begin(stages_), std::end(stages_), 0.0f);
    setDrive();
    setLookAhead(lookAheadX_);
    setRelease(releaseX_);
    setLowMono(lowMonoX_);
    drive_ = driveT_;
    ceiling_ = ceilingT_;
    currentRelease_ = release_;
    readA_ = readB_ = std::min(lookAhead_, lineLength_ - 1);
    lowest_ = 1.0f;
    lowestShared_.store(1.0f, std::memory_order_relaxed);
    for (auto& p : peaks_)
        p.store(0.0f, std::memory_order_relaxed);
    gainMeter_ = 1.0f;
}

void MaximizerCore::setThreshold(float x) {
    thresholdX_ = x;
    setDrive();
}

void MaximizerCore::setCeiling(float x) {
    ceilingX_ = x;
    setDrive();
}

void MaximizerCore::setDrive() {
    driveT_ = std::exp((1.0f - thresholdX_) * 4.60517f);                  // 1 at 0 dB, 100 at -40 dB
    ceilingT_ = std::exp((1.0f - ceilingX_) * -2.3026f) * kCeilingMargin; // -20 + 20 ceiling dB
}

int MaximizerCore::lookAheadSamples(float x, float sampleRate) {
    return 8 * std::max(1, int(sampleRate * kLookAheadSeconds * x * x) / 8);
}

void MaximizerCore::setLookAhead(float x) {
    lookAheadX_ = x;
    shortMode_ = x < 0.1f;
    lookAhead_ = lookAheadSamples(x, sampleRate_);
    segment_ = lookAhead_ / 8;
}

void MaximizerCore::setRelease(float x) {
    releaseX_ = x;
    release_ = 1.0f - std::exp(-std::exp(4.5f - 4.5f * x) / sampleRate_);
}

void MaximizerCore::setKnee(bool soft) {
    knee_ = soft ? 1.0f : 0.0f;
}

void MaximizerCore::setLowMono(float x) {
    lowMonoX_ = x;
    const double f = x < 0.01f ? 1.0 : 10.0 * std::exp(4.60517 * x); // 10 .. 1000 Hz
    lfCoef_ = onePoleCoef(f / sampleRate_);
}

void MaximizerCore::settle() {
    drive_ = driveT_;
    ceiling_ = ceilingT_;
    currentRelease_ = release_;
    lowestShared_.store(1.0f, std::memory_order_relaxed);
    current_ = 1.0f;
    slope_ = 0.0f;
    for (auto& p : peaks_)
        p.store(0.0f, std::memory_order_relaxed);
}

void MaximizerCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line1_.data || !line2_.data || !envelope_.data)
        return; // not prepared
    // The lines hold one prepared block beyond the look-ahead: longer calls go in pieces.
    for (int done = 0; done < n; done += maxBlock_) {
        const int m = std::min(maxBlock_, n - done);
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    }
}

void MaximizerCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The drive glides along equal ratios (evenly in dB): a linear glide from 1 to 100 would pass
    // the limiting point within a millisecond and step the output level up by as much.
    driveRatio_ = glideRatio(driveT_, drive_, coef_);
    dCeiling_ = glideStep(ceilingT_, ceiling_, coef_);
    lowest_ = lowestShared_.load(std::memory_order_relaxed);
    writeInput(inL, inR, n);
    if (shortMode_)
        limitShort(outL, outR, n);
    else
        limitLong(outL, outR, n);
    lowestShared_.store(lowest_, std::memory_order_relaxed);
}

void MaximizerCore::writeInput(const float* inL, const float* inR, int n) {
    float* a = line1_.data;
    float* b = line2_.data;
    float pBoth = peaks_[0].load(std::memory_order_relaxed), pL = peaks_[1].load(std::memory_order_relaxed),
          pR = peaks_[2].load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        if (driveRatio_ != 1.0f)
            drive_ = heldAtTarget(drive_ * driveRatio_, driveT_, driveRatio_ > 1.0f);
        const float l = inL[i], r = inR[i];
        const float al = std::min(std::fabs(l), 1.0f), ar = std::min(std::fabs(r), 1.0f);
        pL = std::max(pL, al);
        pR = std::max(pR, ar);
        pBoth = std::max(pBoth, std::max(al, ar));
        const float ld = l * drive_, rd = r * drive_;
        const float sum = ld + rd, side = ld - rd;
        // The side signal without its low band: below the LF Mono frequency both lines carry the
        // mid signal alone.
        s1_ += (side + kDenormalGuard - s1_) * lfCoef_;
        const float h = side - (s1_ + s2_);
        s2_ += lfCoef_ * h;
        a[write_] = sum + h;
        b[write_] = sum - h;
        write_ = wrap(write_ - 1);
    }
    peaks_[0].store(pBoth, std::memory_order_relaxed);
    peaks_[1].store(pL, std::memory_order_relaxed);
    peaks_[2].store(pR, std::memory_order_relaxed);
}

// Short mode: a backward envelope over the block and the delay behind it, stored per line
// position, so that the gain for every sample leaving the line already covers that sample and
// every newer one in reach.
void MaximizerCore::limitShort(float* outL, float* outR, int n) {
    const float* a = line1_.data;
    const float* b = line2_.data;
    float* env = envelope_.data;
    const int first = wrap(write_ + n); // the block's first sample
    auto delay = [&](int pos) { return wrap(pos - first); };
    const int reach = std::min(n + std::max({delay(readA_), delay(readB_), lookAhead_}), lineLength_);
    float e = 0.0f;
    int pos = write_;
    for (int k = 0; k < reach; ++k) {
        pos = wrap(pos + 1); // newest first
        e = std::max({std::fabs(a[pos]), std::fabs(b[pos]), e + (kDenormalGuard - e) * backCoef_});
        env[pos] = e;
    }
    write_ = first;
    for (int i = 0; i < n; ++i) {
        write_ = wrap(write_ - 1);
        const float x = knee_ + std::max(env[readA_], env[readB_]);
        const float g = x > 1.0f ? 1.0f / x : 1.0f;
        current_ = g;
        if (g < smoothed_) {
            smoothed_ = g;
            currentRelease_ = release_;
        } else {
            smoothed_ += (g - smoothed_) * currentRelease_;
        }
        lowest_ = std::min(lowest_, smoothed_);
        output(i, outL, outR);
    }
}

// Long mode: the peak of each segment of n samples enters the gain target over the following
// segments (weighted), in full two segments before it leaves the line; the gain ramps linearly
// to the target and releases only at zero crossings of the mid signal.
void MaximizerCore::limitLong(float* outL, float* outR, int n) {
    const float* a = line1_.data;
    const float* b = line2_.data;
    write_ = wrap(write_ + n);
    for (int i = 0; i < n; ++i) {
        const float l1 = a[write_], l2 = b[write_];
        write_ = wrap(write_ - 1);
        const float mid = l1 + l2;
        if (mid * previousMid_ < 0.0f)
            currentRelease_ = release_;
        previousMid_ = mid;
        segmentPeak_ = std::max({segmentPeak_, std::fabs(l1), std::fabs(l2)});
        // >=: a shortened look-ahead may leave the count above the new segment length.
        if (++segmentCount_ >= segment_) {
            segmentCount_ = 0;
            const float x = segmentPeak_ + knee_;
            segmentPeak_ = 0.0f;
            const float d = x > 1.0f ? 1.0f / x - 1.0f : 0.0f;
            for (int k = 0; k < kStages - 1; ++k)
                stages_[k] = std::min(d * kWeights[k], stages_[k + 1]);
            stages_[kStages - 1] = d;
            slope_ = (stages_[0] + 1.0f - current_) / float(segment_);
            lowest_ = std::min(lowest_, smoothed_);
        }
        current_ += slope_;
        if (current_ >= smoothed_) {
            smoothed_ += (current_ - smoothed_) * currentRelease_;
        } else {
            smoothed_ = current_;
            currentRelease_ = 0.0f; // the release waits for the next zero crossing
        }
        output(i, outL, outR);
    }
}

inline void MaximizerCore::output(int i, float* outL, float* outR) {
    const float* a = line1_.data;
    const float* b = line2_.data;
    ceiling_ += dCeiling_;
    const float G = ceiling_ * smoothed_;
    outL[i] = (a[readA_] + (a[readB_] - a[readA_]) * fade_) * G;
    outR[i] = (b[readA_] + (b[readB_] - b[readA_]) * fade_) * G;
    readA_ = wrap(readA_ - 1);
    readB_ = wrap(readB_ - 1);
    fade_ += kFadeStep;
    if (fade_ >= 1.0f) {
        fade_ -= 1.0f;
        readA_ = readB_;
        readB_ = wrap(write_ + lookAhead_);
    }
}

float MaximizerCore::readInputPeak(int which) {
    const float p = peaks_[which].load(std::memory_order_relaxed);
    peaks_[which].store(p + (kDenormalGuard - p) * kPeakDecay, std::memory_order_relaxed);
    return p;
}

float MaximizerCore::readGainMeter() {
    const float lowest = lowestShared_.exchange(1.0f, std::memory_order_relaxed);
    gainMeter_ = lowest > 0.01f ? 1.0f + 0.2171f * std::log(lowest) : 0.0f;
    return gainMeter_;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeFloat kThresholdType("%.1f", "dB", -40.0f, 0.0f);
const kxParameterTypeFloat kCeilingType("%.1f", "dB FS", -20.0f, 0.0f);
const kxParameterTypeSquared kLookAheadType("%.1f", "ms", 0.0f, 20.0f);
const kxParameterTypeExp kReleaseType(nullptr, "s", 0.01f, 10.0f);
const kxParameterTypeString kKneeType("Hard|Soft");
const kxParameterTypeExp kLowMonoType(nullptr, "Hz", 10.0f, 1000.0f);
} // namespace

const kxParameterInfo Maximizer::kParameters[kParameterCount] = {
    {kThreshold, "Threshold", 0, 0.5f, "Threshold", &kThresholdType, nullptr, 0},
    {kCeiling, "Ceiling", 0, 0.75f, "Ceiling", &kCeilingType, nullptr, 0},
    {kLookAhead, "LookAhead", 0, 0.0f, "LookAhead", &kLookAheadType, nullptr, 0},
    {kRelease, "Release", 0, 0.5f, "Release", &kReleaseType, nullptr, 0},
    {kKnee, "Knee", 0, 0.0f, "Knee", &kKneeType, nullptr, kxParamSwitch},
    {kLowMono, "LowMono", 0, 0.0f, "LF Mono", &kLowMonoType, nullptr, 0},
};

void Maximizer::applyParameter(int index, float value) {
    switch (index) {
    case kThreshold:
        core_.setThreshold(value);
        break;
    case kCeiling:
        core_.setCeiling(value);
        break;
    case kLookAhead:
        core_.setLookAhead(value);
        break;
    case kRelease:
        core_.setRelease(value);
        break;
    case kKnee:
        core_.setKnee(kKneeType.toIndex(value) == 1);
        break;
    case kLowMono:
        core_.setLowMono(value);
        break;
    default:
        break;
    }
}

void Maximizer::fixLatency() {
    latencyFixed_ = true;
    Maximizer::setParameter(kLookAhead, MaximizerCore::kFixedLookAhead);
}

bool Maximizer::setData(uint32_t code, const void*, int) {
    if (code != orb::fourCC("LAH5") || latencyFixed_)
        return false;
    fixLatency();
    return true;
}

const void* Maximizer::getData(uint32_t code, int* size) {
    switch (code) {
    case orb::fourCC("ltcy"):
        if (!latencyFixed_)
            fixLatency();
        // What the look-ahead stored here gives; the audio thread takes it at its next block.
        latencyAnswer_ = MaximizerCore::lookAheadSamples(values[kLookAhead], sampleRate);
        return dataAnswer(size, &latencyAnswer_, int(sizeof latencyAnswer_));
    case orb::fourCC("metr"):
        answer_ = core_.readInputPeak(0);
        break;
    case orb::fourCC("omtl"):
        answer_ = core_.readInputPeak(1);
        break;
    case orb::fourCC("omtr"):
        answer_ = core_.readInputPeak(2);
        break;
    case orb::fourCC("met2"):
        answer_ = core_.readGainMeter();
        break;
    case orb::fourCC("rmtl"):
        answer_ = 1.0f - core_.readGainMeter();
        break;
    case orb::fourCC("rmtr"):
        answer_ = 1.0f - core_.lastGainMeter();
        break;
    default:
        return dataAnswer(size, nullptr, 0);
    }
    return dataAnswer(size, &answer_, int(sizeof answer_));
}

} // namespace Orb::Zx
