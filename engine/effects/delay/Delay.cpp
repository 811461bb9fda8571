/*
 * Runs a stereo echo whose left and right samples alternate in one circular line, and wraps it in
 * two parameter modules, one of which adds an input envelope. Setters keep the raw setting, derive
 * a target from it and bump counter_; run then glides the current values to those targets while it
 * cross-fades from the old delay lengths to the new ones. In each frame the taps are read and
 * filtered, fed back with the input into the line, then mixed with the dry signal. The core must
 * be prepared before it processes, since the line and the rate-dependent coefficients come from
 * there.
 */
#include "engine/effects/delay/Delay.h"

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
// Added to what enters the line and to the envelope input, so that recirculating values do not
// decay into denormals.
constexpr float kGuard = 1e-8f;
// A write gain increment smaller than this counts as arrived, which ends an approach that would
// otherwise only creep towards 1.
constexpr float kSnap = 1e-6f;
} // namespace

// The rate and L_ must be set before deriveAll, because the setters divide by the one and limit
// the delay with the other. The counters are levelled last, since the setters bump them. P_ starts
// at 0, so writing into the cleared line fades in.
void StereoDelayCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    w_ = 0;
    // Four seconds of interleaved frames: 48000 Hz gives 384000 floats. The length has to stay
    // even, or left and right would swap slots at the wrap.
    L_ = 2 * int(4.0f * sampleRate_);
    line_.allocate(L_, 0);
    hs_[0] = hs_[1] = ls_[0] = ls_[1] = 0.0f;
    peak_ = smooth_ = 0.0f;
    deriveAll();
    takeTargets();
    newL_ = oldL_ = targetL_, newR_ = oldR_ = targetR_;
    pos_ = 0.0f, P_ = 0.0f;
    snapshot_ = counter_ = 0;
}

// Ends a glide by jumping to the targets. The delay lengths are left out: prepare and the end of a
// fade in run set those themselves.
void StereoDelayCore::takeTargets() {
    wet_ = wetT_, dry_ = dryT_, fbL_ = fbLT_, fbR_ = fbRT_, width_ = widthT_;
    lowCut_ = lowCutT_, highCut_ = highCutT_;
    cF_ = cFT_, dF_ = dFT_, cM_ = cMT_, dM_ = dMT_;
}

// Replays the stored settings at the current rate. Ratio and feedback need no call of their own,
// because setMode reaches deriveFeedback and setTime reaches deriveLengths, which read them.
void StereoDelayCore::deriveAll() {
    setMode(mode_);
    setTime(synced_, timeX_, beats_, samplesPerBeat_);
    setWidth(widthX_);
    setLowCutHz(lowCutHz_);
    setHighCut(highCutX_);
    setMix(mixX_);
    setEnvelopeToFeedback(envFbkX_);
    setEnvelopeToMix(envMixX_);
    setEnvelopeRate(envRateX_);
}

// cross_ and mode_ take effect at once, without a glide; only the feedback gains that depend on
// the mode move gradually.
void StereoDelayCore::setMode(int mode) {
    mode_ = std::clamp(mode, 0, 2);
    cross_ = mode_ == kCross ? 1.0f : 0.0f;
    deriveFeedback();
}

void StereoDelayCore::setTime(bool synced, float x, double beats, double samplesPerBeat) {
    synced_ = synced, timeX_ = x, beats_ = beats, samplesPerBeat_ = samplesPerBeat;
    deriveLengths();
}

void StereoDelayCore::setRatio(float r) {
    ratio_ = r;
    deriveFeedback();
    deriveLengths();
}

// The free time follows a square law from 1 ms to 4000 ms, the length of the line: a setting of
// 0.5 gives 1000.75 ms.
void StereoDelayCore::deriveLengths() {
    const double free = (1.0 + 3999.0 * double(timeX_) * double(timeX_)) * 0.001 * double(sampleRate_);
    const StereoTime t = stereoTime(synced_, samplesPerBeat_ * beats_, free, ratio_, L_ / 2);
    base_ = t.base;
    // Offsets count floats back from the even write index. With w_ at 10 and 3 frames on both
    // sides, left is 6 back at slot 4 and right is 5 back at slot 5, so left stays on even slots
    // and right on odd ones.
    targetL_ = 2 * t.frames.left;
    targetR_ = 2 * t.frames.right - 1;
    ++counter_;
}

void StereoDelayCore::setFeedback(float x) {
    feedbackX_ = x;
    deriveFeedback();
}

// Feedback stops at 0.95, so the loop decays. In stereo mode the ratio picks one side whose gain
// is raised to make up for unequal times.
void StereoDelayCore::deriveFeedback() {
    const float c = 0.95f * feedbackX_;
    fbLT_ = fbRT_ = c;
    if (mode_ == kStereo && feedbackX_ > 0.05f) {
        // This is c to the power 1 - |ratio - 0.5|. As c is below 1, a smaller exponent gives a
        // larger gain: feedback 0.5 makes c 0.475, and a ratio of 0.25 lifts the left side to
        // about 0.57. The condition above keeps the logarithm away from 0.
        const float shortened = std::exp((1.0f - std::fabs(ratio_ - 0.5f)) * std::log(c));
        (ratio_ < 0.5f ? fbLT_ : fbRT_) = shortened;
    }
    ++counter_;
}

// The result is the share of the left-right difference that run moves across: 0 at full width
// leaves the taps apart, 0.5 at zero width turns both into their mean.
void StereoDelayCore::setWidth(float x) {
    widthX_ = x;
    widthT_ = 0.5f - 0.5f * x * x;
    ++counter_;
}

// The cutoff is kept in Hz so that deriveAll can work out the coefficient again for another rate.
void StereoDelayCore::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCutT_ = onePoleCoef(double(hz) / double(sampleRate_));
    ++counter_;
}

void StereoDelayCore::setHighCut(float x) {
    highCutX_ = x;
    // The exponent is ln 20, so the cutoff runs from 1000 to 20000 Hz, about 4472 Hz at 0.5. Above
    // 0.99 a coefficient of 1 makes the low-pass hand its input through unchanged.
    highCutT_ = x > 0.99f ? 1.0f : onePoleCoef(1000.0 * std::exp(2.9957323 * double(x)) / double(sampleRate_));
    ++counter_;
}

// Both gains are 0.75 at the centre, and each end leaves just one of the two signals.
void StereoDelayCore::setMix(float x) {
    mixX_ = x;
    wetT_ = 2.0f * x - x * x;
    dryT_ = 1.0f - x * x;
    ++counter_;
}

namespace {
// The envelope's reach: slope 40 b |b| and offset (1 - 2.2 b above the centre) of b = x - 0.5.
void envelopeLine(float x, float& slope, float& offset) {
    // At x = 0.5 the gain stays 1. At x = 1 slope 10 and offset -0.1 open it between envelope
    // levels 0.01 and 0.11; at x = 0 slope -10 and offset 1 close it by level 0.1.
    const float b = x - 0.5f;
    slope = 40.0f * b * std::fabs(b);
    offset = b > 0.0f ? 1.0f - 2.2f * b : 1.0f;
}
} // namespace

void StereoDelayCore::setEnvelopeToFeedback(float x) {
    envFbkX_ = x;
    envelopeLine(x, cFT_, dFT_);
    ++counter_;
}

void StereoDelayCore::setEnvelopeToMix(float x) {
    envMixX_ = x;
    envelopeLine(x, cMT_, dMT_);
    ++counter_;
}

// The rate is exp(5 - 4x) per second, a time constant from about 7 ms at 0 to 0.37 s at 1. The
// coefficient has no target to glide to and applies from the next block.
void StereoDelayCore::setEnvelopeRate(float x) {
    envRateX_ = x;
    envCoef_ = float(1.0 - std::exp(-std::exp(5.0 - 4.0 * double(x)) / double(sampleRate_)));
    ++counter_;
}

// After skipped silence the next sound enters the line at full gain and meets an envelope at rest.
void StereoDelayCore::settle() {
    P_ = 1.0f;
    peak_ = smooth_ = 0.0f;
}

void StereoDelayCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data || n <= 0)
        return;
    // Choosing the variant once per block keeps the envelope and fade branches out of the sample
    // loop.
    if (changing())
        dynamic_ ? run<true, true>(inL, inR, outL, outR, n) : run<false, true>(inL, inR, outL, outR, n);
    else
        dynamic_ ? run<true, false>(inL, inR, outL, outR, n) : run<false, false>(inL, inR, outL, outR, n);
}

// One block, steady (Fade false: the old lengths, the current values fixed) or cross-fading from
// the old to the new lengths while the current values glide to their targets.
template <bool Dynamic, bool Fade>
void StereoDelayCore::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The write gain covers a fixed fraction of its remaining distance per sample, with the
    // increment held constant for the block.
    float sP = (1.0f - P_) * coef_;
    if (std::fabs(sP) < kSnap)
        P_ = 1.0f, sP = 0.0f;
    float step = 0.0f, toGo = 0.0f;
    if constexpr (Fade) {
        // When the fade would pass 1 within this block, the step is cut so that pos lands on 1 at
        // the last sample.
        step = coef_ * float(n) + pos_ > 1.0f ? (1.0f - pos_) / float(n) : coef_;
        // A fade begins here and latches its lengths. A time change during the fade alters only
        // targetL_ and targetR_ and waits for the next one, as swapping the lengths midway would
        // jump.
        if (pos_ == 0.0f) {
            snapshot_ = counter_;
            newL_ = targetL_, newR_ = targetR_;
        }
        // The part of the remaining distance to cover per sample: at pos_ 0.5 with step 0.01 it is
        // 0.02, so values arrive together with pos. Working it out per block lets a target that
        // moved during the fade still be met. The divisor cannot reach 0, since a fade past 0.99
        // is reset to 0.
        toGo = step / (1.0f - pos_);
    }
    const float wetInc = (wetT_ - wet_) * toGo, dryInc = (dryT_ - dry_) * toGo;
    const float fbInc = (fbLT_ - fbL_) * toGo, fbRInc = (fbRT_ - fbR_) * toGo;
    const float widthInc = (widthT_ - width_) * toGo;
    const float hcInc = (highCutT_ - highCut_) * toGo, lcInc = (lowCutT_ - lowCut_) * toGo;
    const float cFInc = (cFT_ - cF_) * toGo, dFInc = (dFT_ - dF_) * toGo;
    const float cMInc = (cMT_ - cM_) * toGo, dMInc = (dMT_ - dM_) * toGo;
    const bool mono = mode_ == kMono;
    float* b = line_.data;
    const int L = L_;
    auto at = [&](int offset) { return w_ - offset < 0 ? w_ - offset + L : w_ - offset; };
    int oL = at(oldL_), oR = at(oldR_), nL = at(newL_), nR = at(newR_);
    // Mono feeds back the tap with the longer delay. For equal times the left offset is larger by
    // one, so left is taken.
    const bool oldFeedsLeft = !(oldL_ <= oldR_), newFeedsLeft = !(newL_ <= newR_);
    float pos = pos_, P = P_;
    float hsL = hs_[0], hsR = hs_[1], lsL = ls_[0], lsR = ls_[1];
    float hc = highCut_, lc = lowCut_;
    float cF = cF_, dF = dF_, cM = cM_, dM = dM_;
    float peak = peak_, smooth = smooth_;
    for (int i = 0; i < n; ++i) {
        // The taps are read before this frame is written, so an offset of the full line length
        // still finds the oldest frame.
        float rawL = b[oL], rawR = b[oR];
        if constexpr (Fade) {
            pos += step;
            rawL += (b[nL] - rawL) * pos;
            rawR += (b[nR] - rawR) * pos;
            wet_ += wetInc, dry_ += dryInc, fbL_ += fbInc, width_ += widthInc;
            if (!mono)
                fbR_ += fbRInc;
            hc += hcInc, lc += lcInc;
            if constexpr (Dynamic)
                cF += cFInc, dF += dFInc, cM += cMInc, dM += dMInc;
        }
        // Two one-pole low-passes in series per side; subtracting the second from the first
        // removes what lies below the low cut.
        hsL += (rawL - hsL) * hc;
        lsL += (hsL - lsL) * lc;
        hsR += (rawR - hsR) * hc;
        lsR += (hsR - lsR) * lc;
        const float tapL = hsL - lsL, tapR = hsR - lsR;
        // Both inputs are copied before any output is written, so a block may be processed in
        // place.
        const float xL = inL[i], xR = inR[i];
        float fbGain = 1.0f, mixGain = 1.0f;
        if constexpr (Dynamic) {
            const float e = std::max(std::fabs(xL) + kGuard, std::fabs(xR));
            // The peak jumps up at once and falls at the envelope rate; the second stage rounds
            // off the jumps so that the gains do not click.
            peak = e > peak ? e : peak + (e - peak) * envCoef_;
            smooth += (peak - smooth) * envCoef_;
            fbGain = std::clamp(smooth * cF + dF, 0.0f, 1.0f);
            mixGain = std::clamp(smooth * cM + dM, 0.0f, 1.0f);
        }
        P += sP;
        // Both slots get the same sample, so the two taps differ only by their delay times. Only
        // fbL_ is used here.
        if (mono) {
            float src = oldFeedsLeft ? tapL : tapR;
            if constexpr (Fade)
                src += ((newFeedsLeft ? tapL : tapR) - src) * pos;
            const float v = (0.5f * (xL + xR) + src * fbL_ * fbGain) * P + kGuard;
            b[w_] = v;
            b[w_ + 1] = v;
        } else {
            const float a = xL + tapL * fbL_ * fbGain + kGuard;
            const float c = xR + tapR * fbR_ * fbGain + kGuard;
            // With cross_ at 1, d is a - c and the two sums swap slots, so each echo changes sides
            // on every pass; with 0 they stay.
            const float d = (a - c) * cross_;
            b[w_] = (a - d) * P;
            b[w_ + 1] = (c + d) * P;
        }
        if ((w_ += 2) >= L)
            w_ = 0;
        // Taking k from one side and adding it to the other keeps the sum of the two taps the same
        // at any width.
        const float k = (tapL - tapR) * width_;
        const float wet = wet_ * mixGain;
        outL[i] = (tapL - k) * wet + xL * dry_;
        outR[i] = (tapR + k) * wet + xR * dry_;
        if ((oL += 2) >= L)
            oL -= L;
        if ((oR += 2) >= L)
            oR -= L;
        if constexpr (Fade) {
            if ((nL += 2) >= L)
                nL -= L;
            if ((nR += 2) >= L)
                nR -= L;
        }
    }
    // The filters settle towards exact zeros on a cleared line: flush what falls far below the guard.
    auto flush = [](float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; };
    hs_[0] = flush(hsL), hs_[1] = flush(hsR), ls_[0] = flush(lsL), ls_[1] = flush(lsR);
    peak_ = flush(peak), smooth_ = flush(smooth);
    // The constant increment can carry the gain past 1 in a long block.
    P_ = std::min(P, 1.0f);
    if constexpr (Fade) {
        pos_ = pos;
        highCut_ = hc, lowCut_ = lc;
        cF_ = cF, dF_ = dF, cM_ = cM, dM_ = dM;
        if (mono)
            fbR_ = fbRT_;
        // The last hundredth is skipped and the rest snaps to the targets. The old lengths become
        // the latched ones, not the newest targets, and pos_ must be exactly 0 for the next fade
        // to latch again.
        if (pos_ > 0.99f) {
            takeTargets();
            oldL_ = newL_, oldR_ = newR_;
            pos_ = 0.0f;
        }
    }
}

// The module frames.

namespace {
struct FlaggedList : kxParameterTypeString {
    FlaggedList(const char* list, uint8_t f) : kxParameterTypeString(list) { flags = f; }
};
// The two lists differ only in their flags. applyCommon converts the mode of both modules with
// this one, so their entries must stay the same and in the same order.
const FlaggedList kDelayModeType("Mono|Stereo|Cross", 2);
const FlaggedList kDynamicModeType("Mono|Stereo|Cross", 0);
const kxParameterTypeDelayTime kDelayTimeType;
const kxParameterTypeDelayTime kDynamicTimeType;
const kxParameterTypeDelayRatio kRatioType;
const kxParameterTypeExp kLowCutType("%.0f", "Hz", 20.0f, 1000.0f);
// Used for display only: setHighCut has its own formula for the same range, so both must change
// together.
const kxParameterTypeExp kHighCutType("%.0f", "Hz", 1000.0f, 20000.0f);
const kxParameterTypeBiPercent kEnvType("%.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kEnvRateType(nullptr, "s", 0.01f, 1.0f);
constexpr const char* kRatioText = "Balance of left and right delay times";
} // namespace

// displayType looks rows up by parameter index, so their order must follow the enum. The default
// time of 0.3532 is about 500 ms when sync is off.
const kxParameterInfo Delay::kParameters[kParameterCount] = {
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kDelayModeType},
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kTime, .id = "Time", .defaultValue = 0.3532f, .name = "Delay", .type = &kDelayTimeType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kRatio, .id = "Ratio", .defaultValue = 0.5f, .name = "L/R Ratio", .type = &kRatioType, .description = kRatioText},
    {.index = kWidth, .id = "Width", .defaultValue = 1.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 1.0f, .name = "High Cut", .type = &kHighCutType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

// By default the envelope lowers both gains: 0.25 for feedback gives slope -2.5, which reaches 0
// at level 0.4, and 0 for mix gives slope -10.
const kxParameterInfo DynamicDelay::kParameters[kParameterCount] = {
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kDynamicModeType},
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kTime, .id = "Time", .defaultValue = 0.3532f, .name = "Delay", .type = &kDynamicTimeType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kRatio, .id = "Ratio", .defaultValue = 0.5f, .name = "Ratio", .type = &kRatioType, .description = kRatioText},
    {.index = kWidth, .id = "Width", .defaultValue = 1.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 1.0f, .name = "High Cut", .type = &kHighCutType},
    {.index = kEnvFbk, .id = "EnvFbk", .defaultValue = 0.25f, .name = "Env > Fbk", .type = &kEnvType},
    {.index = kEnvMix, .id = "EnvMix", .defaultValue = 0.0f, .name = "Env > Mix", .type = &kEnvType},
    {.index = kEnvRate, .id = "EnvRate", .defaultValue = 0.5f, .name = "Env Rate", .type = &kEnvRateType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

template <class Module> bool StereoDelayModule<Module>::prepare(kxStreamInfo* info) {
    Base::prepare(info);
    // Set after the base call, which sizes the line and may set a tail of its own. The tail has to
    // outlast the longest delay, or silent input would cut off echoes still in the line.
    this->tailFrames = this->core_.lineLength();
    return true;
}

// Sync and time share this path because the length depends on both. It reads the applied values,
// so these must be current before it is called.
template <class Module> void StereoDelayModule<Module>::applyTime() {
    const float x = this->appliedValue(kTime);
    this->core_.setTime(this->appliedValue(kSync) >= 0.5f, x, kNoteListA.beatsOf(x), clock_.read(this->streamInfo));
}

// Returns false for an index it does not know, which lets a module handle its own parameters
// afterwards.
template <class Module> bool StereoDelayModule<Module>::applyCommon(int index, float value) {
    StereoDelayCore& core = this->core_;
    switch (index) {
    case kMode:
        core.setMode(kDelayModeType.toIndex(value));
        break;
    case kSync:
    case kTime:
        applyTime();
        break;
    case kFeedback:
        core.setFeedback(value);
        break;
    case kRatio:
        core.setRatio(value);
        break;
    case kWidth:
        core.setWidth(value);
        break;
    case kLowCut:
        core.setLowCutHz(kLowCutType.toPlain(value));
        break;
    case kHighCut:
        core.setHighCut(value);
        break;
    default:
        // Mix cannot be a case beside the shared indices, because each module defines its own
        // kMix.
        if (index != Module::kMix)
            return false;
        core.setMix(value);
    }
    return true;
}

// A tempo change alters the length of a synced delay without any parameter moving, so the time is
// derived again.
template <class Module> void StereoDelayModule<Module>::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if (this->appliedValue(kSync) >= 0.5f)
        applyTime();
}

template <class Module>
const kxParameterType* StereoDelayModule<Module>::displayType(int index, const float* values) {
    // The threshold must match the one in applyTime, or the display would show a note while a free
    // time sounds.
    if (index == kTime && values[kSync] >= 0.5f)
        return &kNoteListA.type;
    return Module::kParameters[index].type;
}

// The member templates are defined in this source file, so each module type needs its
// instantiation here to link.
template class StereoDelayModule<Delay>;
template class StereoDelayModule<DynamicDelay>;

DynamicDelay::DynamicDelay(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : StereoDelayModule(parent, streamInfo) {
    // Makes process choose the loops with the envelope follower.
    core_.setDynamic(true);
}

// Shared parameters go first; only those that applyCommon declines reach the envelope settings.
void DynamicDelay::applyParameter(int index, float value) {
    if (applyCommon(index, value))
        return;
    switch (index) {
    case kEnvFbk:
        core_.setEnvelopeToFeedback(value);
        break;
    case kEnvMix:
        core_.setEnvelopeToMix(value);
        break;
    case kEnvRate:
        core_.setEnvelopeRate(value);
        break;
    }
}

// Acts on the code alone and ignores the payload: a match turns sync off, so the time setting is
// read as a free time.
bool DynamicDelay::setData(uint32_t code, const void*, int) {
    if (code != orb::fourCC("PTCC"))
        return false;
    setParameter(kSync, 0.0f);
    return true;
}

} // namespace Orb::Zx
