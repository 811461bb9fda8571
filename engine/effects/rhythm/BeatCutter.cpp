/*
 * Records the input into a ring written backwards and cuts it into slices, one for each grid step,
 * that two players render in turn. process stores the whole block first, then walks through it
 * from step start to step start: renderPlayers fills the stretch before a step, startStep draws
 * what the new slice does, startPlayer sets it up and scheduleFrom fixes the time of the following
 * step. renderIndex_ ties recording to playback, as it marks the ring frame that belongs to the
 * output sample being made. prepare has to come first, because it sizes the ring and reapplies the
 * parameters.
 */
#include "engine/effects/rhythm/BeatCutter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {
constexpr float kHistorySeconds = 4.0f;
constexpr float kNeverGate = 0.995f;        // a gate time from here on never gates
constexpr float kPanLeftOfCentre = 0.49f;   // a step left of centre is gated back
constexpr double kMinStepDistance = 0.05;   // beats between two step starts at least
constexpr double kGridTolerance = 0.1;      // steps: a start a little early still counts
constexpr float kLiveGain = 1.3333f;        // (1 - p^2) x 1.3333 is 1 at centre pan
constexpr float kGrainGainPerMs = 0.0079998f, kGrainGainBase = 0.66665f;
constexpr float kLn2 = 0.693f;
constexpr float kMaxSpeed = 4.0f;
constexpr float kGrainSmoothMs = 20.0f;     // grains this long or longer jump without a ramp
constexpr float kOffsetDecayHz = 100.0f;    // the slice's gentle high-pass
// Total fall in speed over a slice that starts at speed 1, for modes 1 to 6. A fall of 0.4 ends at
// 0.6; a fall of 1.52 passes through zero and ends at -0.52, so the last part plays backwards.
constexpr float kScratchRamp[6] = {0.4f, 1.1f, 1.52f, 1.3f, 2.8f, 1.3f};
constexpr int kOctaveUpType = 7, kOctaveDownType = 8, kRandomType = 6;

struct SpeedChoice {
    int steps;
    double stepLength; // beats
};
// Same order as the names in kSpeedType. The straight grids span 16 x 0.5 = 8 and 16 x 0.25 = 4
// beats, and the triplet grids span the same 8 and 4 beats with 12 steps.
constexpr SpeedChoice kSpeeds[4] = {{16, 0.5}, {16, 0.25}, {12, 2.0 / 3.0}, {12, 1.0 / 3.0}};

const kxParameterTypeString kSpeedType("1/8 note|1/16 note|1/8 triplet|1/16 triplet");
const kxParameterTypeSquared kProbabilityType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kScratchTypeType("1|2|3|4|5|6|Random|Oct Up|Oct Down");
const kxParameterTypeFloat kGrainRateType("%.1f", "ms", 68.0f, 2.0f);
const kxParameterTypeFloat kSweepType("%+.2f", "semi", -12.0f, 12.0f);
constexpr int32_t kButton = int32_t(orb::fourCC("butt"));

float clamp01(float x) { return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f; }

// Which probability and switch each kind of event reads.
enum Event { kRepeatEvent, kReorderEvent, kGateEvent, kScratchEvent, kFreezeEvent };
} // namespace

const kxParameterInfo BeatCutter::kParameters[kParameterCount] = {
    {.index = kSpeed, .id = "Speed", .defaultValue = 0.33f, .name = "Speed", .type = &kSpeedType, .flags = kxParamSwitch},
    {.index = kRepeat, .id = "Repeat", .name = "Repeat Probability", .type = &kProbabilityType},
    {.index = kRepeatNow, .id = "RepeatNow", .section = kButton, .name = "Repeat", .type = &kxOnOffType},
    {.index = kReorder, .id = "Reorder", .name = "Re-order Probability", .type = &kProbabilityType},
    {.index = kReorderNow, .id = "ReorderNow", .section = kButton, .name = "Re-order", .type = &kxOnOffType},
    {.index = kGate, .id = "Gate", .name = "Gate Probability", .type = &kProbabilityType},
    {.index = kGateNow, .id = "GateNow", .section = kButton, .name = "Gate", .type = &kxOnOffType},
    {.index = kGateTime, .id = "GateTime", .defaultValue = 0.33f, .name = "Gate Time", .type = &kEffectPercentType},
    {.index = kAutoPan, .id = "AutoPan", .defaultValue = 0.5f, .name = "Auto Pan", .type = &kEffectPercentType},
    {.index = kScratch, .id = "Scratch", .name = "Scratch Probability", .type = &kProbabilityType},
    {.index = kScratchNow, .id = "ScratchNow", .section = kButton, .name = "Scratch", .type = &kxOnOffType},
    {.index = kScratchType, .id = "ScratchType", .defaultValue = 0.75f, .name = "Scratch Type", .type = &kScratchTypeType, .flags = kxParamSwitch},
    {.index = kFreeze, .id = "Freeze", .name = "Freeze Probability", .type = &kProbabilityType},
    {.index = kFreezeNow, .id = "FreezeNow", .section = kButton, .name = "Freeze", .type = &kxOnOffType},
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kGrainRateType},
    {.index = kRandomRate, .id = "RandomRate", .name = "Random Rate", .type = &kEffectPercentType},
    {.index = kSweep, .id = "Sweep", .defaultValue = 0.5f, .name = "Sweep", .type = &kSweepType},
    {.index = kRandomSweep, .id = "RandomSweep", .name = "Random Sweep", .type = &kEffectPercentType},
};

BeatCutter::BeatCutter(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    std::fill(std::begin(weights_), std::end(weights_), uint8_t(kUnitWeight));
}

// Leaves the ring silent and both players stopped. The parameters are applied last because the
// grain length is derived from the sample rate.
bool BeatCutter::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    groove_.setLength(streamInfo ? streamInfo->getBarLength() : 4.0);
    const int block = std::max(1, streamInfo ? streamInfo->getBlockSize() : 1);
    // Two floats per frame. The extra block is needed because process stores a whole block before
    // it renders any of it. The length is even, which keeps left samples on odd and right samples
    // on even indices across the wrap.
    ringLength_ = 2 * (block + int(kHistorySeconds * sampleRate));
    history_.allocate(ringLength_, 0);
    writeIndex_ = renderIndex_ = ringLength_ - 1;
    // The fade lasts about one millisecond: 48 samples at 48 kHz, so each sample adds 1/48. The
    // inner limit keeps the divisor at 1 or more for very low rates.
    fadeStep_ = 1.0f / std::max(1.0f, std::trunc(sampleRate / 1000.0f));
    offsetDecay_ = kOffsetDecayHz / sampleRate;
    players_[0] = players_[1] = Player{};
    active_ = 0;
    // A time before the song start makes the first timed block at position zero or later begin a
    // step at once.
    nextStepTime_ = -1.0;
    pan_ = 0.5f;
    stepsRecorded_ = markIndex_ = repeatCounter_ = 0;
    applyAllParameters();
    return true;
}

void BeatCutter::applyParameter(int index, float value) {
    const float x = clamp01(value);
    switch (index) {
    case kSpeed: {
        // Rounds to the nearest of four choices: the default 0.33 gives int(0.99 + 0.5) = 1, the
        // 1/16 grid.
        const SpeedChoice& s = kSpeeds[std::min(3, int(3.0f * x + 0.5f))];
        steps_ = s.steps;
        stepLength_ = s.stepLength;
        // Going from a 16-step to a 12-step grid could leave the step out of range, for example
        // 14, which becomes 2.
        currentStep_ %= steps_;
        break;
    }
    // Squared to agree with the percentage that kProbabilityType shows: a control at 0.5 means 25
    // %.
    case kRepeat: probability_[kRepeatEvent] = x * x; break;
    case kReorder: probability_[kReorderEvent] = x * x; break;
    case kGate: probability_[kGateEvent] = x * x; break;
    case kScratch: probability_[kScratchEvent] = x * x; break;
    case kFreeze: probability_[kFreezeEvent] = x * x; break;
    case kRepeatNow: now_[kRepeatEvent] = x >= 0.5f; break;
    case kReorderNow: now_[kReorderEvent] = x >= 0.5f; break;
    case kGateNow: now_[kGateEvent] = x >= 0.5f; break;
    case kScratchNow: now_[kScratchEvent] = x >= 0.5f; break;
    case kFreezeNow: now_[kFreezeEvent] = x >= 0.5f; break;
    case kGateTime: gateTime_ = x; break;
    // The widest shift is 0.5, enough to move the pan from the centre to the edge; the default of
    // 0.5 gives 0.125.
    case kAutoPan: autoPan_ = x * x / 2.0f; break;
    case kScratchType: scratchType_ = kScratchTypeType.toIndex(x); break;
    // Grain length in samples, from 68 ms down to 2 ms. Half way it is 35 ms, or 1680 samples at
    // 48 kHz.
    case kRate: grainLength_ = (68.0f - 66.0f * x) * sampleRate / 1000.0f; break;
    case kRandomRate: randomRate_ = x; break;
    case kSweep: sweep_ = 2.0f * x - 1.0f; break;
    case kRandomSweep: randomSweep_ = x * x; break;
    default: break;
    }
}

void BeatCutter::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if (!streamInfo)
        return;
    if (changeMask & 0x40u)
        groove_.setLength(streamInfo->getBarLength());
    // Setting the step time to the current position makes the next timed block start a slice
    // straight away instead of waiting for a step time computed for the old position.
    if (changeMask & (0x4u | 0x8u))
        nextStepTime_ = streamInfo->getSongPosition();
}

// The size must match exactly, so a shorter or longer block leaves the current weights untouched.
bool BeatCutter::setData(uint32_t code, const void* data, int size) {
    if (code == uint32_t(kWeightsCode) && data && size == kWeightSteps) {
        std::memcpy(weights_, data, kWeightSteps);
        return true;
    }
    return false;
}

const void* BeatCutter::getData(uint32_t code, int* size) {
    auto answer = [&](const void* p, int n) {
        if (size)
            *size = n;
        return p;
    };
    if (code == uint32_t(kWeightsCode))
        return answer(weights_, kWeightSteps);
    if (code == kShownStepCode) {
        // The caller gets a pointer, so the value is kept in a member that outlives this call.
        answer_ = shownStep_;
        return answer(&answer_, 4);
    }
    return ZxEffect::getData(code, size);
}

void BeatCutter::idle() {
    ZxModule::idle();
    groove_.refresh(getDSPParent(), grooveCountdown_);
}

// The remainder of a negative number is negative in C++, hence the correction: -2 becomes
// ringLength_ - 2.
int BeatCutter::wrap(int64_t index) const {
    int64_t i = index % ringLength_;
    return int(i < 0 ? i + ringLength_ : i);
}

// The index names a frame by its right sample, the even one; the left sample sits one above it.
// Two more is one frame older.
float BeatCutter::frameValue(int index, int channel) const {
    return history_.data[wrap(int64_t(index) + (channel == 0 ? 1 : 0))];
}

float BeatCutter::draw() const { return float(platform::rand()) / 32767.0f; }

// Missing inputs are stored as silence, so the ring keeps moving by one frame per sample and the
// marks stay in time.
void BeatCutter::writeHistory(const float* inL, const float* inR, int n) {
    float* h = history_.data;
    for (int i = 0; i < n; ++i) {
        h[writeIndex_] = inL ? inL[i] : 0.0f;
        h[wrap(int64_t(writeIndex_) - 1)] = inR ? inR[i] : 0.0f;
        writeIndex_ = wrap(int64_t(writeIndex_) - 2);
    }
}

// Prepares p for a slice that begins framesBack frames before renderIndex_. startStep must already
// have switched active_, because the other player is taken to be the one fading out.
void BeatCutter::startPlayer(Player& p, int length, int framesBack, int mode, float pan) {
    // The new slice takes over the outgoing player's offset, so its high-pass does not have to
    // settle from zero.
    const float oldOffset[2] = {players_[1 - active_].offset[0], players_[1 - active_].offset[1]};
    p = Player{};
    p.offset[0] = oldOffset[0];
    p.offset[1] = oldOffset[1];
    p.running = true;
    p.remaining = std::max(1, length);
    // The - 1 moves from the left sample, where renderIndex_ points, to the right one that
    // frameValue expects. Older frames lie at higher indices, so going back adds.
    p.readIndex = p.grainStart = wrap(int64_t(renderIndex_) + 2 * int64_t(framesBack) - 1);
    float gain = kLiveGain;
    if (mode == kFreezeMode) {
        const float ms = sampleRate / 1000.0f;
        p.grainFactor = 1.0f + (2.0f * draw() - 1.0f) * randomRate_;
        // At least one millisecond, so that a strongly shortened random grain cannot restart at
        // every sample.
        p.grainCountdown = int(std::max(p.grainFactor * grainLength_, ms));
        const float e = float(p.remaining), g = grainLength_;
        if (e > g) { // a slice no longer than one grain has no room for a sweep
            // A blend between the set sweep and a random one, both from -1 to 1, counted in
            // octaves.
            const float semis = ((2.0f * draw() - 1.0f - sweep_) * randomSweep_ + sweep_);
            // The factor is applied at each grain restart, so it is the root that reaches the
            // whole sweep over the slice. With e = 5g there are about four restarts; a sweep of 1
            // gives 2^(1/4), or 1.19 each time, and a doubled speed after four.
            p.pitchFactor = std::exp(semis * (g / (e - g)) * kLn2);
        }
        // Shorter grains play quieter: about 1.21 at 68 ms and 0.68 at 2 ms, against 1.3333 for
        // the other modes.
        gain = (g / ms) * kGrainGainPerMs + kGrainGainBase;
    }
    p.speed = mode == kOctaveDown ? 0.5f : mode == kOctaveUp ? 2.0f : 1.0f;
    // The whole fall is spread evenly over the slice, so the speed reaches its end value when
    // remaining runs out.
    p.speedRamp = mode >= 1 && mode <= 6 ? -kScratchRamp[mode - 1] / float(p.remaining) : 0.0f;
    p.grainCountdown = mode == kFreezeMode ? p.grainCountdown : 0;
    p.fade = 0.0f;
    p.leftGain = (1.0f - pan * pan) * gain;
    p.rightGain = (2.0f * pan - pan * pan) * gain;
}

// Finds the grid step nearest to t beats after x, stores its number in currentStep_ and returns
// its start time.
double BeatCutter::scheduleFrom(double t, double x, double beatsPerSample, double barReference) {
    const double ms = sampleRate / 1000.0;
    // The grid is moved one millisecond early, so that a slice has finished fading in when the
    // beat falls.
    const double b = barReference - ms * beatsPerSample;
    // With steps of 0.25, and leaving out the early millisecond, a start at 0.98 gives (0.25 +
    // 0.98) / 0.25 + 0.1 = 5.02. That is step 5, the same as for a start exactly at 1.0.
    double c = std::trunc((t + x - b) / stepLength_ + kGridTolerance);
    if (!std::isfinite(c))
        c = 0.0;
    double step = std::fmod(c, double(steps_));
    if (step < 0.0)
        step += steps_;
    currentStep_ = std::clamp(int(step), 0, steps_ - 1);
    const double d = c * stepLength_;
    const double next = d + b + groove_.offsetAt(4.0 * d);
    // The lower bound keeps time moving forward even when the groove pulls a step early; without
    // it the loop in process could start steps again and again at one position.
    return std::max(next, x + kMinStepDistance);
}

// Decides the slice for currentStep_ in a fixed order: gate, then repeat or re-order, then scratch
// or freeze. Later choices may change the length and source set by earlier ones. c is the step
// length in samples, d the weight of the step as a factor on the probabilities.
void BeatCutter::startStep(double x, double samplesPerBeat, double beatsPerSample, double barReference) {
    const float c = float(samplesPerBeat * stepLength_);
    const float d = float(weights_[currentStep_ % kWeightSteps]) / float(kUnitWeight);
    const int ringFrames = ringLength_ / 2;

    players_[active_].remaining = 0; // the slice playing now fades out
    active_ = 1 - active_;

    // Gate: a shorter slice, panned alternately.
    float e;
    bool gated = false;
    if (gateTime_ < kNeverGate &&
        (now_[kGateEvent] || draw() < d * probability_[kGateEvent] || pan_ < kPanLeftOfCentre)) {
        gated = true;
        e = c * gateTime_;
        // Mirrors the pan, and the left side moves further out each time. With autoPan_ 0.125 the
        // first gated step goes from 0.5 to 0.375. The next is gated without a draw, as 0.375 is
        // below 0.49, and lands at 0.625. A further gated step gives 0.375 - 0.125 = 0.25.
        pan_ = 1.0f - pan_;
        if (autoPan_ == 0.0f)
            pan_ = 0.5f;
        else if (pan_ <= 0.5f)
            pan_ = std::max(0.0f, pan_ - autoPan_);
    } else {
        pan_ = 0.5f;
        e = c;
    }

    // Repeat the previous step, or re-order: play one of the last seven steps again.
    int h = 0;
    bool repeat = false;
    // The button repeats on odd steps, the draw on either kind. repeatCounter_ blocks a second
    // repeat directly after the first, since the step before would then be played a third time.
    if (((now_[kRepeatEvent] && (currentStep_ & 1)) || draw() < d * probability_[kRepeatEvent]) &&
        repeatCounter_ == 0) {
        repeatCounter_ = 1;
        h = 1;
        repeat = true;
    } else {
        repeatCounter_ = 0;
        // One draw decides both whether and how far: r = 0.25 gives 2500 & 7 = 4, so four steps
        // back. A result of 0 leaves the step live.
        const float r = draw();
        if (now_[kReorderEvent] || r < d * probability_[kReorderEvent])
            h = int(r * 10000.0f) & 7;
    }
    shownStep_ = (steps_ + currentStep_ - (repeat ? 0 : h)) % steps_;
    int framesBack = 0;
    if (h > 0 && stepsRecorded_ >= h) {
        // The current step is not marked yet, so markIndex_ still points to the previous step and
        // h = 1 finds it. Until h steps have been recorded, the slice stays live.
        const int mark = marks_[(markIndex_ + h - 1) & 7];
        framesBack = wrap(int64_t(mark) - renderIndex_) / 2;
    }
    // The marks fill their ring of eight downwards, the newest at markIndex_. They hold where the
    // step was recorded, not what was played, so a repeat does not copy an earlier effect.
    markIndex_ = (markIndex_ + 7) & 7;
    marks_[markIndex_] = renderIndex_;
    ++stepsRecorded_;

    // Scratch or freeze.
    double t = stepLength_;
    int mode = kLive;
    // Scratch and freeze share this draw, and scratch is tested first. At full weight with
    // probabilities 0.2 and 0.5, a draw below 0.2 scratches and one from 0.2 up to 0.5 freezes.
    const float r = draw();
    if (now_[kScratchEvent] || r < d * probability_[kScratchEvent]) {
        e = std::min(e, c);
        if (scratchType_ == kOctaveUpType) {
            mode = kOctaveUp;
            // Reading at double speed gains one frame per sample on the recording. Starting a step
            // plus a millisecond back lets the slice and its fade-out finish without overtaking
            // it.
            framesBack = std::max(framesBack, int(c + sampleRate / 1000.0f));
        } else if (scratchType_ == kOctaveDownType) {
            mode = kOctaveDown;
        } else {
            mode = scratchType_ == kRandomType ? 1 + int(r * 10000.0f) % 6 : scratchType_ + 1;
            if (mode == 4 || mode == 5) {
                e *= 2.0f;
                // The longer scratches cover two or four steps, so the next start has to move back
                // as well or it would cut them off.
                t = 2.0 * stepLength_;
            } else if (mode == 6) {
                e *= 4.0f;
                t = 4.0 * stepLength_;
            }
        }
    } else if (now_[kFreezeEvent] || r < d * probability_[kFreezeEvent]) {
        mode = kFreezeMode;
        const float nextWeight = float(weights_[(currentStep_ + 1) % kWeightSteps]) / float(kUnitWeight);
        if (r < 0.5f * probability_[kFreezeEvent] && nextWeight > d / 2.0f) {
            e *= 2.0f;
            t = 2.0 * stepLength_;
        } else if (!gated) {
            e = 4.0f * c;
        }
    } else if (!gated) {
        // Longer than any wait for the next step needs, so an ungated slice is ended by the
        // following startStep and leaves no gap if the groove delays that step.
        e = 4.0f * c;
    }
    // Keep every read inside the recorded history, whatever the tempo.
    const int block = std::max(1, streamInfo ? streamInfo->getBlockSize() : 1);
    // The current block is already in the ring and has replaced the oldest frames, so the furthest
    // start stays clear of them.
    framesBack = std::clamp(framesBack, 0, std::max(0, ringFrames - 2 * block - 2));
    const float longest = float(ringFrames);
    startPlayer(players_[active_], int(std::clamp(e, 1.0f, longest)), framesBack, mode, pan_);
    nextStepTime_ = scheduleFrom(t, x, beatsPerSample, barReference);
}

// Adds one player to the output. The gain fades in from the start and fades out once remaining
// drops below zero, after which the player stops.
void BeatCutter::renderPlayer(Player& p, float* outL, float* outR, int n) {
    const float ms = sampleRate / 1000.0f;
    for (int i = 0; i < n && p.running; ++i) {
        --p.remaining;
        if (p.remaining < 0) {
            p.fade -= fadeStep_;
            if (p.fade <= 0.0f) {
                p.fade = 0.0f;
                p.running = false;
                break;
            }
        } else if (p.fade < 1.0f) {
            p.fade = std::min(1.0f, p.fade + fadeStep_);
        }
        // End of a frozen grain: jump back to its start and raise or lower the speed by the sweep
        // factor.
        if (p.grainCountdown > 0 && --p.grainCountdown <= 0) {
            p.grainCountdown = int(std::max(p.grainFactor * grainLength_, ms));
            const float ramp = float(p.grainCountdown) / (kGrainSmoothMs * ms);
            // Share of the jump that the offset absorbs. From 20 ms on it is all of it, so the
            // output runs on without a step. A 10 ms grain gives 0.5 x 0.5 = 0.25, and the rest of
            // the jump stays audible.
            const float a = ramp >= 1.0f ? 1.0f : ramp * ramp;
            for (int ch = 0; ch < 2; ++ch) {
                const float from = frameValue(p.readIndex, ch);
                const float to = frameValue(p.grainStart, ch);
                p.offset[ch] += a * (to - from);
            }
            p.readIndex = p.grainStart;
            p.fraction = 1.0f;
            p.speed = std::min(kMaxSpeed, p.speed * p.pitchFactor);
        }
        // fraction counts down from 1 to 0 on the way to the next newer frame, so 1 - fraction is
        // the weight of that frame, two indices lower.
        const float w = 1.0f - p.fraction;
        float sample[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float a = frameValue(p.readIndex, ch);
            const float b = frameValue(p.readIndex - 2, ch);
            sample[ch] = a + (b - a) * w;
            p.offset[ch] += (sample[ch] - p.offset[ch]) * offsetDecay_;
        }
        outL[i] += p.leftGain * p.fade * (sample[0] - p.offset[0]);
        outR[i] += p.rightGain * p.fade * (sample[1] - p.offset[1]);
        p.speed = std::clamp(p.speed + p.speedRamp, -kMaxSpeed, kMaxSpeed);
        p.fraction -= p.speed;
        // A positive speed moves to newer frames, down the ring, and a negative one to older
        // frames. Loops are needed because up to four frames can pass in a sample.
        while (p.fraction <= 0.0f) {
            p.fraction += 1.0f;
            p.readIndex -= 2;
        }
        while (p.fraction > 1.0f) {
            p.fraction -= 1.0f;
            p.readIndex += 2;
        }
        p.readIndex = wrap(p.readIndex);
    }
    // Tiny values would slow the arithmetic down, and a non-finite one would pass on to the next
    // slice through startPlayer.
    for (float& o : p.offset)
        if (!std::isfinite(o) || std::fabs(o) < 1e-20f)
            o = 0.0f;
}

void BeatCutter::renderPlayers(float* outL, float* outR, int n) {
    if (n <= 0)
        return;
    renderPlayer(players_[0], outL, outR, n);
    renderPlayer(players_[1], outL, outR, n);
    // Moves on after both players have rendered, so that a step started next measures its distance
    // from the right frame.
    renderIndex_ = wrap(int64_t(renderIndex_) - 2 * int64_t(n));
}

void BeatCutter::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0 || !history_.data)
        return;
    takeParameters();
    const double song = streamInfo ? streamInfo->getSongPosition() : 0.0;
    const double bar = streamInfo ? streamInfo->getPositionOffset() : 0.0;
    const double bps = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
    const double spb = streamInfo ? streamInfo->getSamplesPerBeat() : 0.0;
    const bool timed = std::isfinite(song) && std::isfinite(bps) && bps > 0.0 && std::isfinite(spb) && spb > 0.0;
    // While the effect sleeps, the ring takes in silence and the step number follows the song with
    // the same formula as scheduleFrom, so a wake-up finds the right step.
    if (!runSilenceTail(frames, status)) {
        writeHistory(nullptr, nullptr, frames);
        renderIndex_ = writeIndex_;
        if (timed) {
            const double b = bar - (sampleRate / 1000.0) * bps;
            double c = std::trunc((stepLength_ + song - b) / stepLength_ + kGridTolerance);
            c = std::isfinite(c) ? std::fmod(c, double(steps_)) : 0.0;
            currentStep_ = std::clamp(int(c < 0.0 ? c + steps_ : c), 0, steps_ - 1);
        }
        shownStep_ = (currentStep_ + steps_ - 1) % steps_;
        // Forgets the marks, so that repeats and re-orders wait until new steps have been
        // recorded.
        stepsRecorded_ = markIndex_ = 0;
        return;
    }
    const StereoBlock block(inputs, outputs, offset);
    // Taken before writeHistory moves writeIndex_ on, so rendering begins at the first frame of
    // this block. The input is also stored before the outputs are cleared, which matters if both
    // use the same buffers.
    renderIndex_ = writeIndex_;
    writeHistory(block.inL, block.inR, frames);
    std::fill(block.outL, block.outL + frames, 0.0f);
    std::fill(block.outR, block.outR + frames, 0.0f);
    int done = 0;
    if (timed) {
        const double end = song + frames * bps;
        double position = song;
        // One step start per sample at the most: a tempo beyond what the grid can follow skips
        // steps instead of stalling the block.
        for (int starts = 0; nextStepTime_ < end && starts <= frames; ++starts) {
            // Samples left until the step. At 120 beats per minute and 48 kHz a beat has 24000
            // samples, so 0.01 beats ahead is 240. A step that is already due gives 0 and starts
            // here.
            const double ahead = (nextStepTime_ - position) * spb;
            const int m = ahead > 0.0 ? std::min(frames - done, int(ahead)) : 0;
            renderPlayers(block.outL + done, block.outR + done, m);
            done += m;
            position += m * bps;
            startStep(position, spb, bps, bar);
        }
        if (nextStepTime_ < end)
            nextStepTime_ = end;
    }
    // Renders what follows the last step start. Without a valid tempo this is the whole block:
    // running slices play on, and no new one begins.
    renderPlayers(block.outL + done, block.outR + done, frames - done);
}


} // namespace Orb::Zx
