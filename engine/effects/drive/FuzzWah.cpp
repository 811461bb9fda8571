#include "engine/effects/drive/FuzzWah.h"

#include "engine/effects/modulation/TempoLock.h"
#include "framework/kxParameterType.h"

#include <cmath>
#include <type_traits>
#include <immintrin.h>

namespace Orb::Zx {

namespace {
constexpr float kGuard = 1e-8f;
constexpr float kCubic = 2.37037f;
constexpr int kControlPeriod = 32;
constexpr int kChunk = 64; // frames per pass of a section
constexpr float kMaxFrequencyCoef = 1.0f; // the wah section stays stable below this
constexpr float kDifferenceRate = 44100.0f; // the rate the difference term's weight 2 f^2 is set at
// Band-pass gain along the sweep, indexed by ten times the normalised frequency (one spare entry
// for the interpolation at the top).
constexpr float kBandPassGain[12] = {0.34f, 0.3f, 0.29f, 0.25f, 0.25f, 0.34f, 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

float bandPassGain(float x) {
    const float t = std::clamp(10.0f * x, 0.0f, 10.0f);
    const int i = std::min(int(t), 10);
    return kBandPassGain[i] + (t - float(i)) * (kBandPassGain[i + 1] - kBandPassGain[i]);
}

// Frequency coefficient of the wah section for a normalised frequency d = f / sr.
float wahCoef(float d) { return std::clamp((6.283f - 18.849f * d * d) * d, 1e-6f, kMaxFrequencyCoef); }

// The fuzz's clipper eight frames at a time: s[j] = clip.run(p) - bias with p = (level[j] > 1 ?
// x[j] / level[j] : x[j]) + bias. A frame's polarity is that of its p, so the frames of a vector
// need only the previous frame's polarity and value, moved up one lane; a vector holding a zero
// or NaN p (which keeps the polarity before it) runs frame by frame. Every lane does the scalar
// clipper's operations in its order (no fused multiply-add), so the result is bit for bit the
// scalar one; the segment's one-sided cases share one division.
struct WideClipper {
    AntiAliasedClip& clip;
    const float bias;
    __m256 lastSign, lastU; // the last frame's polarity and value, in every lane

    [[gnu::target("avx2")]] WideClipper(AntiAliasedClip& c, float b)
        : clip(c), bias(b), lastSign(_mm256_set1_ps(c.sign)), lastU(_mm256_set1_ps(c.previous)) {}

    // Eight frames.
    [[gnu::target("avx2")]] void run(const float* x, const float* level, float* s) {
        const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), R = _mm256_set1_ps(clip.level);
        const __m256 B = _mm256_set1_ps(bias);
        const __m256 xv = _mm256_loadu_ps(x), lv = _mm256_loadu_ps(level);
        const __m256 scaled = _mm256_blendv_ps(xv, _mm256_div_ps(xv, lv), _mm256_cmp_ps(lv, one, _CMP_GT_OQ));
        const __m256 p = _mm256_add_ps(scaled, B);
        const __m256 positive = _mm256_cmp_ps(p, zero, _CMP_GT_OQ);
        if (_mm256_movemask_ps(_mm256_or_ps(positive, _mm256_cmp_ps(p, zero, _CMP_LT_OQ))) != 0xff) {
            alignas(32) float frames[8];
            _mm256_store_ps(frames, p);
            finish();
            for (int k = 0; k < 8; ++k)
                s[k] = clip.run(frames[k]) - bias;
            lastSign = _mm256_set1_ps(clip.sign), lastU = _mm256_set1_ps(clip.previous);
            return;
        }
        const __m256 sign = _mm256_blendv_ps(_mm256_set1_ps(-1.0f), one, positive);
        const __m256 u = _mm256_mul_ps(sign, p);
        // Lane k gets frame k - 1's values, lane 0 the last lane of the vector before.
        const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
        const __m256 signBefore = _mm256_permutevar8x32_ps(_mm256_blend_ps(sign, lastSign, 0x80), up);
        const __m256 uBefore = _mm256_permutevar8x32_ps(_mm256_blend_ps(u, lastU, 0x80), up);
        const __m256 flip = _mm256_cmp_ps(_mm256_mul_ps(signBefore, p), zero, _CMP_LT_OQ);
        const __m256 turned = _mm256_blendv_ps(_mm256_xor_ps(uBefore, _mm256_set1_ps(-0.0f)),
                                               _mm256_set1_ps(-clip.level), _mm256_cmp_ps(uBefore, R, _CMP_GT_OQ));
        const __m256 v = _mm256_blendv_ps(uBefore, turned, flip);
        // AntiAliasedClip::segmentMean(u, v, R)
        const __m256 uBelow = _mm256_cmp_ps(u, R, _CMP_LT_OQ), vBelow = _mm256_cmp_ps(v, R, _CMP_LT_OQ);
        const __m256 both = _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(u, v));
        const __m256 below = _mm256_blendv_ps(v, u, uBelow), above = _mm256_blendv_ps(u, v, uBelow);
        const __m256 gap = _mm256_sub_ps(R, below);
        const __m256 twice = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(above, below));
        const __m256 oneSided = _mm256_sub_ps(R, _mm256_div_ps(_mm256_mul_ps(gap, gap), twice));
        const __m256 r = _mm256_blendv_ps(_mm256_blendv_ps(R, oneSided, _mm256_or_ps(uBelow, vBelow)), both,
                                          _mm256_and_ps(uBelow, vBelow));
        _mm256_storeu_ps(s, _mm256_sub_ps(_mm256_mul_ps(sign, r), B));
        lastSign = sign, lastU = u;
    }

    // Leaves the last frame's state in the clipper.
    [[gnu::target("avx2")]] void finish() {
        clip.sign = _mm_cvtss_f32(_mm_permute_ps(_mm256_extractf128_ps(lastSign, 1), 3));
        clip.previous = _mm_cvtss_f32(_mm_permute_ps(_mm256_extractf128_ps(lastU, 1), 3));
    }
};
} // namespace

void FuzzWahCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    const float periods = sampleRate_ / kDifferenceRate; // T0 / T
    differenceScale_ = 2.0f * periods * periods * periods;
    gainCoef_ = 40.0f / sampleRate_;
    trebleCoef_ = 1250.0f / sampleRate_;
    levelCoef_ = 315.0f / sampleRate_;
    detectorCoef_ = 14000.0f / sampleRate_;
    setRange(std::exp(std::log(50.0f) + std::log(80.0f) * minX_), std::exp(std::log(50.0f) + std::log(80.0f) * maxX_),
             minX_, maxX_);
    setFilterMode(filterMode_);
    setRate(rateX_);
    setTone(toneHz_);
    clearFuzz();
    clearWah();
    countdown_ = 0;
    phase_ = 0.0f;
    settle();
}

bool FuzzWahCore::wideFuzzAvailable() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

bool FuzzWahCore::setWideFuzz(bool on) {
    wideFuzz_ = on && wideFuzzAvailable();
    return wideFuzz_;
}

void FuzzWahCore::setDrive(float x) {
    driveT_ = std::exp(4.6f * x * x) - 1.5f;
    bias_ = x * x > 0.5f ? 0.25f * x * x - 0.25f : -0.125f;
}

void FuzzWahCore::setTone(float hz) {
    toneHz_ = hz;
    toneT_ = onePoleCoef(double(hz) / sampleRate_);
}

void FuzzWahCore::setRange(float minHz, float maxHz, float minX, float maxX) {
    minX_ = minX;
    maxX_ = maxX;
    minCoef_ = wahCoef(minHz / sampleRate_);
    logRatio_ = std::log(wahCoef(maxHz / sampleRate_) / minCoef_);
}

void FuzzWahCore::setReso(float minX, float maxX) {
    auto damping = [](float x) { return 0.95f * (1.0f - x) * (1.0f - x) * (1.0f - x) + 0.05f; };
    minDamp_ = damping(minX);
    maxDamp_ = damping(maxX);
}

void FuzzWahCore::setFilterMode(int mode) {
    filterMode_ = std::clamp(mode, 0, 2);
    modeCoef_ = std::min((filterMode_ == 0 ? 100.0f : 2000.0f) / sampleRate_, 1.0f);
}

void FuzzWahCore::setRate(float x) {
    rateX_ = x;
    rateComplement_ = 1.0f - x;
    release_ = std::exp(-std::exp(3.0f * x * x + 2.5f) / sampleRate_);
    controlCoef_ = std::min((envelopeMode_ ? 30.0f * x + 2.0f : 32.0f) * 40.0f / sampleRate_, 1.0f);
    cyclesPerBeat_ = float(syncedCyclesPerBeat(x));
}

void FuzzWahCore::setMusicalTime(double beatsPerSample, double songBeats) {
    increment_ = float(beatsPerSample * 64.0 * cyclesPerBeat_);
    const double period = 1.0 / cyclesPerBeat_;
    double x = std::fmod(songBeats, period);
    if (!std::isfinite(x))
        x = 0.0;
    if (x < 0.0)
        x += period;
    phase_ = float((2.0 * x + 0.05) * cyclesPerBeat_ + 0.6);
}

float FuzzWahCore::restFrequency() const { return minCoef_ * std::exp(pedal_ * logRatio_); }

void FuzzWahCore::settle() {
    B_ = 0.0f;
    peak_ = slow_ = 0.0f;
    mix_ = mixT_;
    drive_ = driveT_;
    tone_ = toneT_;
    output_ = outputT_;
    fuzzMix_ = fuzzOn_ ? fuzzMixT_ : 0.0f;
    wahMix_ = wahOn_ ? wahMixT_ : 0.0f;
    fuzzActive_ = fuzzOn_;
    wahActive_ = wahOn_;
    freq1_ = freq2_ = restFrequency();
    for (int k = 0; k < 3; ++k)
        modeWeight_[k] = k == filterMode_ ? 1.0f : 0.0f;
    dampControl_ = damp_ = restDamping();
}

void FuzzWahCore::clearFuzz() {
    C_ = B_ = F_ = E_ = D_ = 0.0f;
    clip_.reset(-0.0f);
}

void FuzzWahCore::clearWah() {
    wah_[0] = wah_[1] = WahChannel{};
    ds1_ = ds2_ = peak_ = env_ = slow_ = 0.0f;
    dampStep_ = bpStep_ = 0.0f;
    freq1_ = freq2_ = restFrequency();
    for (int k = 0; k < 3; ++k)
        modeWeight_[k] = k == filterMode_ ? 1.0f : 0.0f;
    dampControl_ = damp_ = restDamping();
}

void FuzzWahCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
    if (fuzzActive_) {
        if (B_ < kGuard)
            B_ = 0.0f;
        if (std::fabs(C_) < kGuard)
            C_ = 0.0f;
        if (std::fabs(D_) < kGuard)
            D_ = 0.0f;
        if (std::fabs(E_) + std::fabs(F_) < kGuard)
            E_ = F_ = 0.0f;
    } else {
        drive_ = driveT_;
        clearFuzz();
    }
    if (!wahActive_)
        clearWah();
}

// Once every control period: the pedal position from the LFO or the envelope, then the wah's
// frequency, damping and band-pass gain glide towards it.
void FuzzWahCore::control() {
    float b;
    if (envelopeMode_) {
        const float v = peak_ < 0.001f ? env_ * release_ : env_;
        env_ = 10.0f * peak_ > v ? 10.0f * peak_ : v * release_;
        slow_ = env_ >= slow_ ? env_ + (slow_ - env_) * release_ : env_;
        b = env_ - slow_ * rateComplement_;
    } else {
        phase_ += increment_;
        if (phase_ > 2.0f)
            phase_ = std::fmod(phase_, 2.0f);
        const float L = phase_ > 1.0f ? 2.0f - phase_ : phase_;
        b = (6.0f - 4.0f * L) * L * L - 1.0f;
    }
    const float P = std::clamp(b * depth_ + pedal_, 0.0f, 1.0f);
    dampControl_ += controlCoef_ * (minDamp_ + (maxDamp_ - minDamp_) * P - dampControl_);
    dampStep_ = (dampControl_ - damp_) / float(kControlPeriod);
    freq1_ += controlCoef_ * (minCoef_ * std::exp(P * logRatio_) - freq1_);
    freq2_ += controlCoef_ * (freq1_ - freq2_);
    float target = 1e-8f;
    if (filterMode_ == 1)
        target = bandPassGain(minX_ + (maxX_ - minX_) * P);
    U_ = differenceGain();
    bpStep_ = (target - bpGain_) * gainCoef_;
    peak_ = 0.000001f;
}

// The fuzz pass of processPiece over m frames, a multiple of eight, in groups of eight. Its four
// recursions (the treble filter, the level follower, the tone filter, the dc blocker) run frame by
// frame, each a group behind the one before, so that their chains overlap; what lies between them
// (the drive, the clipper, the soft clip, the output and its mix) runs eight frames at a time. The
// operations on every value and their order are those of the frame-by-frame pass, with no fused
// multiply-add, so the result is the same bit for bit.
template <bool gliding>
[[gnu::target("avx2")]] float FuzzWahCore::fuzzPassWide(float* l, float* r, int m, FuzzSteps steps) {
    float treble = C_, level = B_, drive = drive_, band = F_, low = E_, dc = D_;
    float tone = tone_, fuzzMix = fuzzMix_, gain = output_;
    const float trebleCoef = trebleCoef_, levelCoef = levelCoef_;
    WideClipper clipper(clip_, bias_);
    // Per frame of the chunk: the input sum and the treble filter, then the drive's output and
    // its magnitude, the level, the clipper's output, the tone filter's, the soft clip's, the dc
    // blocker's; with gliding values, the drive, the mix and the gain of each frame.
    alignas(32) float sum[kChunk], trebles[kChunk], driven[kChunk], magnitudes[kChunk], levels[kChunk];
    alignas(32) float clipped[kChunk], lows[kChunk], soft[kChunk], dcs[kChunk];
    alignas(32) float drives[gliding ? kChunk : 1], mixes[gliding ? kChunk : 1], gains[gliding ? kChunk : 1];
    const __m256 signBit = _mm256_set1_ps(-0.0f), cubic = _mm256_set1_ps(kCubic);
    const int groups = m / 8;
    for (int g = 0; g < groups + 3; ++g) {
        if (g < groups) {
            const int i0 = 8 * g;
            const __m256 x = _mm256_add_ps(_mm256_loadu_ps(l + i0), _mm256_loadu_ps(r + i0));
            _mm256_store_ps(sum + i0, x);
#pragma GCC unroll 8
            for (int i = i0; i < i0 + 8; ++i) {
                treble += trebleCoef * (sum[i] - treble);
                trebles[i] = treble;
                if constexpr (gliding) {
                    drive += steps.drive;
                    drives[i] = drive;
                }
            }
            const __m256 d = gliding ? _mm256_load_ps(drives + i0) : _mm256_set1_ps(drive);
            const __m256 y = _mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(x, _mm256_load_ps(trebles + i0)), d));
            _mm256_store_ps(driven + i0, y);
            _mm256_store_ps(magnitudes + i0, _mm256_andnot_ps(signBit, y));
        }
        if (const int h = g - 1; h >= 0 && h < groups) {
            const int i0 = 8 * h;
#pragma GCC unroll 8
            for (int i = i0; i < i0 + 8; ++i) {
                level += levelCoef * (magnitudes[i] - level);
                levels[i] = level;
            }
            clipper.run(driven + i0, levels + i0, clipped + i0);
        }
        if (const int h = g - 2; h >= 0 && h < groups) {
            const int i0 = 8 * h;
#pragma GCC unroll 8
            for (int i = i0; i < i0 + 8; ++i) {
                band += tone * (clipped[i] - band - low);
                low += tone * band;
                lows[i] = low;
                if constexpr (gliding)
                    tone += steps.tone;
            }
            const __m256 x = _mm256_load_ps(lows + i0);
            _mm256_store_ps(soft + i0, _mm256_sub_ps(x, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(cubic, x), x), x)));
        }
        if (const int h = g - 3; h >= 0) {
            const int i0 = 8 * h;
#pragma GCC unroll 8
            for (int i = i0; i < i0 + 8; ++i) {
                dc += levelCoef * (soft[i] - dc);
                dcs[i] = dc;
                if constexpr (gliding) {
                    mixes[i] = fuzzMix;
                    gains[i] = gain;
                    fuzzMix += steps.fuzzMix;
                    gain += steps.output;
                }
            }
            const __m256 k = gliding ? _mm256_load_ps(gains + i0) : _mm256_set1_ps(gain);
            const __m256 w = gliding ? _mm256_load_ps(mixes + i0) : _mm256_set1_ps(fuzzMix);
            const __m256 y = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(soft + i0), _mm256_load_ps(dcs + i0)), k);
            const __m256 xl = _mm256_loadu_ps(l + i0), xr = _mm256_loadu_ps(r + i0);
            _mm256_storeu_ps(l + i0, _mm256_add_ps(xl, _mm256_mul_ps(_mm256_sub_ps(y, xl), w)));
            _mm256_storeu_ps(r + i0, _mm256_add_ps(xr, _mm256_mul_ps(_mm256_sub_ps(y, xr), w)));
        }
    }
    clipper.finish();
    C_ = treble, B_ = level, drive_ = drive, F_ = band, E_ = low, D_ = dc;
    tone_ = tone, fuzzMix_ = fuzzMix;
    return gain;
}

void FuzzWahCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float dMix = glideStep(mixT_, mix_, smoothing_);
    const float dOut = glideStep(outputT_, output_, smoothing_);
    float dDrive = 0.0f, dTone = 0.0f, dFuzzMix = 0.0f, dWahMix = 0.0f;
    if (fuzzOn_ || fuzzActive_) {
        dDrive = glideStep(driveT_, drive_, smoothing_);
        dTone = glideStep(toneT_, tone_, smoothing_);
        dFuzzMix = glideStep(fuzzOn_ ? fuzzMixT_ : 0.0f, fuzzMix_, smoothing_);
        fuzzActive_ = fuzzOn_ || fuzzMix_ > 0.000001f;
    }
    if (wahOn_ || wahActive_) {
        dWahMix = glideStep(wahOn_ ? wahMixT_ : 0.0f, wahMix_, smoothing_);
        wahActive_ = wahOn_ || wahMix_ > 0.000001f;
    }
    // The sections run as passes over chunks of the piece: each pass is one section's recursion
    // alone, which keeps its dependency chain from waiting behind the other's. The order of the
    // operations on every value is that of a single per-sample loop.
    // The mono fuzz with its values in locals; with every glide of the piece settled (gliding
    // false) the glides' additions of 0 are left out.
    auto fuzzPass = [&](auto gliding, float* l, float* r, int m, float gain) {
        float treble = C_, level = B_, drive = drive_, band = F_, low = E_, dc = D_;
        float tone = tone_, fuzzMix = fuzzMix_; // gain: the output gain at the first frame
        const float trebleCoef = trebleCoef_, levelCoef = levelCoef_, bias = bias_;
        AntiAliasedClip clip = clip_;
        for (int j = 0; j < m; ++j) {
            float x = l[j] + r[j];
            treble += trebleCoef * (x - treble);
            if constexpr (gliding)
                drive += dDrive;
            x += (x - treble) * drive;
            level += levelCoef * (std::fabs(x) - level);
            const float q = clip.run((level > 1.0f ? x / level : x) + bias);
            band += tone * (q - bias - band - low);
            low += tone * band;
            const float soft = low - kCubic * low * low * low;
            dc += levelCoef * (soft - dc);
            const float y = (soft - dc) * gain;
            l[j] += (y - l[j]) * fuzzMix;
            r[j] += (y - r[j]) * fuzzMix;
            if constexpr (gliding) {
                tone += dTone;
                fuzzMix += dFuzzMix;
                gain += dOut;
            }
        }
        C_ = treble, B_ = level, drive_ = drive, F_ = band, E_ = low, D_ = dc;
        tone_ = tone, fuzzMix_ = fuzzMix;
        clip_ = clip;
    };
    // The wide pass takes the whole groups of eight; the scalar pass the rest, from the states
    // the former leaves in the members.
    auto fuzz = [&](float* l, float* r, int m) {
        const bool settled = dDrive == 0.0f && dTone == 0.0f && dFuzzMix == 0.0f && dOut == 0.0f;
        const int wide = wideFuzz_ ? m & ~7 : 0;
        float gain = output_; // the output gain at the scalar pass's first frame
        if (wide > 0 && settled)
            gain = fuzzPassWide<false>(l, r, wide, FuzzSteps{});
        else if (wide > 0)
            gain = fuzzPassWide<true>(l, r, wide, FuzzSteps{dDrive, dTone, dFuzzMix, dOut});
        if (wide == m)
            return;
        if (settled)
            fuzzPass(std::false_type{}, l + wide, r + wide, m - wide, gain);
        else
            fuzzPass(std::true_type{}, l + wide, r + wide, m - wide, gain);
    };
    // The wah's two channels as lanes 0 (left) and 1 (right) of one vector; each lane runs the
    // scalar section's operations in the same order, so it gives the scalar result bit for bit.
    auto pair = [](float l, float r) { return _mm_setr_ps(l, r, 0.0f, 0.0f); };
    auto lane1 = [](__m128 x) { return _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1)); };
    __m128 previous = pair(wah_[0].previous, wah_[1].previous), bp = pair(wah_[0].bp, wah_[1].bp);
    __m128 lp = pair(wah_[0].lp, wah_[1].lp), lf = pair(wah_[0].lf, wah_[1].lf);
    const __m128 guard = _mm_set1_ps(kGuard), modeCoef = _mm_set1_ps(modeCoef_);
    // The mode's output: (lp - lf) x lowGain + hp x highGain, from the glided mode weights (the
    // low- and band-pass outputs share (lp - lf), at their gains 0.5 and 0.178).
    const auto lowGainOf = [this] { return _mm_set1_ps(0.5f * modeWeight_[0] + 0.178f * modeWeight_[1]); };
    const auto highGainOf = [this] { return _mm_set1_ps(0.5f * modeWeight_[2]); };
    // The wah with its detector and control, which follow the module's input. The values a
    // sample changes live in locals; they meet the members around each control tick.
    const float detectorCoef = detectorCoef_;
    auto wahPass = [&](const float* inL, const float* inR, float* l, float* r, int m) {
        // The glides are kept in every lane, so that each product takes them without a shuffle.
        float ds1 = ds1_, ds2 = ds2_, peak = peak_;
        __m128 damp = _mm_set1_ps(damp_), bpGain = _mm_set1_ps(bpGain_), wahMix = _mm_set1_ps(wahMix_);
        __m128 freq = _mm_set1_ps(freq2_), dampStep = _mm_set1_ps(dampStep_), bpStep = _mm_set1_ps(bpStep_);
        __m128 U = _mm_set1_ps(U_);
        const __m128 wahMixStep = _mm_set1_ps(dWahMix);
        int countdown = countdown_;
        bool modeMoving = false;
        for (int k = 0; k < 3; ++k)
            modeMoving |= modeWeight_[k] != (k == filterMode_ ? 1.0f : 0.0f);
        __m128 lowGain = lowGainOf(), highGain = highGainOf();
        for (int j = 0; j < m; ++j) {
            if (modeMoving) {
                for (int k = 0; k < 3; ++k)
                    followTarget(modeWeight_[k], k == filterMode_ ? 1.0f : 0.0f, smoothing_);
                lowGain = lowGainOf(), highGain = highGainOf();
                U = _mm_set1_ps(differenceGain());
            }
            const float hpd = (inL[j] + inR[j]) - ds2 - ds1 + kGuard;
            peak = std::max(peak, hpd);
            ds1 += detectorCoef * hpd;
            ds2 += detectorCoef * ds1;
            if (--countdown < 0) {
                countdown = kControlPeriod - 1;
                peak_ = peak, damp_ = _mm_cvtss_f32(damp), bpGain_ = _mm_cvtss_f32(bpGain);
                control();
                peak = peak_, freq = _mm_set1_ps(freq2_), dampStep = _mm_set1_ps(dampStep_);
                bpStep = _mm_set1_ps(bpStep_), U = _mm_set1_ps(U_);
            }
            damp = _mm_add_ps(damp, dampStep);
            bpGain = _mm_add_ps(bpGain, bpStep);
            const __m128 x = pair(l[j], r[j]);
            const __m128 hp = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(previous, x), lp), _mm_mul_ps(damp, bp));
            bp = _mm_add_ps(bp, _mm_mul_ps(freq, hp));
            lp = _mm_add_ps(lp, _mm_add_ps(_mm_mul_ps(freq, bp), guard));
            lf = _mm_add_ps(lf, _mm_mul_ps(modeCoef, _mm_sub_ps(lp, lf)));
            const __m128 mode = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(lp, lf), lowGain), _mm_mul_ps(hp, highGain));
            const __m128 out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(bpGain, bp), _mm_mul_ps(_mm_sub_ps(previous, x), U)), mode);
            previous = x;
            const __m128 y = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(out, x), wahMix));
            l[j] = _mm_cvtss_f32(y);
            r[j] = lane1(y);
            wahMix = _mm_add_ps(wahMix, wahMixStep);
        }
        ds1_ = ds1, ds2_ = ds2, peak_ = peak, countdown_ = countdown;
        damp_ = _mm_cvtss_f32(damp), bpGain_ = _mm_cvtss_f32(bpGain), wahMix_ = _mm_cvtss_f32(wahMix);
    };
    for (int done = 0; done < n; done += kChunk) {
        const int m = std::min(kChunk, n - done);
        const float* xl = inL + done;
        const float* xr = inR + done;
        float l[kChunk], r[kChunk];
        std::copy(xl, xl + m, l);
        std::copy(xr, xr + m, r);
        const bool fuzzFirst = fuzzFirst_, fuzzActive = fuzzActive_, wahActive = wahActive_;
        if (fuzzFirst && fuzzActive)
            fuzz(l, r, m);
        if (wahActive)
            wahPass(xl, xr, l, r, m);
        if (!fuzzFirst && fuzzActive)
            fuzz(l, r, m);
        if (dMix == 0.0f && dOut == 0.0f) {
            // Settled glides: the same products without the per-sample recursions.
            const float mix = mix_;
            for (int j = 0; j < m; ++j) {
                outL[done + j] = xl[j] + (l[j] - xl[j]) * mix;
                outR[done + j] = xr[j] + (r[j] - xr[j]) * mix;
            }
        } else {
            for (int j = 0; j < m; ++j) {
                output_ += dOut;
                outL[done + j] = xl[j] + (l[j] - xl[j]) * mix_;
                outR[done + j] = xr[j] + (r[j] - xr[j]) * mix_;
                mix_ += dMix;
            }
        }
    }
    const __m128 states[4] = {previous, bp, lp, lf};
    float WahChannel::*fields[4] = {&WahChannel::previous, &WahChannel::bp, &WahChannel::lp, &WahChannel::lf};
    for (int k = 0; k < 4; ++k) {
        wah_[0].*fields[k] = _mm_cvtss_f32(states[k]);
        wah_[1].*fields[k] = lane1(states[k]);
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kOrderType("Fuzz>Wah|Wah>Fuzz");
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeFloat kDriveType("%.0f", "dB", 0.0f, 40.0f);
const kxParameterTypeExp kToneType(nullptr, "Hz", 1000.0f, 10000.0f);
const kxParameterTypedB kOutputType("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const kxParameterTypeExp kFreqType(nullptr, "Hz", 50.0f, 4000.0f);
const kxParameterTypeString kFilterModeType("Lowpass|Bandpass|Highpass");
const kxParameterTypeString kModModeType("LFO|Env");
const kxParameterTypeBiPercent kDepthType("%+.0f", "%", -100.0f, 100.0f);
} // namespace

const kxParameterInfo FuzzWah::kParameters[kParameterCount] = {
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
    {.index = kOrder, .id = "Order", .defaultValue = 0.0f, .name = "Order", .type = &kOrderType},
    {.index = kFuzz, .id = "Fuzz", .defaultValue = 0.0f, .name = "Fuzz", .type = &kOnOffType},
    {.index = kFuzzMix, .id = "FuzzMix", .defaultValue = 1.0f, .name = "Fuzz Mix", .type = &kPercentType},
    {.index = kDrive, .id = "Drive", .defaultValue = 0.5f, .name = "Drive", .type = &kDriveType},
    {.index = kTone, .id = "Tone", .defaultValue = 0.5f, .name = "Tone", .type = &kToneType},
    {.index = kOutput, .id = "Output", .defaultValue = 1.0f, .name = "Output", .type = &kOutputType},
    {.index = kWah, .id = "Wah", .defaultValue = 1.0f, .name = "Wah", .type = &kOnOffType},
    {.index = kWahMix, .id = "WahMix", .defaultValue = 1.0f, .name = "Wah Mix", .type = &kPercentType},
    {.index = kPedal, .id = "Pedal", .defaultValue = 0.5f, .name = "Pedal", .type = &kPercentType},
    {.index = kMinFreq, .id = "MinFreq", .defaultValue = 0.49f, .name = "Min Freq", .type = &kFreqType},
    {.index = kMaxFreq, .id = "MaxFreq", .defaultValue = 0.85f, .name = "Max Freq", .type = &kFreqType},
    {.index = kMinReso, .id = "MinReso", .defaultValue = 0.55f, .name = "Min Reso", .type = &kPercentType},
    {.index = kMaxReso, .id = "MaxReso", .defaultValue = 0.33f, .name = "Max Reso", .type = &kPercentType},
    {.index = kFilterMode, .id = "FilterMode", .defaultValue = 0.5f, .name = "Filter Mode", .type = &kFilterModeType},
    {.index = kModMode, .id = "ModMode", .defaultValue = 0.0f, .name = "Mod Mode", .type = &kModModeType},
    {.index = kModRate, .id = "ModRate", .defaultValue = 0.75f, .name = "Rate", .type = &kSyncedRateType},
    {.index = kModDepth, .id = "ModDepth", .defaultValue = 0.5f, .name = "Depth", .type = &kDepthType},
};

void FuzzWah::applyParameter(int index, float value) {
    switch (index) {
    case kMix:
        core_.setMix(value);
        break;
    case kOrder:
        core_.setFuzzFirst(kOrderType.toIndex(value) == 0);
        break;
    case kFuzz:
        core_.setFuzz(kOnOffType.toIndex(value) != 0);
        break;
    case kFuzzMix:
        core_.setFuzzMix(value);
        break;
    case kDrive:
        core_.setDrive(value);
        break;
    case kTone:
        core_.setTone(kToneType.toPlain(value));
        break;
    case kOutput:
        core_.setOutput(value);
        break;
    case kWah:
        core_.setWah(kOnOffType.toIndex(value) != 0);
        break;
    case kWahMix:
        core_.setWahMix(value);
        break;
    case kPedal:
        core_.setPedal(value);
        break;
    case kMinFreq:
    case kMaxFreq:
        (index == kMinFreq ? minFreq_ : maxFreq_) = value;
        core_.setRange(kFreqType.toPlain(minFreq_), kFreqType.toPlain(maxFreq_), minFreq_, maxFreq_);
        break;
    case kMinReso:
    case kMaxReso:
        (index == kMinReso ? minReso_ : maxReso_) = value;
        core_.setReso(minReso_, maxReso_);
        break;
    case kFilterMode:
        core_.setFilterMode(kFilterModeType.toIndex(value));
        break;
    case kModMode:
        core_.setEnvelopeMode(kModModeType.toIndex(value) != 0);
        core_.setRate(rate_);
        break;
    case kModRate:
        rate_ = value;
        core_.setRate(value);
        break;
    case kModDepth:
        core_.setDepth(value);
        break;
    default:
        break;
    }
}

void FuzzWah::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    core_.setMusicalTime(safeBeatsPerSample(streamInfo), songBeats(streamInfo));
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

bool FuzzWah::setData(uint32_t code, const void* data, int size) {
    if (code != kEnvelopeModeCode)
        return ZxEffectModule::setData(code, data, size);
    setParameter(kModMode, 1.0f);
    return true;
}

const kxParameterType* FuzzWah::displayType(int index, const float* values) {
    if (index == kModRate && kModModeType.toIndex(values[kModMode]) != 0)
        return &kPercentType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
