#include "engine/content/PitchAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/ZxFilterBlocks.h"

namespace Orb::Zx {

namespace {

// Above this rate the signal is decimated to about 7.2 kHz before the detectors run; at and
// below it the curve comes from a direct 512-frame autocorrelation.
constexpr float kDirectRateLimit = 15000.0f;
constexpr double kDecimationPerHz = 0.00013888889; // 1 / 7200
// Decimated detectors: a long window for low voices, a short one for the rest.
constexpr int kLongWindow = 270, kLongLags = 240;
constexpr int kShortWindow = 85, kShortLags = 75;
constexpr int kLongEvery = 8; // points between runs of the long detector on high voices
constexpr float kMinConfidence = 0.01f;
constexpr float kFirstPeriod = 3.0f; // period of a first point without confidence
// A period that moves by more than these ratios marks a jump.
constexpr float kJumpUp = 1.25f, kJumpDown = 0.8f;
// A point whose period lies below kBelow times, or above the path's ratio times, both its
// neighbours' stands out of the curve.
constexpr float kBelow = 0.55f, kOctaveAbove = 1.82f, kDirectAbove = 0.95f;
// Direct path: lag range 1.1 ms .. 14.3 ms (70 .. 910 Hz) and its window.
constexpr double kMinLagSeconds = 0.0009090909, kMaxLagSeconds = 0.014285714;
constexpr int kDirectWindow = 512;
constexpr double kDirectWindowStep = 0.012224096; // 2 pi / 514
constexpr float kLagPenalty = 2000.0f;            // favours short lags: score r / (lag + 2000)


// Short periods found on the decimated signal (below this many decimated samples) are measured
// again on the signal at its own rate: a period of a few decimated samples is a coarse reading,
// and a tone above about a third of the decimated rate (2.45 kHz at 44.1 kHz) is seen there only
// at two or three times its period.
constexpr float kRefineBelow = 16.0f;
// At its own rate the period is the shortest lag whose correlation peak reaches this share of
// the best peak near the decimated reading (after the correlation has gone negative once).
constexpr float kShortestPeakShare = 0.9f;
// Periods shorter than this (tones above 4.7 kHz) are too short for the curve to measure: such a
// reading keeps its period but gets no confidence.
constexpr double kShortestPeriodSeconds = 1.0 / 4700.0;

// The correlation of x[0 .. window) with x[lag .. lag + window), normalised by both parts'
// energies (energy is the first part's), so that no lag is favoured by a level change.
float correlationAt(const float* x, int window, int lag, double energy) {
    double sum = 0.0, shifted = 0.0;
    for (int k = 0; k < window; ++k) {
        sum += double(x[k]) * double(x[k + lag]);
        shifted += double(x[k + lag]) * double(x[k + lag]);
    }
    return energy > 0.0 && shifted > 0.0 ? float(sum / std::sqrt(energy * shifted)) : 0.0f;
}

// Measures a short period from the decimated detectors again on the full-rate signal x (room for
// window + period + factor + 1 frames): the best correlation within one decimation step of the
// reading sets the bar, and the shortest lag whose peak reaches kShortestPeakShare of it is the
// period, refined by a parabola. *tooShort is set when that period is below shortest.
float refinePeriod(const float* x, int window, float period, int factor, int shortest, bool* tooShort) {
    double energy = 0.0;
    for (int k = 0; k < window; ++k)
        energy += double(x[k]) * double(x[k]);
    const int p = int(period + 0.5f);
    const int hi = p + factor;
    std::vector<float> c(size_t(hi) + 2, 0.0f);
    for (int lag = 1; lag <= hi + 1; ++lag)
        c[size_t(lag)] = correlationAt(x, window, lag, energy);
    float bar = -2.0f;
    for (int lag = std::max(p - factor, 2); lag <= hi; ++lag)
        bar = std::max(bar, c[size_t(lag)]);
    *tooShort = false;
    if (!(bar > 0.0f))
        return period;
    bool negativeSeen = false;
    for (int lag = 2; lag <= hi; ++lag) {
        negativeSeen = negativeSeen || c[size_t(lag)] < 0.0f;
        const float a = c[size_t(lag) - 1], b = c[size_t(lag)], d = c[size_t(lag) + 1];
        if (!negativeSeen || b < a || b < d)
            continue;
        // The peak between the lags, by the parabola through the three values: a period of a
        // few samples falls between two lags, where a sharp peak reads lower than its multiple's.
        const float curve = a - 2.0f * b + d;
        const float peak = curve < 0.0f ? b - 0.125f * (a - d) * (a - d) / curve : b;
        if (peak < kShortestPeakShare * bar)
            continue;
        const float found = curve < 0.0f ? float(lag) + 0.5f * (a - d) / curve : float(lag);
        *tooShort = found < float(shortest);
        return found;
    }
    return period;
}

} // namespace

// ---- PeriodDetector

namespace {
// The sum of a[k] b[k] over n values in double precision. The products are exact in double;
// the sum runs in eight interleaved parts (added together at the end), so only its rounding
// differs from the sum in order, by a few parts in 1e16.
double dotInDouble(const float* a, const float* b, int n) {
    int k = 0;
    double sum = 0.0;
#if defined(__SSE2__)
    __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (; k + 8 <= n; k += 8) {
        const __m128 a0 = _mm_loadu_ps(a + k), a1 = _mm_loadu_ps(a + k + 4);
        const __m128 b0 = _mm_loadu_ps(b + k), b1 = _mm_loadu_ps(b + k + 4);
        s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_cvtps_pd(a0), _mm_cvtps_pd(b0)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a0, a0)), _mm_cvtps_pd(_mm_movehl_ps(b0, b0))));
        s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_cvtps_pd(a1), _mm_cvtps_pd(b1)));
        s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a1, a1)), _mm_cvtps_pd(_mm_movehl_ps(b1, b1))));
    }
    const __m128d t = _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3));
    sum = _mm_cvtsd_f64(_mm_add_sd(t, _mm_unpackhi_pd(t, t)));
#endif
    for (; k < n; ++k)
        sum += double(a[k]) * double(b[k]);
    return sum;
}
} // namespace

void PeriodDetector::setup(int windowLength, int maxLag) {
    windowLength = std::max(windowLength, 1);
    maxLag = std::max(maxLag, 3);
    work_.assign(size_t(windowLength), 0.0f);
    window_.assign(size_t(windowLength), 0.0f);
    correlation_.assign(size_t(maxLag) + 1, 0.0f);
    const double step = 6.2831855 / double(windowLength + 1);
    double x = 0.0;
    for (int i = 0; i < windowLength; ++i) {
        x += step;
        window_[size_t(i)] = float(0.5 - 0.5 * std::cos(x));
    }
}

float PeriodDetector::analyse(const float* x, int lagLimit, float* strength) {
    const int n = int(window_.size());
    lagLimit = std::min(lagLimit, int(correlation_.size()) - 1);
    float* c = correlation_.data();
    double energy = 0.0;
    for (int k = 0; k < n; ++k) {
        work_[size_t(k)] = window_[size_t(k)] * x[k];
        energy += double(work_[size_t(k)]) * double(x[k]);
    }
    const float scale = energy > 0.0 ? float(1.0 / energy) : float(energy);
    std::fill(correlation_.begin(), correlation_.end(), 0.0f);
    float best = 0.0f;
    float bestLag = float(lagLimit);
    bool searching = false;
    for (int i = firstLag_; i < lagLimit; ++i) {
        c[i] = scale * float(dotInDouble(work_.data(), x + i, n));
        if (searching && i >= 2 && c[i - 1] > c[i] && c[i - 1] > c[i - 2]) {
            // A local maximum at i - 1: refine it with the parabola through three values.
            if (c[i - 1] > 0.7f * best) {
                const float f = 1.0f / (2.0f * c[i - 1] - c[i] - c[i - 2]);
                const float d = c[i] - c[i - 2];
                const float peak = c[i - 1] + 0.125f * d * d * f;
                c[i - 1] = peak;
                const float lag = float(i - 1) + 0.5f * d * f;
                const float g = best != 0.0f ? 1.0f - 0.15f * std::log(lag / bestLag) : 1.0f;
                const float capped = std::min(peak, 1.0f);
                if (best < g * capped) {
                    best = capped;
                    bestLag = lag;
                }
            }
        } else if (c[i] < 0.0f && i > searchAfter_) {
            searching = true; // peaks count only once the correlation has gone negative
        }
    }
    if (strength)
        *strength = best;
    return bestLag;
}

void PeriodDetector::setShortestLag(int lag) {
    firstLag_ = std::max(lag, 1);
    searchAfter_ = firstLag_ - 1;
}

// ---- PitchAnalysis

PitchAnalysis::PitchAnalysis(int pointCount, Metadata* next)
    : Metadata(kTag, next), points_(size_t(pointCount) + 1), pointCount_(pointCount) {}

PitchAnalysis::PitchAnalysis(const float* mono, int frames, float rate, Metadata* next)
    : PitchAnalysis(std::max(frames, 0) / kHop + 1, next) {
    frames = std::max(frames, 0);
    if (!mono || !(rate > 0.0f) || !std::isfinite(rate))
        fillFrom(0);
    else if (rate > kDirectRateLimit)
        analyseDecimated(mono, frames, rate);
    else
        analyseDirect(mono, frames, rate);
}

void PitchAnalysis::fillFrom(int computed) {
    const PitchPoint last = computed > 0 ? points_[size_t(computed) - 1] : points_[0];
    for (size_t i = size_t(std::max(computed, 1)); i < points_.size(); ++i)
        points_[i] = last;
}

void PitchAnalysis::markJump(int index, float period) {
    if (index < 1)
        return;
    PitchPoint& previous = points_[size_t(index) - 1];
    if (period > kJumpUp * previous.period || period < kJumpDown * previous.period)
        previous.confidence = -previous.confidence;
}

bool PitchAnalysis::standsOut(int index, float period, float above) const {
    const float p0 = points_[size_t(index) - 2].period, p1 = points_[size_t(index) - 1].period;
    return (p1 < kBelow * p0 && p1 < kBelow * period) || (p1 > above * p0 && p1 > above * period);
}

void PitchAnalysis::analyseDecimated(const float* mono, int frames, float rate) {
    const int factor = std::max(int(double(rate) * kDecimationPerHz), 1);
    std::vector<float> decimated(size_t((int64_t(frames) + factor - 1) / factor));
    ZxQuadFilter lowPass;
    lowPass.init();
    lowPass.setCutoff(1.0f / float(factor));
    for (int i = 0, j = 0; i < frames; ++i) {
        const double y = lowPass.process(mono[i]);
        if (i % factor == 0)
            decimated[size_t(j++)] = float(y);
    }
    const int64_t length = int64_t(decimated.size());

    PeriodDetector longDetector, shortDetector;
    longDetector.setup(kLongWindow, kLongLags);
    shortDetector.setup(kShortWindow, kShortLags);
    // The detectors search periods down to 3 decimated samples (2.45 kHz at 44.1 kHz); shorter
    // ones, seen there at a multiple, are found again at the full rate (refinePeriod).
    longDetector.setShortestLag(1);
    shortDetector.setShortestLag(1);
    const float fallback = float(kShortLags * factor);
    const int shortest = int(double(rate) * kShortestPeriodSeconds);
    bool lowVoice = false;
    int computed = 0;
    for (int d = 0; d < pointCount_; ++d) {
        const int64_t idx = int64_t(d) * kHop / factor;
        float period = 0.0f, confidence = 0.0f;
        if (d % kLongEvery == 0 || lowVoice) {
            if (idx + kLongWindow + kLongLags >= length)
                break;
            period = longDetector.analyse(&decimated[size_t(idx)], kLongLags, &confidence) * float(factor);
            if (d % kLongEvery == 0)
                lowVoice = period > fallback / 2.0f;
        }
        if (!lowVoice) {
            if (idx + kShortWindow + kShortLags >= length)
                break;
            period = shortDetector.analyse(&decimated[size_t(idx)], kShortLags, &confidence) * float(factor);
        }
        if (confidence < kMinConfidence) {
            period = d > 0 ? points_[size_t(d) - 1].period : kFirstPeriod;
            confidence = 0.0f;
        } else if (period < kRefineBelow * float(factor)) {
            const int64_t at = int64_t(d) * kHop;
            const int window = kShortWindow * factor;
            bool tooShort = false;
            if (at + window + int64_t(period) + 2 * factor + 2 < frames)
                period = refinePeriod(mono + at, window, period, factor, shortest, &tooShort);
            if (tooShort)
                confidence = 0.0f;
        }
        markJump(d, period);
        // An octave error of one confident point between two neighbours is undone.
        if (d >= 2 && standsOut(d, period, kOctaveAbove) && std::fabs(points_[size_t(d) - 1].confidence) > 0.25f)
            points_[size_t(d) - 1].period = points_[size_t(d) - 2].period;
        points_[size_t(d)] = {period, confidence};
        computed = d + 1;
    }
    if (computed == 0)
        points_[0] = {fallback, 0.0f};
    fillFrom(computed);
}

void PitchAnalysis::analyseDirect(const float* mono, int frames, float rate) {
    const int minLag = int(double(rate) * kMinLagSeconds);
    const int maxLag = int(double(rate) * kMaxLagSeconds);
    if (int64_t(maxLag) + kDirectWindow >= frames) {
        points_[0] = {float(maxLag), 0.0f};
        fillFrom(1);
        return;
    }
    float window[kDirectWindow], work[kDirectWindow];
    for (int k = 0; k < kDirectWindow; ++k)
        window[k] = float(1.0 - std::cos(double(k + 1) * kDirectWindowStep));
    // Every lag from minLag to maxLag is computed (maxLag only for the refinement of a peak at
    // maxLag - 1), so the parabola never reads a value that was not computed.
    std::vector<float> r(size_t(maxLag) + 1, 0.0f);
    int computed = 0;
    for (int l = 0; l < pointCount_; ++l) {
        const float* x = mono + int64_t(l) * kHop;
        float u = 0.0f;
        for (int k = 0; k < kDirectWindow; ++k) {
            work[k] = window[k] * x[k];
            u += work[k] * x[k];
        }
        bool negativeSeen = false;
        float bestScore = 0.0f;
        int winner = -1;
        for (int i = minLag; i <= maxLag; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < kDirectWindow; ++k)
                sum += work[k] * x[k + i];
            r[size_t(i)] = sum;
            if (i == maxLag)
                break;
            if (!negativeSeen) {
                negativeSeen = sum < 0.0f;
                continue;
            }
            const float score = sum / (float(i) + kLagPenalty);
            if (score > bestScore) {
                bestScore = score;
                winner = i;
            }
        }
        float period, confidence;
        if (winner > minLag) {
            const float a = r[size_t(winner) - 1], b = r[size_t(winner)], c = r[size_t(winner) + 1];
            const float denominator = a - 2.0f * b + c;
            const float offset = denominator != 0.0f ? std::clamp(0.5f * (a - c) / denominator, -1.0f, 1.0f) : 0.0f;
            period = float(winner) + offset;
            confidence = u > 0.0f ? b / u : b * u;
        } else {
            period = l > 0 ? points_[size_t(l) - 1].period : float(minLag);
            confidence = 0.0f;
        }
        markJump(l, period);
        // A point far below, or above, both neighbours takes their mean.
        if (l >= 2 && standsOut(l, period, kDirectAbove))
            points_[size_t(l) - 1].period = (points_[size_t(l) - 2].period + period) / 2.0f;
        points_[size_t(l)] = {period, confidence};
        computed = l + 1;
        if (int64_t(maxLag) + int64_t(kHop) * l + 768 >= frames)
            break;
    }
    fillFrom(computed);
}

PitchAnalysis* PitchAnalysis::restore(const uint8_t* payload, int64_t bytes, int frames, Metadata* next) {
    if (!payload || frames < 0)
        return nullptr;
    const int pointCount = frames / kHop + 1;
    if (bytes != (int64_t(pointCount) + 1) * int64_t(sizeof(PitchPoint)))
        return nullptr;
    auto* curve = new PitchAnalysis(pointCount, nullptr);
    for (size_t i = 0; i < curve->points_.size(); ++i) {
        float values[2];
        for (int v = 0; v < 2; ++v) {
            const uint8_t* p = payload + i * 8 + size_t(v) * 4;
            const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            std::memcpy(&values[v], &word, 4);
        }
        if (!std::isfinite(values[0]) || !std::isfinite(values[1])) {
            delete curve;
            return nullptr;
        }
        curve->points_[i] = {values[0], values[1]};
    }
    curve->next = next;
    return curve;
}

float PitchAnalysis::pitchAt(double position) const {
    const double p = position / double(kHop);
    size_t i = 0;
    if (p >= 0.0 && p < double(pointCount_))
        i = size_t(p);
    const PitchPoint& a = points_[i];
    if (a.confidence < 0.0f)
        return a.period;
    double fraction = p - double(i);
    fraction = fraction > 0.0 ? std::min(fraction, 1.0) : 0.0; // NaN too
    const PitchPoint& b = points_[i + 1];
    return float(double(a.period) + (double(b.period) - double(a.period)) * fraction);
}

const void* PitchAnalysis::storedData(uint32_t* outTag, int32_t* outSize) const {
    if (outTag)
        *outTag = tag;
    if (outSize)
        *outSize = int32_t(points_.size() * sizeof(PitchPoint));
    return points_.data();
}

} // namespace Orb::Zx
