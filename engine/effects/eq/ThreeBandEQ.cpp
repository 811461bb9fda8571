/*
 * Equalises stereo audio in three bands and sketches the response for an editor. The core turns
 * eight normalised controls into target values; after a change its working values glide toward
 * them, otherwise a cheaper fixed path runs. Each sample passes the mid resonator, then both
 * shelves side by side, then the gain, with filter states carried across blocks. The drawn curve
 * comes from the controls, not from the core's coefficients.
 */
#include "engine/effects/eq/ThreeBandEQ.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/eq/ParametricBands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr float kQMin = 0.5f, kQMax = 10.0f;
constexpr float kQSlope = 1.9f;            // Q = 1 / (2 - 1.9 x)
constexpr float kShelfSlope = 1.725f;      // ln of the shelf gain per unit of (x - 0.5), +-15 dB at the ends
constexpr float kMidSlope = 3.45f;         // the same for the mid band's centre gain
constexpr float kFlatMidAmount = 0.01f;    // below this the mid band is skipped
constexpr float kMidGuard = 1e-8f;         // denormal guard of the resonator's input
constexpr float kShelfFlushBelow = 1e-8f;
} // namespace

void kxParameterTypeQ::toText(char* out, int size, float x) const {
    std::snprintf(out, size_t(size), "%.2f", double(1.0f / (2.0f - kQSlope * x)));
}

// Inverts toText(): a typed 1 gives (2 - 1) / 1.9 = 0.526. Null, unreadable or NaN text keeps the
// current value. The lower clamp also catches zero and negative entries before the division.
float kxParameterTypeQ::fromText(const char* text, float current) const {
    float v = 0.0f;
    if (!text || std::sscanf(text, "%f", &v) != 1 || std::isnan(v))
        return current;
    if (v < kQMin)
        return 0.0f;
    if (v > kQMax)
        return 1.0f;
    return (2.0f - 1.0f / v) / kQSlope;
}

const kxParameterTypeExp ThreeBandCore::kMidFreqType(nullptr, "Hz", 40.0f, 16000.0f);

// Copies the freshly derived targets to the working values, so the first block starts settled
// instead of gliding in. Changes made before this call are already in those targets, hence the
// cleared flag.
void ThreeBandCore::prepare(const ZxEffectSetup& setup) {
    rate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    prepared_ = true;
    for (int i = 0; i < kControls; ++i)
        derive(i);
    std::copy(std::begin(target_), std::end(target_), current_);
    for (float* s : {s1_, s2_, prevIn_, low_, high_, prevMid_})
        s[0] = s[1] = 0.0f;
    changed_ = false;
}

// Before prepare() a value is only stored, because the coefficients need the sample rate;
// prepare() then derives them all. An index out of range is ignored.
void ThreeBandCore::set(int index, float x) {
    if (index < 0 || index >= kControls)
        return;
    x_[index] = x;
    if (prepared_)
        derive(index);
    changed_ = true;
}

void ThreeBandCore::derive(int index) {
    const float r = rate_;
    switch (index) {
    case kLowGain:
    case kLowFreq: {
        const float g = (x_[kLowGain] - 0.5f) * kShelfSlope;
        const float f = 20.0f * std::exp(3.912023f * x_[kLowFreq]);
        target_[kLowCoef] = f / r * 13.0f / std::exp(g);
        // The shelf filter is fed the sum of two successive samples, so a steady signal gains 1 +
        // 2 * amount = exp(2 g). Full boost has g = 0.8625 and amount 2.31, giving 5.61 or +15 dB.
        target_[kLowAmount] = (std::exp(2.0f * g) - 1.0f) / 2.0f;
        break;
    }
    case kMidGain:
    case kMidFreq:
    case kMidQ: {
        const float a = (std::exp((x_[kMidGain] - 0.5f) * kMidSlope) - 1.0f) / 2.0f;
        // A cut gets twice the damping of a boost at the same Q: 1.8 against 0.9 with the control
        // at 0.5.
        const float c = a >= 0.0f ? 1.75f - 1.7f * x_[kMidQ] : 3.5f - 3.4f * x_[kMidQ];
        const float f = kMidFreqType.toPlain(x_[kMidFreq]);
        const float w = std::cos(2.0f * std::numbers::pi_v<float> * f / r);
        const float h = (1.0f - w) * 0.5f * c;
        target_[kMidAmount] = a;
        target_[kMidDamping] = c;
        // The positive root of C^2 + 2 h C = 2 (1 - w), which makes the resonator peak exactly at
        // f for this damping. Frequency, Q and the sign of the gain therefore all move the
        // coefficient.
        target_[kMidCoef] = std::sqrt(h * h + 2.0f * (1.0f - w)) - h;
        break;
    }
    case kHighGain:
    case kHighFreq: {
        const float g = (x_[kHighGain] - 0.5f) * kShelfSlope, E = std::exp(g);
        const float d = 2000.0f * std::exp(2.302585f * x_[kHighFreq]) / r;
        const float t = 3.14f * d - 2.0f * d * d;
        // The cap of 1 keeps the one-pole smoother from overshooting its input. Full boost at 20
        // kHz and a 44100 Hz rate reaches it: t is 1.013 and the product 1.42.
        target_[kHighCoef] = std::min(1.0f, t * (0.7f * t * (1.0f - E) + E));
        target_[kHighAmount] = (std::exp(2.0f * g) - 1.0f) / 2.0f;
        break;
    }
    case kOutput:
        target_[kGain] = std::exp(4.6052f * x_[kOutput] - 2.3026f);
        break;
    default:
        break;
    }
}

// The damping limit of the gliding path: P(v) = v + 0.3 v^3 + 0.15 v^5 of (1.98 - C) keeps the
// resonator stable while its coefficient moves toward the top of the band.
static inline float dampingLimit(float C) {
    // With fixed values the resonator is stable while its damping stays below (4 - C^2) / (2 C).
    // At C = 1 that bound is 1.5, and this returns 1.40.
    const float v = 1.98f - C, v2 = v * v;
    return v * (1.0f + v2 * (0.3f + 0.15f * v2));
}

// With Smoothing, step is added after both channels of a frame, so they share one set of values;
// without it step is not read and may be null. Filter states run on from piece to piece.
template <bool Smoothing, bool Mid>
void ThreeBandCore::run(const float* const* in, float* const* out, int from, int n, const float* step) {
    float* v = current_;
    for (int i = from; i < from + n; ++i) {
        const float C = Smoothing ? v[kMidCoef] : target_[kMidCoef];
        const float D = Smoothing ? std::min(dampingLimit(C), v[kMidDamping]) : v[kMidDamping];
        for (int ch = 0; ch < 2; ++ch) {
            const float x = in[ch][i];
            float y = x;
            if constexpr (Mid) {
                const float u = (x + prevIn_[ch]) * v[kMidAmount] + kMidGuard;
                prevIn_[ch] = x;
                const float s1 = ((u - s1_[ch]) * D - s2_[ch]) * C + s1_[ch];
                s2_[ch] = C * s1 + s2_[ch];
                s1_[ch] = s1;
                y = x + s1;
            }
            const float p = prevMid_[ch];
            // A steady signal settles high_ at 2 y, so the high shelf's term in the output
            // vanishes. At the top of the spectrum y and p cancel, high_ falls to 0 and the term
            // adds 2 y * amount.
            low_[ch] += v[kLowCoef] * ((y + p) * v[kLowAmount] - low_[ch]);
            high_[ch] += v[kHighCoef] * (y + p - high_[ch]);
            prevMid_[ch] = y;
            out[ch][i] = ((2.0f * y - high_[ch]) * v[kHighAmount] + low_[ch] + y) * v[kGain];
        }
        if constexpr (Smoothing)
            for (int k = 0; k < kValues; ++k)
                v[k] += step[k];
    }
}

void ThreeBandCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    if (changed_) {
        forEachGlidePiece(n, coef_, [&](int done, int m) {
            // Rebuilt for each piece, so after the block it tells whether the last piece still had
            // something to move. The mid band runs here even when its target is flat, so that it
            // fades out instead of being cut off.
            changed_ = false;
            float step[kValues];
            for (int k = 0; k < kValues; ++k) {
                step[k] = glideStep(target_[k], current_[k], coef_);
                changed_ = changed_ || step[k] != 0.0f;
            }
            run<true, true>(in, out, done, m, step);
        });
    } else if (std::fabs(target_[kMidAmount]) > kFlatMidAmount) {
        run<false, true>(in, out, 0, n, nullptr);
    } else {
        run<false, false>(in, out, 0, n, nullptr);
        // The skipped resonator is put at rest, so a later mid gain does not start from stale
        // states.
        for (float* s : {s1_, s2_, prevIn_})
            s[0] = s[1] = 0.0f;
    }
    for (float* s : {low_, high_})
        for (int ch = 0; ch < 2; ++ch)
            if (std::fabs(s[ch]) < kShelfFlushBelow)
                s[ch] = 0.0f;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
// These ranges only describe the controls. derive() has its own constants for the gains and shelf
// frequencies, so a changed range must be changed there too; the mid frequency alone takes its law
// from its type.
const kxParameterTypeCutBoost kBandGainType("%+.1f", "dB", -15.0f, 15.0f);
const kxParameterTypeExp kLowFreqType(nullptr, "Hz", 20.0f, 1000.0f);
const kxParameterTypeQ kQType;
const kxParameterTypeExp kHighFreqType(nullptr, "Hz", 2000.0f, 20000.0f);
const kxParameterTypeCutBoost kOutputType("%+.1f", "dB", -20.0f, 20.0f);
} // namespace

// Entries keep the order of ThreeBandCore::Control, since applyParameter() passes its index
// straight to the core.
const kxParameterInfo ThreeBandEQ::kParameters[kParameterCount] = {
    {kLowGain, "LowGain", 0, 0.5f, "Low Gain", &kBandGainType, nullptr, 0},
    {kLowFreq, "LowFreq", 0, 0.5f, "Low Freq", &kLowFreqType, nullptr, 0},
    {kMidGain, "MidGain", 0, 0.5f, "Mid Gain", &kBandGainType, nullptr, 0},
    {kMidFreq, "MidFreq", 0, 0.5f, "Mid Freq", &ThreeBandCore::kMidFreqType, nullptr, 0},
    {kMidQ, "MidQ", 0, 0.5f, "Mid Q", &kQType, nullptr, 0},
    {kHighGain, "HighGain", 0, 0.5f, "High Gain", &kBandGainType, nullptr, 0},
    {kHighFreq, "HighFreq", 0, 0.5f, "High Freq", &kHighFreqType, nullptr, 0},
    {kOutput, "Output", 0, 0.5f, "Output", &kOutputType, nullptr, 0},
};

bool ThreeBandEQ::setData(uint32_t code, const void* data, int size) {
    if (code != kCodePointCount)
        return ZxEffectModule::setData(code, data, size);
    int count = 0;
    if (!readPointCount(data, size, count))
        return false;
    pointCount_ = count;
    return true;
}

// The editor's sketch of the response on a three-decade log axis (20 Hz .. 20 kHz): a bell of the
// mid gain and width, plus each shelf's gain stepped in at its frequency with a quadratic
// transition, from the control values alone.
void ThreeBandEQ::drawCurve() {
    const int n = pointCount_, last = n - 1;
    const float L = float(last);
    float x[kParameterCount];
    for (int i = 0; i < kParameterCount; ++i)
        x[i] = values[i];
    float* b = curve_;
    std::fill(b, b + n, 0.0f);
    // A count of 1 leaves L at 0, which the shelf loop would divide by.
    if (last < 1)
        return;
    if (std::fabs((std::exp((x[kMidGain] - 0.5f) * kMidSlope) - 1.0f) / 2.0f) > kFlatMidAmount) {
        const float w = std::exp(6.0f * x[kMidQ] - 9.0f), m = (0.867f * x[kMidFreq] + 0.1f) * L;
        for (int i = 0; i < n; ++i)
            b[i] = (30.0f * x[kMidGain] - 15.0f) / (w * (float(i) - m) * (float(i) - m) + 1.0f);
    }
    const int i0 = std::clamp(int((0.5663f * x[kLowFreq] + 0.1f) * L), 0, last);
    const int j0 = std::clamp(int((0.3333f * x[kHighFreq] + 0.5667f) * L), 0, last);
    // F and G are half the shelf gains in dB: +15 dB gives 7.5 at the shelf's own point. Over a
    // third of the axis, one decade, the curve moves to 2 F on the shelf side and to 0 on the
    // other.
    const float F = (x[kLowGain] - 0.5f) * 15.0f, G = (x[kHighGain] - 0.5f) * 15.0f;
    b[i0] += F;
    b[j0] += G;
    int k = 1;
    for (;; ++k) {
        const float q = 1.0f - 3.0f * float(k) / L;
        if (!(q > 0.0f))
            break;
        const float h = q * q;
        if (i0 + k <= last)
            b[i0 + k] += h * F;
        if (i0 - k >= 0)
            b[i0 - k] += (2.0f - h) * F;
        if (j0 - k >= 0)
            b[j0 - k] += h * G;
        if (j0 + k <= last)
            b[j0 + k] += (2.0f - h) * G;
    }
    // The last offset the loop drew; with 512 points it is 170. Points beyond it on the shelf side
    // get the full gain, without gap or overlap.
    const int steps = k - 1, i1 = i0 - steps, j1 = j0 + steps;
    for (int i = 0; i < i1; ++i)
        b[i] += 2.0f * F;
    for (int i = std::max(j1 + 1, 0); i <= last; ++i)
        b[i] += 2.0f * G;
}

const void* ThreeBandEQ::getData(uint32_t code, int* size) {
    switch (code) {
    case kCodePointCount:
        return dataAnswer(size, &pointCount_, int(sizeof pointCount_));
    case kCodeCurve:
        drawCurve();
        return dataAnswer(size, curve_, (pointCount_ - 1) * int(sizeof(float)));
    case kCodeMarkers: {
        const float L = float(pointCount_ - 1);
        // Each fraction is log10(f / 20) / 3, paired as the low, mid and high ranges rather than
        // ascending. With 512 points 1 kHz falls on 0.5663 * 511 + 0.5, cut to 289.
        const float at[6] = {0.0f, 0.5663f, 0.1f, 0.9677f, 0.6667f, 1.0f};
        for (int i = 0; i < 6; ++i)
            markers_[i] = int(at[i] * L + (i == 0 || i == 5 ? 0.0f : 0.5f));
        return dataAnswer(size, markers_, int(sizeof markers_));
    }
    default:
        return ZxEffectModule::getData(code, size);
    }
}

} // namespace Orb::Zx
