/*
 * Mixes the stereo input with detuned, delayed copies read from one mono history. applyParameter
 * turns controls into targets, and layout spreads the copies by pairs. For each block, process
 * starts or finishes a change of voice count around render. For each glide piece, render lets
 * updateVoice draw new pitch and delay targets, then per sample feeds the tracker and history and
 * sums voiceSample over the copies. Parameters must be applied before the voices are reset, as
 * prepare does, since resetVoice and layout start from the values set.
 */
#include "engine/effects/vocal/VocalDoubler.h"

#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

// The cap bounds the work done per sample and ends the stepping loops even if the step were 0.
constexpr int kMoreSteps = 4; // whole periods a jump may add beyond the first
constexpr int kSettleBlock = 64; // frames of the silence the copies run through in prepare

// The spread shown as "+/- 12 Cents"; typed back with or without the "+/-".
class SpreadCentsType : public kxParameterTypeFloat {
public:
    using kxParameterTypeFloat::kxParameterTypeFloat;
    // The sign is skipped with the rest of the prefix, so "-12" and "+/- 12" both read as 12. A
    // null text goes straight to the base type.
    float fromText(const char* text, float current) const override {
        while (text && (*text == ' ' || *text == '+' || *text == '/' || *text == '-'))
            ++text;
        return kxParameterTypeFloat::fromText(text, current);
    }
};
const SpreadCentsType kCentsType("+/- %.0f Cents", nullptr, 0.0f, 250.0f);
const kxParameterTypeSquared kTimingType("%.0f ms", nullptr, 0.0f, 800.0f);
const kxParameterTypeString kVoiceNumType("1|2|4|6|8|12|16|24|32");
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 6.0f);

// value plus up to kMoreSteps more steps while it stays below limit.
float stepUpTowards(float value, float step, float limit) {
    // From 100 in steps of 200 towards 500 this gives 300, then 500, and stops there. Towards 2000
    // it gives up at 900, still short of the limit.
    for (int i = 0; i < kMoreSteps && value < limit; ++i)
        value += step;
    return value;
}
// value minus up to kMoreSteps more steps while it stays above (or at, with orEqual) limit.
float stepDownTowards(float value, float step, float limit, bool orEqual) {
    for (int i = 0; i < kMoreSteps && (value > limit || (orEqual && value == limit)); ++i)
        value -= step;
    return value;
}

// A tenth of the way to the target per sample; close enough it is the target (a gain gliding to 0
// never turns subnormal).
inline void smoothTowards(float& value, float target) {
    value += (target - value) * 0.1f;
    if (std::fabs(target - value) < 1e-9f)
        value = target;
}

} // namespace

// Entries go index by index with the strings of kVoiceNumType and with kVoiceNormalisation;
// changing one list means changing all three and the clamp to 0..8 in applyParameter.
const int VocalDoubler::kVoiceCounts[9] = {1, 2, 4, 6, 8, 12, 16, 24, 32};
const float VocalDoubler::kVoiceNormalisation[9] = {1.0f, 0.9f, 0.7f, 0.6f, 0.5f, 0.4f, 0.35f, 0.3f, 0.25f};

const kxParameterInfo VocalDoubler::kParameters[kParameterCount] = {
    {.index = kPitch, .id = "Pitch", .defaultValue = 0.15f, .name = "Pitch Vari", .type = &kCentsType},
    {.index = kPitchSpeed, .id = "PitchSpeed", .defaultValue = 0.75f, .name = "Pitch Vari Speed", .type = &kEffectPercentType},
    {.index = kDelay, .id = "Delay", .defaultValue = 0.28f, .name = "Timing Vari", .type = &kTimingType},
    {.index = kSpread, .id = "Spread", .defaultValue = 0.7f, .name = "Stereo Spread", .type = &kEffectPercentType},
    {.index = kVoiceNum, .id = "VoiceNum", .defaultValue = 0.3f, .name = "Voice Num", .type = &kVoiceNumType},
    {.index = kLeadVol, .id = "LeadVol", .defaultValue = 0.7071f, .name = "Lead Vol", .type = &kLevelType},
    {.index = kDoubVol, .id = "DoubVol", .defaultValue = 0.7071f, .name = "Doubler Vol", .type = &kLevelType},
};

VocalDoubler::VocalDoubler(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), random_(uint32_t(platform::rand()) * 65536u + uint32_t(platform::rand())) {
    // Voices 0, 3, 4, 7 and so on go up, the others down. layout makes even voices louder on the
    // right and odd ones on the left, so each side alternates between raised and lowered copies.
    for (int i = 0; i < kMaxVoices; ++i)
        voices_[size_t(i)].upward = i % 4 == 0 || i % 4 == 3;
}

void VocalDoubler::resetVoice(Voice& v) const {
    v.readDelay = v.nextDelay = 0.0f;
    v.crossStep = 0.0f;
    v.crossPosition = 1.0f;
    v.pitchTarget = v.upward ? pitchUp_ : pitchDown_;
    // Counters start at their full interval, so the next updateVoice passes it and draws fresh
    // targets at once instead of waiting 0.2 or 0.4 s.
    v.delayCounter = delayInterval_;
    v.pitchCounter = pitchInterval_;
    v.delayTarget = delayMax_ * sampleRate;
}

bool VocalDoubler::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    pendingCount_ = -1;
    fadeOutStarted_ = false;
    const int tail = int(0.04f * sampleRate);
    // The history is reallocated just when the rate changes. The count then falls back to 1, and
    // applying the parameters raises it to the chosen value again.
    if (sampleRate != preparedRate_) {
        voiceCount_ = 1;
        length_ = std::max(2, int(sampleRate));
        history_.allocate(length_);
        delayInterval_ = std::max(1, int(0.2f * sampleRate));
        pitchInterval_ = std::max(1, int(0.4f * sampleRate));
        // Before the first crossing the estimate is the same time at every rate.
        tracker_.reset(665.0f / sampleRate, 0.002f * sampleRate, 500.0f * sampleRate / 44100.0f);
        crossfade_ = 0.058f * sampleRate;
        fadeStepDefault_ = 1.0f / crossfade_;
        pitchRampLength_ = std::max(1.0f, 0.04f * sampleRate - 1.0f);
    }
    applyAllParameters(); // at every prepare: the voices below start from the values set
    if (pendingCount_ >= 0) { // a lower count takes effect at once: nothing sounds yet to fade
        voiceCount_ = pendingCount_;
        pendingCount_ = -1;
    }
    setTailSeconds(float(tail) / sampleRate);
    tailFrames = tail;
    // The volumes start at their targets, so playback doesn't open with a glide from the last
    // run's levels.
    leadVolNow_ = leadVol_;
    doubVolNow_ = doubVol_;
    preparedRate_ = sampleRate;
    leadLeftNow_ = leadRightNow_ = 1.0f;
    history_.clear();
    for (Voice& v : voices_) {
        resetVoice(v);
        v.fadeStep = 0.0f;
        v.fadeGain = 1.0f;
        v.pitchCurrent = 0.0f;
        // Raising the count in applyAllParameters marked the new voices for a restart, which would
        // fade them in from silence; here they are to sound at full gain from the start.
        v.restart = false;
    }
    layout(voiceCount_);
    // The copies start as they are after one delay interval of silence: at their own gains and
    // spread over their own delays, so that sound arriving with the first block is not summed by
    // every copy at once at the same delay (a burst of up to the copies' count times the input).
    for (Voice& v : voices_) {
        v.smoothLeft = v.gainLeft;
        v.smoothRight = v.gainRight;
    }
    // The wander after prepare draws what it drew before, and the period tracker keeps its state.
    const auto drawn = random_;
    const auto tracker = tracker_;
    float quiet[kSettleBlock] = {}, sink[kSettleBlock];
    // At 44.1 kHz the interval is 8820 frames: 137 blocks of 64 and a last one of 52. Both outputs
    // may share sink because the result is thrown away.
    for (int done = 0, n = delayInterval_; done < n; done += kSettleBlock)
        render(quiet, quiet, sink, sink, std::min(kSettleBlock, n - done));
    history_.clear();
    random_ = drawn;
    tracker_ = tracker;
    return true;
}

void VocalDoubler::layout(int n) {
    const float g = spreadGain_, s = spread_;
    leadLeft_ = 1.0f;
    // A single copy balances against the lead: as s goes from 0 to 1 the lead leaves the right
    // channel and the copy leaves the left.
    if (n <= 1) {
        leadRight_ = 1.0f - s;
        voices_[0].gainLeft = (1.0f - s) * g * 0.5f;
        voices_[0].gainRight = g * 0.5f;
        return;
    }
    leadRight_ = 1.0f;
    const int pairs = n / 2, step = 15 / pairs;
    const float f = kVoiceNormalisation[voiceNumIndex_], b = 16.0f * s * s * s;
    for (int k = 0; k < pairs; ++k) {
        const float d = float(k * step);
        // h is the share of a copy's gain left on its weaker side; 1 means centred, 0 hard to one
        // side. With 8 voices the step is 3 and d is 0, 3, 6, 9. At s = 0.25, b is 0.25 and h
        // comes to 0.75, 0.80, 0.84 and 0.89, so the first pair is the widest.
        const float h = std::max(1.0f - (1.0f - d / 16.0f) * b, 0.0f);
        Voice& a = voices_[size_t(2 * k)];
        Voice& c = voices_[size_t(2 * k + 1)];
        a.gainLeft = g * 0.5f * f * h;
        a.gainRight = g * 0.5f * f;
        c.gainLeft = g * 0.5f * f;
        c.gainRight = g * 0.5f * f * h;
    }
}

void VocalDoubler::applyParameter(int index, float x) {
    switch (index) {
    case kPitch: {
        const float cents = kCentsType.toPlain(x);
        // Ratios are kept as offsets from 1, the amount voiceSample moves its delay per sample: 12
        // cents give +0.00696 up and -0.00691 down.
        pitchUp_ = std::exp2(cents / 1200.0f) - 1.0f;
        pitchDown_ = std::exp2(-cents / 1200.0f) - 1.0f;
        break;
    }
    case kPitchSpeed:
        // A lower speed widens the drawn range but moves the target less per draw: 0.75 gives a
        // range factor of 1.25 and a step of 0.775, while 0 gives 2 and 0.1.
        speedInverse_ = 1.0f - x;
        pitchSlew_ = 1.0f - (1.0f - x) * 0.9f;
        break;
    case kDelay:
        delayMax_ = kTimingType.toPlain(x) * 0.001f;
        break;
    case kSpread:
        spread_ = 1.0f - (1.0f - x) * (1.0f - x);
        spreadGain_ = 0.5f * spread_ + 1.0f;
        layout(voiceCount_);
        break;
    case kVoiceNum: {
        voiceNumIndex_ = std::clamp(kVoiceNumType.toIndex(x), 0, 8);
        const int n = kVoiceCounts[voiceNumIndex_];
        // A new count cancels a fade-out still under way: voices it keeps fade back in.
        if (pendingCount_ >= 0) {
            // With 8 voices fading down to 2 and 6 now chosen, voices 2 to 5 turn round from their
            // present gain. 6 then becomes the pending count, and process fades out voices 6 and
            // 7.
            for (int i = pendingCount_; i < std::min(n, voiceCount_); ++i)
                if (voices_[size_t(i)].fadeStep < 0.0f || voices_[size_t(i)].fadeGain < 1.0f)
                    voices_[size_t(i)].fadeStep = fadeStepDefault_;
            pendingCount_ = -1;
            fadeOutStarted_ = false;
        }
        if (n > voiceCount_) {
            // The reset itself waits for updateVoice, which starts the voice at gain 0.
            for (int i = voiceCount_; i < n; ++i)
                voices_[size_t(i)].restart = true;
            layout(n);
            voiceCount_ = n;
        } else {
            // This layout touches just the voices below n, so those about to fade out keep the
            // gains they are sounding with. voiceCount_ stays as it is until process sees the fade
            // finished.
            layout(n);
            if (n < voiceCount_)
                pendingCount_ = n;
        }
        break;
    }
    case kLeadVol:
        // 0.7071 gives a gain of 1 and 1.0 gives 2, the +6 dB at the top of kLevelType.
        leadVol_ = 2.0f * x * x;
        break;
    case kDoubVol:
        doubVol_ = 2.0f * x * x;
        break;
    default:
        break;
    }
}

void VocalDoubler::updateVoice(Voice& v, int count) {
    if (v.restart) {
        resetVoice(v);
        v.fadeGain = 0.0f;
        v.fadeStep = fadeStepDefault_; // a 58 ms fade-in
        v.restart = false;
    }
    v.pitchCounter += count;
    if (v.pitchCounter > pitchInterval_) {
        v.pitchCounter -= pitchInterval_;
        const float d = v.upward ? pitchUp_ : pitchDown_;
        if (d != 0.0f)
            v.pitchTarget += (random_.nextUnit() * (speedInverse_ + 1.0f) * d - v.pitchTarget) * pitchSlew_;
        else
            v.pitchTarget = 0.0f;
    }
    // A voice standing at exactly 0 takes its first target directly; later targets are approached
    // over about 40 ms, by a share that grows with the piece length.
    if (v.pitchCurrent == 0.0f && v.pitchTarget != 0.0f)
        v.pitchCurrent = v.pitchTarget;
    else
        v.pitchCurrent += (v.pitchTarget - v.pitchCurrent) * std::min(1.0f, float(count) / pitchRampLength_);
    v.delayCounter += count;
    if (v.delayCounter > delayInterval_) {
        v.delayCounter -= delayInterval_;
        // A draw of 0 gives 0.01 of the longest delay and a draw of 32767 gives all of it: with
        // 100 ms at 44.1 kHz, from 44 to 4410 samples. Zero timing skips the draw.
        v.delayTarget = delayMax_ > 0.0f ? (float(random_.next()) * 3.0213325e-5f + 0.01f) * sampleRate * delayMax_ : 0.0f;
    }
    v.delayTarget = std::min(v.delayTarget, float(length_ - 1));
}

float VocalDoubler::voiceSample(Voice& v) {
    const float c = v.pitchCurrent, width = (c + 1.0f) * 0.5f;
    const float P = tracker_.period, X = crossfade_, last = float(length_ - 1);
    // A positive c shortens the delay and so raises the pitch; an upward copy thus runs towards
    // the newest sample and has to jump back in time, while a downward one drifts further behind.
    v.readDelay -= c;
    v.crossPosition += v.crossStep;
    float o;
    // A jump further back by whole periods until the delay target, faded in over F samples.
    auto jumpBack = [&](float F) {
        // The added c cancels the c taken off nextDelay before its first read, either in the fade
        // below or on landing.
        float next = stepUpTowards(v.readDelay + P + c, P, v.delayTarget);
        next = raiseBySteps(next, P, 2.0f * F * c);
        v.nextDelay = std::min(next, last);
        v.crossStep = v.crossPosition = 1.0f / F;
    };
    if (v.upward) {
        // A finished fade makes the new read point the current one. The clamp keeps it inside the
        // history, also when the delay ran below 0 before a fade could finish.
        if ((v.crossStep != 0.0f && v.crossPosition >= 1.0f) || v.readDelay < 0.0f) {
            v.readDelay = std::clamp(v.nextDelay - c, 0.0f, last);
            v.crossStep = 0.0f;
            v.crossPosition = 1.0f;
        }
        o = history_.read(v.readDelay, width);
        if (v.crossStep == 0.0f) {
            // A fade of X samples uses up c * X of the delay, so the jump starts while that much
            // and a little more is left. With c = 0.01 and X = 2558 that is 51 samples. If just 20
            // remain, the fade shrinks to 20 / 0.01 * 0.9 = 1800 samples and ends before the room
            // does.
            if ((c > 0.0f && v.readDelay < (c + 0.01f) * X) || v.readDelay < v.delayTarget) {
                jumpBack(std::max(1.0f, c > 0.0f && v.readDelay < c * X ? v.readDelay / c * 0.9f : X));
            } else {
                // Too far behind: come forward by whole steps of m. The slack of at least 10 ms
                // above the target keeps this from undoing a jump back at once.
                const float m = std::max(tracker_.sinceCrossing, P);
                const float limit = std::max(m, 0.01f * sampleRate) + v.delayTarget;
                if (v.readDelay > limit) {
                    v.nextDelay = stepDownTowards(v.readDelay - m + c, m, limit, false);
                    v.crossStep = v.crossPosition = 1.0f / X;
                }
            }
        }
    } else {
        if ((v.crossStep != 0.0f && v.crossPosition >= 1.0f) || v.readDelay > last) {
            v.readDelay = std::clamp(v.nextDelay - c, 0.0f, last);
            v.crossStep = 0.0f;
            v.crossPosition = 1.0f;
        }
        // Without a fade running, either this test or the next one holds, so a downward copy
        // starts its next jump in the sample where the last one landed. A jump that would pass the
        // newest sample takes the tracker's minCrossing instead.
        if (v.crossStep == 0.0f && v.readDelay >= v.delayTarget) {
            float next = stepDownTowards(v.readDelay - P + c, P, v.delayTarget, true);
            v.nextDelay = next <= 0.0f ? tracker_.minCrossing : next;
            v.crossStep = v.crossPosition = 1.0f / X;
        }
        if (v.crossStep == 0.0f && v.readDelay < v.delayTarget)
            jumpBack(X);
        o = history_.read(v.readDelay, width);
    }
    if (v.crossPosition < 1.0f && v.crossStep > 0.0f) {
        // Both read points move at the same pitch during the fade, so the copy stays in tune while
        // it changes position.
        v.nextDelay -= c;
        const float n = history_.read(v.nextDelay, width);
        o = n + (o - n) * crossfadeShape(1.0f - v.crossPosition);
    }
    if (v.fadeStep != 0.0f) {
        v.fadeGain += v.fadeStep;
        if (v.fadeGain > 1.0f) {
            v.fadeGain = 1.0f;
            v.fadeStep = 0.0f;
        } else if (v.fadeGain < 0.0f) {
            v.fadeGain = 0.0f;
            v.fadeStep = 0.0f;
        }
    }
    smoothTowards(v.smoothLeft, v.gainLeft);
    smoothTowards(v.smoothRight, v.gainRight);
    return o;
}

void VocalDoubler::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // While the block is skipped the volumes jump to their targets, so sound returning later
    // starts at the levels now set.
    if (!runSilenceTail(frames, status)) {
        leadVolNow_ = leadVol_;
        doubVolNow_ = doubVol_;
        return;
    }
    if (pendingCount_ > 0 && !fadeOutStarted_) {
        for (int i = pendingCount_; i < voiceCount_; ++i)
            voices_[size_t(i)].fadeStep = -fadeStepDefault_;
        fadeOutStarted_ = true;
    }
    StereoBlock block(inputs, outputs, offset);
    // A NaN or infinity pushed into the history would be read back by the copies for as long as it
    // stays there.
    block.scrubNonFiniteInput(frames);
    render(block.inL, block.inR, block.outL, block.outR, frames);
    // voiceSample sets the step back to 0 once the gain has passed 0, and the last voice is the
    // one watched here. Dropping the count earlier would cut a sounding copy.
    if (fadeOutStarted_ && voices_[size_t(voiceCount_ - 1)].fadeStep == 0.0f) {
        voiceCount_ = pendingCount_;
        pendingCount_ = -1;
        fadeOutStarted_ = false;
    }
}

void VocalDoubler::render(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    forEachGlidePiece(frames, smoothingCoef, [&](int done, int n) {
        const float dLead = glideStep(leadVol_, leadVolNow_, smoothingCoef);
        const float dDoub = glideStep(doubVol_, doubVolNow_, smoothingCoef);
        // Called once per piece with its length, so the 0.2 s and 0.4 s counters advance in
        // samples whatever the block size.
        for (int i = 0; i < voiceCount_; ++i)
            updateVoice(voices_[size_t(i)], n);
        for (int s = done; s < done + n; ++s) {
            const float l = inL[s], r = inR[s];
            const float m = (l + r) * 0.5f;
            // The tracker and history take the sample before the copies read, so voiceSample works
            // with the present period and input.
            tracker_.tick(m);
            history_.push(m);
            float sumL = 0.0f, sumR = 0.0f;
            for (int i = 0; i < voiceCount_; ++i) {
                Voice& v = voices_[size_t(i)];
                const float o = voiceSample(v) * v.fadeGain;
                sumL += v.smoothLeft * o;
                sumR += v.smoothRight * o;
            }
            smoothTowards(leadLeftNow_, leadLeft_);
            smoothTowards(leadRightNow_, leadRight_);
            // The lead keeps its stereo input; just the copies are made from the mono sum.
            outL[s] = leadLeftNow_ * leadVolNow_ * l + doubVolNow_ * sumL;
            outR[s] = leadRightNow_ * leadVolNow_ * r + doubVolNow_ * sumR;
            leadVolNow_ += dLead;
            doubVolNow_ += dDoub;
        }
    });
}

} // namespace Orb::Zx
