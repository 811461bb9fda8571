#include "engine/effects/rhythm/Stutter.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Orb::Zx {

namespace {

constexpr float kSemitoneLog = 0.057762265f; // ln 2 / 12
constexpr float kShortestIntervalSeconds = 0.005f;
constexpr int kPiece = 64; // samples per pass of a plain run

using Float4 = float __attribute__((vector_size(16)));

// Each channel minus two one-pole low-passes in series of it (s1 += (x - s1) c, s2 += (s1 - s2) c;
// the states left first, then right), in place: four samples at a time (each pole's recursion
// unrolled over the four, the two channels side by side), the rest one by one.
void highPassInPlace(float* left, float* right, int n, float c, float (&s)[4]) {
    const float a = 1.0f - c;
    const Float4 powers = {a, a * a, a * a * a, a * a * a * a}, zero = {};
    // One pole over four samples from the state `state` (all four lanes hold it).
    const auto pole = [&](Float4 u, Float4& state) {
        u *= c;
        u += a * __builtin_shufflevector(u, zero, 4, 0, 1, 2);
        u += (a * a) * __builtin_shufflevector(u, zero, 4, 4, 0, 1);
        u += powers * state;
        state = __builtin_shufflevector(u, u, 3, 3, 3, 3);
        return u;
    };
    Float4 l1 = zero + s[0], l2 = zero + s[1], r1 = zero + s[2], r2 = zero + s[3];
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        Float4 l, r;
        std::memcpy(&l, left + k, sizeof l);
        std::memcpy(&r, right + k, sizeof r);
        l -= pole(pole(l, l1), l2);
        r -= pole(pole(r, r1), r2);
        std::memcpy(left + k, &l, sizeof l);
        std::memcpy(right + k, &r, sizeof r);
    }
    s[0] = l1[0];
    s[1] = l2[0];
    s[2] = r1[0];
    s[3] = r2[0];
    for (; k < n; ++k) {
        for (int ch = 0; ch < 2; ++ch) {
            float& x = ch == 0 ? left[k] : right[k];
            float& p1 = s[2 * ch];
            float& p2 = s[2 * ch + 1];
            p1 += (x - p1) * c;
            p2 += (p1 - p2) * c;
            x -= p2;
        }
    }
}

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
    std::fill_n(highPassStates_, 4, 0.0f);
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

// One sample with everything that can happen at a sample: steps and intervals starting, the
// gate closing, envelopes falling, the cross-fade ending, voices running out of material.
void Stutter::renderSample(const StereoBlock& block, int s) {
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
            // The hand-over above fades at the new timing: at the old one, longer than a new
            // step, the next step would cut the previous voice off in the middle of its fade.
            crossfadeStep_ = crossfadeRate_;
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
    highPassInPlace(&wl, &wr, 1, highPass_, highPassStates_);

    intervalTimer_ -= 1.0f;
    stepTimer_ -= 1.0f;
    for (Voice* v : {&current_, &previous_})
        if (v->frozen)
            v->position -= 1.0f;

    mix_.mix(block.outL[s], block.outR[s], wl, wr, l, r);
}

// Renders at most `frames` samples from `start` in which nothing happens but the reading and the
// cross-fade: no step or interval starts, the gate stays, the voices that sound keep their
// envelopes and do not run out of material, and the cross-fade does not end; returns how many (0
// when the sample at `start` is not such a one). The run goes in passes over pieces of up to
// kPiece samples: the histories are written, the wet pair is read, high-passed and mixed. Voices
// without a sweep read at fixed weights from an index stepping one sample per sample; with a
// sweep (`moving`) their positions are traced first and each sample is read at its own.
int Stutter::renderPlainRun(const StereoBlock& block, int start, int frames) {
    double until = std::floor(std::min(double(intervalTimer_) - 0.5, double(stepTimer_) - double(0.1f))) + 1.0;
    if (current_.gate > 0.0f)
        until = std::min(until, std::floor(double(stepTimer_) - double(gapLength_)) + 1.0);
    const bool fading = crossfadeStep_ != 0.0f;
    if (fading) // the samples before the cross-fade passes 1
        until = std::min(until, std::floor(double(1.0f - crossfade_) / double(crossfadeStep_)));
    if (!(until >= 1.0))
        return 0;
    frames = until < double(frames) ? int(until) : frames;
    const int last = liveL_.last();
    bool moving = false;
    for (const Voice* v : {&current_, &previous_})
        if (!v->done) {
            if (!(v->slope == 0.0f && v->envelope > 0.001f && std::isfinite(v->speed) && v->position >= 0.0f &&
                  v->position <= float(last)))
                return 0;
            moving = moving || v->speed != 0.0f;
            if (v->frozen) // its position falls by one per sample and must not pass 0
                frames = std::min(frames, int(v->position) + 1);
        }
    const int write = liveL_.writable();
    liveR_.writable();
    frames = std::min(frames, write);
    const bool keep = !freezing_ && (!previous_.frozen || !fading);
    const int frozenWrite = keep ? frozenL_.writable() : 0;
    if (keep) {
        frozenR_.writable();
        frames = std::min(frames, frozenWrite);
    }
    // A voice's read index steps back one sample per sample: with the write index of the live
    // history, or with the position of a frozen voice (its history still). The live history is
    // written before it is read, so the run stops before its writes could reach what it still
    // reads.
    struct Tap {
        BoxTaps w{};
        int index = 0;
        const float* left = nullptr;
        const float* right = nullptr;
    };
    const auto tapOf = [&](const Voice& v) {
        Tap t;
        const int d = int(v.position);
        t.w = boxTaps(v.position - float(d), 0.5f);
        t.index = (v.frozen ? frozenL_.write() : write - 1) + d;
        if (t.index > last)
            t.index -= last + 1;
        frames = std::min(frames, t.index + 1);
        if (!v.frozen)
            frames = std::min(frames, last - d - 2);
        t.left = (v.frozen ? frozenL_ : liveL_).samples() + t.index;
        t.right = (v.frozen ? frozenR_ : liveR_).samples() + t.index;
        return t;
    };
    const bool readNow = !current_.done, readBefore = fading && !previous_.done;
    const Tap now = readNow && !moving ? tapOf(current_) : Tap{};
    const Tap before = readBefore && !moving ? tapOf(previous_) : Tap{};
    if (frames < 1)
        return 0;
    // Moving voices: the positions as the per-sample path moves them (read after the move by the
    // speed, frozen ones one further after the read), and a read of the live history stays
    // clear of the run's own writes.
    Voice* const voices[2] = {&current_, &previous_};
    float traced[2] = {current_.position, previous_.position};
    alignas(16) float at[2][kPiece];
    const auto trace = [&](int m) {
        for (int k = 0; k < m; ++k) {
            float next[2] = {traced[0], traced[1]};
            for (int i = 0; i < 2; ++i) {
                const Voice& v = *voices[i];
                if (v.done)
                    continue;
                const float q = traced[i] - v.speed;
                if (!(q >= 0.0f) || (!v.frozen && q > float(last - frames - 3)))
                    return k;
                at[i][k] = q;
                next[i] = v.frozen ? q - 1.0f : q;
            }
            traced[0] = next[0];
            traced[1] = next[1];
        }
        return m;
    };
    // Adds a moving voice's read at gain(k) to the wet pair.
    const auto readMoving = [&](int i, int done, int m, float* wl, float* wr, auto&& gain) {
        const Voice& v = *voices[i];
        const float width = (v.speed + 1.0f) * 0.5f;
        const BackwardHistory& l = v.frozen ? frozenL_ : liveL_;
        const BackwardHistory& r = v.frozen ? frozenR_ : liveR_;
        for (int k = 0; k < m; ++k) {
            const int base = v.frozen ? l.write() : write - 1 - (done + k);
            const float q = std::min(at[i][k], float(last)), g = gain(k);
            wl[k] += g * v.gainLeft * readBoxInterpolated(q, width, base, l.samples(), last);
            wr[k] += g * v.gainRight * readBoxInterpolated(q, width, base, r.samples(), last);
        }
    };

    const Voice& c = current_;
    const Voice& p = previous_;
    const float cLevel = c.envelope * c.freezeLevel * c.gate, pLevel = p.volume * p.freezeLevel * p.envelope * p.gate;
    const float fade0 = crossfade_, fadeStep = crossfadeStep_;
    const float wet0 = mix_.wet, dry0 = mix_.dry, wetStep = mix_.wetStep(), dryStep = mix_.dryStep();
    for (int done = 0; done < frames; done += kPiece) {
        int m = std::min(kPiece, frames - done);
        if (moving && (m = trace(m)) < std::min(kPiece, frames - done)) {
            frames = done + m; // a voice runs out, or a read would come too close to the writes
            if (m == 0)
                break;
        }
        const float* const inL = block.inL + start + done;
        const float* const inR = block.inR + start + done;
        float* const outL = block.outL + start + done;
        float* const outR = block.outR + start + done;
        liveL_.put(done, inL, m);
        liveR_.put(done, inR, m);
        if (keep) {
            frozenL_.put(done, inL, m);
            frozenR_.put(done, inR, m);
        }
        alignas(16) float wl[kPiece], wr[kPiece];
        if (moving) {
            std::fill_n(wl, m, 0.0f);
            std::fill_n(wr, m, 0.0f);
            if (readNow)
                readMoving(0, done, m, wl, wr,
                           [&](int k) { return cLevel * (fade0 + float(done + k + 1) * fadeStep) * c.volume; });
            if (readBefore)
                readMoving(1, done, m, wl, wr,
                           [&](int k) { return pLevel * (1.0f - (fade0 + float(done + k + 1) * fadeStep)); });
        } else if (readNow) {
            const float* const a = now.left - done;
            const float* const b = now.right - done;
            const float gl = c.gainLeft, gr = c.gainRight, vol = c.volume;
            if (!fading) {
                const float g = cLevel * fade0 * vol, ggl = g * gl, ggr = g * gr;
                for (int k = 0; k < m; ++k) {
                    wl[k] = ggl * (now.w.c0 * a[-k] + now.w.c1 * a[1 - k] + now.w.c2 * a[2 - k]);
                    wr[k] = ggr * (now.w.c0 * b[-k] + now.w.c1 * b[1 - k] + now.w.c2 * b[2 - k]);
                }
            } else {
                for (int k = 0; k < m; ++k) {
                    const float g = cLevel * (fade0 + float(done + k + 1) * fadeStep) * vol;
                    wl[k] = g * gl * (now.w.c0 * a[-k] + now.w.c1 * a[1 - k] + now.w.c2 * a[2 - k]);
                    wr[k] = g * gr * (now.w.c0 * b[-k] + now.w.c1 * b[1 - k] + now.w.c2 * b[2 - k]);
                }
            }
        } else {
            std::fill_n(wl, m, 0.0f);
            std::fill_n(wr, m, 0.0f);
        }
        if (readBefore && !moving) {
            const float* const a = before.left - done;
            const float* const b = before.right - done;
            const float gl = p.gainLeft, gr = p.gainRight;
            for (int k = 0; k < m; ++k) {
                const float g = pLevel * (1.0f - (fade0 + float(done + k + 1) * fadeStep));
                wl[k] += g * gl * (before.w.c0 * a[-k] + before.w.c1 * a[1 - k] + before.w.c2 * a[2 - k]);
                wr[k] += g * gr * (before.w.c0 * b[-k] + before.w.c1 * b[1 - k] + before.w.c2 * b[2 - k]);
            }
        }
        highPassInPlace(wl, wr, m, highPass_, highPassStates_);
        for (int k = 0; k < m; ++k) {
            const float w = wet0 + float(done + k) * wetStep, d = dry0 + float(done + k) * dryStep;
            outL[k] = w * wl[k] + d * inL[k];
            outR[k] = w * wr[k] + d * inR[k];
        }
    }
    if (frames == 0)
        return 0;
    mix_.wet = wet0 + float(frames) * wetStep;
    mix_.dry = dry0 + float(frames) * dryStep;
    if (fading)
        crossfade_ = fade0 + float(frames) * fadeStep;
    liveL_.wrote(frames);
    liveR_.wrote(frames);
    if (keep) {
        frozenL_.wrote(frames);
        frozenR_.wrote(frames);
    }
    intervalTimer_ -= float(frames);
    stepTimer_ -= float(frames);
    // The voices move on (those that have ended too: their positions are set afresh when they
    // start again).
    for (int i = 0; i < 2; ++i) {
        Voice& v = *voices[i];
        v.position = moving && !v.done ? traced[i] : v.position - (v.speed + (v.frozen ? 1.0f : 0.0f)) * float(frames);
    }
    return frames;
}

void Stutter::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    StereoBlock block(inputs, outputs, offset);
    block.scrubNonFiniteInput(frames);
    mix_.runBlock(
        runSilenceTail(frames, status), frames, smoothingCoef,
        [&](int s, int end) {
            const int run = renderPlainRun(block, s, end - s);
            if (run > 0)
                return run;
            renderSample(block, s);
            return 1;
        },
        [&] {
            // The high-pass states die away towards zero on silence: flushed before they turn
            // subnormal.
            for (float& state : highPassStates_)
                if (std::fabs(state) < 1e-15f)
                    state = 0.0f;
        });
}

} // namespace Orb::Zx
