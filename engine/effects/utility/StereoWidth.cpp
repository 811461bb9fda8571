/*
 * Widens or narrows a stereo pair in one of three modes that share a delay line, band gains and
 * output trims. The setters store the normalised control, derive targets from it and raise
 * changed_. process cuts the block into pieces; for each, prepareGlides turns the remaining
 * distances into per-sample steps and the current mode's branch computes the samples. A requested
 * mode waits in mode_ until the trims have faded out, and only then becomes currentMode_. prepare
 * must run first, since it sizes the line and fixes the rate the targets depend on.
 */
#include "engine/effects/utility/StereoWidth.h"

#include "engine/effects/EffectCommon.h"
#include "framework/CLocale.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

// Above 0.99 the number is left empty and getUnit supplies "Off", so the two together show one
// word. The limit matches allpassCoefficient, where the stage becomes nearly transparent.
void kxParameterTypeWidthAllpass::toText(char* out, int size, float x) const {
    if (x > 0.99f) {
        if (out && size > 0)
            out[0] = '\0';
        return;
    }
    kxParameterTypeExp::toText(out, size, x);
}

void kxParameterTypeWidthAllpass::getUnit(char* out, int size, float x) const {
    if (x > 0.99f) {
        orb::formatC(out, size, "%s", "Off");
        return;
    }
    kxParameterTypeExp::getUnit(out, size, x);
}

// ---- signal core ----------------------------------------------------------------------------

namespace {
constexpr float kLineSeconds = 0.01f;
constexpr float kLowSplitHz = 280.0f, kHighSplitHz = 3600.0f;
constexpr float kCombMinimumDelay = 0.076f; // Comb never runs without a delay
constexpr float kDelayGlide = 0.3f;         // share of the smoothing coefficient for the delay
constexpr float kFadedOut = 0.01f;          // a mode switches once the gains are below this share
constexpr float kSnap = 1e-6f;
constexpr float kDenormalGuard = 1e-8f;
} // namespace

bool StereoWidthCore::Glide::prepare(float coef, float towards) {
    step = glideStep(towards, current, coef);
    return step != 0.0f;
}

void StereoWidthCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    write_ = 0;
    lineLength_ = std::max(1, int(kLineSeconds * sampleRate_));
    // The extra sample behind the end lets readDelayed interpolate across the wrap without testing
    // for it.
    line_.allocate(lineLength_, 1);
    hs_ = ls_ = 0.0f;
    for (auto& chain : stage_)
        for (Allpass& s : chain)
            s = Allpass{};
    k280_ = onePoleCoef(kLowSplitHz / sampleRate_);
    k3600_ = onePoleCoef(kHighSplitHz / sampleRate_);
    // Derives delay, bands and width again from the stored controls, so the rate has to be set by
    // now. takeTargets comes last, so that no control glides from a value of the former rate.
    setMode(mode_);
    applyTrims();
    takeTargets();
}

// mode_ is stored before setDelay, which applies a minimum that depends on it.
void StereoWidthCore::setMode(int mode) {
    mode_ = mode;
    setDelay(delayX_);
    setWidth(widthX_); // the bands with it
    changed_ = true;
}

void StereoWidthCore::setWidth(float x) {
    widthX_ = x;
    // Width 0 gives factor 1, so both all-pass chains are alike and the channels keep their phase
    // relation; width 1 gives 10. The band targets depend on width too and are derived again. The
    // comb factor falls from 1 at width 0 to 0.4375 at 0.5 and 0.25 at 1.
    widthFactor_ = 9.0f * x * x + 1.0f;
    for (int b = 0; b < kBands; ++b)
        setBand(b, bandX_[b]);
    comb_.target = 1.0f - (2.0f * x - x * x) * 0.75f;
    changed_ = true;
}

float StereoWidthCore::allpassCoefficient(float a, float factor, float sampleRate) {
    if (a > 0.99f)
        return -0.999f;                             // the stage passes the signal almost unchanged
    const float f = 150.0f * std::exp(4.6052f * a); // 150 .. 15000 Hz
    // The cap holds the argument below a quarter turn, beyond which the tangent turns negative. It
    // matters for the right chain: a = 0.9 gives about 9460 Hz, and a factor of 10 takes that past
    // the sample rate.
    const float d = std::tan(std::min(f * factor / sampleRate, 0.999f) * 1.57f);
    return (1.0f - d) / (1.0f + d);
}

void StereoWidthCore::setBand(int band, float a) {
    bandX_[band] = a;
    ap_[0][band].target = allpassCoefficient(a, 1.0f, sampleRate_);
    ap_[1][band].target = allpassCoefficient(a, widthFactor_, sampleRate_);
    band_[band].target = 4.0f * widthX_ * a;
    changed_ = true;
}

void StereoWidthCore::setDelay(float x) {
    // The control is stored before the Comb minimum is applied, so leaving Comb restores the
    // user's own delay. At 44100 Hz, x = 0.5 gives 2 ms, floored to 88 samples; the Comb minimum
    // comes to 2 samples.
    delayX_ = x;
    if (mode_ == kComb)
        x = std::max(x, kCombMinimumDelay);
    const float ms = 8.0f * x * x;
    delayT_ = std::min(std::floor(ms * 0.001f * sampleRate_), float(lineLength_ - 1));
    changed_ = true;
}

void StereoWidthCore::setLevel(float x) {
    levelX_ = x;
    applyTrims();
}

void StereoWidthCore::setPan(float x) {
    panX_ = x;
    applyTrims();
}

void StereoWidthCore::applyTrims() {
    // 2 L^2 per channel at the centre, 2.83 L^2 on the side it is panned to.
    const float level = levelX_, pan = panX_;
    // At level 0.5 the centre gives 0.5 per channel and a hard pan about 0.707 on one side, so the
    // summed power is the same at the centre and at both ends.
    const float b = 4.0f * level * level - std::fabs(pan - 0.5f) * 2.3432f * level * level;
    left_.target = (1.0f - pan) * b;
    right_.target = pan * b;
    changed_ = true;
}

void StereoWidthCore::takeTargets() {
    currentMode_ = mode_;
    for (Glide* g : {&band_[0], &band_[1], &band_[2], &left_, &right_, &comb_})
        g->settle();
    for (auto& chain : ap_)
        for (Glide& g : chain)
            g.settle();
    delay_ = delayT_;
}

void StereoWidthCore::prepareGlides() {
    bool still = false;
    // The delay moves exponentially in processPiece and would hardly arrive by itself; this snap
    // ends its glide.
    if (std::fabs(delayT_ - delay_) < 0.01f)
        delay_ = delayT_;
    else
        still = true;
    const int mode = mode_;
    bool fading = mode != currentMode_;
    // The trims are not negative, so a plain comparison will do. kSnap lets a channel whose target
    // is 0, as with a hard pan, count as faded out. Going back to the current mode during the fade
    // simply turns the trims round.
    if (fading && left_.current < kFadedOut * left_.target + kSnap &&
        right_.current < kFadedOut * right_.target + kSnap) {
        currentMode_ = mode; // faded out: the new mode fades in from here
        fading = false;
    }
    for (Glide* g : {&band_[0], &band_[1], &band_[2], &comb_})
        still |= g->prepare(coef_, g->target);
    still |= left_.prepare(coef_, fading ? 0.0f : left_.target);
    still |= right_.prepare(coef_, fading ? 0.0f : right_.target);
    still |= fading;
    // Stays raised while anything moves, so the next piece computes its steps from the distance
    // then left.
    changed_ = still;
    gliding_ = still;
}

inline float StereoWidthCore::readDelayed() {
    const float* d = line_.data;
    const float v = d[read_] + (d[read_ + 1] - d[read_]) * fraction_;
    if (--read_ < 0)
        read_ = lineLength_ - 1;
    return v;
}

// The line is filled downwards, so higher indices hold older samples and a delay is added to the
// write position. write and readDelayed each step down once per sample, which keeps their distance
// constant.
inline void StereoWidthCore::write(float v) {
    float* d = line_.data;
    d[write_] = v;
    if (--write_ < 0) {
        write_ = lineLength_ - 1;
        d[lineLength_] = d[0]; // the guard behind the end reads as the sample after it
    }
}

void StereoWidthCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return; // not prepared
    // Steps are constant within a piece; working in pieces lets them be renewed as the targets
    // come closer, even in a long block.
    forEachGlidePiece(n, coef_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
}

void StereoWidthCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    gliding_ = false;
    if (changed_)
        prepareGlides();
    const int mode = currentMode_;
    phaseGlide_ = false;
    if (mode == kPhase)
        for (auto& chain : ap_)
            for (Glide& g : chain)
                phaseGlide_ |= g.prepare(coef_, g.target);

    auto placeRead = [&] {
        const int whole = int(delay_);
        fraction_ = delay_ - float(whole);
        // Both terms are below lineLength_, so one subtraction is enough to wrap.
        read_ = write_ + whole;
        if (read_ >= lineLength_)
            read_ -= lineLength_;
    };
    placeRead();
    for (int i = 0; i < n; ++i) {
        if (gliding_) {
            left_.current += left_.step;
            right_.current += right_.step;
            if (mode != kPhase)
                for (Glide& g : band_)
                    g.current += g.step;
            if (mode == kComb)
                comb_.current += comb_.step;
            // Moves by a share of the remaining distance, slower than the gains. The fractional
            // position makes readDelayed interpolate, which avoids jumps of whole samples.
            delay_ += (delayT_ - delay_) * coef_ * kDelayGlide;
            placeRead();
        }
        if (phaseGlide_)
            for (auto& chain : ap_)
                for (Glide& g : chain)
                    g.current += g.step;
        const float l = inL[i], r = inR[i];
        switch (mode) {
        case kAdjust: {
            const float s = l - r;
            // hs_ holds what lies below 3600 Hz and ls_ the part of that below 280 Hz. The bands
            // ls_, hs_ - ls_ and s - hs_ add up to s, so gains of 1 return the side signal
            // unchanged. The tiny constant keeps the filter states out of the slow denormal range.
            hs_ += (s + kDenormalGuard - hs_) * k3600_;
            ls_ += (hs_ - ls_) * k280_;
            const float side = (hs_ - ls_) * band_[kMid].current + ls_ * band_[kLow].current +
                               (s - hs_) * band_[kHigh].current;
            // Written before readDelayed, because a delay of 0 reads back the sample stored here.
            write((l + r) - side);
            outL[i] = ((l + r) + side) * left_.current;
            outR[i] = readDelayed() * right_.current;
            break;
        }
        case kComb: {
            const float o = (l + r) * comb_.current;
            hs_ += (o + kDenormalGuard - hs_) * k3600_;
            ls_ += (hs_ - ls_) * k280_;
            write((hs_ - ls_) * band_[kMid].current + ls_ * band_[kLow].current +
                  (o - hs_) * band_[kHigh].current);
            // p enters left and right with opposite signs, so the delayed copy cancels when the
            // outputs are summed to mono with equal trims. At width 0 the band gains are 0 and the
            // comb factor 1, leaving 2 l and 2 r.
            const float p = readDelayed() + (l - r) * comb_.current;
            outL[i] = (p + o) * left_.current;
            outR[i] = (o - p) * right_.current;
            break;
        }
        default: {
            float y = 2.0f * l + kDenormalGuard, z = 2.0f * r + kDenormalGuard;
            for (int b = 0; b < kBands; ++b) {
                y = stage_[0][b].run(ap_[0][b].current, y);
                z = stage_[1][b].run(ap_[1][b].current, z);
            }
            outL[i] = y * left_.current;
            write(z);
            outR[i] = readDelayed() * right_.current;
            break;
        }
        }
    }
    // Values the current mode does not use go straight to their targets, so they do not start
    // gliding when their mode begins. The all-pass memories are cleared outside Phase, so that
    // Phase does not start with remnants of old sound.
    if (mode != kComb)
        comb_.settle();
    if (mode == kPhase) {
        for (Glide& g : band_)
            g.settle();
    } else {
        for (auto& chain : stage_)
            for (Allpass& s : chain)
                s = Allpass{};
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeString kModeType("Adjust|Comb|Phase");
const kxParameterTypeFloat kPercentType("%.0f", "%", 0.0f, 200.0f);
const kxParameterTypeExp kLowFrequencyType(nullptr, "Hz", 63.0f, 16000.0f);
const kxParameterTypeWidthAllpass kAllpassType;
const kxParameterTypeSquared kDelayType("%.1f", "ms", 0.0f, 8.0f);
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const kxParameterTypePan kPanType("LCR");
} // namespace

// The defaults are neutral: width and bands at 0.5 give band gains of 4 x 0.5 x 0.5 = 1, Adjust
// then forms 2 l and 2 r, and the trims of 0.5 bring both back to their input level.
const kxParameterInfo StereoWidth::kParameters[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Mode", &kModeType, nullptr, 0},
    {kWidth, "Width", 0, 0.5f, "Width", &kPercentType, nullptr, 0},
    {kLow, "Low", 0, 0.5f, "Low", &kPercentType, nullptr, 0},
    {kMid, "Mid", 0, 0.5f, "Mid", &kPercentType, nullptr, 0},
    {kHigh, "High", 0, 0.5f, "High", &kPercentType, nullptr, 0},
    {kDelay, "Delay", 0, 0.0f, "Delay", &kDelayType, nullptr, 0},
    {kLevelTrim, "LevelTrim", 0, 0.5f, "Level Trim", &kLevelType, nullptr, 0},
    {kPanTrim, "PanTrim", 0, 0.5f, "Pan Trim", &kPanType, nullptr, 0},
};

void StereoWidth::applyParameter(int index, float value) {
    switch (index) {
    case kMode:
        // The clamp matters because processPiece treats any index other than Adjust and Comb as
        // Phase.
        core_.setMode(std::clamp(int(kModeType.toIndex(value)), 0, 2));
        break;
    case kWidth:
        core_.setWidth(value);
        break;
    case kLow:
    case kMid:
    case kHigh:
        // Works because Low, Mid and High are consecutive and in the same order as the core's
        // bands.
        core_.setBand(index - kLow, value);
        break;
    case kDelay:
        core_.setDelay(value);
        break;
    case kLevelTrim:
        core_.setLevel(value);
        break;
    case kPanTrim:
        core_.setPan(value);
        break;
    default:
        break;
    }
}

const kxParameterType* StereoWidth::displayType(int index, const float* values) {
    const bool phase = kModeType.toIndex(values[kMode]) == StereoWidthCore::kPhase;
    if (phase && index == kLow)
        return &kLowFrequencyType;
    if (phase && (index == kMid || index == kHigh))
        return &kAllpassType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
