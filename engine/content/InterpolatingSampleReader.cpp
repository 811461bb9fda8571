#include "engine/content/InterpolatingSampleReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Orb::Zx {

namespace {

constexpr float kInt16Scale = 1.0f / 32768.0f;
constexpr double kSemitoneLog = 0.057762265; // ln 2 / 12

// A head moved past its end jumps back by the loop (forward for backward heads), clamped into
// the data; false when there is no loop or the head would still lie at or beyond its end.
bool wrapIndex(int& index, int stride, int loopLength, int lastIndex, int end) {
    if (loopLength <= 0)
        return false;
    const int64_t moved = int64_t(index) - int64_t(loopLength) * stride;
    index = int(std::clamp<int64_t>(moved, 0, lastIndex));
    return stride > 0 ? index < end : index > end;
}

// A head's position between frames is kept in 32.32 fixed point: its step is added exactly,
// so a pass costs an integer add where a float fraction had a conversion round trip on its
// path from one frame to the next.
constexpr double kFixedOne = 4294967296.0; // 2^32
constexpr uint64_t kWhole = uint64_t(1) << 32;

uint64_t toFixed(float frac) { return frac > 0.0f ? uint64_t(double(frac) * kFixedOne) : 0; }
float fractionOf(uint64_t f) { return float(uint32_t(f)) * 0x1p-32f; } // one rounding
// The stored fraction, below 1 (a fraction just under a whole frame rounds up to 1 as a float).
float storedFraction(uint64_t f) { return std::min(fractionOf(f), 0x1.fffffep-1f); }

struct Head {
    int index;
    uint64_t frac; // 32.32 fixed point
    int stride;
    int end;
};

// Moves a head frame by frame up to its end and wraps it there; false when it ended.
bool moveToEnd(Head& h, int loopLength, int lastIndex) {
    while (h.frac >= kWhole) {
        h.index += h.stride;
        h.frac -= kWhole;
        if ((h.stride > 0 ? h.index >= h.end : h.index <= h.end) && !wrapIndex(h.index, h.stride, loopLength, lastIndex, h.end))
            return false;
    }
    return true;
}

#if defined(__SSE2__)
using Lanes = __m128; // stereo: left and right in lanes 0 and 1
#else
struct Lanes {};
#endif

// One output frame of a head: two reads half a step apart, summed per channel (in l and r, or
// stereo with SSE2 in lanes). False when the head ended on the way.
template <class T, int C>
[[gnu::always_inline]] inline bool readTwice(Head& h, const T* d, uint64_t half, int loopLength, int lastIndex, float& l,
                                             float& r, Lanes& lanes) {
    float sumL = 0.0f, sumR = 0.0f;
#if defined(__SSE2__)
    __m128 sum = _mm_setzero_ps();
#endif
    for (int pass = 0; pass < 2; ++pass) {
        h.frac += half;
        const int whole = int(h.frac >> 32);
        const int target = h.index + whole * h.stride;
        if (h.stride > 0 ? target < h.end : target > h.end) [[likely]] {
            h.index = target;
            h.frac &= kWhole - 1;
        } else if (!moveToEnd(h, loopLength, lastIndex)) {
            return false;
        }
        const float frac = fractionOf(h.frac);
        const T* p = d + h.index;
#if defined(__SSE2__)
        if constexpr (C == 2) {
            // Both frames of a stereo head lie side by side (the later one first when reading
            // backwards): one load, one conversion, the same interpolation per lane.
            const T* at = h.stride > 0 ? p : p + h.stride;
            __m128 frames;
            if constexpr (std::is_same_v<T, float>) {
                frames = _mm_loadu_ps(at);
            } else {
                const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
                frames = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
            }
            const __m128 a = h.stride > 0 ? frames : _mm_movehl_ps(frames, frames);
            const __m128 b = h.stride > 0 ? _mm_movehl_ps(frames, frames) : frames;
            sum = _mm_add_ps(sum, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(frac))));
            continue;
        }
#endif
        const float a = float(p[0]);
        sumL += a + (float(p[h.stride]) - a) * frac;
        if constexpr (C == 2) {
            const float b = float(p[1]);
            sumR += b + (float(p[h.stride + 1]) - b) * frac;
        }
    }
#if defined(__SSE2__)
    if constexpr (C == 2)
        lanes = sum;
#endif
    (void)lanes;
    l = sumL;
    r = sumR;
    return true;
}

} // namespace

bool InterpolatingSampleReader::wrapHead(int which) {
    int* index = which == 1 ? &headA1 : which == 2 ? &headB1 : which == 3 ? &headA2 : &headB2;
    const int stride = which == 1 || which == 3 ? strideA : strideB;
    if (!wrapIndex(*index, stride, loopLength, (frames - 1) * channels, endFor(stride))) {
        ended = true;
        return false;
    }
    return true;
}

bool InterpolatingSampleReader::headsOutside(int endA, int endB) const {
    const auto before = [](int head, int stride, int end) { return stride >= 1 ? head < end : head > end; };
    return !(before(headA1, strideA, endA) && before(headA2, strideA, endA) && before(headB1, strideB, endB) &&
             before(headB2, strideB, endB));
}

void InterpolatingSampleReader::beginCrossfade(float speed) {
    headA1 = headB1;
    headA2 = headB2;
    fracA1 = fracB1;
    fracA2 = fracB2;
    weightA1 = weightB1;
    weightA2 = weightB2;
    strideA = strideB;
    fadePhase -= speed + 1.0f;
    restarted = true;
}

bool InterpolatingSampleReader::activeHeadsValid(Mode mode) const {
    if (channels < 1 || channels > 2 || frames < 2)
        return false;
    const auto valid = [this](int head, int stride) {
        if (stride != channels && stride != -channels)
            return false;
        if (head < 0 || head % channels != 0 || head > (frames - 1) * channels)
            return false;
        return stride > 0 ? head < endFor(stride) : head > endFor(stride);
    };
    if (!valid(headA1, strideA))
        return false;
    if (mode != kOneHead && !valid(headB1, strideB))
        return false;
    return mode != kFourHeads || (valid(headA2, strideA) && valid(headB2, strideB));
}

int InterpolatingSampleReader::render(float* left, float* right, int count, float step) {
    if (ended || count <= 0)
        return 0;
    if (!std::isfinite(step) || step < 0.0f)
        step = 0.0f;
    // A step beyond the whole sample means nothing more, and keeps the frame counts in range.
    step = std::min(step, float(std::max(frames, 1)));
    const Mode mode = weightA2 != 0.0f || weightB2 != 0.0f ? kFourHeads : fadeSpeed != 0.0f ? kTwoHeads : kOneHead;
    // Every call checks the heads its mode reads (after a hand-over too: the new pair B), so a
    // head placed outside the data is never read; heads a mode does not use are not checked.
    restarted = false;
    if ((!data && !data16) || !left || (channels == 2 && !right) || !activeHeadsValid(mode)) {
        ended = true;
        return 0;
    }
    const float e = fadeSpeed * step;
    if (fadePhase < -0.5f - e)
        fadePhase = -0.5f - e;
    // One specialised loop per data type, channel count and mode.
    const auto dispatch = [&](auto* d) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(d)>>;
        if (channels == 2)
            return mode == kFourHeads ? renderWith<T, 2, kFourHeads>(d, left, right, count, step)
                   : mode == kTwoHeads ? renderWith<T, 2, kTwoHeads>(d, left, right, count, step)
                                       : renderWith<T, 2, kOneHead>(d, left, right, count, step);
        return mode == kFourHeads ? renderWith<T, 1, kFourHeads>(d, left, right, count, step)
               : mode == kTwoHeads ? renderWith<T, 1, kTwoHeads>(d, left, right, count, step)
                                   : renderWith<T, 1, kOneHead>(d, left, right, count, step);
    };
    return data ? dispatch(data) : dispatch(data16);
}

template <class T, int C, InterpolatingSampleReader::Mode M>
int InterpolatingSampleReader::renderWith(const T* d, float* left, float* right, int count, float step) {
    constexpr int kHeads = M == kFourHeads ? 4 : M == kTwoHeads ? 2 : 1;
    // Heads in stepping order: A1, A2, B1, B2 (four), A1, B1 (two), A1 (one).
    int* const indexField[4] = {&headA1, kHeads == 4 ? &headA2 : &headB1, &headB1, &headB2};
    float* const fracField[4] = {&fracA1, kHeads == 4 ? &fracA2 : &fracB1, &fracB1, &fracB2};
    Head heads[kHeads];
    float weights[kHeads];
    const float weightField[4] = {weightA1, kHeads == 4 ? weightA2 : weightB1, weightB1, weightB2};
    for (int h = 0; h < kHeads; ++h) {
        const bool pairA = kHeads == 4 ? h < 2 : h == 0;
        const int stride = pairA ? strideA : strideB;
        heads[h] = {*indexField[h], toFixed(*fracField[h]), stride, endFor(stride)};
        weights[h] = weightField[h];
    }
    const int lastIndex = (frames - 1) * C;
    const uint64_t half = toFixed(0.5f * step);
    const float e = fadeSpeed * step;
    const float single = gain * weightA1;
    float phase = fadePhase;
    int written = 0;
    bool stopped = false;

    for (; written < count; ++written) {
        float fadeIn = 0.0f, fadeOut = 0.0f;
        if constexpr (M != kOneHead) {
            phase += e;
            if (phase >= 0.5f)
                break;
            const float f2 = phase * phase;
            const float p = fadeC0 + fadeC2 * f2, q = (fadeC1 + fadeC3 * f2) * phase;
            fadeIn = p + q;
            fadeOut = p - q;
        }
        // The heads in order, unrolled so that their state stays in registers.
        float l[kHeads], r[kHeads];
        Lanes lanes[kHeads];
        stopped = ![&]<size_t... H>(std::index_sequence<H...>) {
            return (readTwice<T, C>(heads[H], d, half, loopLength, lastIndex, l[H], r[H], lanes[H]) && ...);
        }(std::make_index_sequence<kHeads>{});
        if (stopped)
            break;
#if defined(__SSE2__)
        if constexpr (C == 2) { // the scalar sums below, lane by lane
            const auto w = [&](int h) { return _mm_mul_ps(lanes[h], _mm_set1_ps(weights[h])); };
            __m128 out;
            if constexpr (M == kFourHeads)
                out = _mm_add_ps(_mm_mul_ps(_mm_add_ps(w(0), w(1)), _mm_set1_ps(fadeOut)),
                                 _mm_mul_ps(_mm_add_ps(w(2), w(3)), _mm_set1_ps(fadeIn)));
            else if constexpr (M == kTwoHeads)
                out = _mm_add_ps(_mm_mul_ps(w(0), _mm_set1_ps(fadeOut)), _mm_mul_ps(w(1), _mm_set1_ps(fadeIn)));
            else
                out = _mm_mul_ps(lanes[0], _mm_set1_ps(single));
            left[written] = _mm_cvtss_f32(out);
            right[written] = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
            continue;
        }
#endif
        float outL, outR = 0.0f;
        if constexpr (M == kFourHeads) {
            outL = (l[0] * weights[0] + l[1] * weights[1]) * fadeOut + (l[2] * weights[2] + l[3] * weights[3]) * fadeIn;
            if constexpr (C == 2)
                outR = (r[0] * weights[0] + r[1] * weights[1]) * fadeOut + (r[2] * weights[2] + r[3] * weights[3]) * fadeIn;
        } else if constexpr (M == kTwoHeads) {
            outL = l[0] * weights[0] * fadeOut + l[1] * weights[1] * fadeIn;
            if constexpr (C == 2)
                outR = r[0] * weights[0] * fadeOut + r[1] * weights[1] * fadeIn;
        } else {
            outL = l[0] * single;
            if constexpr (C == 2)
                outR = r[0] * single;
        }
        left[written] = outL;
        if constexpr (C == 2)
            right[written] = outR;
    }

    for (int h = 0; h < kHeads; ++h) {
        *indexField[h] = heads[h].index;
        *fracField[h] = storedFraction(heads[h].frac);
    }
    fadePhase = phase;
    if (stopped)
        ended = true;
    else if (written < count) {
        beginCrossfade(e);
    }
    return written;
}

bool ZxLoopedSampleReader::start(const Sample* s, float semitones, float factor) {
    if (!s || !s->data || s->frames < 1 || s->channels < 1 ||
        (s->depth != Sample::kDepth16 && s->depth != Sample::kDepthFloat))
        return false;
    sample = s;
    position = -1;
    phase = 1.0f;
    end = s->loopLength != 0 ? s->loopEnd : s->frames;
    loopLength = s->loopLength;
    step = float(std::exp(kSemitoneLog * double(semitones)) * double(s->rate) * double(factor));
    const auto value = [s](int i) {
        return s->depth == Sample::kDepthFloat ? s->floatData()[i] : float(s->int16Data()[i]) * kInt16Scale;
    };
    leftPrevious = leftCurrent = value(0);
    if (s->channels == 2)
        rightPrevious = rightCurrent = value(1);
    return true;
}

} // namespace Orb::Zx
