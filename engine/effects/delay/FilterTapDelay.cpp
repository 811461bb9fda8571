/*
 * Renders the taps in two passes per block. Input plus feedback first goes sample by sample
 * through the modulation line and the two cut filters into the main line, while the dry signal
 * goes to the output; renderTap then adds the taps, reading from the block's starting write
 * position. Both lines are written downwards, so a higher index is an older sample and a delay is
 * added to the write index. The setters derive targets and coefficients, which the render code
 * glides or cross-fades to. FilterTapDelay maps parameter indices and host events onto those
 * setters. The core's prepare must run before process, since it sizes the lines.
 */
#include "engine/effects/delay/FilterTapDelay.h"

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
// A tiny offset added to recursive filter input and to the main line, so that decaying signals do
// not sink into slow denormal numbers.
constexpr float kGuard = 1e-8f;
// A fade step smaller than this ends the fade. The approach is exponential and would otherwise not
// reach the exact 1.0 that the code tests for.
constexpr float kSnap = 1e-6f;
constexpr double kExpRange = 4.382027; // ln 80: 0.05 .. 4 s

const kxParameterTypeExp kMasterFreeType(nullptr, "s", 0.05f, 4.0f);
const kxParameterTypeFbkDel kFbkDelType;
const kxParameterTypeExp kLowCutType("%.0f", "Hz", 20.0f, 1000.0f);
const kxParameterTypeExp kHighCutType("%.0f", "Hz", 1000.0f, 20000.0f);
// The flags member is inherited, so it cannot go in the initialiser list and is set in the
// constructor body.
struct FlaggedList : kxParameterTypeString {
    FlaggedList(const char* list, uint8_t f) : kxParameterTypeString(list) { flags = f; }
};
const FlaggedList kModeType("Off|Sine|Square|S&H|Saw|Pitch", 2);
const kxParameterTypePower kModRateType("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
const kxParameterTypeBiPercent kBipolarType("%.0f", "%", -100.0f, 100.0f);
const kxParameterTypeFloat kSemitoneType("%+.2f", nullptr, -12.0f, 12.0f);
const kxParameterTypeLfoRate kCutoffRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeFloat kTapDelayType("%.2f", "%", 0.0f, 100.0f);
const kxParameterTypedB kTapLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const kxParameterTypeString kPhaseType("+|-");
const kxParameterTypePan kPanType("LCR", 200.0f);
const FlaggedList kFilterType("Off|Lowpass|Bandpass|Highpass", 2);
const kxParameterTypeExp kTapCutoffType("%.0f", "Hz", 40.0f, 16000.0f);

// Exponential map of a normalised value to seconds: 0 gives 0.05 s, 0.5 gives about 0.45 s and 1
// gives 4 s.
double freeSeconds(float x) {
    return 0.05 * std::exp(kExpRange * double(x));
}
float flush(float v) {
    return std::fabs(v) < 1e-20f ? 0.0f : v;
}
} // namespace

// ---- FilterTapCore ---------------------------------------------------------------------------

void FilterTapCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    // The modulation line holds one second. Its two extra samples are the guard that modRead
    // interpolates into, renewed in process when modW_ wraps.
    P_ = std::max(int(sampleRate_), 4);
    mod_.allocate(P_, 2);
    modW_ = 0;
    lfoPhase_ = 0.0;
    shPrev_ = shCur_ = acc_ = 0.0f;
    hs_ = ls_ = 0.0f;
    cutPhase_ = 0.0;
    mainW_ = 0;
    // The extra block is needed because a whole block is written before the taps read it: with a
    // four-second tap, the oldest sample still to be read must not have been overwritten by the
    // newest.
    N_ = setup.maxBlockSize + int(4.0f * sampleRate_);
    main_.allocate(N_, 0);
    e_ = std::max(int(0.033f * sampleRate_), 1);
    // The setters run again on the stored values because their results depend on the sample rate.
    // N_ must be set by now, as setFeedbackDelay clamps against it, and setMaster must come before
    // settleTap, which copies the tap lengths.
    setLowCutHz(lowCutHz_);
    setHighCut(highCutX_);
    setMix(mixX_);
    setModRateHz(modRateHz_);
    setModDepth(modDepthX_);
    setCutoffRateHz(cutRateHz_);
    setMasterReso(resoX_); // and every tap's cut-off
    setMaster(synced_, masterX_, samplesPerBeat_);
    // The current values take their targets, so nothing glides over from an earlier setup. ramp_
    // starts at 0 instead, which fades in what is written to the main line.
    fbCur_ = fbOld_ = fbT_;
    fbPos_ = 1.0f;
    feedback_ = feedbackT_;
    depth_ = depthT_;
    ramp_ = 0.0f;
    dry_ = 1.0f - mixX_ * mixX_;
    for (Tap& t : taps_)
        settleTap(t);
}

// Tap lengths are fractions of the master: a tap at 0.25 of 22050 samples gets 5512. The feedback
// delay is derived again last, because it may be linked to master_ and also depends on synced_.
void FilterTapCore::setMaster(bool synced, float x, double samplesPerBeat) {
    synced_ = synced, masterX_ = x, samplesPerBeat_ = samplesPerBeat;
    const double limit = 4.0 * double(sampleRate_);
    master_ = synced ? halveToFit(samplesPerBeat * kNoteListA.beatsOf(x), limit) : freeSeconds(x) * sampleRate_;
    for (Tap& t : taps_)
        t.lengthT = int(t.delay * master_);
    setFeedbackDelay(fbDelayX_);
}

// The top of the range links the feedback to the master: the last note entry when synced, or a
// value above 0.99 when free. Anything else is a time of its own. The clamp keeps the read index
// within one wrap of the line, which process relies on.
void FilterTapCore::setFeedbackDelay(float x) {
    fbDelayX_ = x;
    const double limit = 4.0 * double(sampleRate_);
    double time;
    if (synced_) {
        const int i = kNoteListB.index(x);
        time = i == kNoteListB.count - 1 ? master_ : halveToFit(samplesPerBeat_ * kNoteListB.beats[i], limit);
    } else {
        time = x > 0.99f ? master_ : freeSeconds(x) * sampleRate_;
    }
    fbT_ = std::clamp(int(time), 0, std::max(N_ - 1, 0));
}

void FilterTapCore::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCut_ = onePoleCoef(double(hz) / double(sampleRate_));
}

// At the top of the range the coefficient is exactly 1, so the one-pole follows its input and the
// high cut is out of the path.
void FilterTapCore::setHighCut(float x) {
    highCutX_ = x;
    highCut_ = x > 0.99f ? 1.0f : onePoleCoef(double(kHighCutType.toPlain(x)) / double(sampleRate_));
}

void FilterTapCore::setModRateHz(float hz) {
    modRateHz_ = hz;
    lfoInc_ = double(hz) / double(sampleRate_);
}

// Derives both uses of the depth, since the mode may change later. For Pitch, r is 4^(0.5 - x),
// and k1_ and k2_ make the offset advance per sample run from 1 - r at a shape of 0 to 1 - 1/r at
// 1. The read speeds are then r and 1/r: x = 1 gives half and double speed. For the other modes,
// the fourth power gives no depth at 0.5, 62.5 ms at 0.75 and a full second at either end.
void FilterTapCore::setModDepth(float x) {
    modDepthX_ = x;
    const float r = std::exp((0.5f - x) * 1.38629f);
    k1_ = 1.0f - r;
    k2_ = (1.0f - 1.0f / r) - (1.0f - r);
    const float d = 1.0f - 2.0f * x;
    depthT_ = d * d * d * d * sampleRate_;
}

// The signed square gives fine control around the centre: 0.5 adds nothing, 0.75 adds 0.25 and 1
// adds 1. The offset applies to the normalised tap cutoff, so it acts before the exponential
// mapping to Hz.
void FilterTapCore::setMasterCutoff(float x) {
    const float b = x - 0.5f;
    cutOffset_ = 4.0f * b * std::fabs(b);
    for (Tap& t : taps_)
        tapCutoff(t);
}

void FilterTapCore::setCutoffRateHz(float hz) {
    cutRateHz_ = hz;
    // The factor 2 is there because cutPhase_ covers 0 to 2 in one sweep.
    cutInc_ = 2.0 * double(hz) / double(sampleRate_);
}

// The factor is 2 at x = 0, 1 at the centre and 0 at x = 1. tapReso subtracts the tap's own
// resonance from it, so a higher master setting means less damping.
void FilterTapCore::setMasterReso(float x) {
    resoX_ = x;
    const float b = x - 0.5f;
    resoFactor_ = 1.0f - 4.0f * b * std::fabs(b);
    for (Tap& t : taps_)
        tapReso(t);
}

// The factor 4 offsets the squared tap level: a level of 0.5 squares to 0.25 and comes out at
// exactly the wet gain 2x - x². The dry gain, 1 - x², is derived in process.
void FilterTapCore::setMix(float x) {
    mixX_ = x;
    wet4_ = 4.0f * (2.0f * x - x * x);
    for (Tap& t : taps_)
        tapLevel(t);
}

// The field numbers are the order of the tap parameters, as applyParameter computes them by
// division. An out-of-range tap or unknown field is ignored. Each case refreshes only the targets
// that depend on its value.
void FilterTapCore::setTap(int tap, int field, float x) {
    if (tap < 0 || tap >= kTaps)
        return;
    Tap& t = taps_[tap];
    switch (field) {
    case kOn:
        t.on = x;
        tapLevel(t);
        break;
    case kDelay:
        t.delay = x;
        t.lengthT = int(x * master_);
        break;
    case kLevel:
        t.level = x;
        tapLevel(t);
        break;
    case kPhase:
        t.phase = x;
        tapLevel(t);
        break;
    case kPan:
        t.panX = x;
        t.panT = x;
        tapLevel(t);
        break;
    case kFilter:
        t.typeT = std::clamp(kFilterType.toIndex(x), 0, 3);
        break;
    case kCutoff:
        t.cutoff = x;
        tapCutoff(t);
        break;
    case kReso:
        t.reso = x;
        tapReso(t);
        break;
    }
}

// Combines on/off, level, mix, pan and polarity into one signed target gain. The pan term is 1 at
// the centre and about 0.707 at either side. As renderTap splits the gain linearly, the centre
// gives 0.5 per side and a hard pan 0.707 on one, which is equal power.
void FilterTapCore::tapLevel(Tap& t) {
    float g = t.on < 0.5f ? 0.0f : t.level * t.level * wet4_;
    const float c = t.panX - 0.5f;
    g *= 1.0f - 1.1716f * c * c;
    t.gainT = t.phase >= 0.5f ? -g : g;
}

// The coefficient is the positive root of l² + d·c·l = 2c with c = 1 - cos w, so it depends on the
// damping and must be derived again whenever that changes. For 1000 Hz at 44100 Hz and a damping
// of 0.5 it is about 0.14. The ratio is capped at 0.4 of the sample rate.
void FilterTapCore::tapCutoff(Tap& t) {
    t.hz = kTapCutoffType.toPlain(t.cutoff + cutOffset_);
    const double w = 6.283185307179586 * std::min(double(t.hz) / double(sampleRate_), 0.4);
    const double c = 1.0 - std::cos(w);
    const double q = double(t.damping) * 0.5 * c;
    t.coef = float(std::sqrt(q * q + 2.0 * c) - q);
}

// With the master at its centre, a tap resonance of 0.5 gives a damping of 0.525 and 1 gives the
// floor of 0.05. The floor keeps some damping in the filter at full resonance.
void FilterTapCore::tapReso(Tap& t) {
    t.damping = std::clamp(resoFactor_ - 0.95f * t.reso, 0.05f, 1.0f);
    tapCutoff(t);
}

// Puts a tap straight on its targets with empty filter states. The gain starts at 0 instead, so a
// tap fades in after prepare or after sleeping, and the jumps made here are not heard.
void FilterTapCore::settleTap(Tap& t) {
    t.type = t.typeT;
    t.length = t.oldLength = t.lengthT;
    t.pan = t.panT;
    t.lp = t.bp = t.prev = 0.0f;
    t.gain = 0.0f;
    t.pos = 1.0f;
    t.l = -1.0f;
    t.d = -1.0f;
    t.asleep = false;
}

// Linear interpolation of the modulation line at a position measured from its start, wrapped
// into the line (the two guard samples behind it repeat its first two).
float FilterTapCore::modRead(float position) const {
    const float p = float(P_);
    while (position >= p)
        position -= p;
    while (position < 0.0f)
        position += p;
    // Adding the line length to a tiny negative position can round to exactly P_. The index is
    // then held at P_ - 1 with a fraction of 1, which reads the guard sample.
    const int i = std::min(int(position), P_ - 1);
    const float f = position - float(i);
    return mod_.data[i] + (mod_.data[i + 1] - mod_.data[i]) * f;
}

// Returns the LFO value from 0 to 1 for a phase from 0 to 1. Square gives a triangle that peaks at
// half phase, S&H glides in a line from the previous random value to the current one, and Saw is a
// parabola falling from 1 to 0 and back. Sine and Pitch smooth the triangle.
float FilterTapCore::shape() const {
    const float phase = float(lfoPhase_);
    switch (mode_) {
    case kSquare:
        return phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
    case kSampleHold:
        return shPrev_ + (shCur_ - shPrev_) * phase;
    case kSaw:
        return 4.0f * (phase * phase - phase) + 1.0f;
    default: { // Sine and Pitch
        const float u = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
        return (3.0f - 2.0f * u) * u * u;
    }
    }
}

// n must not exceed the maxBlockSize given to prepare, or the block's writes would run over
// samples that the longest taps still have to read.
void FilterTapCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!main_.data || !mod_.data || n <= 0)
        return;
    // The cut-off sweep: a smoothed triangle between exp(-depth) and exp(depth).
    cutPhase_ = std::fmod(double(n) * cutInc_ + cutPhase_, 2.0);
    // cutPhase_ runs from 0 to 2, so t falls from 1 to 0 and rises again. The polynomial takes t =
    // 0, 0.5 and 1 to -1, 0 and 1. There is one factor per block; renderTap smooths it by gliding
    // the coefficient.
    const float t = float(std::fabs(cutPhase_ - 1.0));
    cutFactor_ = std::exp(((6.0f - 4.0f * t) * t * t - 1.0f) * cutDepth_);
    // The feedback delay cross-fades to a new length.
    if (fbPos_ == 1.0f && fbCur_ != fbT_)
        fbOld_ = fbCur_, fbCur_ = fbT_, fbPos_ = 0.0f;
    // The step is set once per block from the distance left, so the fade slows towards its end. A
    // new length is taken up only after the fade has reached exactly 1; until then the latest
    // target waits in fbT_.
    float fbStep = (1.0f - fbPos_) * coef_;
    if (fbStep < kSnap)
        fbPos_ = 1.0f, fbStep = 0.0f;
    const float sDry = glideStep(1.0f - mixX_ * mixX_, dry_, coef_);
    const float sFb = glideStep(feedbackT_, feedback_, coef_);
    const float sDepth = glideStep(depthT_, depth_, coef_);
    const float sRamp = glideStep(1.0f, ramp_, coef_);
    // A rate of 0 parks the phase where the Pitch shape is 1, so the mode becomes a constant shift
    // by 1/r: a depth of 1 gives an octave up and 0.75 gives six semitones.
    if (lfoInc_ == 0.0)
        lfoPhase_ = 0.5;
    const int b0 = mainW_;
    float* mod = mod_.data;
    float* main = main_.data;
    const int N = N_, P = P_;
    int rCur = b0 + fbCur_, rOld = b0 + fbOld_;
    if (rCur >= N)
        rCur -= N;
    if (rOld >= N)
        rOld -= N;
    for (int i = 0; i < n; ++i) {
        // Both inputs are read before either output is written, so the output buffers may be the
        // input buffers.
        const float xL = inL[i], xR = inR[i];
        outL[i] = xL * dry_;
        outR[i] = xR * dry_;
        dry_ += sDry;
        // The guard is copied just before the line's first samples come up for overwriting in the
        // new pass. It then holds the sample that follows the last index in age, so interpolation
        // across the end stays continuous.
        if (--modW_ < 0) {
            modW_ = P - 1;
            mod[P] = mod[0];
            mod[P + 1] = mod[1];
        }
        const float fb = main[rOld] + (main[rCur] - main[rOld]) * fbPos_;
        if (mode_ == kOff) {
            // The modulation line is fed even while modulation is off, so that a mode switched on
            // later finds recent input instead of old content.
            mod[modW_] = xL + xR;
            const float x = (xL + xR + fb * feedback_) * ramp_ + kGuard;
            hs_ += (x - hs_) * highCut_;
            ls_ += (hs_ - ls_) * lowCut_;
            main[mainW_] = hs_ - ls_ + kGuard;
        } else {
            // Here the feedback goes through the modulation line as well, so every repeat is
            // modulated again.
            mod[modW_] = (fb * feedback_ + xL + xR) * ramp_;
            lfoPhase_ += lfoInc_;
            if (lfoPhase_ >= 1.0) {
                lfoPhase_ -= 1.0;
                // A new random value is drawn once per LFO cycle, and the old one becomes the
                // start of the next glide.
                if (mode_ == kSampleHold) {
                    shPrev_ = shCur_;
                    shCur_ = float(platform::rand()) / float(platform::kRandMax);
                }
            }
            const float V = shape();
            float out;
            if (mode_ == kPitch) {
                // Two heads read half a window apart, and the offset acc_ sweeps the window of 2 *
                // e_ samples, 2910 at 44100 Hz. A growing offset falls behind the writer and
                // lowers the pitch; a shrinking one raises it.
                const float window = float(2 * e_);
                acc_ += V * k2_ + k1_;
                acc_ -= window * std::floor(acc_ / window);
                // Written as a negated test so that it also catches NaN, besides an offset that
                // rounding has put on the window's end.
                if (!(acc_ >= 0.0f && acc_ < window))
                    acc_ = 0.0f;
                const float a = modRead(float(modW_) + acc_);
                const float other = int(acc_) >= e_ ? acc_ - float(e_) : acc_ + float(e_);
                const float b = modRead(float(modW_) + other);
                // The weight hides each head's jump. At acc_ = 0, where the first head wraps, h is
                // 1 and only the second is heard; at acc_ = e_, where the second jumps, h is 0 and
                // only the first is heard.
                const float h = std::fabs(acc_ / float(e_) - 1.0f);
                out = a + (3.0f - 2.0f * h) * h * h * (b - a);
            } else {
                depth_ += sDepth;
                out = modRead(float(modW_) + V * depth_);
            }
            hs_ += (out + kGuard - hs_) * highCut_;
            ls_ += (hs_ - ls_) * lowCut_;
            main[mainW_] = ls_ - hs_ + kGuard;
        }
        ramp_ += sRamp;
        fbPos_ += fbStep;
        feedback_ += sFb;
        if (--mainW_ < 0)
            mainW_ = N - 1;
        if (--rCur < 0)
            rCur = N - 1;
        if (--rOld < 0)
            rOld = N - 1;
    }
    // The depth glides only in the LFO modes. With modulation off it takes its target here, so
    // that switching a mode on does not begin with a leftover glide.
    if (mode_ == kOff)
        depth_ = depthT_;
    // The summed steps can pass 1 slightly. Clamping restores the exact 1.0 that the next block's
    // fade test compares with.
    ramp_ = std::min(ramp_, 1.0f);
    fbPos_ = std::min(fbPos_, 1.0f);
    hs_ = flush(hs_), ls_ = flush(ls_);
    for (Tap& tap : taps_)
        renderTap(tap, b0, outL, outR, n);
}

void FilterTapCore::renderTap(Tap& t, int b0, float* outL, float* outR, int n) {
    // A tap is skipped only when both its target and its current gain are silent, so a tap that is
    // switched off first fades out. Its state goes stale meanwhile, hence the settling on waking.
    if (std::fabs(t.gainT) < 1e-8f && std::fabs(t.gain) < 1e-8f) {
        t.asleep = true;
        return;
    }
    if (t.asleep)
        settleTap(t);
    // A filter type change waits for silence: the gain is driven to 0 over as many blocks as it
    // needs, the type is swapped below 0.01, and the gain then rises again.
    float target = t.gainT;
    if (t.typeT != t.type) {
        if (std::fabs(t.gain) < 0.01f)
            t.type = t.typeT;
        else
            target = 0.0f;
    }
    // A block longer than the glide's time constant would carry a step past its target.
    const float glide = std::min(coef_, 1.0f / float(n));
    if (t.d < 0.0f)
        t.d = t.damping;
    const float dStep = glideStep(t.damping, t.d, glide);
    // The coefficient stays below the filter's stability limit for its damping, also while both
    // glide: the limit of the larger of the damping in use and its target holds all the block.
    const float limit = 1.9f - 0.8f * std::max(t.d, t.damping);
    const float lT = std::min(cutFactor_ * t.coef, limit);
    // A negative value marks a settled tap, which takes its target at once. A coefficient left
    // above the limit by a change of damping is pulled down before it is used.
    if (t.l < 0.0f || t.l > limit)
        t.l = t.l < 0.0f ? lT : limit;
    const float lStep = glideStep(lT, t.l, glide);
    const float dT = t.damping;
    if (t.type != kThrough) {
        // Low damping makes the filter peak, so the gain falls with it: full damping gives 1 and
        // the lowest, 0.05, gives 0.24.
        target *= 0.8f * dT + 0.2f;
        // The low-pass and band-pass are fed the sum of two successive samples, which doubles a
        // steady signal, and 0.5 undoes that. The high-pass has no such sum and is instead lowered
        // as its coefficient rises, to 0.8 at 1.
        target *= t.type == kHighpass ? 1.0f - 0.2f * lT * lT : 0.5f;
        for (float* s : {&t.lp, &t.bp})
            if (std::fabs(*s) < 1e-8f)
                *s = 0.0f;
    }
    if (t.pos == 1.0f && t.lengthT != t.length)
        t.oldLength = t.length, t.length = t.lengthT, t.pos = 0.0f;
    const float* main = main_.data;
    const int N = N_;
    int a = b0 + t.length, b = b0 + t.oldLength;
    while (a >= N)
        a -= N;
    while (b >= N)
        b -= N;
    // With nothing moving, the loop skips the second read head and the steps stay 0. The filter
    // coefficients are not part of this test, as they step in either case.
    const bool steady = t.pos == 1.0f && t.gain == target && t.pan == t.panT;
    float pStep = 0.0f, gStep = 0.0f, panStep = 0.0f;
    if (!steady) {
        pStep = (1.0f - t.pos) * coef_;
        if (pStep < kSnap)
            t.pos = 1.0f, pStep = 0.0f;
        gStep = glideStep(target, t.gain, coef_);
        panStep = glideStep(t.panT, t.pan, coef_);
    }
    float lp = t.lp, bp = t.bp, prev = t.prev, gain = t.gain, pan = t.pan, pos = t.pos, l = t.l, d = t.d;
    const int type = t.type;
    for (int j = 0; j < n; ++j) {
        // While a length change is under way, this fades from the old read position to the new
        // one, and pos is the share of the new.
        float x = main[a];
        if (!steady) {
            x = main[b] + (x - main[b]) * pos;
            pos += pStep;
        }
        float y = x;
        if (type == kLowpass || type == kBandpass) {
            // State-variable filter step: bp is updated first and lp then uses the new bp, an
            // order the stability limit depends on. Adding the previous input puts a zero at half
            // the sample rate.
            bp += l * ((x + prev) - lp - d * bp);
            lp += l * bp;
            prev = x;
            y = type == kLowpass ? lp : bp;
        } else if (type == kHighpass) {
            y = x - (d * bp + lp);
            bp += l * y;
            lp += l * bp;
        }
        outL[j] += y * gain * (1.0f - pan);
        outR[j] += y * gain * pan;
        l += lStep;
        d += dStep;
        gain += gStep;
        pan += panStep;
        if (--a < 0)
            a = N - 1;
        if (--b < 0)
            b = N - 1;
    }
    // Where a glide step was 0, the stored value becomes the target itself, so no small remainder
    // is carried along.
    t.lp = flush(lp), t.bp = flush(bp), t.prev = prev, t.gain = gain, t.pan = pan, t.l = lStep == 0.0f ? lT : l;
    t.d = dStep == 0.0f ? dT : d;
    t.pos = std::min(pos, 1.0f);
    // States that the current type does not use are cleared, so a later type starts without old
    // signal in them.
    if (type == kThrough)
        t.lp = t.bp = t.prev = 0.0f;
    else if (type == kHighpass)
        t.prev = 0.0f;
}

// ---- FilterTapDelay --------------------------------------------------------------------------

#define LUMORA_FILTER_TAP(k, n, delay, pan, cutoff, reso)                                                       \
    {.index = FilterTapDelay::kTap1 + 8 * k, .id = "Tap" #n, .defaultValue = 1.0f, .name = "Tap " #n,          \
     .type = &kxOnOffType},                                                                                    \
        {.index = FilterTapDelay::kTap1 + 8 * k + 1, .id = "Tap" #n "Delay", .defaultValue = delay,           \
         .name = "Tap " #n " Delay", .type = &kTapDelayType},                                                  \
        {.index = FilterTapDelay::kTap1 + 8 * k + 2, .id = "Tap" #n "Level", .defaultValue = 0.5f,            \
         .name = "Tap " #n " Level", .type = &kTapLevelType},                                                  \
        {.index = FilterTapDelay::kTap1 + 8 * k + 3, .id = "Tap" #n "Phase", .defaultValue = 0.0f,            \
         .name = "Tap " #n " Phase", .type = &kPhaseType},                                                     \
        {.index = FilterTapDelay::kTap1 + 8 * k + 4, .id = "Tap" #n "Pan", .defaultValue = pan,               \
         .name = "Tap " #n " Pan", .type = &kPanType},                                                         \
        {.index = FilterTapDelay::kTap1 + 8 * k + 5, .id = "Tap" #n "Filter", .defaultValue = 0.67f,          \
         .name = "Tap " #n " Filter", .type = &kFilterType},                                                   \
        {.index = FilterTapDelay::kTap1 + 8 * k + 6, .id = "Tap" #n "Cutoff", .defaultValue = cutoff,         \
         .name = "Tap " #n " Cutoff", .type = &kTapCutoffType},                                                \
        {.index = FilterTapDelay::kTap1 + 8 * k + 7, .id = "Tap" #n "Reso", .defaultValue = reso,             \
         .name = "Tap " #n " Resonance", .type = &kEffectPercentType}

// The entries must stand in the order of the Parameter enum, because displayType indexes the table
// directly. The tap rows must likewise follow TapField. By default the taps sit at successive
// eighths of the master time.
const kxParameterInfo FilterTapDelay::kParameters[kParameterCount] = {
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kMasterDelay, .id = "MasterDelay", .defaultValue = 0.567f, .name = "Delay", .type = &kMasterFreeType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kFeedbackDelay, .id = "FeedbackDelay", .defaultValue = 1.0f, .name = "Feedback Delay",
     .type = &kFbkDelType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 1.0f, .name = "High Cut", .type = &kHighCutType},
    {.index = kModMode, .id = "ModMode", .defaultValue = 0.0f, .name = "Delay Mod", .type = &kModeType},
    {.index = kModRate, .id = "ModRate", .defaultValue = 0.5f, .name = "Mod Rate", .type = &kModRateType},
    {.index = kModDepth, .id = "ModDepth", .defaultValue = 0.5f, .name = "Mod Depth", .type = &kBipolarType},
    {.index = kMasterCutoff, .id = "MasterCutoff", .defaultValue = 0.5f, .name = "Cutoff", .type = &kBipolarType},
    {.index = kCutoffRate, .id = "CutoffRate", .defaultValue = 0.5f, .name = "Cutoff Rate", .type = &kCutoffRateType},
    {.index = kCutoffDepth, .id = "CutoffDepth", .defaultValue = 0.0f, .name = "Cutoff Depth",
     .type = &kEffectPercentType},
    {.index = kMasterReso, .id = "MasterReso", .defaultValue = 0.5f, .name = "Resonance", .type = &kBipolarType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.33f, .name = "Mix", .type = &kEffectPercentType},
    LUMORA_FILTER_TAP(0, 1, 0.125f, 0.0f, 0.2f, 0.7f),
    LUMORA_FILTER_TAP(1, 2, 0.25f, 0.25f, 0.3f, 0.5f),
    LUMORA_FILTER_TAP(2, 3, 0.375f, 0.5f, 0.4f, 0.5f),
    LUMORA_FILTER_TAP(3, 4, 0.5f, 0.75f, 0.5f, 0.5f),
    LUMORA_FILTER_TAP(4, 5, 0.625f, 1.0f, 0.6f, 0.5f),
    LUMORA_FILTER_TAP(5, 6, 0.75f, 0.75f, 0.7f, 0.5f),
    LUMORA_FILTER_TAP(6, 7, 0.875f, 0.5f, 0.8f, 0.5f),
    LUMORA_FILTER_TAP(7, 8, 1.0f, 0.25f, 0.9f, 0.5f),
};
#undef LUMORA_FILTER_TAP

bool FilterTapDelay::prepare(kxStreamInfo* info) {
    // The base call comes first: the tail is computed from the line length, which is 0 until the
    // core has been prepared.
    ZxEffectModule::prepare(info);
    tailFrames = core_.lineLength() + int(sampleRate);
    return true;
}

// Sync, time and tempo are handed over together, since any one of them changes the master and all
// that follows from it.
void FilterTapDelay::applyMaster() {
    core_.setMaster(appliedValue(kSync) >= 0.5f, appliedValue(kMasterDelay), clock_.read(streamInfo));
}

// Values arrive normalised. Those the core wants in Hz or as a mode number are converted here, and
// the rest pass through. Tap parameters are split by division: kTap1 + 20 is tap index 2, field 4,
// its pan.
void FilterTapDelay::applyParameter(int index, float value) {
    switch (index) {
    case kSync:
    case kMasterDelay:
        applyMaster();
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kFeedbackDelay:
        core_.setFeedbackDelay(value);
        break;
    case kLowCut:
        core_.setLowCutHz(kLowCutType.toPlain(value));
        break;
    case kHighCut:
        core_.setHighCut(value);
        break;
    case kModMode:
        core_.setMode(kModeType.toIndex(value));
        break;
    case kModRate:
        core_.setModRateHz(kModRateType.toPlain(value));
        break;
    case kModDepth:
        core_.setModDepth(value);
        break;
    case kMasterCutoff:
        core_.setMasterCutoff(value);
        break;
    case kCutoffRate:
        core_.setCutoffRateHz(kCutoffRateType.toPlain(value));
        break;
    case kCutoffDepth:
        core_.setCutoffDepth(value);
        break;
    case kMasterReso:
        core_.setMasterReso(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    default:
        if (index >= kTap1 && index < kParameterCount)
            core_.setTap((index - kTap1) / FilterTapCore::kTapFields, (index - kTap1) % FilterTapCore::kTapFields,
                         value);
    }
}

// A free-running master does not depend on the tempo, so it is left alone.
void FilterTapDelay::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if (changeMask != 0 && appliedValue(kSync) >= 0.5f)
        applyMaster();
}

// The limit is applied after the parameters because setFeedback overwrites the target, so a value
// taken up afterwards would undo it.
void FilterTapDelay::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (limitRequest_.exchange(false, std::memory_order_acquire))
        core_.limitFeedback();
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

// Only sets a flag, so the core is touched by the audio thread alone. The exchange in process
// takes the request once, and repeated requests before that merge into one.
bool FilterTapDelay::setData(uint32_t code, const void*, int) {
    if (code != orb::fourCC("Zxzz"))
        return false;
    limitRequest_.store(true, std::memory_order_release);
    return true;
}

const kxParameterType* FilterTapDelay::displayType(int index, const float* values) {
    const bool synced = values[kSync] >= 0.5f;
    if (index == kMasterDelay && synced)
        return &kNoteListA.type;
    if (index == kFeedbackDelay && synced)
        return &kNoteListB.type;
    if (index == kModDepth && kModeType.toIndex(values[kModMode]) == FilterTapCore::kPitch)
        return &kSemitoneType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
