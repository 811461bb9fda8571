#include "engine/effects/rhythm/Slicer.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

// One grid of a pattern: per slice position of a half, the slice replayed, whether it plays
// reversed (bit per position) and its gain in the first and the second half.
template <int N> struct Grid {
    int source[N];
    unsigned reversed;
    float gain[2][N];
};
struct Pattern {
    Grid<8> straight;
    Grid<6> triplet;
};

constexpr int kABDotReverse = 12; // "AB.<": its reversed slices at even positions start afresh

// clang-format off
constexpr Pattern kPatterns[Slicer::kPatternCount] = {
    // "AABB"
    {{{0, 1, 0, 1, 4, 5, 4, 5}, 0x00, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 0, 1, 0, 1}, 0x00, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "ABCC"
    {{{0, 1, 2, 3, 4, 5, 4, 5}, 0x00, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 2, 3, 2, 3}, 0x00, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "AACD"
    {{{0, 1, 0, 1, 4, 5, 6, 7}, 0x00, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 0, 1, 4, 5}, 0x00, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "ABC."
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0x00, {{1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0}}},
     {{0, 1, 2, 3, 4, 5}, 0x00, {{1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0}}}},
    // "A.C."
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0x00, {{1, 1, 0, 0, 1, 1, 0, 0}, {1, 1, 0, 0, 1, 1, 0, 0}}},
     {{0, 1, 2, 3, 4, 5}, 0x00, {{1, 1, 0, 0, 1, 1}, {1, 1, 0, 0, 1, 1}}}},
    // "A.CC"
    {{{0, 1, 2, 3, 4, 5, 4, 5}, 0x00, {{1, 1, 0, 0, 1, 1, 1, 1}, {1, 1, 0, 0, 1, 1, 1, 1}}},
     {{0, 1, 2, 3, 2, 3}, 0x00, {{1, 0, 1, 1, 1, 1}, {1, 0, 1, 1, 1, 1}}}},
    // "A...C..."
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0x00, {{1, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}}},
     {{0, 1, 2, 3, 4, 5}, 0x00, {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}}}},
    // "ABcccc"
    {{{0, 1, 2, 3, 4, 4, 4, 4}, 0x00, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 2, 2, 2, 2}, 0x00, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "AAccdd"
    {{{0, 1, 0, 1, 4, 4, 6, 6}, 0x00, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 0, 1, 4, 4}, 0x00, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "AB..dd"
    {{{0, 1, 2, 3, 4, 5, 6, 6}, 0x00, {{1, 1, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 1, 1}}},
     {{0, 1, 2, 3, 4, 4}, 0x00, {{1, 1, 0, 0, 1, 1}, {1, 1, 0, 0, 1, 1}}}},
    // "AA..dd"
    {{{0, 1, 0, 1, 4, 5, 6, 6}, 0x00, {{1, 1, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 1, 1}}},
     {{0, 1, 0, 1, 4, 4}, 0x00, {{1, 1, 0, 0, 1, 1}, {1, 1, 0, 0, 1, 1}}}},
    // "ABC<"
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 2, 3, 4, 5}, 0x30, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "AB.<"
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {{1, 1, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 1, 1}}},
     {{0, 1, 2, 3, 4, 5}, 0x30, {{1, 1, 1, 0, 1, 1}, {1, 1, 1, 0, 1, 1}}}},
    // "AA.<"
    {{{0, 1, 0, 1, 4, 5, 6, 7}, 0xC0, {{1, 1, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 1, 1}}},
     {{0, 1, 0, 1, 2, 3}, 0x30, {{1, 1, 1, 0, 1, 1}, {1, 1, 1, 0, 1, 1}}}},
    // "A.B.C<"
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {{1, 0, 1, 0, 1, 0, 1, 1}, {1, 0, 1, 0, 1, 0, 1, 1}}},
     {{0, 1, 2, 3, 4, 5}, 0x30, {{1, 0, 1, 0, 1, 1}, {1, 0, 1, 0, 1, 1}}}},
    // "AB<<"
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0xF0, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 2, 3, 4, 5}, 0x3C, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "<<<<"
    {{{0, 1, 2, 3, 4, 5, 6, 7}, 0xFF, {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}}},
     {{0, 1, 2, 3, 4, 5}, 0x3F, {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}}},
    // "AABB Fd1"
    {{{0, 1, 0, 1, 4, 5, 4, 5}, 0x00, {{1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f},
                                       {1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f}}},
     {{0, 1, 0, 1, 0, 1}, 0x00, {{1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f}, {1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f}}}},
    // "AABB Fd2"
    {{{0, 1, 0, 1, 4, 5, 4, 5}, 0x00, {{1, 0.9375f, 0.875f, 0.8125f, 0.75f, 0.6875f, 0.625f, 0.5625f},
                                       {0.5f, 0.4375f, 0.375f, 0.3125f, 0.25f, 0.1875f, 0.125f, 0.0625f}}},
     {{0, 1, 0, 1, 0, 1}, 0x00, {{1, 0.92f, 0.84f, 0.76f, 0.68f, 0.6f}, {0.52f, 0.44f, 0.36f, 0.28f, 0.2f, 0.1f}}}},
    // "AABB Fd3"
    {{{0, 1, 0, 1, 4, 5, 4, 5}, 0x00, {{1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f},
                                       {0, 0.25f, 0.375f, 0.5f, 0.625f, 0.5f, 0.75f, 0.875f}}},
     {{0, 1, 0, 1, 0, 1}, 0x00, {{1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f}, {0.05f, 0.1f, 0.25f, 0.4f, 0.6f, 0.8f}}}},
};
// clang-format on

constexpr float kHalfBeats[6] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
constexpr float kRingBeats = 8.0f;
constexpr float kReadWidth = 0.5f;

const kxParameterTypeString kPatternType("AABB|ABCC|AACD|ABC.|A.C.|A.CC|A...C...|ABcccc|AAccdd|AB..dd|AA..dd|ABC<|"
                                         "AB.<|AA.<|A.B.C<|AB<<|<<<<|AABB Fd1|AABB Fd2|AABB Fd3");
const kxParameterTypeString kStepType("1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2");

} // namespace

const kxParameterInfo Slicer::kParameters[kParameterCount] = {
    {.index = kPattern, .id = "Pattern", .defaultValue = 0.0f, .name = "Pattern", .type = &kPatternType},
    {.index = kStepLength, .id = "StepLength", .defaultValue = 0.25f, .name = "IntervalLength", .type = &kStepType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kEffectPercentType},
};

Slicer::Slicer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {}

bool Slicer::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    samplesPerBeat_ = 60.0 * double(sampleRate) / 120.0;
    readSamplesPerBeat(streamInfo, sampleRate, samplesPerBeat_);
    // Eight beats (a hair more, so that a beat length just below a whole number of samples does
    // not lose one).
    const int length = std::max(2, int(kRingBeats * samplesPerBeat_ + 1e-3));
    left_.allocate(length);
    right_.allocate(length);
    setTailSeconds(float(length) / sampleRate);
    tailFrames = length;
    current_ = previous_ = Reader{};
    countdown_ = 0.0f;
    slice_ = 0;
    ramp_ = 1.0f;
    rampRate_ = nextRampRate_ = 0.0f;
    applyAllParameters();
    mix_.settle();
    return true;
}

void Slicer::applyParameter(int index, float x) {
    switch (index) {
    case kPattern:
        pattern_ = std::clamp(kPatternType.toIndex(x), 0, kPatternCount - 1);
        break;
    case kStepLength: {
        const int i = std::clamp(kStepType.toIndex(x), 0, 10);
        triplet_ = (i & 1) != 0;
        slices_ = triplet_ ? 6 : 8;
        halfBeats_ = kHalfBeats[i / 2];
        break;
    }
    case kMix:
        mix_.set(x);
        break;
    default:
        break;
    }
}

void Slicer::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    readSamplesPerBeat(streamInfo, sampleRate, samplesPerBeat_);
}

void Slicer::startSlice(int sampleInBlock) {
    previous_ = current_;
    rampRate_ = nextRampRate_;
    ramp_ = 0.0f;
    // Where this sample lies on the grid of the bar reference (a floored remainder, so positions
    // before the reference count backwards from the last slice).
    const float E = float(slices_), F = halfBeats_;
    const float J = float(songBeats(streamInfo) + safeBeatsPerSample(streamInfo) * double(sampleInBlock));
    const float S = F * float(samplesPerBeat_) / E;
    const float K = std::min(flooredModulo(J, F) / F * E, std::nextafter(E, 0.0f));
    int N = std::clamp(int(flooredModulo(J, 2.0f * F) / F * E), 0, 2 * slices_ - 1);
    const float part = K - std::floor(K);
    int M = int(K);
    if (part > 0.5f) {
        if (++M >= slices_)
            M = 0;
        if (++N >= 2 * slices_)
            N = 0;
        countdown_ = S + (1.0f - part) * S;
    } else {
        countdown_ = S - part * S;
    }
    slice_ = M;
    const int half = N >= slices_ ? 1 : 0;
    const Pattern& p = kPatterns[pattern_];
    const int source = triplet_ ? p.triplet.source[M] : p.straight.source[M];
    const bool reversed = ((triplet_ ? p.triplet.reversed : p.straight.reversed) >> M) & 1u;
    current_.gain = triplet_ ? p.triplet.gain[half][M] : p.straight.gain[half][M];
    current_.offset = float(M - source) * S;
    if (reversed) {
        current_.speed = 2.0f;
        if (M > 0) {
            current_.offset += 2.0f;
            if (pattern_ == kABDotReverse && (M & 1) == 0)
                current_.position = 0.0f;
            // otherwise the reversed run carries on from the slice before
        } else {
            current_.position = 0.0f;
        }
    } else {
        current_.speed = 0.0f;
        current_.position = 0.0f;
    }
    nextRampRate_ = 1.0f / std::max(1.0f, std::min(0.004f * sampleRate, 0.8f * countdown_));
}

// The reader's state over the next `frames` samples of a run whose first write goes to
// write - 1: returns how many of them (at least 1) keep it, filling `tap`.
int Slicer::planTap(const Reader& reader, int write, int frames, Tap& tap) const {
    const int last = left_.last();
    const float p = reader.position + reader.offset;
    tap.held = left_.holds(p);
    if (reader.speed > 0.0f) {
        // A reversed read moves `speed` samples further back per sample: it enters the ring or
        // leaves it at a known sample.
        const float until = tap.held ? std::floor((float(last) - p) / reader.speed) + 1.0f
                                     : (p < 0.0f ? std::ceil(-p / reader.speed) : float(frames));
        if (until < float(frames))
            frames = std::max(1, int(until));
    }
    if (!tap.held)
        return frames;
    const int d = int(p);
    const BoxTaps w = boxTaps(p - float(d), kReadWidth);
    tap.c0 = w.c0;
    tap.c1 = w.c1;
    tap.c2 = w.c2;
    // The read index moves one sample per sample (with the write index, or against it when the
    // read runs back at twice the speed); it must not wrap within the run.
    tap.step = reader.speed > 0.0f ? 1 : -1;
    tap.index = write - 1 + d;
    if (tap.index > last)
        tap.index -= last + 1;
    return std::min(frames, tap.step > 0 ? last - tap.index + 1 : tap.index + 1);
}

// Renders at most `frames` samples from `start` in which no slice starts: returns how many (at
// least 1). Within a run the readers keep their state, the write index does not wrap and the
// cross-fade, if running, does not end.
int Slicer::renderRun(const StereoBlock& block, int start, int frames) {
    if (rampRate_ != 0.0f && ramp_ + rampRate_ >= 1.0f) {
        ramp_ = 1.0f;
        rampRate_ = 0.0f;
    }
    const bool fading = rampRate_ != 0.0f;
    const int write = left_.writable();
    right_.writable();
    frames = std::min(frames, write);
    Tap now, before;
    frames = planTap(current_, write, frames, now);
    if (fading)
        frames = planTap(previous_, write, frames, before);
    const bool wet = now.held && (!fading || before.held);

    float* const L = left_.samples();
    float* const R = right_.samples();
    const float* const inL = block.inL + start;
    const float* const inR = block.inR + start;
    float* const outL = block.outL + start;
    float* const outR = block.outR + start;
    float wetGain = mix_.wet, dryGain = mix_.dry;
    const float wetStep = mix_.wetStep(), dryStep = mix_.dryStep();
    int n = frames;
    if (!fading && !wet) { // the dry part alone
        for (int k = 0, w = write - 1; k < n; ++k, --w) {
            const float l = inL[k], r = inR[k];
            L[w] = l;
            R[w] = r;
            outL[k] = wetGain * 0.0f + dryGain * l;
            outR[k] = wetGain * 0.0f + dryGain * r;
            wetGain += wetStep;
            dryGain += dryStep;
        }
    } else if (!fading && wetStep == 0.0f && dryStep == 0.0f && int(current_.position + current_.offset) + 3 * n + 3 <= left_.last()) {
        // Settled gains and a read clear of the run's own writes (written first, as the samples
        // it reads come before them or from them): the same sums in two passes that vectorise.
        left_.put(0, inL, n);
        right_.put(0, inR, n);
        const float a = ramp_ * current_.gain; // the ramp stands
        const float c0 = now.c0, c1 = now.c1, c2 = now.c2;
        const float* const x = L + now.index;
        const float* const y = R + now.index;
        if (now.step < 0) {
            for (int k = 0; k < n; ++k) {
                outL[k] = wetGain * ((c0 * x[-k] + c1 * x[1 - k] + c2 * x[2 - k]) * a) + dryGain * inL[k];
                outR[k] = wetGain * ((c0 * y[-k] + c1 * y[1 - k] + c2 * y[2 - k]) * a) + dryGain * inR[k];
            }
        } else {
            for (int k = 0; k < n; ++k) {
                outL[k] = wetGain * ((c0 * x[k] + c1 * x[k + 1] + c2 * x[k + 2]) * a) + dryGain * inL[k];
                outR[k] = wetGain * ((c0 * y[k] + c1 * y[k + 1] + c2 * y[k + 2]) * a) + dryGain * inR[k];
            }
        }
    } else if (!fading) {
        const float a = ramp_ * current_.gain; // the ramp stands
        const float c0 = now.c0, c1 = now.c1, c2 = now.c2;
        for (int k = 0, w = write - 1, i = now.index; k < n; ++k, --w, i += now.step) {
            const float l = inL[k], r = inR[k];
            L[w] = l;
            R[w] = r;
            const float wl = (c0 * L[i] + c1 * L[i + 1] + c2 * L[i + 2]) * a;
            const float wr = (c0 * R[i] + c1 * R[i + 1] + c2 * R[i + 2]) * a;
            outL[k] = wetGain * wl + dryGain * l;
            outR[k] = wetGain * wr + dryGain * r;
            wetGain += wetStep;
            dryGain += dryStep;
        }
    } else {
        // The cross-fade: the current slice rises as the previous one falls; the run ends before
        // the sample at which the ramp reaches 1.
        float ramp = ramp_;
        const float rate = rampRate_, ga = current_.gain, gb = previous_.gain;
        int k = 0;
        for (int w = write - 1, i = now.index, j = before.index; k < n; ++k, --w, i += now.step, j += before.step) {
            const float next = ramp + rate;
            if (next >= 1.0f)
                break;
            ramp = next;
            const float l = inL[k], r = inR[k];
            L[w] = l;
            R[w] = r;
            float wl = 0.0f, wr = 0.0f;
            if (wet) {
                const float a = ramp * ga, b = (1.0f - ramp) * gb;
                wl = (now.c0 * L[i] + now.c1 * L[i + 1] + now.c2 * L[i + 2]) * a +
                     (before.c0 * L[j] + before.c1 * L[j + 1] + before.c2 * L[j + 2]) * b;
                wr = (now.c0 * R[i] + now.c1 * R[i + 1] + now.c2 * R[i + 2]) * a +
                     (before.c0 * R[j] + before.c1 * R[j + 1] + before.c2 * R[j + 2]) * b;
            }
            outL[k] = wetGain * wl + dryGain * l;
            outR[k] = wetGain * wr + dryGain * r;
            wetGain += wetStep;
            dryGain += dryStep;
        }
        ramp_ = ramp;
        n = k; // at least 1: the ramp was checked above
    }
    mix_.wet = wetGain;
    mix_.dry = dryGain;
    left_.wrote(n);
    right_.wrote(n);
    current_.position += current_.speed * float(n);
    previous_.position += previous_.speed * float(n);
    return n;
}

void Slicer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    StereoBlock block(inputs, outputs, offset);
    block.scrubNonFiniteInput(frames);
    mix_.runBlock(
        runSilenceTail(frames, status), frames, smoothingCoef,
        [&](int s, int end) {
            if (countdown_ < 0.1f)
                startSlice(s);
            // The next slice starts at the first sample at which the countdown is below 0.1.
            const double untilNext = std::floor(double(countdown_) - double(0.1f)) + 1.0;
            const int run = renderRun(block, s, untilNext < double(end - s) ? std::max(1, int(untilNext)) : end - s);
            countdown_ -= float(run);
            return run;
        },
        [] {});
}

} // namespace Orb::Zx
