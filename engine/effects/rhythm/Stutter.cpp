#include "engine/effects/rhythm/Stutter.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Orb::Zx {

namespace {

constexpr float kSemitoneLog = 0.057762265f; // ln 2 / 12
constexpr float kShortestIntervalSeconds = 0.005f;

const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeString kNoteType("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4");
const kxParameterTypeSquared kMillisecondsType("%.0f", "ms", 10.0f, 1000.0f);
const kxParameterTypeString kStepsType("2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64");
const kxParameterTypeBiPercent kSweepType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kDecayType(nullptr, "s", 0.05f, 100.0f);
const kxParameterTypeFloat kFreezeVolType("%.1f", "dB", -12.0f, 6.0f);

} // namespace

const float Stutter::kIntervalBeats[13] = {0.0625f, 1.0f / 12.0f, 0.09375f, 0.125f, 1.0f / 6.0f, 0.1875f, 0.25f,
                                           1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f};
const int Stutter::kStepCounts[19] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};

const kxParameterInfo Stutter::kParameters[kParameterCount] = {
    {.index = kOn, .id = "On", .defaultValue = 1.0f, .name = "On", .type = &kOnOffType},
    {.index = kIntervalLength, .id = "IntervalLength", .defaultValue = 0.5f, .name = "IntervalLength", .type = &kNoteType},
    {.index = kNumSteps, .id = "NumSteps", .defaultValue = 0.18f, .name = "NumSteps", .type = &kStepsType},
    {.index = kWidth, .id = "Width", .defaultValue = 0.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kLength, .id = "Length", .defaultValue = 1.0f, .name = "Length", .type = &kEffectPercentType},
    {.index = kSweep, .id = "Sweep", .defaultValue = 0.5f, .name = "Sweep", .type = &kSweepType},
    {.index = kDecay, .id = "Decay", .defaultValue = 0.65f, .name = "Freeze Decay", .type = &kDecayType},
    {.index = kFreeze, .id = "Freeze", .defaultValue = 0.0f, .name = "Freeze", .type = &kOnOffType},
    {.index = kFreezeVol, .id = "FreezeVol", .defaultValue = 0.6f, .name = "Freeze Vol", .type = &kFreezeVolType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kEffectPercentType},
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Sync", .type = &kOnOffType},
};

const kxParameterType* Stutter::displayType(int index, const float* values) {
    if (index == kIntervalLength)
        return values[kSync] > 0.5f ? static_cast<const kxParameterType*>(&kNoteType) : &kMillisecondsType;
    return kParameters[index].type;
}

Stutter::Stutter(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {}

bool Stutter::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    maxLength_ = int(1.1f * sampleRate);
    for (BackwardHistory* h : {&liveL_, &liveR_, &frozenL_, &frozenR_})
        h->allocate(maxLength_);
    setTailSeconds(float(maxLength_) / sampleRate);
    tailFrames = maxLength_;
    samplesPerBeat_ = 60.0 * double(sampleRate) / 120.0;
    readSamplesPerBeat(streamInfo, sampleRate, samplesPerBeat_);
    current_ = previous_ = Voice{};
    intervalTimer_ = stepTimer_ = 0.0f;
    stepCount_ = 0;
    crossfade_ = 1.0f;
    crossfadeStep_ = 0.0f;
    decayPerStep_ = 1.0f;
    intervalSamples_ = 1000.0f;
    stepLength_ = 250.0f;
    applyAllParameters();
    recompute_ = true;
    freezing_ = false;
    mix_.settle();
    lp1L_ = lp2L_ = lp1R_ = lp2R_ = 0.0f;
    const float t = 1.0f / sampleRate;
    highPass_ = onePoleCoefficient(100.0f * t);
    return true;
}

void Stutter::applyMix() {
    mix_.set(on_ ? appliedValue(kMix) : 0.0f); // off: the dry signal alone
}

void Stutter::applyParameter(int index, float x) {
    switch (index) {
    case kOn:
        on_ = x > 0.5f;
        applyMix();
        if (!on_)
            rearm_ = true;
        break;
    case kIntervalLength:
        if (synced_)
            interval_ = kIntervalBeats[std::clamp(int(12.0f * x + 0.5f), 0, 12)];
        else
            interval_ = 10.0f + 990.0f * x * x;
        recompute_ = true;
        break;
    case kNumSteps:
        numSteps_ = kStepCounts[std::clamp(kStepsType.toIndex(x), 0, 18)];
        recompute_ = true;
        break;
    case kWidth:
        width_ = x;
        recompute_ = true;
        break;
    case kLength:
        gapFactor_ = 0.99f - 0.99f * x;
        recompute_ = true;
        break;
    case kSweep: {
        const float s = x < 0.5f ? -5.0f * (2.0f * (0.5f - x)) * (2.0f * (0.5f - x)) : 5.0f * (2.0f * (x - 0.5f)) * (2.0f * (x - 0.5f));
        sweep_ = std::exp(s * kSemitoneLog) - 1.0f;
        break;
    }
    case kDecay:
        decaySeconds_ = kDecayType.toPlain(x);
        recompute_ = true;
        break;
    case kFreeze:
        freezeOn_ = x > 0.5f;
        break;
    case kFreezeVol:
        freezeVolume_ = std::pow(10.0f, (-12.0f + 18.0f * x) * 0.05f);
        break;
    case kMix:
        applyMix();
        break;
    case kSync:
        synced_ = x > 0.5f;
        applyParameter(kIntervalLength, appliedValue(kIntervalLength));
        break;
    default:
        break;
    }
}

void Stutter::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    readSamplesPerBeat(streamInfo, sampleRate, samplesPerBeat_);
    recompute_ = true;
}

void Stutter::computeInterval(int sampleOffset) {
    const float second = sampleRate;
    const float full = synced_ ? interval_ * float(samplesPerBeat_) : interval_ * 0.001f * sampleRate;
    float samples = full;
    while (samples > second)
        samples *= 0.5f;
    if (synced_ && interval_ > 0.25f) {
        // The interval ends on the note grid of the bar reference.
        const double beats = songBeats(streamInfo) + safeBeatsPerSample(streamInfo) * double(sampleOffset);
        const float p = flooredModulo(float(beats), interval_) / interval_;
        samples += p <= 0.5f ? -p * full : (1.0f - p) * full;
        while (samples > second)
            samples *= 0.5f;
    }
    samples = std::max(samples, kShortestIntervalSeconds * sampleRate);
    intervalSamples_ = samples;
    stepLength_ = samples / float(numSteps_);
    gapLength_ = stepLength_ * gapFactor_;
    fadeLength_ = std::max(1.0f, std::min(0.004f * sampleRate, 0.8f * stepLength_));
    crossfadeRate_ = 1.0f / fadeLength_;
    gateRate_ = 1.0f / std::max(1.0f, std::min(fadeLength_, 0.4f * stepLength_));
    leftGain_ = 1.0f - width_;
    rightGain_ = 1.0f + 0.5f * width_;
    decayPerStep_ = std::pow(0.01f, stepLength_ / (decaySeconds_ * sampleRate));
}

// The current voice becomes the previous one, which fades out over the cross-fade.
void Stutter::handOver() {
    previous_ = current_;
    crossfadeStep_ = crossfadeRate_;
    crossfade_ = 0.0f;
}

// A step that would read past the newest sample fades to the end of its material, or is dropped.
void Stutter::checkReach() {
    Voice& v = current_;
    if (v.speed <= -1.0f) {
        v.speed = -1.0f;
        v.gate = 0.0f;
    }
    const float advance = v.speed + (freezing_ ? 1.0f : 0.0f);
    if (v.position - (fadeLength_ + stepLength_) * advance < 0.0f) {
        const float r = advance > 0.0f ? v.position / advance : 0.0f;
        if (r - 1.0f > 5.0f)
            v.slope = -1.0f / (r - 1.0f);
        else
            v.done = true;
    }
}

float Stutter::readVoice(const Voice& v, bool right) const {
    const BackwardHistory& h = v.frozen ? (right ? frozenR_ : frozenL_) : (right ? liveR_ : liveL_);
    return h.read(v.position, (v.speed + 1.0f) * 0.5f);
}

void Stutter::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (!runSilenceTail(frames, status)) {
        mix_.settle();
        return;
    }
    const StereoBlock block(inputs, outputs, offset);
    mix_.run(frames, smoothingCoef, [&](int done, int n) {
        for (int s = done; s < done + n; ++s) {
            const float l = block.inL[s], r = block.inR[s];
            liveL_.push(l);
            liveR_.push(r);
            if (!freezing_ && (!previous_.frozen || crossfadeStep_ == 0.0f)) {
                frozenL_.push(l);
                frozenR_.push(r);
            }
            current_.position -= current_.speed;
            previous_.position -= previous_.speed;

            bool started = false;
            if (intervalTimer_ >= 0.5f && stepTimer_ < 0.1f) {
                handOver();
                Voice& v = current_;
                v.gate = 1.0f;
                v.speed += sweep_;
                if (freezing_) {
                    v.freezeLevel *= decayPerStep_;
                    if (v.freezeLevel < 1e-6f)
                        v.freezeLevel = 0.0f;
                }
                ++stepCount_;
                std::swap(v.gainLeft, v.gainRight);
                v.envelope = 1.0f;
                v.slope = 0.0f;
                v.done = false;
                stepTimer_ += stepLength_;
                v.position = freezing_ ? intervalSamples_ : float(stepCount_) * stepLength_;
                started = true;
            }
            if (intervalTimer_ < 0.5f) {
                if (synced_ && interval_ > 0.25f)
                    computeInterval(s);
                handOver();
                const bool wasFreezing = freezing_;
                freezing_ = freezeOn_ && !rearm_;
                if (on_)
                    rearm_ = false;
                if (!freezing_ && recompute_) {
                    recompute_ = false;
                    computeInterval(0);
                }
                Voice& v = current_;
                stepCount_ = 0;
                stepTimer_ = stepLength_;
                v.gate = v.envelope = 1.0f;
                v.slope = 0.0f;
                v.done = false;
                intervalTimer_ += intervalSamples_;
                if (!freezing_) {
                    v.freezeLevel = v.volume = 1.0f;
                    v.speed = 0.0f;
                } else {
                    v.volume = freezeVolume_;
                    // A frozen interval's first step decays like the others, so the level falls
                    // to 1 % over the decay time rather than over five fourths of it.
                    if (wasFreezing)
                        v.freezeLevel *= decayPerStep_;
                }
                v.frozen = freezing_;
                v.position = freezing_ ? intervalSamples_ : 0.0f;
                // The sides are exchanged (at the gains of the current width), so the
                // alternation runs on across intervals.
                const bool leftNext = v.gainLeft <= v.gainRight;
                v.gainLeft = leftNext ? rightGain_ : leftGain_;
                v.gainRight = leftNext ? leftGain_ : rightGain_;
                started = true;
            }
            if (started)
                checkReach();

            if (current_.gate > 0.0f && stepTimer_ < gapLength_)
                current_.gate = std::max(0.0f, current_.gate - gateRate_);
            for (Voice* v : {&current_, &previous_}) {
                if (v->done)
                    continue;
                v->envelope += v->slope;
                if (v->envelope <= 0.001f)
                    v->done = true;
            }
            crossfade_ += crossfadeStep_;
            if (crossfade_ > 1.0f) {
                crossfade_ = 1.0f;
                crossfadeStep_ = 0.0f;
                previous_.done = true;
            }

            float wl = 0.0f, wr = 0.0f;
            if ((!current_.done && current_.position < 0.0f) || (!previous_.done && previous_.position < 0.0f)) {
                current_.done = previous_.done = true;
            } else {
                if (!current_.done) {
                    const Voice& v = current_;
                    const float a = v.envelope * v.freezeLevel * v.gate * crossfade_ * v.volume;
                    wl = a * v.gainLeft * readVoice(v, false);
                    wr = a * v.gainRight * readVoice(v, true);
                }
                if (!previous_.done && crossfadeStep_ != 0.0f) {
                    const Voice& v = previous_;
                    const float b = v.volume * v.freezeLevel * v.envelope * v.gate * (1.0f - crossfade_);
                    wl += b * v.gainLeft * readVoice(v, false);
                    wr += b * v.gainRight * readVoice(v, true);
                }
            }
            lp1L_ += (wl - lp1L_) * highPass_;
            lp2L_ += (lp1L_ - lp2L_) * highPass_;
            lp1R_ += (wr - lp1R_) * highPass_;
            lp2R_ += (lp1R_ - lp2R_) * highPass_;

            intervalTimer_ -= 1.0f;
            stepTimer_ -= 1.0f;
            for (Voice* v : {&current_, &previous_})
                if (v->frozen)
                    v->position -= 1.0f;

            mix_.mix(block.outL[s], block.outR[s], wl - lp2L_, wr - lp2R_, l, r);
        }
        // The high-pass states die away towards zero on silence: flushed before they turn subnormal.
        for (float* state : {&lp1L_, &lp2L_, &lp1R_, &lp2R_})
            if (std::fabs(*state) < 1e-15f)
                *state = 0.0f;
    });
}

} // namespace Orb::Zx
