/*
 * Runs a stereo feedback delay on one interleaved line, left sample before right. For each frame,
 * run reads both sides, passes them through damping, a resonant peak and a limiter, and writes
 * them back with the input; width, low cut, side gains and mix shape only the output. Setters
 * derive targets that run glides to, while a changed time cross-fades between old and new read
 * offsets. Near the centre ratio the sides swap on each repeat; otherwise each side has its own
 * delay. Clear requests are only flagged, and process empties the line.
 */
#include "engine/effects/delay/FinalDelay.h"

#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kGuard = 1e-8f;
constexpr uint8_t kAllSoundOff = 0x78;
} // namespace

void FinalDelayCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    dampS_[0] = dampS_[1] = lowS_[0] = lowS_[1] = 0.0f;
    w_ = 0;
    // Four seconds of frames at two samples each. The length is even, so the left samples keep the
    // even indices after a wrap.
    L_ = 2 * int(4.0f * sampleRate_);
    line_.allocate(L_, 0);
    clear_.store(false, std::memory_order_relaxed);
    // The first pass derives the targets, which the current values then take so that nothing
    // glides at the start. The second derives them again, and its setRatio leaves counter_ at 1
    // against a snapshot_ of 0.
    for (int pass = 0; pass < 2; ++pass) {
        setRatio(ratio_);
        setFeedback(feedbackX_);
        setDampHz(dampHz_);
        setResonance(resoX_);
        setResonanceHz(resoHz_);
        setLowCutHz(lowCutHz_);
        setWidth(widthX_);
        setMix(mixX_);
        if (pass == 0) {
            wet_ = wetT_, dry_ = dryT_, fb_ = feedbackTarget(), width_ = widthT_;
            newL_ = oldL_ = targetL_, newR_ = oldR_ = targetR_;
            pos_ = P_ = 0.0f;
            snapshot_ = counter_ = 0;
        }
    }
    oldL_ = newL_, oldR_ = newR_;
    pos_ = 0.0f;
    level_ = 0.0f;
    settle();
    // Limiter time constants: 1/2000 s, or 0.5 ms, for the attack and 1/10 s for the release.
    attack_ = float(1.0 - std::exp(-2000.0 / double(sampleRate_)));
    release_ = float(1.0 - std::exp(-10.0 / double(sampleRate_)));
    designPeaks(true);
}

// Puts the values that run follows frame by frame straight on their targets. The peak filters are
// designed again only if gain or frequency moved, and keep their states.
void FinalDelayCore::settle() {
    gainLNow_ = gainL_, gainRNow_ = gainR_, dampNow_ = damp_, lowCutNow_ = lowCut_;
    if (peakGainNow_ != peakGain_ || peakHzNow_ != peakHz_) {
        peakGainNow_ = peakGain_, peakHzNow_ = peakHz_;
        designPeaks(false);
    }
}

// Within 0.01 of the centre the ratio counts as off, which selects the ping-pong layout instead of
// two separate delays.
void FinalDelayCore::setRatio(float x) {
    ratio_ = x;
    ratioActive_ = std::fabs(x - 0.5f) > 0.01f;
    deriveLengths();
}

void FinalDelayCore::setTime(bool synced, float x, double beats, double samplesPerBeat) {
    synced_ = synced, timeX_ = x, beats_ = beats, samplesPerBeat_ = samplesPerBeat;
    deriveLengths();
}

void FinalDelayCore::deriveLengths() {
    // The free time runs from 0.5 ms to 2 s along a square, which gives short times more of the
    // range: 0.44 is about 388 ms.
    const double free = 0.5 * (1.0 + 3999.0 * double(timeX_) * double(timeX_)) * 0.001 * double(sampleRate_);
    const StereoTime t = stereoTime(synced_, samplesPerBeat_ * beats_, free, ratio_, L_ / 2);
    // Offsets count samples, not frames. From a left write position an odd offset lands on a right
    // sample and an even one on a left: 100 frames give 199 for the right. With the ratio off the
    // left read gets the odd offset too, and so takes the right channel.
    targetR_ = 2 * t.frames.right - 1;
    targetL_ = ratioActive_ ? 2 * t.frames.left : targetR_;
    // Marks the targets as changed. run copies the count to snapshot_ when a fade takes them up.
    ++counter_;
    deriveSideGains();
}

// Lowers the side with the longer delay, more so with a larger width and less feedback. With the
// left 1.5 times as long, full width and a feedback of 0.4, the left gain is 1 - 0.5 * 0.3 = 0.85.
// It must run again whenever length, width or feedback changes.
void FinalDelayCore::deriveSideGains() {
    gainL_ = gainR_ = 1.0f;
    if (!ratioActive_)
        return;
    const float q = float(targetL_) / float(targetR_);
    const float dk = 0.5f * widthX_ * (1.0f - feedbackX_);
    if (q >= 1.0f)
        gainL_ = 1.0f - (q - 1.0f) * dk;
    else
        gainR_ = 1.0f - (1.0f / q - 1.0f) * dk;
}

void FinalDelayCore::setFeedback(float x) {
    feedbackX_ = x;
    deriveSideGains();
}

void FinalDelayCore::setDampHz(float hz) {
    dampHz_ = hz;
    damp_ = onePoleCoef(double(hz) / double(sampleRate_));
}

// The peak gain runs from 1 to 4. The compensation falls as it rises, to about 0.35 at full
// resonance.
void FinalDelayCore::setResonance(float x) {
    resoX_ = x;
    peakGain_ = 1.0f + 3.0f * x * x;
    compensation_ = std::pow(1.0f / peakGain_, 0.75f);
}

void FinalDelayCore::setResonanceHz(float hz) {
    resoHz_ = hz;
    // The peak stays below Nyquist at the lowest rates.
    peakHz_ = std::min(hz, 0.45f * sampleRate_);
}

void FinalDelayCore::designPeaks(bool reset) {
    // one design for both channels (it runs every frame of a glide); each keeps its own state
    peak_[0].set(peakHzNow_, peakGainNow_, 0.0f, sampleRate_, reset);
    const ZxShelfFilter& d = peak_[0];
    ZxShelfFilter& right = peak_[1];
    right.b0 = d.b0, right.b1 = d.b1, right.b2 = d.b2, right.a1 = d.a1, right.a2 = d.a2;
    // The design call above resets only the left filter, so the right one's states are cleared
    // here.
    if (reset)
        std::fill(std::begin(right.state), std::end(right.state), 0.0f);
}

void FinalDelayCore::glidePeaks() {
    // A new gain or frequency set at once would make the loop's peak ring or click: the
    // filters follow it a frame at a time (their states kept), as the damping does.
    if (peakGainNow_ == peakGain_ && peakHzNow_ == peakHz_)
        return;
    followTarget(peakGainNow_, peakGain_, coef_);
    followTarget(peakHzNow_, peakHz_, coef_);
    designPeaks(false);
}

void FinalDelayCore::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCut_ = onePoleCoef(double(hz) / double(sampleRate_));
}

// The target is the share of the side difference that is taken away: 0 at full width leaves the
// sides apart, and 0.5 at zero width gives both the same mean.
void FinalDelayCore::setWidth(float x) {
    widthX_ = x;
    widthT_ = 0.5f - 0.5f * x * x;
    deriveSideGains();
}

// Both gains are 1 at the centre. Below it only the wet part falls, above it only the dry, each by
// a square: 0.25 gives a wet gain of 0.25 and 0.75 gives a dry gain of 0.25.
void FinalDelayCore::setMix(float x) {
    mixX_ = x;
    dryT_ = x > 0.5f ? (2.0f - 2.0f * x) * (2.0f - 2.0f * x) : 1.0f;
    wetT_ = x <= 0.5f ? 4.0f * x * x : 1.0f;
}

void FinalDelayCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data || n <= 0)
        return;
    // The line is emptied here, on the thread that reads and writes it, so a request made
    // elsewhere never touches the buffer during a block.
    if (clear_.exchange(false, std::memory_order_acquire))
        std::fill(line_.data, line_.data + line_.length + line_.guard, 0.0f);
    // The check is repeated for every piece, because a fade can finish in one piece and the next
    // can then take the version without it.
    forEachGlidePiece(n, coef_, [&](int done, int m) {
        if (changing())
            run<true>(inL + done, inR + done, outL + done, outR + done, m);
        else
            run<false>(inL + done, inR + done, outL + done, outR + done, m);
    });
}

// Renders one piece. With Fade it also reads the new offsets and blends them in; without it those
// reads are left out at compile time.
template <bool Fade> void FinalDelayCore::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float sWidth = glideStep(widthT_, width_, coef_), sDry = glideStep(dryT_, dry_, coef_);
    const float sWet = glideStep(wetT_, wet_, coef_), sFb = glideStep(feedbackTarget(), fb_, coef_);
    const float sP = glideStep(1.0f, P_, coef_);
    float step = 0.0f;
    if constexpr (Fade) {
        // The last step is shortened so that the fade ends at 1 and not past it: with a
        // coefficient of 0.001, 64 frames and a position of 0.95, the step is 0.05 / 64.
        step = coef_ * float(n) + pos_ > 1.0f ? (1.0f - pos_) / float(n) : coef_;
        // Targets are taken only at the start of a fade. A time changed midway waits for the next
        // one, so the read positions do not jump.
        if (pos_ == 0.0f) {
            snapshot_ = counter_;
            newL_ = targetL_, newR_ = targetR_;
        }
    }
    const bool twoTaps = ratioActive_;
    const int shift = twoTaps ? 0 : 1; // the ping-pong reads the left half one frame later
    float* b = line_.data;
    const int L = L_;
    auto at = [&](int offset) { return w_ - offset < 0 ? w_ - offset + L : w_ - offset; };
    int oL = at(oldL_), oR = at(oldR_ - shift), nL = at(newL_), nR = at(newR_ - shift);
    // With separate delays, the side with the longer one feeds both channels, so the whole pattern
    // repeats at the longer time.
    const bool oldFeedsRight = oldL_ <= oldR_, newFeedsRight = newL_ <= newR_;
    float pos = pos_, P = P_, fb = fb_, width = width_, dry = dry_, wet = wet_;
    float e = level_;
    for (int i = 0; i < n; ++i) {
        float l = b[oL], r = b[oR];
        if constexpr (Fade) {
            pos += step;
            l += (b[nL] - l) * pos;
            r += (b[nR] - r) * pos;
        }
        // The side gains of the ratio, the damping's and the low cut's coefficients and the peak
        // glide: a jump is no click.
        followTarget(dampNow_, damp_, coef_);
        followTarget(gainLNow_, gainL_, coef_);
        followTarget(gainRNow_, gainR_, coef_);
        followTarget(lowCutNow_, lowCut_, coef_);
        glidePeaks();
        dampS_[0] += (l - dampS_[0]) * dampNow_;
        dampS_[1] += (r - dampS_[1]) * dampNow_;
        l = peak_[0].process(dampS_[0]);
        r = peak_[1].process(dampS_[1]);
        // Limiter inside the loop, with one gain for both sides so that the stereo balance holds.
        // The level rises quickly to a louder peak and otherwise drifts to 0.99, just under the
        // threshold. A level of 2 halves both sides. It bounds what feedback and resonance can
        // build up.
        const float m = std::max(std::fabs(l) + 0.01f, std::fabs(r));
        e += m > e ? (m - e) * attack_ : (0.99f - e) * release_;
        if (e > 1.0f) {
            const float g = 1.0f / e;
            l *= g, r *= g;
        }
        // Fades in everything written to the line after prepare, input and feedback alike.
        P += sP;
        float feedL = l, feedR = r;
        if (twoTaps) {
            // During a fade the longer side may change, so the feedback source is blended with the
            // same position as the reads.
            float src = oldFeedsRight ? r : l;
            if constexpr (Fade)
                src += ((newFeedsRight ? r : l) - src) * pos;
            feedL = feedR = src;
        }
        const float xL = inL[i], xR = inR[i];
        b[w_] = (feedL * fb + xL) * P + kGuard;
        b[w_ + 1] = (feedR * fb + xR) * P + kGuard;
        if ((w_ += 2) >= L)
            w_ = 0;
        fb += sFb, width += sWidth, dry += sDry, wet += sWet;
        const float k = (l - r) * width;
        const float l1 = l - k, r1 = r + k;
        // The low cut subtracts a low-passed copy of the output. It lies outside the loop, so
        // repeats do not lose more bass each time.
        lowS_[0] += (l1 - lowS_[0]) * lowCutNow_;
        lowS_[1] += (r1 - lowS_[1]) * lowCutNow_;
        outL[i] = (l1 - lowS_[0]) * wet * gainLNow_ + xL * dry;
        outR[i] = (r1 - lowS_[1]) * wet * gainRNow_ + xR * dry;
        for (int* p : {&oL, &oR})
            if ((*p += 2) >= L)
                *p -= L;
        if constexpr (Fade)
            for (int* p : {&nL, &nR})
                if ((*p += 2) >= L)
                    *p -= L;
    }
    auto flush = [](float& v) {
        if (std::fabs(v) < 1e-20f)
            v = 0.0f;
    };
    for (float* v : {&dampS_[0], &dampS_[1], &lowS_[0], &lowS_[1], &peak_[0].state[0], &peak_[0].state[1],
                     &peak_[1].state[0], &peak_[1].state[1]})
        flush(*v);
    level_ = e;
    P_ = std::min(P, 1.0f), fb_ = fb, width_ = width, dry_ = dry, wet_ = wet;
    if constexpr (Fade) {
        pos_ = pos;
        // Above 0.99 the fade counts as done, which also covers a last step that rounds just short
        // of 1. The new offsets become the old ones, and position 0 allows the next fade to start.
        if (pos_ > 0.99f) {
            oldL_ = newL_, oldR_ = newR_;
            pos_ = 0.0f;
        }
    }
}

namespace {
const kxParameterTypeDelayRatio kRatioType;
const ParameterInfoDelayTime kFreeTimeType;
const kxParameterTypeExp kDampType("%.0f", "Hz", 55.0f, 20000.0f);
const kxParameterTypeExp kResoFreqType("%.0f", "Hz", 100.0f, 10000.0f);
const kxParameterTypeExp kLowCutType("%.0f", "Hz", 20.0f, 1000.0f);
} // namespace

// The entries must follow the order of their indices, because displayType looks them up by
// position.
const kxParameterInfo FinalDelay::kParameters[kParameterCount] = {
    {.index = kRatio, .id = "Ratio", .defaultValue = 0.5f, .name = "Ratio", .type = &kRatioType,
     .description = "Balance of left and right delay times"},
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Delay Sync", .type = &kxOnOffType, .description = ""},
    {.index = kTime, .id = "Time", .defaultValue = 0.44f, .name = "Delay Time", .type = &kFreeTimeType, .description = ""},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.4f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kFdbkFilterFreq, .id = "FdbkFilterFreq", .defaultValue = 1.0f, .name = "Fdbk Damp", .type = &kDampType},
    {.index = kFdbkFilterReso, .id = "FdbkFilterReso", .defaultValue = 0.0f, .name = "Fdbk Reso", .type = &kEffectPercentType},
    {.index = kFdbkResoFreq, .id = "FdbkResoFreq", .defaultValue = 0.5f, .name = "Fdbk Reso Freq", .type = &kResoFreqType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kWidth, .id = "Width", .defaultValue = 1.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Delay Mix", .type = &kEffectPercentType, .description = ""},
};

// The same normalised value is passed both as it is, for the free time, and as beats from the note
// list; the core picks one by the sync flag.
void FinalDelay::applyTime() {
    const float x = appliedValue(kTime);
    core_.setTime(appliedValue(kSync) >= 0.5f, x, kNoteListC.beatsOf(x), clock_.read(streamInfo));
}

// Converts the frequencies to Hz and hands on the other values normalised. Sync and time share a
// path because neither fixes the delay alone.
void FinalDelay::applyParameter(int index, float value) {
    switch (index) {
    case kRatio:
        core_.setRatio(value);
        break;
    case kSync:
    case kTime:
        applyTime();
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kFdbkFilterFreq:
        core_.setDampHz(kDampType.toPlain(value));
        break;
    case kFdbkFilterReso:
        core_.setResonance(value);
        break;
    case kFdbkResoFreq:
        core_.setResonanceHz(kResoFreqType.toPlain(value));
        break;
    case kLowCut:
        core_.setLowCutHz(kLowCutType.toPlain(value));
        break;
    case kWidth:
        core_.setWidth(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

// Only a synced time depends on the tempo, so a free one is not derived again.
void FinalDelay::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if (appliedValue(kSync) >= 0.5f)
        applyTime();
}

// Reacts to controller 120, All Sound Off, on the first MIDI channel by asking for the line to be
// emptied. The result is true for every message, null included.
bool FinalDelay::handleMidi(const uint8_t* message) {
    if (message && message[0] == 0xB0 && message[1] == kAllSoundOff)
        core_.requestClear();
    return true;
}

// Only flags the request; the line itself is emptied at the start of the next process call.
bool FinalDelay::setData(uint32_t code, const void*, int) {
    if (code != kClearCode)
        return false;
    core_.requestClear();
    return true;
}

// While synced, the time is shown as a note length from the list that applyTime converts with.
const kxParameterType* FinalDelay::displayType(int index, const float* values) {
    if (index == kTime && values[kSync] >= 0.5f)
        return &kNoteListC.type;
    return kParameters[index].type;
}

} // namespace Orb::Zx
