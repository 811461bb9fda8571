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

void Slicer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (!runSilenceTail(frames, status)) {
        mix_.settle();
        return;
    }
    const StereoBlock block(inputs, outputs, offset);
    mix_.run(frames, smoothingCoef, [&](int done, int n) {
        for (int s = done; s < done + n; ++s) {
            const float l = block.inL[s], r = block.inR[s];
            left_.push(l);
            right_.push(r);
            if (countdown_ < 0.1f)
                startSlice(s);
            ramp_ += rampRate_;
            if (ramp_ >= 1.0f) {
                ramp_ = 1.0f;
                rampRate_ = 0.0f;
            }
            const float p = current_.position + current_.offset;
            const float q = previous_.position + previous_.offset;
            float wl = 0.0f, wr = 0.0f;
            // A read that would leave the ring leaves the wet part out.
            if (left_.holds(p) && (rampRate_ == 0.0f || left_.holds(q))) {
                const float a = ramp_ * current_.gain;
                wl = left_.read(p, kReadWidth) * a;
                wr = right_.read(p, kReadWidth) * a;
                if (rampRate_ != 0.0f) {
                    const float b = (1.0f - ramp_) * previous_.gain;
                    wl += left_.read(q, kReadWidth) * b;
                    wr += right_.read(q, kReadWidth) * b;
                }
            }
            mix_.mix(block.outL[s], block.outR[s], wl, wr, l, r);
            countdown_ -= 1.0f;
            current_.position += current_.speed;
            previous_.position += previous_.speed;
        }
    });
}

} // namespace Orb::Zx
