#pragma once
// What the patch-chain effects share: the stereo view of a block and their common display type.
#include "engine/core/ZxNonFinite.h"
#include "engine/core/ZxPart.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace Orb::Zx {

// 0 .. 100 "%" of the amount controls (feedback, depth, mix, cut-offs).
extern const kxParameterTypePercent kEffectPercentType;

// The two channels of one effect block, from the block's offset on. The product's effects
// work on the first two channels of the buffers they are given (in place in a patch).
struct StereoBlock {
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;

    StereoBlock(const float** inputs, float** outputs, int offset)
        : inL(inputs[0] + offset), inR(inputs[1] + offset), outL(outputs[0] + offset),
          outR(outputs[1] + offset) {}

    // [audio thread] Lets no NaN or infinity of the input reach the signal path (see
    // scrubNonFiniteInput below).
    void scrubNonFiniteInput(int frames);

    // True when an output sample of the first `frames` exceeds threshold in magnitude.
    bool outputAbove(int frames, float threshold) const {
        for (int i = 0; i < frames; ++i)
            if (outL[i] > threshold || outL[i] < -threshold || outR[i] > threshold || outR[i] < -threshold)
                return true;
        return false;
    }
};

// [audio thread] Keeps a NaN or an infinity of the input from reaching a signal path, whose
// filters and delay lines would hold it for good: an input channel whose first `frames` hold one
// is copied to its output with those samples at 0, and in[c] then points at that output (the
// block runs in place). Finite input costs one branch-free pass; null channels are left alone.
inline void scrubNonFiniteInput(const float** in, float* const* out, int channels, int frames) {
    for (int c = 0; c < channels; ++c) {
        if (!in[c] || !out[c] || !anyNonFinite(in[c], frames))
            continue;
        for (int i = 0; i < frames; ++i)
            out[c][i] = std::isfinite(in[c][i]) ? in[c][i] : 0.0f;
        in[c] = out[c];
    }
}

inline void StereoBlock::scrubNonFiniteInput(int frames) {
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    Orb::Zx::scrubNonFiniteInput(in, out, 2, frames);
    inL = in[0];
    inR = in[1];
}

// Frames of silent input in a row: blocks the caller flags silent, and blocks of digital zeros
// on both channels that nobody flagged (a host or a part before that writes zeros), so that a
// loop held down after a while of silence is held down after the same while of zeros.
class SilentInputCount {
public:
    // [audio thread] Counts the block; answers the frames of silence up to its end.
    int64_t count(const float** inputs, int offset, int frames, unsigned status) {
        frames_ = (status & orbPlugin::kStatusInputSilent) || allZero(inputs, offset, frames) ? frames_ + frames : 0;
        return frames_;
    }

private:
    static bool allZero(const float** inputs, int offset, int frames) {
        if (!inputs || !inputs[0] || !inputs[1])
            return false;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                if (inputs[c][offset + i] != 0.0f)
                    return false;
        return true;
    }
    int64_t frames_ = 0;
};

// The coefficient of a one-pole low-pass whose corner lies at g times the sample rate: a cubic
// fit of 1 - exp(-2 pi g), close to it up to g = 0.5 (about 0.93 there). [any thread]
inline float onePoleCoefficient(float g) {
    return ((g * g - g) * 17.7f + 6.2831855f) * g;
}

// A getData answer: data with its size in bytes stored in *size (when given), or for null data
// the null answer with size 0. [any thread]
inline const void* dataAnswer(int* size, const void* data, int bytes) {
    if (size)
        *size = data ? bytes : 0;
    return data;
}

// One-pole coefficient of a cut-off at w = frequency / sample rate, corrected towards the top:
// ((w^2 - w) 17.7 + 2 pi) w, the section being y += c (x - y). A cut-off above what the rate can
// hold passes everything (1): larger coefficients overshoot and, inside a loop, blow up.
inline float onePoleCoef(double w) {
    return float(std::min(w * (6.2831855 + 17.7 * (w * w - w)), 1.0));
}

// Per-sample step of a linear glide from current towards target at coef (the effects' smoothing
// coefficient). A step below 1e-6 in magnitude is not worth gliding: current snaps to the target
// and the step is 0. [audio thread]
inline float glideStep(float target, float& current, float coef) {
    const float step = (target - current) * coef;
    if (std::fabs(step) < 1e-6f) {
        current = target;
        return 0.0f;
    }
    return step;
}

// One frame of a one-pole glide of value towards target by coef of the distance, landing on the
// target once within 1e-6 of it or once a step no longer moves it (near 1 a small step is lost to
// the rounding; a glide to 0 never turns subnormal). [audio thread]
inline void followTarget(float& value, float target, float coef) {
    const float next = value + (target - value) * coef;
    value = next == value || std::fabs(target - next) < 1e-6f ? target : next;
}

// The per-frame factor of a glide that takes a positive gain to its positive target along equal
// ratios in 1 / coef frames (a gain and its reciprocal gliding together keep their product);
// snaps current to target and answers 1 once they are within 1e-6 of each other. [audio thread]
inline float glideRatio(float target, float& current, float coef) {
    if (!(current > 0.0f && target > 0.0f) || std::fabs(target - current) <= 1e-6f * target) {
        current = target;
        return 1.0f;
    }
    return std::exp(std::log(target / current) * coef);
}

// next, a glide's new value moving up (rising) or down towards target, held at the target once
// it reaches or passes it: a block or a rounding never carries a glide beyond. [audio thread]
inline float heldAtTarget(float next, float target, bool rising) {
    return rising == (next > target) ? target : next;
}

// Calls piece(done, m) over n frames in consecutive pieces of at most 1 / coef frames, so that a
// glide set up at the start of a piece with glideStep never runs past its target. [audio thread]
template <class Piece> void forEachGlidePiece(int n, float coef, Piece&& piece) {
    const int longest = std::max(1, int(1.0f / coef));
    for (int done = 0; done < n; done += longest)
        piece(done, std::min(longest, n - done));
}

// Calls piece(done, m, start) over n frames cut at a grid of at most 1 / coef frames that runs on
// across calls: left holds the frames to the next grid point (0 makes one at once, as a change of
// a target does). Glides set up only where start is true follow the same course however the
// caller divides the stream. [audio thread]
template <class Piece> void forEachGlideSpan(int n, float coef, int& left, Piece&& piece) {
    const int longest = std::max(1, int(1.0f / coef));
    for (int done = 0; done < n;) {
        const bool start = left <= 0;
        if (start)
            left = longest;
        const int m = std::min(left, n - done);
        piece(done, m, start);
        left -= m;
        done += m;
    }
}

// The channels a caller's block arrays hold, from the stream description: its larger channel
// count, 2..8 (the engine's work buffers hold eight; a stereo caller gives two). Modules that
// read or write beyond the pair touch only these. [any thread]
inline int blockChannelCapacity(kxStreamInfo* info) {
    if (!info)
        return 2;
    return std::clamp(std::max(info->getInputCount(), info->getOutputCount()), 2, 8);
}

} // namespace Orb::Zx
