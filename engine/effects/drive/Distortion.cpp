/*
 * Turns parameter changes into target values and runs the distortion loop that glides towards
 * them. The value setters write target_ and raise changed_; process cuts each block into pieces,
 * and processPiece works out one step or ratio per value, then applies it on each sample before
 * runChannel uses the result. prepare has to run first because the filter and slew constants
 * depend on the sample rate, and it leaves resetPending_ set so that the next process call seeds
 * both channels from the bias.
 */
#include "engine/effects/drive/Distortion.h"

#include "framework/kxParameterType.h"

#include <cmath>

namespace Orb::Zx {

namespace {
// Tiny offset for the input and the bias, so the recursive filters are not fed exact zero in
// silence, where decaying states could reach slow subnormal numbers.
constexpr float kGuard = 1e-8f;
constexpr float kModeScale = 220.0f; // Hard, Soft, Wrap at 0, 110, 220
} // namespace

void DistortionCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    preCoef_ = onePoleCoef(600.0 / sampleRate_);
    slewCoef_ = 300.0f / sampleRate_;
    slewScale_ = sampleRate_ * 0.00013f;
    dcCoef_ = 100.0f / sampleRate_;
    for (Channel& c : ch_)
        c.clear(0.0f);
    ch_[1].clip.previous = -0.0f;
    std::copy(target_, target_ + kValues, value_);
    changed_ = false;
    resetPending_ = true;
}

void DistortionCore::setMode(float x) {
    target_[kModeValue] = kModeScale * x;
    changed_ = true;
}

void DistortionCore::setPreShape(float x) {
    target_[kPreShape] = x;
    changed_ = true;
}

void DistortionCore::setBias(float x) {
    // Runs from 1e-8 down to about -0.25, which shifts the signal towards the negative clipping
    // side so that the two half-waves clip unequally.
    target_[kBias] = kGuard - 0.25f * x;
    changed_ = true;
}

void DistortionCore::setHighCut(float hz, float x) {
    const double d = double(hz) / sampleRate_;
    // Close to 2 * pi * d for low corners and bending below it higher up: d = 0.1 gives 0.469
    // rather than 0.628.
    float c = float(((d * d - d) * 17.7 + 6.2831855) * d);
    // The top quarter of the control blends c towards 1.5, reached at x = 1. A coefficient above 1
    // makes the one-pole lift treble instead of cutting it; it stays stable because it is below 2.
    if (x > 0.75f)
        c += 4.0f * (x - 0.75f) * (1.5f - c);
    target_[kHighCut] = c;
    changed_ = true;
}

void DistortionCore::setMix(float x) {
    target_[kMix] = x * x;
    changed_ = true;
}

void DistortionCore::setGains(float drive, float threshold, float output) {
    // Threshold trades gain before the clipper against gain after it. At threshold 0, e is -2.3,
    // so drive rises about tenfold and output falls by the same factor; drive 0.5 with threshold
    // 0.5 gives exp(1.725 + 1.15), about 17.7.
    const float e = 2.3f * (threshold - 1.0f);
    target_[kDrive] = std::exp(6.9f * drive * drive - e);
    // The factor 2 makes up for the half gain of the pre-filter at centre Pre-Shape. The small
    // offset keeps the target above zero, since a gain that glides by ratios could never leave
    // zero.
    target_[kOutput] = std::exp(e) * 2.0f * output * output + 0.00001f;
    changed_ = true;
}

float DistortionCore::shape(float q, float m) const {
    const float s = q + (0.5f * q * q - 0.1f) * q * q * q * m;
    return s + 0.006f * m * s;
}

void DistortionCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // Neither term is negative for normalised input, so the sum is zero only when Mode rests at
    // Hard and is not gliding.
    const bool shaping = value_[kModeValue] + target_[kModeValue] != 0.0f;
    // Starts the DC tracker at the level the bias settles to after the curve; from zero, the bias
    // would come out as a decaying offset.
    if (resetPending_) {
        value_[kBias] = target_[kBias];
        for (Channel& c : ch_) {
            c.clip.previous = target_[kBias];
            c.dc = shaping ? shape(target_[kBias], value_[kModeValue]) : target_[kBias];
        }
        resetPending_ = false;
    }
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
    // Mono leaves the second channel idle, so it is cleared after each block and a later switch to
    // Stereo does not start from stale filter states.
    if (!stereo_)
        ch_[1].clear(target_[kBias]);
}

// One sample of a channel through pre-filter, drive, slew limit, clipper, curve, DC removal and
// the high cut; v holds the smoothed values.
inline float DistortionCore::runChannel(Channel& c, float x, const float* v) const {
    // Two-integrator filter whose parts are remixed by Pre-Shape. At 0.5 the sum reduces to about
    // half the input, flat; at 0 the highs pass at full gain and at 1 they vanish, while the lows
    // stay at one half throughout.
    const float n = x - c.s1 + kGuard;
    c.s1 += preCoef_ * (n - c.s2);
    c.s2 += preCoef_ * c.s1;
    float p = ((c.s2 + c.s1 - n) * v[kPreShape] - 0.5f * c.s2 + n) * v[kDrive] + v[kBias];
    // Smoothed steepness of the driven signal, scaled by the sample rate so that a given slope
    // reads the same at any rate. Above 1 it turns the signal down; previousP keeps the value
    // before that division, so the measure does not react to its own reduction.
    c.slew += slewCoef_ * (std::fabs(p - c.previousP) * slewScale_ + 0.5f - c.slew);
    c.previousP = p;
    if (c.slew > 1.0f)
        p /= c.slew;
    float q = c.clip.run(p);
    if (v[kModeValue] != 0.0f)
        q = shape(q, v[kModeValue]);
    c.dc += dcCoef_ * (q - c.dc);
    c.z += v[kHighCut] * ((q - c.dc) * v[kOutput] - c.z);
    return c.z;
}

void DistortionCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The drive and output gains glide along equal ratios: Threshold moves them by up to 20 dB in
    // opposite directions, and straight lines would lift the level by 10 dB halfway.
    float step[kValues] = {}, driveRatio = 1.0f, outputRatio = 1.0f;
    // The flag is rebuilt from the new steps and ratios, so gliding continues in later pieces
    // until none of them moves a value.
    if (changed_) {
        changed_ = false;
        for (int k = 0; k < kValues; ++k) {
            if (k == kDrive && std::fabs(target_[k] - value_[k]) <= 0.001f * std::fabs(target_[k]))
                value_[k] = target_[k];
            else if (k == kDrive || k == kOutput)
                (k == kDrive ? driveRatio : outputRatio) = glideRatio(target_[k], value_[k], smoothing_);
            else
                step[k] = glideStep(target_[k], value_[k], smoothing_);
            changed_ = changed_ || step[k] != 0.0f;
        }
        changed_ = changed_ || driveRatio != 1.0f || outputRatio != 1.0f;
    }
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < kValues; ++k)
            value_[k] += step[k];
        value_[kDrive] *= driveRatio;
        value_[kOutput] *= outputRatio;
        // Both inputs are read before either output is written, because the buffers may be the
        // same.
        const float l = inL[i], r = inR[i];
        const float mix = value_[kMix];
        if (stereo_) {
            const float zl = runChannel(ch_[0], l, value_);
            const float zr = runChannel(ch_[1], r, value_);
            outL[i] = l + mix * (zl - l);
            outR[i] = r + mix * (zr - r);
        } else {
            const float z = runChannel(ch_[0], (l + r) * 0.5f, value_);
            outL[i] = l + mix * (z - l);
            outR[i] = r + mix * (z - r);
        }
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeString kModeType("Hard|Soft|Wrap");
const kxParameterTypeBiPercent kPreShapeType("%+.0f", "%", -100.0f, 100.0f);
// The decibel range has to agree with setGains, where exp(6.9) is a gain of about 60 dB.
const kxParameterTypeSquared kDriveType("%.0f", "dB", 0.0f, 60.0f);
const kxParameterTypeFloat kThresholdType("%.1f", "dB FS", -20.0f, 0.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kHighCutType(nullptr, "Hz", 1000.0f, 20000.0f);
const kxParameterTypeOnOff kOnOffType;
} // namespace

// Entries stand in the order of the Parameter enum. The ids Headroom and Bias are displayed as
// Threshold and Edge.
const kxParameterInfo Distortion::kParameters[kParameterCount] = {
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType, .flags = 0x2},
    {.index = kPreShape, .id = "PreShape", .defaultValue = 0.5f, .name = "Pre-Shape", .type = &kPreShapeType},
    {.index = kDrive, .id = "Drive", .defaultValue = 0.5f, .name = "Drive", .type = &kDriveType},
    {.index = kHeadroom, .id = "Headroom", .defaultValue = 0.5f, .name = "Threshold", .type = &kThresholdType},
    {.index = kBias,
     .id = "Bias",
     .defaultValue = 0.0f,
     .name = "Edge",
     .type = &kPercentType,
     .description = "Adjust dc bias for asymetric clipping"},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 1.0f, .name = "High Cut", .type = &kHighCutType},
    {.index = kOutput, .id = "Output", .defaultValue = 1.0f, .name = "Output", .type = &kPercentType},
    {.index = kStereo, .id = "Stereo", .defaultValue = 0.0f, .name = "Stereo", .type = &kOnOffType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
};

void Distortion::applyParameter(int index, float value) {
    switch (index) {
    case kMode:
        core_.setMode(value);
        break;
    case kPreShape:
        core_.setPreShape(value);
        break;
    case kBias:
        core_.setBias(value);
        break;
    case kHighCut:
        // Needs both forms: the frequency sets the corner, the normalised value opens the top
        // quarter.
        core_.setHighCut(kHighCutType.toPlain(value), value);
        break;
    case kStereo:
        core_.setStereo(kOnOffType.toPlain(value) != 0.0f);
        break;
    case kMix:
        core_.setMix(value);
        break;
    // Drive, Headroom and Output are each remembered, because setGains needs all three whenever
    // one changes.
    case kDrive:
        drive_ = value;
        core_.setGains(drive_, headroom_, output_);
        break;
    case kHeadroom:
        headroom_ = value;
        core_.setGains(drive_, headroom_, output_);
        break;
    case kOutput:
        output_ = value;
        core_.setGains(drive_, headroom_, output_);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
