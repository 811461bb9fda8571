#include "engine/effects/eq/GraphicEQ.h"

#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kBaseAngle = 156.25f; // the lowest resonator's angle times the rate
constexpr float kOutputNorm = 0.318f;
constexpr float kInputGuard = 1e-11f;
constexpr float kLowFlushBelow = 1e-8f; // on the square of the low path's state
constexpr float kHighestAngle = 0.9f * 3.14159265f; // a resonator's angle below Nyquist's
constexpr float kPulledNorm = 3.5f; // the norm of a band held at kHighestAngle: a flat top octave

// Corrections of the two top bands' width and angle (and the top band's norm) per rate class,
// which keep their peaks near 8 and 16 kHz as the bilinear cramping changes with the rate.
struct TopBands {
    float width8, angle8, width9, angle9, norm9;
};
constexpr TopBands kTopBands[6] = {
    {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.98f, 0.96f, 0.90f, 0.93f, 2.5f},
    {0.98f, 0.96f, 0.90f, 0.93f, 2.5f}, {1.0f, 1.0f, 1.0f, 0.93f, 2.5f},    {1.0f, 1.0f, 1.0f, 0.91f, 2.5f},
};

int rateClass(float rate) {
    int row = 0;
    for (int i = 0; i < 2 && rate > 65000.0f; ++i) {
        rate *= 0.5f;
        row += 2;
    }
    return rate > 46000.0f ? row + 1 : row;
}
} // namespace

void ZxGraphicEqBank::init(float rate) {
    *this = ZxGraphicEqBank{};
    float w = kBaseAngle / rate, b = w / 2.0f;
    lowCoef = 0.2f * w;
    smoothing = 4.0f * w;
    const TopBands& t = kTopBands[rateClass(rate)];
    for (int k = 0; k < kBands; ++k) {
        if (k == 8)
            b *= t.width8, w *= t.angle8;
        if (k == 9)
            b *= t.width9, w *= t.angle9;
        // A centre the rate cannot hold (the 16 kHz band below about 35 kHz) sits just below
        // Nyquist instead, where it fills the top octave as the band would (folded back above
        // Nyquist it lifted the octave below by 5 dB at 22.05 kHz).
        const float a = std::min(w, kHighestAngle);
        const float d = -(1.0f - b) * (1.0f - b);
        c2[k] = d;
        c1[k] = 4.0f * std::cos(a) * d / (d - 1.0f);
        norm[k] = (1.0f - 0.33f * a) * a * (k == 9 ? t.norm9 : 1.0f) * (a < w ? kPulledNorm : 1.0f);
        b *= 2.0f;
        w *= 2.0f;
    }
    norm[kBands] = kOutputNorm;
}

void ZxGraphicEqBank::process(const float* in, float* out, int frames) {
    // One gain moves each frame, in turn; the turn carries on into the next call, so that every
    // gain reaches its target whatever the block size (restarted at 10 in every call, blocks of
    // fewer than 11 frames left the lower bands where they were for good).
    int m = moving;
    for (int i = 0; i < frames; ++i) {
        const float x = in[i];
        const float e = x + kInputGuard, f = e - x2;
        float sum = 0.0f;
        for (int k = 0; k < kBands; ++k) {
            const float y = c1[k] * y1[k] + c2[k] * y2[k] + (k < kBands - 1 ? f : e - x1);
            y2[k] = y1[k];
            y1[k] = y;
            sum += gain[k] * y;
        }
        x2 = x1;
        x1 = x;
        low += lowCoef * (x * lowInput - low);
        out[i] = (low + sum) * gain[kBands];
        gain[m] += (target[m] - gain[m]) * smoothing;
        m = m == 0 ? kBands : m - 1;
    }
    moving = m;
    if (low * low < kLowFlushBelow)
        low = 0.0f;
}

void GraphicEqCore::prepare(const ZxEffectSetup& setup) {
    for (ZxGraphicEqBank& b : banks_)
        b.init(setup.sampleRate);
    for (int i = 0; i < ZxGraphicEqBank::kGains; ++i)
        set(i, x_[i]);
    for (ZxGraphicEqBank& b : banks_)
        b.snapGains();
    flushed_ = true;
}

void GraphicEqCore::set(int index, float x) {
    constexpr int kOut = ZxGraphicEqBank::kBands;
    if (index < 0 || index > kOut)
        return;
    x_[index] = x;
    const int first = std::clamp(index - 1, 0, kOut - 2);
    for (int j = first; j < first + 3; ++j) {
        float a = (j == 0 || j == kOut) ? 0.5f : x_[j - 1];
        if (j < kOut - 1)
            a = std::min(a, x_[j + 1]);
        const float t = a <= 0.5f ? a - 0.5f : 0.0f;
        const float v = x_[j];
        const float k = v >= 0.5f ? 1.0f - 0.6f * v : 1.4f * v;
        const float c = std::exp((v + k * t - 0.5f) * (j == kOut ? 4.605f : 3.7f));
        for (ZxGraphicEqBank& b : banks_) {
            b.target[j] = c * b.norm[j];
            if (j == 0)
                b.lowInput = c > 1.0f ? -4.0f : -4.0f * c;
        }
    }
}

void GraphicEqCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    flushed_ = false;
    banks_[0].process(inL, outL, n);
    banks_[1].process(inR, outR, n);
}

void GraphicEqCore::settle() {
    if (flushed_)
        return;
    for (ZxGraphicEqBank& b : banks_)
        b.snapGains();
    flushed_ = true;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeCutBoost kBandType("%+.1f", "dB", -12.0f, 12.0f);
const kxParameterTypeCutBoost kOutputType("%+.1f", "dB", -20.0f, 20.0f);
} // namespace

const kxParameterInfo GraphicEQ::kParameters[kParameterCount] = {
    {kBand31, "Band31", 0, 0.5f, "31 Hz", &kBandType, nullptr, 0},
    {kBand63, "Band63", 0, 0.5f, "63 Hz", &kBandType, nullptr, 0},
    {kBand125, "Band125", 0, 0.5f, "125 Hz", &kBandType, nullptr, 0},
    {kBand250, "Band250", 0, 0.5f, "250 Hz", &kBandType, nullptr, 0},
    {kBand500, "Band500", 0, 0.5f, "500 Hz", &kBandType, nullptr, 0},
    {kBand1k, "Band1k", 0, 0.5f, "1 kHz", &kBandType, nullptr, 0},
    {kBand2k, "Band2k", 0, 0.5f, "2 kHz", &kBandType, nullptr, 0},
    {kBand4k, "Band4k", 0, 0.5f, "4 kHz", &kBandType, nullptr, 0},
    {kBand8k, "Band8k", 0, 0.5f, "8 kHz", &kBandType, nullptr, 0},
    {kBand16k, "Band16k", 0, 0.5f, "16 kHz", &kBandType, nullptr, 0},
    {kOutput, "Output", 0, 0.5f, "Output", &kOutputType, nullptr, 0},
};

} // namespace Orb::Zx
