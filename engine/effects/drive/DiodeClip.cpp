#include "engine/effects/drive/DiodeClip.h"

#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace Orb::Zx {

namespace {
constexpr float kFloor = 1e-8f;
constexpr float kSwitchGlideSeconds = 0.005f; // Solo and Wide
// Quantiser of the held decision input: offset, scale and step (about 1 / scale).
constexpr float kQuantOffset = (0.5f - 0.001f) * 0.25f + 0.001f + 100.0f;
constexpr float kQuantScale = 8385381.0f;
constexpr float kQuantStep = 1.1925516e-7f;
constexpr float kInputDamping = 1.111f, kDamping = 1.414f;
constexpr float kOversampledBand = 0.45f, kOversampledBandHz = kOversampledBand * 44100.0f;

// Two runs of the oversampling low-pass (see DiodeClipCore::decide) as one step of its state
// (bp, lp, C, A): state'' = m state + first u1 + second u2.
struct Step2 {
    double m[4][4], first[4], second[4];
    static Step2 of(double f, double g, double q, double h) {
        const double one[4][4] = {{1.0 - f * q, -f, 0.0, 0.0},
                                  {g * (1.0 - f * q), 1.0 - g * f, 0.0, 0.0},
                                  {0.0, h, 1.0 - h, -h},
                                  {0.0, h * h, h * (1.0 - h), 1.0 - h * h}};
        const double input[4] = {f, g * f, 0.0, 0.0};
        Step2 s{};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k)
                    s.m[r][c] += one[r][k] * one[k][c];
            for (int k = 0; k < 4; ++k)
                s.first[r] += one[r][k] * input[k];
            s.second[r] = input[r];
        }
        return s;
    }
};
} // namespace

void DiodeClipCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    for (DelayBuffer& w : work_)
        w.allocate(setup.maxBlockSize + 1, 0);
    for (ZxBiquad* f : {&inputFilters_[0], &inputFilters_[1], &outputFilters_[0], &outputFilters_[1]}) {
        f->init(sampleRate_);
        f->rampEnabled = false;
    }
    designFilters();
    for (ZxBiquad* f : {&inputFilters_[0], &inputFilters_[1], &outputFilters_[0], &outputFilters_[1]})
        f->rampEnabled = true;
    oversampler_.init();
    oversampler_.setMode(ZxFilterBank7::kModeLowPass);
    // The band of the oversampled square: 0.45 of the rate at 44.1 kHz and below, the same
    // 19.8 kHz above it, so that higher rates do not add ultrasonic energy to the level.
    oversampler_.setCutoff(std::min(kOversampledBand, kOversampledBandHz / sampleRate_));
    countdown_ = 1;
    holdPhase_ = 0.5f;
    maxHoldStep_ = sampleRate_ * 0.0022727272f;
    reload_ = std::max(1, int(sampleRate_ * 0.00073f));
    heldCoef_ = 100.0f / sampleRate_;
    holdExponent_ = std::log(sampleRate_ / 50000.0f);
    holdStep_ = std::max(holdExponent_, 1.0f);
    setEnvelopeRate(envX_);
    level_ = levelTarget_;
    dry_ = dryTarget_;
    side_ = sideTarget_;
    switchGlide_ = 1.0f - std::exp(-1.0f / (kSwitchGlideSeconds * sampleRate_));
    ch_[0] = ch_[1] = Channel{};
}

void DiodeClipCore::designFilters() {
    setInputHighPass(inHpHz_);
    setOutputHighPass(outHpHz_);
    setOutputLowPass(outLpHz_);
}

void DiodeClipCore::setInputHighPass(float hz) {
    inHpHz_ = hz;
    inputFilters_[0].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::OnePoleHighPass, true);
    inputFilters_[1].setMode(2.0f * hz / sampleRate_, kInputDamping, 0.0f, ZxBiquad::HighPass, true);
}

void DiodeClipCore::setOutputHighPass(float hz) {
    outHpHz_ = hz;
    outputFilters_[0].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::HighPass, true);
}

void DiodeClipCore::setOutputLowPass(float hz) {
    outLpHz_ = hz;
    outputFilters_[1].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::OnePoleLowPass, true);
}

void DiodeClipCore::setEnvelopeRate(float x) {
    envX_ = x;
    envCoef_ = 1.0f - std::exp(-std::exp(12.0f - 12.0f * x) / sampleRate_);
}

void DiodeClipCore::settle() {
    ch_[0].env = ch_[1].env = kFloor;
    level_ = levelTarget_;
    dry_ = dryTarget_;
    side_ = sideTarget_;
}

void DiodeClipCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int piece = std::max(1, int(work_[0].length));
    for (int done = 0; done < n; done += piece) {
        const int m = std::min(piece, n - done);
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    }
}

// The squares of both channels, lane 0 left and lane 1 right, for the high-passed samples in wl
// and wr (replaced by the squares): polarity from the held, quantised input against its slow
// average, amplitude from the envelope; at twice the rate through the oversampling low-pass when
// it is on. Each lane runs the operations of a scalar channel in the same order, so the squares
// are the scalar ones bit for bit; the oversampling low-pass takes its two runs a frame as one
// step (below), within rounding of the run-by-run result.
template <bool Oversampled>
void DiodeClipCore::decidePiece(float* wl, float* wr, int n) {
    ZxFilterStage& sl = oversampler_.stages[0];
    ZxFilterStage& sr = oversampler_.stages[1];
    auto pair = [](float l, float r) { return _mm_setr_ps(l, r, 0.0f, 0.0f); };
    auto lane1 = [](__m128 x) { return _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1)); };
    __m128 env = pair(ch_[0].env, ch_[1].env), held = pair(ch_[0].held, ch_[1].held);
    __m128 smoothHeld = pair(ch_[0].smoothHeld, ch_[1].smoothHeld), previous = pair(ch_[0].previous, ch_[1].previous);
    __m128 S = pair(sl.S, sr.S), lp = pair(sl.lp, sr.lp), bp = pair(sl.bp, sr.bp);
    __m128 A = pair(sl.A, sr.A), C = pair(sl.C, sr.C);
    const __m128 envCoef = _mm_set1_ps(envCoef_), floor = _mm_set1_ps(kFloor), heldCoef = _mm_set1_ps(heldCoef_);
    const __m128 scale = _mm_set1_ps(kQuantScale), offset = _mm_set1_ps(kQuantOffset), step = _mm_set1_ps(kQuantStep);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), sign = _mm_set1_ps(-0.0f);
    const __m128 exact = _mm_set1_ps(8388608.0f); // from 2^23 up every float is whole
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
    const __m128 guard = _mm_set1_ps(oversampler_.guardA);
    // +env where x >= 0 (not for NaN), -env elsewhere.
    auto square = [&](__m128 x) {
        const __m128 up = _mm_cmpge_ps(x, zero);
        return _mm_or_ps(_mm_and_ps(up, env), _mm_andnot_ps(up, _mm_xor_ps(env, sign)));
    };
    // The low-pass section runs twice a frame, on the halfway and the frame's square. One run is
    // a linear step of its state (bp, lp, C, A) with hp = u - lp - q bp, bp' = bp + f hp,
    // lp' = lp + g bp', C' = C + h (lp - A - C), A' = A + h C', u the input plus the stored
    // previous input (S); the two runs of a frame are taken as one step of the squared matrix
    // plus the inputs' terms, so that a state waits on the frame before through one product and
    // a few sums rather than through both runs' chains. The matrix is formed in double.
    const Step2 m = Step2::of(oversampler_.f, oversampler_.g, oversampler_.q, oversampler_.h);
    const auto broadcast = [](double x) { return _mm_set1_ps(float(x)); };
    const __m128 m00 = broadcast(m.m[0][0]), m01 = broadcast(m.m[0][1]), m10 = broadcast(m.m[1][0]);
    const __m128 m11 = broadcast(m.m[1][1]), m20 = broadcast(m.m[2][0]), m21 = broadcast(m.m[2][1]);
    const __m128 m22 = broadcast(m.m[2][2]), m23 = broadcast(m.m[2][3]), m30 = broadcast(m.m[3][0]);
    const __m128 m31 = broadcast(m.m[3][1]), m32 = broadcast(m.m[3][2]), m33 = broadcast(m.m[3][3]);
    const __m128 n0 = broadcast(m.first[0]), n1 = broadcast(m.first[1]), n2 = broadcast(m.first[2]);
    const __m128 n3 = broadcast(m.first[3]), s0 = broadcast(m.second[0]), s1 = broadcast(m.second[1]);
    auto lowPassTwice = [&](__m128 first, __m128 second) {
        const __m128 u1 = _mm_add_ps(first, S), u2 = _mm_add_ps(second, _mm_add_ps(first, guard));
        const __m128 bp2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m00, bp), _mm_mul_ps(m01, lp)),
                                      _mm_add_ps(_mm_mul_ps(n0, u1), _mm_mul_ps(s0, u2)));
        const __m128 lp2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m10, bp), _mm_mul_ps(m11, lp)),
                                      _mm_add_ps(_mm_mul_ps(n1, u1), _mm_mul_ps(s1, u2)));
        const __m128 C2 = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m20, bp), _mm_mul_ps(m21, lp)),
                                                _mm_add_ps(_mm_mul_ps(m22, C), _mm_mul_ps(m23, A))),
                                     _mm_mul_ps(n2, u1));
        A = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m30, bp), _mm_mul_ps(m31, lp)),
                                  _mm_add_ps(_mm_mul_ps(m32, C), _mm_mul_ps(m33, A))),
                       _mm_mul_ps(n3, u1));
        bp = bp2, lp = lp2, C = C2;
        S = _mm_add_ps(second, guard);
    };
    // The hold machinery in locals: the stores to wl and wr may not alias them. The step the control
    // points reload keeps its exponent from prepare on.
    int countdown = countdown_;
    float holdPhase = holdPhase_, holdStep = holdStep_;
    const float reloadStep = std::clamp(std::exp(holdExponent_), 1.0f, maxHoldStep_);
    // Oversampled, the squares of a chunk are made first and then filtered in a second pass: each
    // pass holds few enough values to stay in registers.
    constexpr int kChunk = 64;
    __m128 squares[Oversampled ? 2 * kChunk : 1];
    for (int done = 0; done < n; done += kChunk) {
        const int m = std::min(kChunk, n - done);
        for (int j = 0; j < m; ++j) {
            const int i = done + j;
            if (--countdown <= 0) {
                countdown = reload_;
                holdStep = reloadStep;
            }
            holdPhase -= 1.0f;
            const bool take = holdPhase < 0.0f;
            if (take)
                holdPhase += holdStep;
            const __m128 e = pair(wl[i], wr[i]);
            env = _mm_add_ps(env, _mm_mul_ps(envCoef, _mm_sub_ps(_mm_add_ps(_mm_and_ps(e, magnitude), floor), env)));
            if (take) {
                // std::trunc: whole below 2^23 through the integer conversion, the value itself above
                // (and for NaN and infinities).
                const __m128 x = _mm_add_ps(_mm_mul_ps(scale, e), offset);
                const __m128 small = _mm_cmplt_ps(_mm_and_ps(x, magnitude), exact);
                const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
                const __m128 t = _mm_or_ps(_mm_and_ps(small, whole), _mm_andnot_ps(small, x));
                held = _mm_mul_ps(_mm_sub_ps(t, offset), step);
            }
            smoothHeld = _mm_add_ps(smoothHeld, _mm_mul_ps(heldCoef, _mm_sub_ps(held, smoothHeld)));
            const __m128 v = _mm_sub_ps(_mm_sub_ps(held, smoothHeld), e);
            if constexpr (Oversampled) {
                squares[2 * j] = square(_mm_mul_ps(_mm_add_ps(v, previous), half));
                squares[2 * j + 1] = square(v);
                previous = v;
            } else {
                const __m128 y = square(v);
                wl[i] = _mm_cvtss_f32(y);
                wr[i] = lane1(y);
            }
        }
        if constexpr (Oversampled)
            for (int j = 0; j < m; ++j) {
                lowPassTwice(squares[2 * j], squares[2 * j + 1]);
                const __m128 y = _mm_mul_ps(half, A);
                wl[done + j] = _mm_cvtss_f32(y);
                wr[done + j] = lane1(y);
            }
    }
    countdown_ = countdown, holdPhase_ = holdPhase, holdStep_ = holdStep;
    ch_[0].env = _mm_cvtss_f32(env), ch_[1].env = lane1(env);
    ch_[0].held = _mm_cvtss_f32(held), ch_[1].held = lane1(held);
    ch_[0].smoothHeld = _mm_cvtss_f32(smoothHeld), ch_[1].smoothHeld = lane1(smoothHeld);
    ch_[0].previous = _mm_cvtss_f32(previous), ch_[1].previous = lane1(previous);
    sl.S = _mm_cvtss_f32(S), sr.S = lane1(S);
    sl.lp = _mm_cvtss_f32(lp), sr.lp = lane1(lp);
    sl.bp = _mm_cvtss_f32(bp), sr.bp = lane1(bp);
    sl.A = _mm_cvtss_f32(A), sr.A = lane1(A);
    sl.C = _mm_cvtss_f32(C), sr.C = lane1(C);
}

namespace {
// Outputs smaller than this leave as 0 (as in the shared biquad cascade).
constexpr double kSmallestOutput = 1e-30;

// The shared cascade of two biquad sections over a stereo pair, for the case in which both are
// steady (on, not fading): left and right run as the lanes of one vector and the second section
// runs one frame behind the first. Answers false, having done nothing, when a section is not
// steady. Either way the caller lets the shared cascade pick up pending coefficients.
bool steadyCascade(ZxBiquad* sections, float* left, float* right, int frames) {
    auto steady = [](const ZxBiquad& f) { return f.on && !f.fading; };
    if (frames <= 0 || !steady(sections[0]) || !steady(sections[1]))
        return false;
    // y = b0 x + s1, s1' = a1 y + b1 x + s2, s2' = a2 y + b2 x, taken with y's terms folded in:
    // s1' = a1 s1 + (s2 + (a1 b0 + b1) x), s2' = a2 s1 + (a2 b0 + b2) x, so that s1 waits on the
    // frame before through one product and one sum (the shared cascade's values within the
    // rounding of doubles).
    struct Lanes {
        __m128d b0, a1, a2, c1, c2;
        explicit Lanes(const ZxBiquad::Coefs& k)
            : b0(_mm_set1_pd(double(k.b0))), a1(_mm_set1_pd(double(k.a1))), a2(_mm_set1_pd(double(k.a2))),
              c1(_mm_set1_pd(double(k.a1) * double(k.b0) + double(k.b1))),
              c2(_mm_set1_pd(double(k.a2) * double(k.b0) + double(k.b2))) {}
    };
    const Lanes k1(sections[0].current), k2(sections[1].current);
    const double* t1 = sections[0].state;
    const double* t2 = sections[1].state;
    __m128d p1 = _mm_setr_pd(t1[0], t1[2]), q1 = _mm_setr_pd(t1[1], t1[3]);
    __m128d p2 = _mm_setr_pd(t2[0], t2[2]), q2 = _mm_setr_pd(t2[1], t2[3]);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d smallest = _mm_set1_pd(kSmallestOutput);
    // y rounded to float, tiny ones to 0.
    auto tick = [&](__m128d x, __m128d& s1, __m128d& s2, const Lanes& k) {
        const __m128d y = _mm_add_pd(_mm_mul_pd(k.b0, x), s1);
        const __m128d s2x = _mm_add_pd(s2, _mm_mul_pd(k.c1, x));
        s2 = _mm_add_pd(_mm_mul_pd(k.a2, s1), _mm_mul_pd(k.c2, x));
        s1 = _mm_add_pd(_mm_mul_pd(k.a1, s1), s2x);
        return _mm_andnot_pd(_mm_cmplt_pd(_mm_and_pd(y, magnitude), smallest), y);
    };
    auto load = [&](int i) { return _mm_cvtps_pd(_mm_setr_ps(left[i], right[i], 0.0f, 0.0f)); };
    auto store = [&](int i, __m128d y) {
        const __m128 f = _mm_cvtpd_ps(y);
        left[i] = _mm_cvtss_f32(f);
        right[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    };
    // The first section's output of frame i waits, as doubles rounded to float, for the second.
    __m128d pending = _mm_cvtps_pd(_mm_cvtpd_ps(tick(load(0), p1, q1, k1)));
    for (int i = 1; i < frames; ++i) {
        const __m128d next = _mm_cvtps_pd(_mm_cvtpd_ps(tick(load(i), p1, q1, k1)));
        store(i - 1, tick(pending, p2, q2, k2));
        pending = next;
    }
    store(frames - 1, tick(pending, p2, q2, k2));
    double* s1 = sections[0].state;
    double* s2 = sections[1].state;
    s1[0] = _mm_cvtsd_f64(p1), s1[2] = _mm_cvtsd_f64(_mm_unpackhi_pd(p1, p1));
    s1[1] = _mm_cvtsd_f64(q1), s1[3] = _mm_cvtsd_f64(_mm_unpackhi_pd(q1, q1));
    s2[0] = _mm_cvtsd_f64(p2), s2[2] = _mm_cvtsd_f64(_mm_unpackhi_pd(p2, p2));
    s2[1] = _mm_cvtsd_f64(q2), s2[3] = _mm_cvtsd_f64(_mm_unpackhi_pd(q2, q2));
    return true;
}

// Both sections over the pair: the vector form when they are steady, the shared one otherwise.
void runCascade(ZxBiquad* sections, float* left, float* right, int frames) {
    const bool done = steadyCascade(sections, left, right, frames);
    // With no frames the shared cascade only takes pending coefficients and flushes the states.
    ZxBiquad::processCascade(sections, 2, left, right, done ? 0 : frames);
}
} // namespace

void DiodeClipCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float* wl = work_[0].data;
    float* wr = work_[1].data;
    if (!wl || !wr)
        return;
    std::copy(inL, inL + n, wl);
    std::copy(inR, inR + n, wr);
    runCascade(inputFilters_, wl, wr, n);
    if (oversampling_)
        decidePiece<true>(wl, wr, n);
    else
        decidePiece<false>(wl, wr, n);
    runCascade(outputFilters_, wl, wr, n);
    if (level_ + smoothing_ * (levelTarget_ - level_) == level_ && dry_ == dryTarget_ && side_ == sideTarget_) {
        // A glide whose step no longer moves it (at its target, or as close as the rounding
        // lets it come) stays where it is for good: the same products without the recursion.
        const float level = level_, dry = dry_, side = level_ * side_;
        for (int i = 0; i < n; ++i) {
            outL[i] = inL[i] * dry + level * wl[i];
            outR[i] = inR[i] * dry + side * wr[i];
        }
    } else {
        // Solo and Wide glide too: a switched dry gain or side sign would step the output.
        for (int i = 0; i < n; ++i) {
            level_ += smoothing_ * (levelTarget_ - level_);
            followTarget(dry_, dryTarget_, switchGlide_);
            followTarget(side_, sideTarget_, switchGlide_);
            outL[i] = inL[i] * dry_ + level_ * wl[i];
            outR[i] = inR[i] * dry_ + level_ * side_ * wr[i];
        }
    }
    for (Channel& c : ch_)
        if (std::fabs(c.smoothHeld) < kFloor)
            c.smoothHeld = 0.0f;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeFloat kInHpType("%.0f", "Hz", 200.0f, 800.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeFloat kOutHpType("%.0f", "Hz", 1000.0f, 4000.0f);
const kxParameterTypeFloat kOutLpType("%.0f", "Hz", 2000.0f, 12000.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
} // namespace

const kxParameterInfo DiodeClip::kParameters[kParameterCount] = {
    {.index = kInHP, .id = "InHP", .defaultValue = 0.5f, .name = "Input HP", .type = &kInHpType},
    {.index = kEnvRate, .id = "EnvRate", .defaultValue = 0.5f, .name = "Env Speed", .type = &kPercentType},
    {.index = kOutHP, .id = "OutHP", .defaultValue = 0.33333f, .name = "Output HP", .type = &kOutHpType},
    {.index = kOutLP, .id = "OutLP", .defaultValue = 0.4f, .name = "Output LP", .type = &kOutLpType},
    {.index = kWide, .id = "Wide", .defaultValue = 0.0f, .name = "Wide", .type = &kOnOffType},
    {.index = kSolo, .id = "Solo", .defaultValue = 0.0f, .name = "Solo", .type = &kOnOffType},
    {.index = kOversampling, .id = "Oversampling", .defaultValue = 1.0f, .name = "Oversampling", .type = &kOnOffType},
    {.index = kLevel, .id = "Level", .defaultValue = 0.5f, .name = "Level", .type = &kLevelType},
};

void DiodeClip::applyParameter(int index, float value) {
    switch (index) {
    case kInHP:
        core_.setInputHighPass(kInHpType.toPlain(value));
        break;
    case kEnvRate:
        core_.setEnvelopeRate(value);
        break;
    case kOutHP:
        core_.setOutputHighPass(kOutHpType.toPlain(value));
        break;
    case kOutLP:
        core_.setOutputLowPass(kOutLpType.toPlain(value));
        break;
    case kWide:
        core_.setWide(value > 0.5f);
        break;
    case kSolo:
        core_.setSolo(value > 0.5f);
        break;
    case kOversampling:
        core_.setOversampling(value > 0.5f);
        break;
    case kLevel:
        core_.setLevel(value);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
