#include "engine/effects/eq/ParametricBands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

void ParametricBands::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    gain_.process(inL, inR, outL, outR, n);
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
