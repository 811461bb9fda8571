/*
 * Runs a feedback delay on one circular buffer whose positions move downwards, so an offset added
 * to p0 reaches that many samples back. The setters store derived values and targets; process()
 * reads two taps, mixes the outputs, damps feedback plus input and writes the result through four
 * all-pass sections in the same buffer. A new time or diffusion raises counter_, which process()
 * answers with a fade to the input, a cleared line and a fade back.
 */
#include "engine/effects/delay/DiffuserDelay.h"

#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kGuard = 1e-8f;
// Divisors of a beat, in list order: the delay is 1 / divisor beats.
constexpr double kDivisors[DiffuserCore::kNotes] = {16.0, 8.0,  6.0, 16.0 / 3.0, 4.0,        3.0, 8.0 / 3.0, 2.0, 1.5,
                                                   4.0 / 3.0, 1.0, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25};
} // namespace

// Item order and count must match kDivisors, as deriveOffsets() uses the item number as its
// subscript: "1/8D" has divisor 4/3, three quarters of a beat.
const kxParameterTypeString
    DiffuserCore::kNoteType("1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4");

void DiffuserCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    step_ = setup.smoothingCoef;
    N_ = std::max(int(sampleRate_ * 1.51f), 9);
    line_.allocate(N_, 100);
    // The setters run on the stored settings once N_ is known, and setDiffusion() also derives the
    // offsets. Clearing the counters afterwards keeps these first values from starting a fade.
    setHighDamp(dampX_);
    setLowCutHz(lowCutHz_);
    setDiffusion(diffusionX_);
    a_ = targetA_, b_ = targetB_, diffusion_ = diffusionT_;
    settle();
    p0_ = 0;
    dampS_ = lowS_[0] = lowS_[1] = 0.0f;
    counter_ = completed_ = 0;
    fadingOut_ = fadingIn_ = false;
    fade_ = 0.0f;
}

void DiffuserCore::setDelay(bool synced, float v, double samplesPerBeat) {
    synced_ = synced, delayX_ = v, samplesPerBeat_ = samplesPerBeat;
    deriveOffsets();
}

void DiffuserCore::deriveOffsets() {
    double e;
    if (synced_ || !mk2_)
        e = samplesPerBeat_ / kDivisors[std::clamp(kNoteType.toIndex(delayX_), 0, kNotes - 1)];
    else
        e = (1.0 + 999.0 * double(delayX_) * double(delayX_)) * double(sampleRate_) * 0.001;
    // Dividing by 1.5 leaves room for b, which lies past the delay by the spread s. At 44.1 kHz
    // and 60 BPM a 4/4 is 176400 samples, halved to 88200 and then 44100, under the limit of about
    // 44393.
    e_ = halveToFit(e, double(N_ - 1) / 1.5);
    const int s = int(diffusionT_ * sampleRate_ * 0.04f);
    const int c = int(e_);
    // A spread wider than the delay would make a negative, so a then stays at c. For a quarter
    // note at 120 BPM, 44.1 kHz and diffusionT_ 0.16 the spread is 282: a = 21768, b = 22332.
    const int a = c - s < 0 ? c : c - s, b = c + s;
    if (a != targetA_ || b != targetB_)
        ++counter_;
    targetA_ = a, targetB_ = b;
}

void DiffuserCore::setHighDamp(float v) {
    dampX_ = v;
    // A coefficient of 1 lets the one-pole pass its input unchanged; lower values darken the loop,
    // down to about 0.107 at v = 0 and 44.1 kHz.
    damp_ = v >= 0.98f ? 1.0f : float(1.0 - std::exp(-(5000.0 + 95000.0 * double(v) * v * v) / sampleRate_));
}

void DiffuserCore::setDiffusion(float v) {
    diffusionX_ = v;
    const float target = v * v;
    const bool changed = target != diffusionT_;
    diffusionT_ = target;
    deriveOffsets();
    // Counted even when the offsets stay put, since the lengths of the all-pass sections also
    // depend on diffusion_.
    if (changed)
        ++counter_;
}

void DiffuserCore::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCutTarget_ = onePoleCoef(double(hz) / double(sampleRate_));
}

void DiffuserCore::setPan(float v) {
    gainLTarget_ = v > 0.5f ? 2.0f - 2.0f * v : 1.0f;
    gainRTarget_ = v > 0.5f ? 1.0f : 2.0f * v;
}

void DiffuserCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return;
    float* line = line_.data;
    const int N = N_;
    const int a = a_, b = b_;
    // The four sections together span about 2.39 L plus four samples, at most 0.96 of the shorter
    // tap plus those four, so except at very short delays the taps read behind the last section.
    // The + 1 below keeps a section one sample long when L is 0.
    const float L = 0.4f * float(std::min(a, b)) * diffusion_;
    auto wrap = [N](int p) { return p >= N ? p - N : p; };
    int p0 = p0_;
    int p1 = wrap(p0 + int(0.3747f * L) + 1);
    int p2 = wrap(p1 + int(0.2823f * L) + 1);
    int p3 = wrap(p2 + int(0.7309f * L) + 1);
    int p4 = wrap(p3 + int(L) + 1);
    int pa = wrap(p0 + a), pb = wrap(p0 + b);
    const bool feedFromA = a >= b;
    const float wet = 2.0f * g_ - g_ * g_, dry = 1.0f - g_ * g_;
    for (int i = 0; i < n; ++i) {
        if (!fadingOut_ && !fadingIn_ && counter_ != completed_)
            fadingOut_ = true, fade_ = 0.0f;
        const float tapA = line[pa], tapB = line[pb];
        const float xL = inL[i], xR = inR[i];
        float yL, yR;
        if (mk2_) {
            // The low cut, pan and width glide: a jump of any of them is no click.
            followTarget(lowCut_, lowCutTarget_, step_);
            lowS_[0] += (tapA - lowS_[0]) * lowCut_;
            lowS_[1] += (tapB - lowS_[1]) * lowCut_;
            const float A = tapA - lowS_[0], B = tapB - lowS_[1];
            followTarget(gainL_, gainLTarget_, step_);
            followTarget(gainR_, gainRTarget_, step_);
            followTarget(width_, widthTarget_, step_);
            const float mid = 0.5f * (A + B), side = 0.5f * width_ * (A - B);
            yL = (mid + side) * gainL_ * wet + dry * xL;
            yR = (mid - side) * gainR_ * wet + dry * xR;
        } else {
            // The sides are swapped against the second version: here left takes tapB, there tapA.
            yL = wet * tapB + dry * xL;
            yR = wet * tapA + dry * xR;
        }
        const bool fading = fadingOut_ || fadingIn_;
        if (fading) {
            yL = (1.0f - fade_) * yL + fade_ * xL;
            yR = (1.0f - fade_) * yR + fade_ * xR;
        }
        outL[i] = yL, outR[i] = yR;
        const float fb = feedFromA ? tapA : tapB;
        dampS_ += (fb * feedback_ + 0.5f * (xL + xR) + kGuard - dampS_) * damp_;
        const float x = fading ? dampS_ * (1.0f - fade_) : dampS_;
        // Four all-pass sections, each the stretch of the line between two positions.
        const float q1 = line[p1] - 0.5f * x;
        line[p0] = x + 0.5f * q1;
        // Order matters: the delayed value at p1 has been read for q1 before line[p1] is
        // overwritten with the second section's input, and the same holds down the chain.
        const float q2 = line[p2] - 0.5f * q1;
        line[p1] = q1 + 0.5f * q2;
        const float q3 = line[p3] - 0.5f * q2;
        line[p2] = q2 + 0.5f * q3;
        const float q4 = line[p4] - 0.5f * q3;
        line[p3] = q3 + 0.5f * q4;
        line[p4] = q4;
        for (int* p : {&p0, &p1, &p2, &p3, &p4, &pa, &pb})
            if (--*p < 0)
                *p = N - 1;
        if (fadingOut_) {
            fade_ += step_;
            // The output is almost wholly input by now, which hides the clearing of the line.
            // Taking counter_ here merges changes made during the fade-out into one; a later
            // change waits until the fade-in has ended.
            if (fade_ > 0.999f) {
                std::fill(line, line + N + line_.guard, 0.0f);
                completed_ = counter_;
                diffusion_ = diffusionT_, a_ = targetA_, b_ = targetB_;
                fade_ = 1.0f;
                fadingOut_ = false, fadingIn_ = true;
            }
        } else if (fadingIn_) {
            fade_ -= step_;
            if (fade_ < 0.001f)
                fade_ = 0.0f, fadingIn_ = false;
        }
    }
    if (std::fabs(dampS_) < 1e-20f)
        dampS_ = 0.0f;
    for (float& s : lowS_)
        if (std::fabs(s) < 1e-20f)
            s = 0.0f;
    p0_ = p0;
}

namespace {
// Delay is displayed from the same list that deriveOffsets() reads, so the note shown is the note
// used.
const kxParameterTypeString& kNoteList = DiffuserCore::kNoteType;
} // namespace

const kxParameterInfo DiffuserDelay::kParameters[kParameterCount] = {
    {.index = kMix, .id = "Mix", .defaultValue = 0.4f, .name = "Mix", .type = &kEffectPercentType},
    {.index = kDelay, .id = "Delay", .defaultValue = 0.4f, .name = "Delay", .type = &kNoteList},
    {.index = kFdbk, .id = "Fdbk", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kHiDamp, .id = "HiDamp", .defaultValue = 0.35f, .name = "High Damp", .type = &kEffectPercentType},
    {.index = kDiffusion, .id = "Diffusion", .defaultValue = 0.4f, .name = "Diffusion", .type = &kEffectPercentType},
};

void DiffuserDelay::applyParameter(int index, float value) {
    switch (index) {
    case kMix:
        core_.setMix(value);
        break;
    case kDelay:
        core_.setDelay(true, value, clock_.read(streamInfo));
        break;
    case kFdbk:
        core_.setFeedback(value);
        break;
    case kHiDamp:
        core_.setHighDamp(value);
        break;
    case kDiffusion:
        core_.setDiffusion(value);
        break;
    }
}

void DiffuserDelay::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    // Runs on every host change; an unchanged tempo gives unchanged offsets and so starts no fade.
    core_.setDelay(true, appliedValue(kDelay), clock_.read(streamInfo));
}

void DiffuserDelay::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (hasStereoOutput(streamInfo))
        ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

} // namespace Orb::Zx
