/*
 * Runs each input channel through its own delay, both interleaved in one line, and feeds the
 * reading back through a soft knee and a low cut. Flanger::process() hands over the song time,
 * applies parameters and pending requests and checks for silence before it calls the base class.
 * FlangerCore::process() settles the trigger and the LFO speed for the block; processPiece() turns
 * ramp targets into steps, then writes, moves the LFO, reads and mixes each sample. updateMix()
 * derives the wet gain from the feedback target as well as from Mix.
 */
#include "engine/effects/modulation/Flanger.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kLineSeconds = 0.04f; // a channel
constexpr int kGuard = 4;             // cells 0..3 repeated behind the line
constexpr float kFeedbackRange = 8.1f; // -4.05 .. +4.05
constexpr float kFeedbackLimit = 2.0f; // before the soft knee
constexpr float kKneeGain = 0.25f;
constexpr float kMessageFeedbackLimit = 3.0f; // 'Zxzz'
constexpr float kWetCompensation = 0.000122f; // wet x (1 - k fb^6): -54 % at the extremes
constexpr float kOutputLift = 1.32f;          // over-unity one-pole: a lift of the highs
constexpr float kMinLowCutHz = 5.0f;
constexpr float kDenormalGuard = 1e-8f;
constexpr double kLockRate = 4.0;        // the song-position lock closes its error at 4 per second
constexpr double kTriggerGlideBeats = 2.0; // the mix returns from half over two beats
constexpr float kRestartFadeSeconds = 0.01f; // the restarted sweep fades in over the old one
} // namespace

void FlangerCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    // A held-down feedback is released first, because updateMix() below derives the wet gain from
    // the feedback target.
    if (feedbackHeld_) {
        feedbackHeld_ = false;
        feedback_.target = feedbackSet_;
    }
    cells_ = 2 * std::max(int(kLineSeconds * sampleRate_), 4);
    line_.allocate(cells_, kGuard);
    write_ = 2;
    phase_ = 0.0;
    setDepthMs(depthMs_);
    setPreDelayMs(preDelayMs_);
    setLowCutHz(lowCutHz_);
    deriveIncrement();
    triggered_ = false;
    envelope_ = 0.0f;
    restartFrames_ = std::max(1, int(kRestartFadeSeconds * sampleRate_));
    restartLeft_ = 0;
    updateMix();
    for (Ramp* r : {&preDelay_, &depth_, &feedback_, &offset_, &wave_, &wet_, &dry_})
        r->value = r->target, r->step = 0.0f;
    lowCut_[0] = lowCut_[1] = state_[0] = state_[1] = 0.0f;
    moving_ = false;
}

void FlangerCore::setTrigger(bool held) {
    trigger_ = held;
    moving_ = true;
}

void FlangerCore::setRateHz(float hz) {
    rateHz_ = hz;
    deriveIncrement();
}

void FlangerCore::setSynced(bool synced, double cyclesPerBeat) {
    synced_ = synced;
    cycles_ = cyclesPerBeat;
    deriveIncrement();
}

void FlangerCore::setMusicalTime(double beatsPerSample, double beats) {
    beats_ = beats;
    if (beatsPerSample != beatsPerSample_) {
        beatsPerSample_ = beatsPerSample;
        deriveIncrement();
    }
}

void FlangerCore::deriveIncrement() {
    // One cycle is 2 phase units. Synced at 0.25 cycles a beat and 120 BPM, 2 x 0.25 x 2 / 44100
    // gives 0.0000227 a sample at 44.1 kHz, which is half a cycle a second.
    increment_ = synced_ ? 2.0 * cycles_ * beatsPerSample_ : 2.0 * rateHz_ / sampleRate_;
}

void FlangerCore::setDepthMs(float ms) {
    depthMs_ = ms;
    depth_.target = 0.001f * ms * sampleRate_;
    moving_ = true;
}

void FlangerCore::setPreDelayMs(float ms) {
    preDelayMs_ = ms;
    preDelay_.target = 0.001f * ms * sampleRate_;
    moving_ = true;
}

void FlangerCore::setFeedback(float v) {
    // v = 0.5 gives no feedback. At 4.05 the knee's gain of 0.25 makes the loop 1.0125 for small
    // steady signals, so it is the clipping in processPiece() that bounds the level.
    feedbackSet_ = (v - 0.5f) * kFeedbackRange;
    // While the feedback is held down, the full setting stays in feedbackSet_ and just the target
    // is limited, so the release can restore it.
    feedback_.target = feedbackHeld_ ? limitedFeedback() : feedbackSet_;
    updateMix();
}

float FlangerCore::limitedFeedback() const {
    return std::clamp(feedbackSet_, -kMessageFeedbackLimit, kMessageFeedbackLimit);
}

void FlangerCore::limitFeedback() {
    // Clips the stored setting as well, so unlike holdFeedbackDown() this lasts until the next
    // setFeedback().
    feedbackSet_ = limitedFeedback();
    feedback_.target = std::clamp(feedback_.target, -kMessageFeedbackLimit, kMessageFeedbackLimit);
    moving_ = true;
}

void FlangerCore::holdFeedbackDown(bool held) {
    if (held == feedbackHeld_)
        return;
    feedbackHeld_ = held;
    feedback_.target = held ? limitedFeedback() : feedbackSet_;
    updateMix();
    moving_ = true;
}

void FlangerCore::setInvert(bool invert) {
    invert_ = invert;
    updateMix();
}

void FlangerCore::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCutCoef_ = onePoleCoef(hz / sampleRate_);
    moving_ = true;
}

void FlangerCore::setWave(float v) {
    wave_.target = 2.0f * v;
    moving_ = true;
}

void FlangerCore::setOffset(float v) {
    offset_.target = 2.0f * v + 1.0f;
    moving_ = true;
}

void FlangerCore::setMix(float v) {
    mix_ = v;
    updateMix();
}

void FlangerCore::updateMix(float m) {
    dry_.target = 1.0f - m * m;
    const float a = invert_ ? m * m - 2.0f * m : 2.0f * m - m * m;
    const float fb2 = feedback_.target * feedback_.target;
    // Wet falls with the sixth power of the feedback, so moderate settings hardly change it: 3
    // gives 729 x 0.000122 = 0.089, a cut of about 9 %.
    wet_.target = a - a * kWetCompensation * fb2 * fb2 * fb2;
    moving_ = true;
}

// LFO shape at a phase: triangle (wave 0), its square (1), then 2Q - Q^2 (2).
inline float FlangerCore::shape(double p) const {
    const float a = float(std::fabs(p)), q = a * a, w = wave_.value;
    // The ends stay at 0 and 1 for each wave. At |p| = 0.5 the three shapes give 0.5, 0.25 and
    // 0.4375, and waves between them are blended.
    return w < 1.0f ? a + (q - a) * w : q + (q - q * q) * (w - 1.0f);
}

void FlangerCore::settle(int n) {
    // A locked sweep takes its phase from the beat position. A free one is mapped to 0..1, wrapped
    // over however many cycles n frames cover and mapped back: 0.5 advanced by 3.2 becomes 2.35,
    // then 0.35, then -0.3.
    if (synced_ && !triggered_)
        phase_ = lockedPhase(beats_, 2.0 * cycles_, 1.0, phase_);
    else
        phase_ = 2.0 * wrapUnit(0.5 * (phase_ + 1.0 + increment_ * double(n))) - 1.0;
}

void FlangerCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return;
    // The trigger: holding it restarts the sweep at half mix; released, the mix glides back.
    if (!trigger_ && envelope_ > 0.0f) {
        // The envelope falls linearly in beats and is squared, so the mix eases into its setting:
        // with Mix at 0.2 and the envelope at 0.5 it is 0.25 x 0.3 + 0.2 = 0.275.
        envelope_ = std::max(0.0f, envelope_ - float(double(n) * beatsPerSample_ / kTriggerGlideBeats));
        updateMix(envelope_ * envelope_ * (0.5f - mix_) + mix_);
    } else if (trigger_ && envelope_ < 1.0f) {
        // The envelope stays at 1 while the trigger is held, so one press restarts the sweep once;
        // a press during the glide restarts it again. triggered_ remains set until prepare(), and
        // meanwhile the sweep is not pulled to the song position.
        triggered_ = true;
        envelope_ = 1.0f;
        updateMix(0.5f);
        restartPhase_ = phase_;
        restartLeft_ = restartFrames_;
        phase_ = 0.0;
    }
    blockIncrement_ = increment_;
    if (!trigger_ && synced_ && !triggered_) {
        const double target = lockedPhase(beats_, 2.0 * cycles_, 1.0, phase_);
        // A proportional pull: an error of 0.1 adds 0.4 / 44100 to each sample's step at 44.1 kHz,
        // so the sweep drifts onto the song position without jumping.
        blockIncrement_ += (target - phase_) * kLockRate / sampleRate_;
    }
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
}

void FlangerCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    Ramp* ramps[] = {&preDelay_, &depth_, &feedback_, &offset_, &wave_, &wet_, &dry_};
    if (moving_) {
        moving_ = false;
        offset_.value = withinHalfCycleOf(offset_.value, offset_.target);
        for (Ramp* r : ramps) {
            r->step = glideStep(r->target, r->value, smoothing_);
            moving_ |= r->step != 0.0f && r != &depth_ && r != &preDelay_;
        }
        moving_ |= std::fabs(depth_.target - depth_.value) > 0.1f + 0.001f * depth_.value;
    } else {
        for (Ramp* r : ramps)
            r->step = 0.0f;
    }
    float* b = line_.data;
    const int half = cells_ / 2;
    // A read uses the frames whole to whole + 2 and the line holds half frames, so a longer delay
    // would reach round into the newest samples.
    const float maxDelay = float(half - 3);
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    const auto advancePhase = [&](double p) {
        p += blockIncrement_;
        if (p > 1.0)
            p -= 2.0;
        else if (p < -1.0) // the song-position lock may steer it backwards
            p += 2.0;
        return p;
    };
    const auto rightPhase = [&](double p) {
        double right = p + offset_.value;
        while (right > 1.0)
            right -= 2.0;
        return right;
    };
    // Channel k's read at the LFO shape s: a half-sample average of two linear reads.
    const auto read = [&](float s, int k) {
        const float d = std::clamp(s * depth_.value + preDelay_.value, 0.0f, maxDelay);
        const int whole = int(d);
        const float f = d - float(whole);
        // Channels alternate, so one frame is two cells. The second read can reach c + 4, at most
        // cells_ + 3, which is the last guard cell.
        int c = write_ + 2 * whole + k;
        if (c >= cells_)
            c -= cells_;
        const float a = b[c] + (b[c + 2] - b[c]) * f;
        float g = f + 0.5f;
        if (g > 1.0f) {
            g -= 1.0f;
            c += 2;
        }
        return 0.5f * (a + b[c] + (b[c + 2] - b[c]) * g);
    };
    for (int i = 0; i < n; ++i) {
        for (Ramp* r : ramps)
            r->value += r->step;
        // Write both channels: left in the even cell, right in the odd one above it.
        write_ -= 2;
        if (write_ < 0) {
            std::copy(b, b + kGuard, b + cells_);
            write_ = cells_ - 2;
        }
        for (int k = 0; k < 2; ++k) {
            // state_ still holds the last frame's output, which gives the loop a sample of delay
            // even when the read delay is 0.
            const float x = std::clamp(feedback_.value * state_[k], -kFeedbackLimit, kFeedbackLimit);
            // At the limit of 2 the cubic is flat, 2 - 8 / 12 = 1.33, so it meets the clip
            // smoothly and the return adds no more than 0.33 to the input.
            const float u = in[k][i] + kKneeGain * (x - x * x * x / 12.0f);
            lowCut_[k] += (u + kDenormalGuard - lowCut_[k]) * lowCutCoef_;
            b[write_ + k] = u - lowCut_[k];
        }
        phase_ = advancePhase(phase_);
        const float shapes[2] = {shape(phase_), shape(rightPhase(phase_))};
        float ys[2] = {read(shapes[0], 0), read(shapes[1], 1)};
        if (restartLeft_ > 0) {
            // The sweep the trigger cut short, fading out.
            restartPhase_ = advancePhase(restartPhase_);
            // Runs from 1 / restartFrames_ to exactly 1, so the old sweep is silent when it is
            // dropped. Both sweeps read the same line, so just their read positions are blended.
            const float g = float(restartFrames_ - restartLeft_ + 1) / float(restartFrames_);
            const float old[2] = {read(shape(restartPhase_), 0), read(shape(rightPhase(restartPhase_)), 1)};
            for (int k = 0; k < 2; ++k)
                ys[k] = old[k] + (ys[k] - old[k]) * g;
            --restartLeft_;
        }
        for (int k = 0; k < 2; ++k) {
            // Steady signals pass at 1, while at half the sample rate the gain is 1.32 / 0.68 =
            // 1.94. The lifted value is both the wet output and the feedback source.
            state_[k] += (ys[k] - state_[k]) * kOutputLift;
            out[k][i] = state_[k] * wet_.value + in[k][i] * dry_.value;
        }
    }
}

namespace {
const kxParameterTypeLfoRate kRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeSquared kMsType("%.2f", "ms", 0.0f, 12.0f);
const kxParameterTypeBiPercent kFeedbackType("%.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kCutType("%.0f", "Hz", 20.0f, 1000.0f);
const kxParameterTypeFloat kOffsetType("%+.0f", "deg", -180.0f, 180.0f);
} // namespace

const kxParameterInfo Flanger::kParameters[kParameterCount] = {
    {.index = kTrigger, .id = "Trigger", .section = int32_t(orb::fourCC("butn")), .defaultValue = 0.0f,
     .name = "Trigger", .type = &kxOnOffType},
    {.index = kSync, .id = "Sync", .defaultValue = 0.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kMsType},
    {.index = kPreDelay, .id = "PreDelay", .defaultValue = 0.25f, .name = "Delay", .type = &kMsType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kFeedbackType},
    {.index = kInvert, .id = "Invert", .defaultValue = 0.0f, .name = "Invert", .type = &kxOnOffType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kCutType},
    {.index = kLfoWave, .id = "LfoWave", .defaultValue = 0.0f, .name = "LFO Wave", .type = &kEffectPercentType,
     .description = "Adjust from triangle to sine wave modulation"},
    {.index = kLfoPhase, .id = "LfoPhase", .defaultValue = 0.5f, .name = "Offset", .type = &kOffsetType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

void Flanger::applyParameter(int index, float value) {
    switch (index) {
    case kTrigger:
        core_.setTrigger(value >= 0.5f);
        break;
    case kSync:
    case kRate: {
        // Rate means hertz or cycles per beat depending on Sync, so a change to either takes both
        // values again.
        const float rate = appliedValue(kRate);
        core_.setRateHz(kRateType.toPlain(rate));
        core_.setSynced(kxOnOffType.toIndex(appliedValue(kSync)) != 0, syncedCyclesPerBeat(rate));
        break;
    }
    case kDepth:
        core_.setDepthMs(kMsType.toPlain(value));
        break;
    case kPreDelay:
        core_.setPreDelayMs(kMsType.toPlain(value));
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kInvert:
        core_.setInvert(kxOnOffType.toIndex(value) != 0);
        break;
    case kLowCut:
        core_.setLowCutHz(value < 0.01f ? kMinLowCutHz : kCutType.toPlain(value));
        break;
    case kLfoWave:
        core_.setWave(value);
        break;
    case kLfoPhase:
        core_.setOffset(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

void Flanger::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    // The tempo goes in first, so that a Sync or Rate change taken below derives its increment
    // from the current one.
    core_.setMusicalTime(safeBeatsPerSample(streamInfo), songBeats(streamInfo));
    takeParameters();
    // Comes after the parameters, so a feedback value that arrives in this block is limited too.
    // The exchange clears the request, which applies it once.
    if (limitRequest_.exchange(false, std::memory_order_acquire))
        core_.limitFeedback();
    const int64_t silent = silentInput_.count(inputs, offset, frames, *status);
    // At the extremes the loop gain is about 1 and a tail could ring on. Once the silent count
    // passes the ring-out time the feedback is limited to 3, a loop of 0.75 for steady signals.
    core_.holdFeedbackDown(silent > int64_t(kRingOutSeconds * sampleRate));
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

bool Flanger::setData(uint32_t code, const void* data, int size) {
    if (code != orb::fourCC("Zxzz"))
        return ZxEffect::setData(code, data, size);
    // The core is left alone here; process() picks the request up on the audio thread.
    limitRequest_.store(true, std::memory_order_release);
    return true;
}

const kxParameterType* Flanger::displayType(int index, const float* values) {
    // Rate's display depends on Sync, so values must hold the whole parameter set, indexed by the
    // enum.
    if (index == kRate && kxOnOffType.toIndex(values[kSync]) != 0)
        return &kSyncedRateType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
