#include "engine/effects/eq/ParametricBands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Orb::Zx {

const ParametricBands::Types ParametricBands::kTypes;

namespace {
// Sections in processing order.
enum Section { kLowCut0, kLowCut1, kLow, kLowMid, kHighMid, kHigh, kHighCut0, kHighCut1 };

// The two sections of a cut filter per slope: first-order or second-order, damping, and whether
// the second section joins in. Butterworth-like cascades: 18 dB is a first-order section with a
// second-order one of Q 0.9; 24 dB two second-order sections of Q 0.54 and 1.31.
struct CutDesign {
    bool firstOrder0;
    float damping0;
    bool secondOn;
    float damping1;
};
constexpr CutDesign kCutDesigns[4] = {
    {true, 1.414f, false, 1.414f},       // 6 dB
    {false, 1.414f, false, 1.414f},      // 12 dB
    {true, 1.414f, true, 1.111f},        // 18 dB
    {false, 1.847759f, true, 0.765367f}, // 24 dB
};

bool isIn(float x) { return x >= 0.5f; }
} // namespace

const kxParameterType* ParametricBands::displayType(int index, const float* values) {
    const bool lowBell = isIn(values[kLowType]), highBell = isIn(values[kHighType]);
    switch (index) {
    case kLowGain:
        return lowBell ? &kTypes.bellGain : &kTypes.shelfGain;
    case kLowQ:
        return lowBell ? &kTypes.bellQ : &kTypes.shelfQ;
    case kHighGain:
        return highBell ? &kTypes.bellGain : &kTypes.shelfGain;
    case kHighQ:
        return highBell ? &kTypes.bellQ : &kTypes.shelfQ;
    default:
        return nullptr; // the table's type
    }
}

void ParametricBands::design(ZxBiquad* s, ZxGainStage& gain, const float* v, int index, float rate) {
    const float toNormal = 2.0f / rate;
    auto cut = [&](Section first, int freq, int type, int in, bool low) {
        const int t = std::clamp(int(kTypes.cutType.toIndex(v[type])), 0, 3);
        const CutDesign& d = kCutDesigns[t];
        const float f = (low ? kTypes.lowCutFreq : kTypes.highCutFreq).toPlain(v[freq]) * toNormal;
        const bool on = isIn(v[in]);
        const int firstMode = low ? (d.firstOrder0 ? ZxMultiFilter::OnePoleHighPass : ZxMultiFilter::HighPass)
                                  : (d.firstOrder0 ? ZxMultiFilter::OnePoleLowPass : ZxMultiFilter::LowPass);
        const int secondMode = low ? ZxMultiFilter::HighPass : ZxMultiFilter::LowPass;
        s[first].setMode(f, d.damping0, 0.0f, firstMode, on);
        s[first + 1].setMode(f, d.damping1, 0.0f, secondMode, on && d.secondOn);
    };
    auto shelfOrBell = [&](Section sec, const kxParameterTypeExp& freqType, int freq, int g, int q, int type,
                           int in, int shelfMode) {
        const bool bell = isIn(v[type]);
        const float hz = freqType.toPlain(v[freq]);
        const float db = (bell ? kTypes.bellGain : kTypes.shelfGain).toPlain(v[g]);
        const float qv = (bell ? kTypes.bellQ : kTypes.shelfQ).toPlain(v[q]);
        s[sec].setMode(hz * toNormal, 1.0f / qv, db, bell ? ZxMultiFilter::Peak : shelfMode, isIn(v[in]));
    };
    auto bell = [&](Section sec, const kxParameterTypeExp& freqType, int freq, int g, int q, int in) {
        s[sec].setMode(freqType.toPlain(v[freq]) * toNormal, 1.0f / kTypes.bellQ.toPlain(v[q]),
                       kTypes.bellGain.toPlain(v[g]), ZxMultiFilter::Peak, isIn(v[in]));
    };
    if (index <= kLowCutIn)
        cut(kLowCut0, kLowCutFreq, kLowCutType, kLowCutIn, true);
    else if (index <= kLowIn)
        shelfOrBell(kLow, kTypes.lowFreq, kLowFreq, kLowGain, kLowQ, kLowType, kLowIn, ZxMultiFilter::LowShelf);
    else if (index <= kLowMidIn)
        bell(kLowMid, kTypes.lowMidFreq, kLowMidFreq, kLowMidGain, kLowMidQ, kLowMidIn);
    else if (index <= kHighMidIn)
        bell(kHighMid, kTypes.highMidFreq, kHighMidFreq, kHighMidGain, kHighMidQ, kHighMidIn);
    else if (index <= kHighIn)
        shelfOrBell(kHigh, kTypes.highFreq, kHighFreq, kHighGain, kHighQ, kHighType, kHighIn,
                    ZxMultiFilter::HighShelf);
    else if (index <= kHighCutIn)
        cut(kHighCut0, kHighCutFreq, kHighCutType, kHighCutIn, false);
    else if (index == kGain)
        gain.setGain(kTypes.output.toPlain(v[kGain]));
}

void ParametricBands::prepare(const ZxEffectSetup& setup) {
    rate_ = setup.sampleRate;
    gain_.init(rate_);
    for (ZxBiquad& s : sections_)
        s.init(rate_);
    // The settings apply at once after prepare; later changes are cross-faded.
    gain_.rampEnabled = false;
    for (ZxBiquad& s : sections_)
        s.rampEnabled = false;
    for (int i = 0; i < kParameterCount; ++i)
        design(sections_, gain_, values_, i, rate_);
    gain_.rampEnabled = true;
    for (ZxBiquad& s : sections_)
        s.rampEnabled = true;
    prepared_ = true;
}

void ParametricBands::set(int index, float x) {
    if (index < 0 || index >= kParameterCount)
        return;
    values_[index] = x;
    if (prepared_)
        design(sections_, gain_, values_, index, rate_);
}

#if defined(__SSE2__)
namespace {
// One steady section on both channels at once, left in the low and right in the high lane, with
// the arithmetic of ZxMultiFilter's own frame (double state, the output rounded to float and
// outputs below 1e-30 set to 0), so the same values.
struct PackedSection {
    __m128d b0, b1, b2, a1, a2, s1, s2;
    explicit PackedSection(const ZxBiquad& f)
        : b0(_mm_set1_pd(f.current.b0)), b1(_mm_set1_pd(f.current.b1)), b2(_mm_set1_pd(f.current.b2)),
          a1(_mm_set1_pd(f.current.a1)), a2(_mm_set1_pd(f.current.a2)), s1(_mm_setr_pd(f.state[0], f.state[2])),
          s2(_mm_setr_pd(f.state[1], f.state[3])) {}
    void store(ZxBiquad& f) const {
        _mm_storel_pd(&f.state[0], s1), _mm_storeh_pd(&f.state[2], s1);
        _mm_storel_pd(&f.state[1], s2), _mm_storeh_pd(&f.state[3], s2);
    }
    // The output as two floats (in the low lanes) of a frame x as two doubles.
    __m128 tick(__m128d x) {
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
        s1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a1, y), _mm_mul_pd(b1, x)), s2);
        s2 = _mm_add_pd(_mm_mul_pd(a2, y), _mm_mul_pd(b2, x));
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        const __m128d tiny = _mm_cmplt_pd(_mm_and_pd(y, magnitude), _mm_set1_pd(1e-30));
        return _mm_cvtpd_ps(_mm_andnot_pd(tiny, y));
    }
};

// The steady sections in series over the frames as a wavefront: in step t section k filters
// frame t - k, so the sections' recursions are independent within a step. Each frame still
// passes the sections in order with the same arithmetic.
template <int S> void runWavefront(PackedSection* sec, float* l, float* r, int n) {
    __m128d wait[S]; // wait[k]: section k's next input (frame t - k), from section k - 1
    const auto step = [&](int t, int first, int last) {
        for (int k = last; k >= first; --k) {
            const __m128d x = k == 0 ? _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(l + t), _mm_load_ss(r + t))) : wait[k];
            const __m128 y = sec[k].tick(x);
            if (k == S - 1) {
                _mm_store_ss(l + t - k, y);
                _mm_store_ss(r + t - k, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
            } else {
                wait[k + 1] = _mm_cvtps_pd(y);
            }
        }
    };
    const int total = n + S - 1;
    int t = 0;
    for (; t < std::min(S - 1, total); ++t)
        step(t, std::max(0, t - n + 1), std::min(S - 1, t));
    for (; t < n; ++t)
        step(t, 0, S - 1);
    for (; t < total; ++t)
        step(t, t - n + 1, S - 1);
}
} // namespace
#endif

bool ParametricBands::processSteady(float* l, float* r, int n) {
#if defined(__SSE2__)
    ZxBiquad* on[kSections];
    int count = 0;
    for (ZxBiquad& s : sections_) {
        if (s.fading)
            return false;
        if (s.on)
            on[count++] = &s;
    }
    if (count == 0 || n <= 0)
        return false;
    alignas(16) unsigned char space[kSections * sizeof(PackedSection)];
    auto* sec = reinterpret_cast<PackedSection*>(space);
    for (int k = 0; k < count; ++k)
        new (sec + k) PackedSection(*on[k]);
    switch (count) {
    case 1: runWavefront<1>(sec, l, r, n); break;
    case 2: runWavefront<2>(sec, l, r, n); break;
    case 3: runWavefront<3>(sec, l, r, n); break;
    case 4: runWavefront<4>(sec, l, r, n); break;
    case 5: runWavefront<5>(sec, l, r, n); break;
    case 6: runWavefront<6>(sec, l, r, n); break;
    case 7: runWavefront<7>(sec, l, r, n); break;
    default: runWavefront<kSections>(sec, l, r, n); break;
    }
    for (int k = 0; k < count; ++k)
        sec[k].store(*on[k]);
    // No frames: every section picks up a waiting design and flushes its small states, as after
    // a steady call of its own.
    ZxBiquad::processCascade(sections_, kSections, l, r, 0);
    return true;
#else
    (void)l, (void)r, (void)n;
    return false;
#endif
}

void ParametricBands::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    gain_.process(inL, inR, outL, outR, n);
    if (!processSteady(outL, outR, n))
        ZxBiquad::processCascade(sections_, kSections, outL, outR, n);
}

void ParametricBands::processSurround(const float* const* in, float* const* out, int n) {
    gain_.processSurround(in, out, n);
    ZxBiquad::processCascadeSurround(sections_, kSections, out, n);
}

bool ParametricBands::changing() const {
    if (!gain_.idle())
        return true;
    return std::any_of(std::begin(sections_), std::end(sections_), [](const ZxBiquad& s) { return !s.idle(); });
}

void ParametricBands::response(const float* values, float rate, float* out, int last) {
    last = std::clamp(last, 10, kMaxPoints - 1);
    ZxGainStage gain;
    ZxBiquad s[kSections];
    for (ZxBiquad& b : s) {
        b.init(rate);
        b.rampEnabled = false;
    }
    for (int i = 0; i < kParameterCount; ++i)
        design(s, gain, values, i, rate);
    const double upper = std::min(0.4995 * double(rate), 20000.0), lower = std::min(upper, 20.0);
    const double ratio = std::exp(std::log(upper / lower) / last);
    float freqs[kMaxPoints], mags[kMaxPoints];
    double f = lower * 2.0 / double(rate);
    for (int k = 0; k <= last; ++k, f *= ratio) {
        freqs[k] = float(f);
        out[k] = 1.0f;
    }
    for (const ZxBiquad& b : s) {
        if (!b.on)
            continue;
        b.magnitudeResponse(freqs, mags, last);
        for (int k = 0; k <= last; ++k)
            out[k] *= mags[k];
    }
    for (int k = 0; k <= last; ++k)
        out[k] = 20.0f * std::log10(std::max(out[k], 1e-15f));
}

bool readPointCount(const void* data, int size, int& count) {
    if (!data || size < int(sizeof(int32_t)))
        return false;
    int32_t n = 0;
    std::memcpy(&n, data, sizeof n);
    if (n < 1 || n > ParametricBands::kMaxPoints)
        return false;
    count = n;
    return true;
}

} // namespace Orb::Zx
