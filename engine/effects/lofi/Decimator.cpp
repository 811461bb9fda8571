#include "engine/effects/lofi/Decimator.h"

#include "engine/effects/modulation/TempoLock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace Orb::Zx {

// The run-time choice of encoding: where the processor has AVX2 the vector paths below run
// eight frames wide in VEX encodings. They do the base build's operations in the same order on
// each lane (no fused multiply-adds; the quantiser works lane by lane, a maximum takes its
// values in any order, and the DC follower's groups of eight frames are the base build's two
// halves), so both give the same values. It relies on GCC's per-function target options; other
// compilers run the base build.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define LUMORA_VEX_DECIMATOR 1
#else
#define LUMORA_VEX_DECIMATOR 0
#endif

namespace {
constexpr float kGuard = 1e-8f;
constexpr float kControlSeconds = 0.00073f;
constexpr float kLowestHeldHz = 440.0f;
constexpr float kLowestRateHz = 500.0f, kRateRangeLn = 4.60517f; // 500 Hz .. 50 kHz
constexpr float kDcHz = 100.0f;
constexpr float kFilterDamping = 0.32f, kFilterResonance = 1.7f;
// The largest magnitude the quantiser's integer conversion may meet.
constexpr float kQuantiseLimit = 2.0e9f;
} // namespace

DecimatorCore::DecimatorCore() : random_(uint32_t(platform::rand()) * 2246822519u + 7u) {
    setVex(true);
}

void DecimatorCore::setVex(bool on) {
#if LUMORA_VEX_DECIMATOR
    vex_ = on && __builtin_cpu_supports("avx2");
#else
    (void)on;
    vex_ = false;
#endif
}

float DecimatorCore::Filter::tick(float x, float coef) {
    s1 += (x - s2 - s1) * coef;
    s2 += s1 * coef;
    a += (s2 - kFilterDamping * a - b + prev) * kFilterResonance * coef;
    prev = s2;
    b += kFilterResonance * coef * a;
    return b;
}

void DecimatorCore::prepare(const ZxEffectSetup& setup) {
    bandLimitedImpulse(); // built here, never on the audio thread
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    countdown_ = 1;
    interval_ = std::max(1, int(kControlSeconds * sampleRate_));
    hold_ = 0.5f;
    maxPeriod_ = std::max(1.0f, sampleRate_ / kLowestHeldHz);
    dcCoef_ = kDcHz / sampleRate_;
    for (Channel& c : ch_)
        c = Channel{};
    peak_ = envelope_ = 0.0f;
    // The module applied its values before the rate was known here: derive them again.
    setSampleRate(sampleRateX_);
    setEnvAttack(attackX_);
    setEnvRelease(releaseX_);
    setLfo(sync_, rateX_, wave_, beatsPerSample_);
    period_ = std::clamp(std::exp(logPeriodT_), 1.0f, maxPeriod_);
    mix_ = mixT_;
    drive_ = driveT_;
    rectify_ = rectifyT_;
    clip_ = drive_ > 4.0f ? 0.125f : 0.5f / drive_;
    lastLogPeriod_ = std::numeric_limits<float>::quiet_NaN();
    preCoef_ = std::min(preFactor_ / period_, 1.0f);
    postCoef_ = std::min(postFactor_ / period_, 1.0f);
    fadeLength_ = std::max(1, int(kFadeSeconds * sampleRate_));
    fadeLeft_ = 0;
    prepared_ = true;
}

void DecimatorCore::setAntiAlias(bool on) {
    if (on == antiAlias_)
        return;
    antiAlias_ = on;
    // Before prepare (values applied at once) there is nothing sounding to fade from.
    if (!prepared_)
        return;
    if (fadeLeft_ > 0) {
        // Switched back within a fade: the two paths trade places and the blend runs back from
        // where it stands.
        std::swap(ch_, fadeCh_);
        fadeLeft_ = fadeLength_ - fadeLeft_;
        return;
    }
    fadeCh_[0] = ch_[0], fadeCh_[1] = ch_[1];
    fadeLeft_ = fadeLength_;
    // The band-limited path starts from rest (its filters and impulses were cleared after every
    // plain block): its integrator too, rather than at the plain path's held value.
    if (on)
        for (Channel& c : ch_)
            c.held = 0.0f;
}

void DecimatorCore::setBitDepth(float x) {
    levels_ = std::exp(15.942f * x * x);
    step_ = levels_ >= 4.0f ? 1.0f / levels_ : 0.25f;
}

void DecimatorCore::setSampleRate(float x) {
    sampleRateX_ = x;
    logPeriodT_ = std::log(sampleRate_ / kLowestRateHz) - kRateRangeLn * x;
}

void DecimatorCore::setLfo(bool sync, float rateX, int wave, double beatsPerSample) {
    sync_ = sync;
    rateX_ = rateX;
    wave_ = std::clamp(wave, 0, int(kRandom));
    beatsPerSample_ = beatsPerSample;
    cyclesPerBeat_ = syncedCyclesPerBeat(rateX);
    const double perSample = sync ? beatsPerSample * cyclesPerBeat_ : ControlLfo::freeRate(rateX, sampleRate_);
    lfo_.setRate(perSample, interval_, wave_ >= kMorse);
}

void DecimatorCore::setLfoDepth(float x) {
    const float y = 2.0f * x - 1.0f;
    lfoDepth_ = kRateRangeLn * y * y * y;
}

void DecimatorCore::setEnvDepth(float x) {
    const float b = x - 0.5f;
    envDepth_ = 36.84136f * std::abs(b) * b;
}

void DecimatorCore::lockToSong(double beats) {
    if (!sync_)
        return;
    lfo_.lock(beats, cyclesPerBeat_, wave_ != kRandom);
}

void DecimatorCore::settle(int frames) {
    if (!sync_)
        lfo_.skip(frames, interval_);
    peak_ = envelope_ = 0.0f;
    fadeLeft_ = 0; // nothing sounds to fade from
}

void DecimatorCore::control() {
    // Attack or release picked by a mask rather than a branch: the comparison follows the signal
    // and would be mispredicted about every other tick.
    const uint32_t rising = 0u - uint32_t(peak_ > envelope_);
    const float coef = std::bit_cast<float>((std::bit_cast<uint32_t>(attack_) & rising) |
                                            (std::bit_cast<uint32_t>(release_) & ~rising));
    envelope_ += (peak_ - envelope_) * coef;
    peak_ = 0.9f * peak_ + kGuard;
    const float v = lfo_.tick(ControlLfo::Shape(wave_), [this] { return random_.nextUnit(); });
    // The exponential only when its argument moved (with both modulations at rest it stays).
    const float logPeriod = logPeriodT_ - v * lfoDepth_ - envDepth_ * envelope_;
    if (!(logPeriod == lastLogPeriod_)) { // NaN never matches
        lastLogPeriod_ = logPeriod;
        lastPeriod_ = std::exp(logPeriod);
    }
    const float p = lastPeriod_;
    period_ = p >= 1.0f ? std::min(p, maxPeriod_) : 1.0f; // NaN counts as 1
    preCoef_ = std::min(preFactor_ / period_, 1.0f);
    postCoef_ = std::min(postFactor_ / period_, 1.0f);
}

// One channel's new held value: noise-modulated (r the noise, 0..1) and clipped when shaped,
// quantised at scale x levels, rectified.
inline float DecimatorCore::Quantiser::take(float v, float r, float rectify, float drive, float clip, bool shaped) const {
    if (shaped) {
        v = (v + (r * v - v) * noise) * drive;
        v = (std::abs(v + 1.0f) - std::abs(v - 1.0f)) * clip;
    }
    // Selects on values rather than clamp's references, so that runs of these vectorise.
    float x = scale * levels * v + bias;
    x = x > -kQuantiseLimit ? x : -kQuantiseLimit;
    x = x < kQuantiseLimit ? x : kQuantiseLimit;
    const float q = (float(int(x)) - bias) * step;
    return q + (2.0f * std::abs(q) - q) * rectify;
}

void DecimatorCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        while (fadeLeft_ > 0 && m > 0) {
            const int k = std::min({m, fadeLeft_, kFadeChunk});
            crossfadePiece(inL + done, inR + done, outL + done, outR + done, k);
            done += k, m -= k;
        }
        if (m > 0)
            runPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
    if (!antiAlias_)
        for (Channel& c : ch_) {
            c.pre = c.post = Filter{};
            c.prevB = c.prevQ = 0.0f;
            takeBandLimitedStep(&c.steps);
        }
    for (Channel& c : ch_)
        if (std::abs(c.dc) < kGuard)
            c.dc = 0.0f;
}

namespace {
#if defined(__SSE2__)
// take() unshaped on four frames of one channel, x scaled by k = scale levels, then folded by
// rectify when Folds. Rectify at 0 leaves out the fold: q + (2|q| - q) 0 is q, as q is finite and
// never -0 (its difference float(int(x)) - bias is +0 when it is 0, and step is positive).
template <bool Folds>
[[gnu::always_inline]] inline __m128 quantise4(__m128 v, __m128 k, __m128 b, __m128 s, __m128 fold) {
    const __m128 lo = _mm_set1_ps(-kQuantiseLimit), hi = _mm_set1_ps(kQuantiseLimit);
    __m128 x = _mm_add_ps(_mm_mul_ps(k, v), b);
    x = _mm_min_ps(_mm_max_ps(x, lo), hi); // as the selects in take()
    const __m128 q = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), b), s);
    if constexpr (!Folds)
        return q;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 folded = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_and_ps(q, magnitude)), q);
    return _mm_add_ps(q, _mm_mul_ps(folded, fold));
}

// Both channels of a run of n >= 4 frames; the last one to three frames go in the group of the
// run's last four (the frames before them take the same values again).
template <bool Folds>
[[gnu::always_inline]] inline void quantiseRunIn(const float* l, const float* r, float* heldL, float* heldR, int n,
                                                 float k, float bias, float step, float rectify) {
    const __m128 vk = _mm_set1_ps(k), b = _mm_set1_ps(bias), s = _mm_set1_ps(step), fold = _mm_set1_ps(rectify);
    const auto take = [&](int at) {
        _mm_storeu_ps(heldL + at, quantise4<Folds>(_mm_loadu_ps(l + at), vk, b, s, fold));
        _mm_storeu_ps(heldR + at, quantise4<Folds>(_mm_loadu_ps(r + at), vk, b, s, fold));
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
        take(i);
    if (i < n)
        take(n - 4);
}

void quantiseRunBase(const float* l, const float* r, float* heldL, float* heldR, int n, float k, float bias,
                     float step, float rectify) {
    if (rectify == 0.0f)
        quantiseRunIn<false>(l, r, heldL, heldR, n, k, bias, step, rectify);
    else
        quantiseRunIn<true>(l, r, heldL, heldR, n, k, bias, step, rectify);
}

#if LUMORA_VEX_DECIMATOR
// quantise4's operations on eight frames.
template <bool Folds>
[[gnu::target("avx"), gnu::always_inline]] inline __m256 quantise8(__m256 v, __m256 k, __m256 b, __m256 s,
                                                                   __m256 fold) {
    const __m256 lo = _mm256_set1_ps(-kQuantiseLimit), hi = _mm256_set1_ps(kQuantiseLimit);
    __m256 x = _mm256_add_ps(_mm256_mul_ps(k, v), b);
    x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
    const __m256 q = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(x)), b), s);
    if constexpr (!Folds)
        return q;
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 folded = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_and_ps(q, magnitude)), q);
    return _mm256_add_ps(q, _mm256_mul_ps(folded, fold));
}

// quantiseRunIn eight frames at a time; the last one to seven go in the group of the run's last
// eight. Runs shorter than eight go four frames wide.
template <bool Folds>
[[gnu::target("avx")]] void quantiseRunWide(const float* l, const float* r, float* heldL, float* heldR, int n,
                                            float k, float bias, float step, float rectify) {
    if (n < 8)
        return quantiseRunIn<Folds>(l, r, heldL, heldR, n, k, bias, step, rectify);
    const __m256 vk = _mm256_set1_ps(k), b = _mm256_set1_ps(bias), s = _mm256_set1_ps(step);
    const __m256 fold = _mm256_set1_ps(rectify);
    for (int i = 0;; i += 8) {
        const int at = std::min(i, n - 8);
        _mm256_storeu_ps(heldL + at, quantise8<Folds>(_mm256_loadu_ps(l + at), vk, b, s, fold));
        _mm256_storeu_ps(heldR + at, quantise8<Folds>(_mm256_loadu_ps(r + at), vk, b, s, fold));
        if (at == n - 8)
            break;
    }
}

[[gnu::target("avx")]] void quantiseRunVex(const float* l, const float* r, float* heldL, float* heldR, int n,
                                           float k, float bias, float step, float rectify) {
    if (rectify == 0.0f)
        quantiseRunWide<false>(l, r, heldL, heldR, n, k, bias, step, rectify);
    else
        quantiseRunWide<true>(l, r, heldL, heldR, n, k, bias, step, rectify);
}
#endif
#endif
} // namespace

// take() unshaped over a run of both channels, four or eight frames at a time: the same
// operations, so the same values.
void DecimatorCore::Quantiser::takeRun(const float* l, const float* r, float* heldL, float* heldR, int n,
                                       float rectify, bool vex) const {
#if defined(__SSE2__)
    if (n >= 4) {
#if LUMORA_VEX_DECIMATOR
        if (vex)
            return quantiseRunVex(l, r, heldL, heldR, n, scale * levels, bias, step, rectify);
#endif
        return quantiseRunBase(l, r, heldL, heldR, n, scale * levels, bias, step, rectify);
    }
#endif
    (void)vex;
    for (int i = 0; i < n; ++i) {
        heldL[i] = take(l[i], 0.0f, rectify, 1.0f, 0.5f, false);
        heldR[i] = take(r[i], 0.0f, rectify, 1.0f, 0.5f, false);
    }
}

namespace {
// The largest of peak and |l + r| over n frames, in four running maxima (the maximum of finite
// values in any order); a NaN sum leaves a maximum as it was, as std::max(maximum, sum) does.
[[gnu::always_inline]] inline float runPeakIn(const float* l, const float* r, int n, float peak) {
    int i = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 p = _mm_set1_ps(peak);
        const auto take4 = [&](int at) { // maxps answers p unless greater
            p = _mm_max_ps(_mm_and_ps(_mm_add_ps(_mm_loadu_ps(l + at), _mm_loadu_ps(r + at)), magnitude), p);
        };
        for (; i + 4 <= n; i += 4)
            take4(i);
        if (i < n) // the last one to three in the run's last four: a maximum takes a value twice as once
            take4(n - 4);
        float pk[4];
        _mm_storeu_ps(pk, p);
        return std::max(std::max(pk[0], pk[1]), std::max(pk[2], pk[3]));
    }
#endif
    for (; i < n; ++i)
        peak = std::max(peak, std::abs(l[i] + r[i]));
    return peak;
}

#if LUMORA_VEX_DECIMATOR
// runPeakIn in eight running maxima, folded to four.
[[gnu::target("avx")]] float runPeakVex(const float* l, const float* r, int n, float peak) {
    if (n < 8)
        return runPeakIn(l, r, n, peak);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 p = _mm256_set1_ps(peak);
    for (int i = 0;; i += 8) { // the last one to seven in the run's last eight
        const int at = std::min(i, n - 8);
        const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(l + at), _mm256_loadu_ps(r + at));
        p = _mm256_max_ps(_mm256_and_ps(sum, magnitude), p);
        if (at == n - 8)
            break;
    }
    float pk[4];
    _mm_storeu_ps(pk, _mm_max_ps(_mm256_castps256_ps128(p), _mm256_extractf128_ps(p, 1)));
    return std::max(std::max(pk[0], pk[1]), std::max(pk[2], pk[3]));
}
#endif

float runPeak(bool vex, const float* l, const float* r, int n, float peak) {
#if LUMORA_VEX_DECIMATOR
    if (vex)
        return runPeakVex(l, r, n, peak);
#endif
    (void)vex;
    return runPeakIn(l, r, n, peak);
}
} // namespace

namespace {
// out = ((held - dc) - x) mix + x on both channels with the DC follower dc' = r dc + a held, eight
// frames per step of its recursion. With u = a held, a frame's value is its group's sum of u
// weighted by powers of r (u0, u1 + r u0, ..., built in three shifted steps: by one frame, two
// and four) plus r^(k+1) times the last value. The sums within a group are small (at most eight
// frames' share a) and go in float; the last value, which carries the whole history, goes on in
// double precision from group to group, both channels in one register, so that rounding never
// accumulates in it. mix holds one value when Gliding is false, else mixes holds one per frame.
// The base build holds a group's eight frames in two halves (lo, hi) and does on each lane what
// the wide build does. [audio thread]
struct FollowSteps {
    double r8;
    float a, r, r2, r4;
    float powers[8]; // r^(k+1)
    FollowSteps(double a_, double r_) : a(float(a_)), r(float(r_)) {
        double p = 1.0, q[9];
        for (double& v : q)
            v = p, p *= r_;
        r2 = float(q[2]), r4 = float(q[4]), r8 = q[8];
        for (int k = 0; k < 8; ++k)
            powers[k] = float(q[k + 1]);
    }
};

// The scalar form for the frames after the last group of eight.
[[gnu::always_inline]] inline void followAndMixTail(const float* const* held, const float* const* x,
                                                    float* const* out, int i, int n, double* dc, float mix,
                                                    const float* mixes, double a, double r) {
    for (; i < n; ++i)
        for (int c = 0; c < 2; ++c) {
            dc[c] = r * dc[c] + a * double(held[c][i]);
            out[c][i] = ((held[c][i] - float(dc[c])) - x[c][i]) * (mixes ? mixes[i] : mix) + x[c][i];
        }
}

template <bool Gliding>
void followAndMixIn(const float* const* held, const float* const* x, float* const* out, int n, double* dc,
                    float mix, const float* mixes, double a, double r) {
    int i = 0;
#if defined(__SSE2__)
    const FollowSteps k(a, r);
    const __m128 va = _mm_set1_ps(k.a), vr = _mm_set1_ps(k.r), vr2 = _mm_set1_ps(k.r2), vr4 = _mm_set1_ps(k.r4);
    const __m128 powersLo = _mm_loadu_ps(k.powers), powersHi = _mm_loadu_ps(k.powers + 4);
    const __m128 fixedMix = _mm_set1_ps(mix), zero = _mm_setzero_ps();
    const __m128d vr8 = _mm_set1_pd(k.r8);
    __m128d last = _mm_setr_pd(dc[0], dc[1]);
    // The channels' pointers as locals: the stores could otherwise reach the arrays they sit in.
    const float* const hs[2] = {held[0], held[1]};
    const float* const xs[2] = {x[0], x[1]};
    float* const ys[2] = {out[0], out[1]};
    const auto up = [](__m128 v, auto bytes) { // lanes toward the higher ones, zeros in
        return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), decltype(bytes)::value));
    };
    const auto across = [](__m128 hi, __m128 lo, auto bytes) { // hi's lanes up, lo's top ones in
        constexpr int b = decltype(bytes)::value;
        return _mm_castsi128_ps(
            _mm_or_si128(_mm_slli_si128(_mm_castps_si128(hi), b), _mm_srli_si128(_mm_castps_si128(lo), 16 - b)));
    };
    using One = std::integral_constant<int, 4>;
    using Two = std::integral_constant<int, 8>;
    __m128 s7[2];
    for (; i + 8 <= n; i += 8) {
        const __m128 lastF = _mm_cvtpd_ps(last); // (left, right, 0, 0)
        for (int c = 0; c < 2; ++c) {
            const __m128 hLo = _mm_loadu_ps(hs[c] + i), hHi = _mm_loadu_ps(hs[c] + i + 4);
            const __m128 uLo = _mm_mul_ps(va, hLo), uHi = _mm_mul_ps(va, hHi);
            const __m128 tLo = _mm_add_ps(uLo, _mm_mul_ps(vr, up(uLo, One{})));
            const __m128 tHi = _mm_add_ps(uHi, _mm_mul_ps(vr, across(uHi, uLo, One{})));
            const __m128 vLo = _mm_add_ps(tLo, _mm_mul_ps(vr2, up(tLo, Two{})));
            const __m128 vHi = _mm_add_ps(tHi, _mm_mul_ps(vr2, across(tHi, tLo, Two{})));
            const __m128 sLo = _mm_add_ps(vLo, _mm_mul_ps(vr4, zero));
            const __m128 sHi = _mm_add_ps(vHi, _mm_mul_ps(vr4, vLo));
            s7[c] = sHi;
            const __m128 lastC = c == 0 ? _mm_shuffle_ps(lastF, lastF, 0x00) : _mm_shuffle_ps(lastF, lastF, 0x55);
            const __m128 dLo = _mm_add_ps(sLo, _mm_mul_ps(powersLo, lastC));
            const __m128 dHi = _mm_add_ps(sHi, _mm_mul_ps(powersHi, lastC));
            const __m128 mLo = Gliding ? _mm_loadu_ps(mixes + i) : fixedMix;
            const __m128 mHi = Gliding ? _mm_loadu_ps(mixes + i + 4) : fixedMix;
            const __m128 inLo = _mm_loadu_ps(xs[c] + i), inHi = _mm_loadu_ps(xs[c] + i + 4);
            _mm_storeu_ps(ys[c] + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_sub_ps(hLo, dLo), inLo), mLo), inLo));
            _mm_storeu_ps(ys[c] + i + 4, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_sub_ps(hHi, dHi), inHi), mHi), inHi));
        }
        const __m128 s67 = _mm_unpackhi_ps(s7[0], s7[1]); // (l6, r6, l7, r7)
        last = _mm_add_pd(_mm_mul_pd(vr8, last), _mm_cvtps_pd(_mm_movehl_ps(s67, s67)));
    }
    dc[0] = _mm_cvtsd_f64(last);
    dc[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(last, last));
#endif
    followAndMixTail(held, x, out, i, n, dc, mix, Gliding ? mixes : nullptr, a, r);
}

#if LUMORA_VEX_DECIMATOR
// followAndMixIn's operations on eight lanes at once.
template <bool Gliding>
[[gnu::target("avx2")]] void followAndMixWide(const float* const* held, const float* const* x, float* const* out,
                                              int n, double* dc, float mix, const float* mixes, double a, double r) {
    int i = 0;
    const FollowSteps k(a, r);
    const __m256 va = _mm256_set1_ps(k.a), vr = _mm256_set1_ps(k.r), vr2 = _mm256_set1_ps(k.r2);
    const __m256 vr4 = _mm256_set1_ps(k.r4), powers = _mm256_loadu_ps(k.powers);
    const __m256 fixedMix = _mm256_set1_ps(mix), zero = _mm256_setzero_ps();
    const __m256i byOne = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6), byTwo = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5);
    const __m256i laneZero = _mm256_setzero_si256(), laneOne = _mm256_set1_epi32(1);
    const __m128d vr8 = _mm_set1_pd(k.r8);
    __m128d last = _mm_setr_pd(dc[0], dc[1]);
    // The channels' pointers as locals: the stores could otherwise reach the arrays they sit in.
    const float* const hs[2] = {held[0], held[1]};
    const float* const xs[2] = {x[0], x[1]};
    float* const ys[2] = {out[0], out[1]};
    __m128 s7[2];
    for (; i + 8 <= n; i += 8) {
        const __m256 lastF = _mm256_castps128_ps256(_mm_cvtpd_ps(last)); // (left, right, 0, ...)
        for (int c = 0; c < 2; ++c) {
            const __m256 h = _mm256_loadu_ps(hs[c] + i);
            const __m256 u = _mm256_mul_ps(va, h);
            const __m256 t = _mm256_add_ps(u, _mm256_mul_ps(vr, _mm256_blend_ps(_mm256_permutevar8x32_ps(u, byOne), zero, 0x01)));
            const __m256 v = _mm256_add_ps(t, _mm256_mul_ps(vr2, _mm256_blend_ps(_mm256_permutevar8x32_ps(t, byTwo), zero, 0x03)));
            const __m256 s = _mm256_add_ps(v, _mm256_mul_ps(vr4, _mm256_permute2f128_ps(v, v, 0x08)));
            s7[c] = _mm256_extractf128_ps(s, 1);
            const __m256 lastC = _mm256_permutevar8x32_ps(lastF, c == 0 ? laneZero : laneOne);
            const __m256 d = _mm256_add_ps(s, _mm256_mul_ps(powers, lastC));
            const __m256 m = Gliding ? _mm256_loadu_ps(mixes + i) : fixedMix;
            const __m256 in = _mm256_loadu_ps(xs[c] + i);
            _mm256_storeu_ps(ys[c] + i, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(h, d), in), m), in));
        }
        const __m128 s67 = _mm_unpackhi_ps(s7[0], s7[1]); // (l6, r6, l7, r7)
        last = _mm_add_pd(_mm_mul_pd(vr8, last), _mm_cvtps_pd(_mm_movehl_ps(s67, s67)));
    }
    dc[0] = _mm_cvtsd_f64(last);
    dc[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(last, last));
    followAndMixTail(held, x, out, i, n, dc, mix, Gliding ? mixes : nullptr, a, r);
}
#endif

// mixes null: mix holds for every frame.
void followAndMix(bool vex, const float* const* held, const float* const* x, float* const* out, int n, double* dc,
                  float mix, const float* mixes, double a, double r) {
#if LUMORA_VEX_DECIMATOR
    if (vex)
        return mixes ? followAndMixWide<true>(held, x, out, n, dc, mix, mixes, a, r)
                     : followAndMixWide<false>(held, x, out, n, dc, mix, mixes, a, r);
#endif
    (void)vex;
    return mixes ? followAndMixIn<true>(held, x, out, n, dc, mix, mixes, a, r)
                 : followAndMixIn<false>(held, x, out, n, dc, mix, mixes, a, r);
}
} // namespace

// The plain path (Anti-Alias off), in chunks of two passes on local copies of the state (the
// outputs may alias the inputs, so members would be stored and loaded around every sample):
// first the held values, then the DC follower and the mix. Where every frame of a control
// interval takes a new value (the hold period 1, the shaping off, Rectify not gliding) the
// first pass quantises the rest of the chunk at once. The DC follower carries its state in
// double precision between the channels' float states.
template <bool Shaped>
void DecimatorCore::runHeld(const float* inL, const float* inR, float* outL, float* outR, int n, const Glides& g) {
    constexpr int kChunk = 256;
    float hold = hold_, peak = peak_, period = period_;
    float mix = mix_, drive = drive_, clip = clip_, rectify = rectify_;
    float heldL = ch_[0].held, heldR = ch_[1].held;
    int countdown = countdown_;
    const double a = dcCoef_, r = 1.0 - double(dcCoef_);
    const Quantiser quantiser{1.0f, levels_, bias_, step_, noise_};
    platform::RandomStream random = random_;
    double dc[2] = {ch_[0].dc, ch_[1].dc};
    float hl[kChunk], hr[kChunk];
    // A control tick on the local state.
    const auto tick = [&] {
        countdown = interval_;
        peak_ = peak;
        random_ = random;
        control();
        random = random_;
        peak = peak_;
        period = period_;
    };
    for (int done = 0; done < n;) {
        const int m = std::min(kChunk, n - done);
        const float* xl = inL + done;
        const float* xr = inR + done;
        for (int i = 0; i < m;) {
            // Frames up to and with the next control tick; hold - 1 + 1 gives hold back (every
            // frame takes) for hold in [0.5, 1) and at 0. The tick's frame takes its value
            // whatever the control gives; the hold then moves by the new period.
            if (!Shaped && g.rectify == 0.0f && period == 1.0f && m - i > 1 && hold < 1.0f &&
                (hold - 1.0f) + 1.0f == hold) {
                // The rest of the chunk quantised at once; the ticks within it then take the
                // peaks of their frames. A tick that moves the period off 1 hands the frames
                // after it to the frame-by-frame form below, which takes them again.
                quantiser.takeRun(xl + i, xr + i, hl + i, hr + i, m - i, rectify, vex_);
                while (i < m) {
                    const int run = std::min(m - i, countdown);
                    peak = runPeak(vex_, xl + i, xr + i, run, peak);
                    if (g.clip != 0.0f) // the glide the shaping would have used (drive holds still)
                        for (int j = 0; j < run; ++j)
                            clip += g.clip;
                    countdown -= run;
                    i += run;
                    heldL = hl[i - 1], heldR = hr[i - 1];
                    if (countdown <= 0) {
                        tick();
                        hold = (hold - 1.0f) + period;
                        if (period != 1.0f)
                            break;
                    }
                }
                continue;
            }
            peak = std::max(peak, std::abs(xl[i] + xr[i]));
            if (--countdown <= 0)
                tick();
            hold -= 1.0f;
            if (hold < 0.0f) {
                float rl = 0.0f, rr = 0.0f;
                if (Shaped) {
                    rl = random.nextUnit();
                    rr = rl > 0.5f ? rl - 0.5f : rl + 0.5f;
                }
                heldL = quantiser.take(xl[i], rl, rectify, drive, clip, Shaped);
                heldR = quantiser.take(xr[i], rr, rectify, drive, clip, Shaped);
                hold += period;
            }
            hl[i] = heldL, hr[i] = heldR;
            drive += g.drive;
            clip += g.clip;
            rectify += g.rectify;
            ++i;
        }
        // A gliding Mix steps frame by frame, as the sum the glide was set up for.
        float mixes[kChunk];
        if (g.mix != 0.0f)
            for (int i = 0; i < m; ++i) {
                mixes[i] = mix;
                mix += g.mix;
            }
        const float* held[2] = {hl, hr};
        const float* x[2] = {xl, xr};
        float* y[2] = {outL + done, outR + done};
        followAndMix(vex_, held, x, y, m, dc, mix, g.mix != 0.0f ? mixes : nullptr, a, r);
        done += m;
    }
    hold_ = hold, peak_ = peak, countdown_ = countdown, random_ = random;
    mix_ = mix, drive_ = drive, clip_ = clip, rectify_ = rectify;
    ch_[0].held = heldL, ch_[1].held = heldR, ch_[0].dc = dc[0], ch_[1].dc = dc[1];
}

void DecimatorCore::runPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float dMix = glideStep(mixT_, mix_, smoothing_);
    const float dDrive = glideStep(driveT_, drive_, smoothing_);
    const float clipT = driveT_ > 4.0f ? 0.125f : 0.5f / driveT_;
    const float dClip = glideStep(clipT, clip_, smoothing_);
    const float dRectify = glideStep(rectifyT_, rectify_, smoothing_);
    const bool shaped = driveT_ > 1.01f || dDrive != 0.0f || noise_ > 0.01f;
    if (!antiAlias_) {
        const Glides g{dMix, dDrive, dClip, dRectify};
        if (shaped)
            runHeld<true>(inL, inR, outL, outR, n, g);
        else
            runHeld<false>(inL, inR, outL, outR, n, g);
        return;
    }
    // Anti-Alias on: band-limited before and after the hold, the steps rebuilt from impulses.
    const Quantiser quantiser{0.5f, levels_, bias_, step_, noise_};
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    for (int i = 0; i < n; ++i) {
        float x[2] = {in[0][i], in[1][i]};
        float b[2];
        for (int c = 0; c < 2; ++c)
            b[c] = ch_[c].pre.tick(x[c] + kGuard, preCoef_);
        peak_ = std::max(peak_, std::abs(b[0] + b[1]));
        if (--countdown_ <= 0) {
            countdown_ = interval_;
            control();
        }
        hold_ -= 1.0f;
        if (hold_ < 0.0f) {
            const float ph = std::max(hold_, -1.0f);
            float noise[2] = {0.0f, 0.0f};
            if (shaped) {
                noise[0] = random_.nextUnit();
                noise[1] = noise[0] > 0.5f ? noise[0] - 0.5f : noise[0] + 0.5f;
            }
            for (int c = 0; c < 2; ++c) {
                Channel& k = ch_[c];
                const float q = quantiser.take(b[c] + (b[c] - k.prevB) * ph, noise[c], rectify_, drive_, clip_, shaped);
                addScaledBandLimitedStep(&k.steps, -ph, q - k.prevQ);
                k.prevQ = q;
            }
            hold_ += period_;
        }
        for (int c = 0; c < 2; ++c) {
            Channel& k = ch_[c];
            k.prevB = b[c];
            k.held += takeBandLimitedStep(&k.steps) + kGuard - k.held * dcCoef_;
            const float held = k.post.tick(0.5f * k.held, postCoef_);
            k.dc += (held - k.dc) * dcCoef_;
            out[c][i] = ((held - k.dc) - x[c]) * mix_ + x[c];
        }
        mix_ += dMix;
        drive_ += dDrive;
        clip_ += dClip;
        rectify_ += dRectify;
    }
}

// The path left behind runs on its own channels with the shared control state (hold, envelope,
// LFO, noise, glides) as it was; that state is restored, the new path runs, and the two outputs
// are blended linearly.
void DecimatorCore::crossfadePiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float oldL[kFadeChunk], oldR[kFadeChunk];
    const DecimatorCore shared = *this;
    ch_[0] = fadeCh_[0], ch_[1] = fadeCh_[1];
    antiAlias_ = !antiAlias_;
    runPiece(inL, inR, oldL, oldR, n);
    const Channel left[2] = {ch_[0], ch_[1]};
    *this = shared;
    fadeCh_[0] = left[0], fadeCh_[1] = left[1];
    runPiece(inL, inR, outL, outR, n);
    const float step = 1.0f / float(fadeLength_);
    float g = 1.0f - float(fadeLeft_) * step;
    for (int i = 0; i < n; ++i) {
        g += step;
        outL[i] = oldL[i] + (outL[i] - oldL[i]) * g;
        outR[i] = oldR[i] + (outR[i] - oldR[i]) * g;
    }
    fadeLeft_ -= n;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeSquared kBitsType("%.1f", "bit", 1.0f, 16.0f);
const kxParameterTypeFloat kClipType("%.1f", "dB", 0.0f, 40.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kRateType(nullptr, "Hz", 500.0f, 50000.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeExp kFilterType("%.2f", "Fs", 0.125f, 2.0f);
const kxParameterTypeLfoRate kLfoRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeString kWaveType("Sine|Tri|Saw|Square|Morse|S&H|Random");
const kxParameterTypeBiPercent kBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kEnvType("%.1f", "s", 0.1f, 10.0f);
const kxParameterTypeSquared kBiasType("%.2f", "lsb", 0.001f, 0.5f);
} // namespace

const kxParameterInfo Decimator::kParameters[kParameterCount] = {
    {.index = kBitDepth, .id = "BitDepth", .defaultValue = 1.0f, .name = "Bit Depth", .type = &kBitsType},
    {.index = kClip, .id = "Clip", .defaultValue = 0.0f, .name = "Clip", .type = &kClipType},
    {.index = kRectify, .id = "Rectify", .defaultValue = 0.0f, .name = "Rectify", .type = &kPercentType},
    {.index = kNoise, .id = "Noise", .defaultValue = 0.0f, .name = "Noise Mod", .type = &kPercentType},
    {.index = kSampleRate, .id = "SampleRate", .defaultValue = 1.0f, .name = "Sample Rate", .type = &kRateType},
    {.index = kAntiAlias, .id = "AntiAlias", .defaultValue = 0.0f, .name = "Anti-Alias", .type = &kOnOffType},
    {.index = kPreFilter, .id = "PreFilter", .defaultValue = 0.5f, .name = "Pre", .type = &kFilterType},
    {.index = kPostFilter, .id = "PostFilter", .defaultValue = 0.75f, .name = "Post", .type = &kFilterType},
    {.index = kLfoSync, .id = "LfoSync", .defaultValue = 0.0f, .name = "LFO Sync", .type = &kOnOffType},
    {.index = kLfoRate, .id = "LfoRate", .defaultValue = 0.5f, .name = "LFO Rate", .type = &kLfoRateType},
    {.index = kLfoWave, .id = "LfoWave", .defaultValue = 0.0f, .name = "LFO Wave", .type = &kWaveType, .flags = 0x2},
    {.index = kLfoDepth, .id = "LfoDepth", .defaultValue = 0.5f, .name = "LFO Depth", .type = &kBiPercentType},
    {.index = kEnvAttack, .id = "EnvAttack", .defaultValue = 0.33f, .name = "Env Attack", .type = &kEnvType},
    {.index = kEnvRelease, .id = "EnvRelease", .defaultValue = 0.33f, .name = "Env Release", .type = &kEnvType},
    {.index = kEnvDepth, .id = "EnvDepth", .defaultValue = 0.5f, .name = "Env Depth", .type = &kBiPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
    {.index = kDcBias, .id = "DcBias", .defaultValue = 0.5f, .name = "DC Bias", .type = &kBiasType},
};

Decimator::Decimator(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

void Decimator::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    lfoControls_.follow(core_, kWaveType, streamInfo);
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

void Decimator::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffectModule::hostInfoChanged(changeMask, value);
    if (!lfoControls_.sync)
        return;
    notifyObservers(kxEventParameter, kLfoRate, values[kLfoRate]);
    lfoControls_.beatsPerSample = safeBeatsPerSample(streamInfo);
    lfoControls_.apply(core_, kWaveType);
}


void Decimator::applyParameter(int index, float value) {
    if (lfoControls_.take(core_, kWaveType, index, kLfoSync, value))
        return;
    switch (index) {
    case kBitDepth:
        core_.setBitDepth(value);
        break;
    case kClip:
        core_.setClip(value);
        break;
    case kRectify:
        core_.setRectify(value);
        break;
    case kNoise:
        core_.setNoise(value);
        break;
    case kSampleRate:
        core_.setSampleRate(value);
        break;
    case kAntiAlias:
        core_.setAntiAlias(kOnOffType.toIndex(value) != 0);
        break;
    case kPreFilter:
        core_.setPreFilter(value);
        break;
    case kPostFilter:
        core_.setPostFilter(value);
        break;
    case kLfoDepth:
        core_.setLfoDepth(value);
        break;
    case kEnvAttack:
        core_.setEnvAttack(value);
        break;
    case kEnvRelease:
        core_.setEnvRelease(value);
        break;
    case kEnvDepth:
        core_.setEnvDepth(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    case kDcBias:
        core_.setDcBias(kBiasType.toPlain(value));
        break;
    default:
        break;
    }
}

const kxParameterType* Decimator::displayType(int index, const float* values) {
    if (index == kLfoRate && kOnOffType.toIndex(values[kLfoSync]) != 0)
        return &kSyncedRateType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
