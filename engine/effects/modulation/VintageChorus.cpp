/*
 * Adds to the dry stereo input a wet signal read at a swept distance from one line, which holds
 * the filtered mono sum of input and feedback. The module passes normalised values to the core's
 * setters, which move ramp targets or the LFO increment; process then cuts a block into pieces,
 * and each piece works out its ramp steps before the frame loop. The core must be prepared first:
 * until the line is allocated, process returns with the outputs untouched.
 */
#include "engine/effects/modulation/VintageChorus.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kLineSeconds = 0.012f;
// The interpolator reads three cells past its first, so from cell length_ - 1 it reaches length_ +
// 2.
constexpr int kGuard = 3;
constexpr float kFixedTapSeconds = 0.005f;
constexpr float kBaseDelaySeconds = 0.00175f;
constexpr float kDepthSeconds = 0.0098f; // the display's 10 ms, scaled by 0.98
constexpr float kLfoSmoothingHz = 200.0f;
constexpr float kDenormalGuard = 1e-8f;
} // namespace

void VintageChorusCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    // The setters scale by sampleRate_, so it has to be stored before they are run again with the
    // kept values.
    setRate(rateValue_);
    setDepth(depthValue_);
    setFeedback(feedbackValue_);
    s0_ = s1_ = s2_ = s3_ = 0.0f;
    phase_ = 0.0;
    lfo_ = 0.0f;
    // The bucket-brigade loop's low-pass: its coefficient follows the rate by one of two fits.
    loopCoef_ = sampleRate_ <= 64000.0f ? 19051.0f / sampleRate_ + 0.24f : 33290.0f / sampleRate_ + 0.029f;
    loopCoef_ = std::min(loopCoef_, 1.0f);
    lfoCoef_ = std::min(kLfoSmoothingHz / sampleRate_, 1.0f);
    length_ = std::max(int(kLineSeconds * sampleRate_), 8);
    line_.allocate(length_, kGuard);
    write_ = 0;
    baseDelay_ = kBaseDelaySeconds * sampleRate_;
    fixedTap_ = std::min(int(kFixedTapSeconds * sampleRate_), length_ - 1);
    for (Ramp* r : {&dryL_, &dryR_, &wetL_, &wetR_, &fixed_, &feedback_, &depth_})
        r->value = r->target, r->step = 0.0f;
    moving_ = false;
}

void VintageChorusCore::setRate(float v) {
    rateValue_ = v;
    // The phase spans 2 per LFO cycle, hence the factor: v = 0.5 gives 1.8 Hz, a step of 3.6 /
    // sampleRate_ a frame.
    increment_ = (0.4 + 2.8 * double(v)) * 2.0 / sampleRate_;
}

void VintageChorusCore::setDepth(float v) {
    depthValue_ = v;
    // In samples: v = 1 at 44.1 kHz gives 432, which with the base delay of 77 stays below the
    // line's limit of 528.
    depth_.target = kDepthSeconds * v * v * sampleRate_;
    moving_ = true;
}

void VintageChorusCore::setFeedback(float v) {
    feedbackValue_ = v;
    feedback_.target = 0.44f * (2.0f * v - v * v);
    updateGains();
}

void VintageChorusCore::setMix(float v) {
    mixValue_ = v;
    updateGains();
}

void VintageChorusCore::updateGains() {
    const float m = mixValue_, keep = 1.0f - feedback_.target;
    // Both branches meet at m = 0.5, with dry gains of 0.71 and wet gains of about 0.2175 * keep,
    // so crossing the middle makes no jump. At m = 1 the right channel has no dry signal and the
    // left no swept one.
    if (m < 0.5f) {
        dryL_.target = dryR_.target = 1.0f - 0.58f * m;
        wetL_.target = wetR_.target = 0.435f * m * keep;
        fixed_.target = 0.0f;
    } else {
        dryL_.target = 0.58f * m + 0.42f;
        dryR_.target = 1.42f * (1.0f - m);
        wetL_.target = 0.3063f * 1.42f * (1.0f - m) * keep;
        wetR_.target = (0.215f * m + 0.11f) * keep;
        fixed_.target = (m - 0.5f) * feedback_.target;
    }
    moving_ = true;
}

void VintageChorusCore::settle(int n) {
    phase_ = 2.0 * wrapUnit(0.5 * (phase_ + double(n) * increment_));
}

void VintageChorusCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return;
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
}

void VintageChorusCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    Ramp* ramps[] = {&dryL_, &dryR_, &wetL_, &wetR_, &fixed_, &feedback_, &depth_};
    if (moving_) {
        moving_ = false;
        for (Ramp* r : ramps) {
            r->step = glideStep(r->target, r->value, smoothing_);
            moving_ |= r->step != 0.0f && r != &depth_;
        }
        // Depth has its own tolerance, so a small remainder does not keep the flag up: at 108
        // samples it counts as settled within about 0.21.
        moving_ |= std::fabs(depth_.target - depth_.value) > 0.1f + 0.001f * depth_.value;
    } else {
        for (Ramp* r : ramps)
            r->step = 0.0f;
    }
    float* b = line_.data;
    const float maxDelay = float(length_ - 1);
    for (int i = 0; i < n; ++i) {
        for (Ramp* r : ramps)
            r->value += r->step;
        phase_ += increment_;
        if (phase_ > 2.0)
            phase_ -= 2.0;
        const float t = float(phase_ <= 1.0 ? phase_ : 2.0 - phase_);
        // The bend lowers the middle (t = 0.5 gives 0.475) but keeps the ends at 0 and 1; the
        // one-pole then rounds the corners.
        lfo_ += (t + 0.1f * (t * t - t) - lfo_) * lfoCoef_;
        const float d = std::min(lfo_ * depth_.value + baseDelay_, maxDelay);
        lastDelay_ = d;
        const int whole = int(d);
        const float f = d - float(whole);
        int j = write_ + whole;
        if (j >= length_)
            j -= length_;
        const float x0 = b[j], x1 = b[j + 1], x2 = b[j + 2], x3 = b[j + 3];
        // Twice the Catmull-Rom value between x1 and x2.
        const float w = ((((3.0f * (x1 - x2) - x0 + x3) * f + 4.0f * x2 + 2.0f * x0 - 5.0f * x1 - x3) * f + x2 - x0) * f +
                         2.0f * x1);
        // As w is doubled, the line is read at a gain of 0.91 to 1.0. With the low-pass gain of 2
        // and feedback of at most 0.44, the loop gain at DC stays within 0.88.
        const float wet = w * (0.455f + 0.045f * lfo_);
        // Writing runs downwards, so higher cells are older. At the wrap the first three cells are
        // copied past the end, where a read that straddles it continues.
        if (--write_ < 0) {
            b[length_] = b[0];
            b[length_ + 1] = b[1];
            b[length_ + 2] = b[2];
            write_ = length_ - 1;
        }
        if (--fixedTap_ < 0)
            fixedTap_ = length_ - 1;
        const float xL = inL[i], xR = inR[i];
        outL[i] = xL * dryL_.value + wet * wetL_.value + b[fixedTap_] * fixed_.value;
        outR[i] = xR * dryR_.value + wet * wetR_.value;
        // The loop: a one-pole, then a two-pole low-pass of DC gain 2, into the line.
        const float u = xL + xR + wet * feedback_.value + kDenormalGuard;
        s0_ += (u - s0_) * loopCoef_;
        // The old s1_ is kept until the next line has added both values; on steady input s2_
        // decays to 0 and s3_ settles at their sum.
        const float s1 = s1_ + (s0_ - s1_) * loopCoef_;
        s2_ += (s1_ + s1 - s3_ - s2_) * loopCoef_;
        s3_ += loopCoef_ * s2_;
        s1_ = s1;
        b[write_] = s3_;
    }
}

namespace {
const kxParameterTypeFloat kRateType("%.2f", "Hz", 0.4f, 3.2f);
const kxParameterTypeSquared kDepthType("%.2f", "ms", 0.0f, 10.0f);
} // namespace

const kxParameterInfo VintageChorus::kParameters[kParameterCount] = {
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kDepthType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix/Width", .type = &kEffectPercentType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.0f, .name = "Feedback", .type = &kEffectPercentType},
};

VintageChorus::VintageChorus(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    // Feedback must stay last in the enum, as the public count of 3 leaves out the end of the
    // table.
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

void VintageChorus::applyParameter(int index, float value) {
    switch (index) {
    case kRate:
        core_.setRate(value);
        break;
    case kDepth:
        core_.setDepth(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    }
}

const void* VintageChorus::getData(uint32_t code, int* size) {
    if (code == orb::fourCC("lfo ")) {
        // The answer points at this member, which outlives the call as a local would not.
        lamp_ = core_.lfoLamp() ? 1.0f : 0.0f;
        return dataAnswer(size, &lamp_, sizeof(float));
    }
    return ZxEffect::getData(code, size);
}

} // namespace Orb::Zx
