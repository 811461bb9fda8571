#include "engine/core/ZxFilterBlocks.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr double kPi = std::numbers::pi;
// Gains this close to 0 dB switch the peak and shelf types (and the gain stage) off.
constexpr float kGainDeadZoneDb = 0.1f;

float snapGainDb(float g) {
    g = std::clamp(g, -ZxMultiFilter::kMaxGainDb, ZxMultiFilter::kMaxGainDb);
    return (g > -kGainDeadZoneDb && g < kGainDeadZoneDb) ? 0.0f : g;
}
} // namespace

// ---- ZxShelfFilter --------------------------------------------------------------------------

void ZxShelfFilter::set(float f, float g, float /*spare*/, float sr, bool reset) {
    const float w = 6.28318548f * f / sr;
    const float alpha = 0.625f * std::sin(w);
    const float A = std::sqrt(g);
    const float d = 1.0f + alpha / A;
    b0 = (1.0f + alpha * A) / d;
    b1 = a1 = -2.0f * std::cos(w) / d;
    b2 = (1.0f - alpha * A) / d;
    a2 = (1.0f - alpha / A) / d;
    if (reset)
        state[0] = state[1] = state[2] = 0.0f;
}

// ---- ZxAllpassBank --------------------------------------------------------------------------

void ZxAllpassBank::init() {
    *this = ZxAllpassBank{};
}

void ZxAllpassBank::process(float x, float& outI, float& outQ) {
    // The input enters with the sign g (1, 1, -1, -1, ...): on the sign-turned signal the sections
    // (a + z^-2) / (1 + a z^-2) act as (a - z^-2) / (1 - a z^-2) on the input, and the outputs turn
    // the sign back.
    const float g = mix[0];
    const float u0 = (x + offset) * g;
    const float u2 = state[1];
    // One chain: section k reads the previous section's output u (u two samples back lives in
    // the previous section's slots) and keeps its own output one and two samples back.
    auto chain = [&](const float* coef, float* hist) {
        float u = u0, uBack2 = u2;
        for (int k = 0; k < kSections; ++k) {
            float* h = hist + 2 * k;
            const float y = coef[k] * (u - h[1]) + uBack2;
            uBack2 = h[1];
            h[1] = h[0];
            h[0] = y;
            u = y;
        }
        return u;
    };
    outI = g * chain(coefA, state + 2);
    const float b = chain(coefB, state + 14);
    outQ = mix[3] * delayedB;
    delayedB = b;
    state[1] = state[0];
    state[0] = u0;
    // (g, s1, s2, s3) -> (s3, g, s1, s2)
    const float s3 = mix[3];
    mix[3] = mix[2];
    mix[2] = mix[1];
    mix[1] = mix[0];
    mix[0] = s3;
}

// ---- ZxMultiFilter --------------------------------------------------------------------------

bool ZxMultiFilter::design(int type, double f, double q, double g, Coefs& c) {
    const double w = f * kPi;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    switch (type) {
    case OnePoleLowPass:
    case OnePoleHighPass: {
        const double s = std::sin(f * kPi / 2.0), cs = std::cos(f * kPi / 2.0);
        const double k = (cs - s) / (s + cs);
        a1 = k;
        if (type == OnePoleLowPass) {
            b0 = b1 = (1.0 - k) / 2.0;
        } else {
            b0 = (1.0 + k) / 2.0;
            b1 = -(1.0 + k) / 2.0;
        }
        break;
    }
    case LowPass:
    case HighPass: {
        const double qs = q * std::sin(w);
        const double p = (qs - 2.0) / (qs + 2.0);
        a1 = std::cos(w) * (1.0 - p);
        a2 = p;
        if (type == LowPass) {
            b0 = b2 = (1.0 - a1 - p) / 4.0;
            b1 = 2.0 * b0;
        } else {
            b0 = b2 = (a1 + 1.0 - p) / 4.0;
            b1 = -2.0 * b0;
        }
        break;
    }
    case Peak: {
        const double V = std::pow(10.0, g / 20.0);
        const double t = q * std::sin(f * kPi / 2.0);
        const double p = V > 1.0 ? (t - 1.0) / (t + 1.0) : (t - V) / (t + V);
        a1 = (1.0 - p) * std::cos(w);
        a2 = p;
        const double h = (1.0 + p) * (V - 1.0) / 2.0;
        b0 = 1.0 + h;
        b1 = -a1;
        b2 = -(h + p);
        break;
    }
    case LowShelf:
    case HighShelf: {
        const double A = std::pow(10.0, g / 40.0);
        const double beta = std::sqrt(A) * q * std::sin(w);
        const double cw = std::cos(w);
        if (type == LowShelf) {
            const double n = (A + 1.0) + (A - 1.0) * cw + beta;
            b0 = A * ((A + 1.0) - (A - 1.0) * cw + beta) / n;
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw) / n;
            b2 = A * ((A + 1.0) - (A - 1.0) * cw - beta) / n;
            a1 = 2.0 * ((A - 1.0) + (A + 1.0) * cw) / n;
            a2 = -((A + 1.0) + (A - 1.0) * cw - beta) / n;
        } else {
            const double n = (A + 1.0) - (A - 1.0) * cw + beta;
            b0 = A * ((A + 1.0) + (A - 1.0) * cw + beta) / n;
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / n;
            b2 = A * ((A + 1.0) + (A - 1.0) * cw - beta) / n;
            a1 = -2.0 * ((A - 1.0) - (A + 1.0) * cw) / n;
            a2 = -((A + 1.0) - (A - 1.0) * cw - beta) / n;
        }
        break;
    }
    default:
        c = Coefs{};
        return false;
    }
    // Stored as floats, the poles of the lowest cut-offs with the narrowest widths can round onto
    // or outside the unit circle. Pull the first feedback coefficient inward until the float set
    // is stable, and derive the feed-forward terms that depend on it from the stored values, so
    // the gain at DC stays what the design gives.
    float fa1 = float(a1);
    const float fa2 = float(a2);
    while (double(std::abs(fa1)) >= 1.0 - double(fa2) && fa1 != 0.0f)
        fa1 = std::nextafter(fa1, 0.0f);
    if (double(fa1) != a1) {
        const double da1 = fa1, da2 = fa2;
        switch (type) {
        case LowPass:
            b0 = b2 = (1.0 - da1 - da2) / 4.0;
            b1 = 2.0 * b0;
            break;
        case HighPass:
            b0 = b2 = (da1 + 1.0 - da2) / 4.0;
            b1 = -2.0 * b0;
            break;
        case Peak:
            b1 = -da1;
            b2 = -(b0 - 1.0 + da2);
            break;
        default:
            break;
        }
    }
    c = Coefs{float(b0), float(b1), float(b2), fa1, fa2};
    return true;
}

void ZxMultiFilter::init(float sr) {
    const float rate = std::max(sr, 32000.0f);
    *this = ZxMultiFilter{};
    sampleRate = rate;
    frequency = 0.5f;
    width = 1.0f;
    gainDb = 0.0f;
    type = 7;
    rampRate = 89.37601f / sampleRate;
    rampFloor = -0.2f;
    pendingChanges = 0;
    settled = false;
    rampEnabled = false;
    setMode(0.5f, 1.0f, 0.0f, 7, false);
    rampEnabled = true;
}

void ZxMultiFilter::setMode(float f, float q, float g, int newType, bool enable) {
    g = snapGainDb(g);
    f = std::clamp(f, kMinFrequency, kMaxFrequency);
    q = std::clamp(q, kMinWidth, kMaxWidth);
    frequency = f;
    width = q;
    gainDb = g;
    type = newType;

    Coefs c;
    const bool known = design(newType, f, q, g, c);
    bool on = enable && known;
    if (newType >= Peak && newType <= HighShelf && g == 0.0f)
        on = false;
    if (!on) {
        // Pass the signal but keep the poles, so switching does not disturb the state.
        c.b0 = 1.0f;
        c.b1 = -c.a1;
        c.b2 = -c.a2;
    }
    target = c;
    activeTarget = on;
    if (rampEnabled) {
        pendingChanges += 1;
        settled = false;
    } else {
        current = previous = target;
        active = activePrevious = activeTarget;
        std::fill(std::begin(ramp), std::end(ramp), 0.0f);
    }
}

bool ZxBandFilter::process(const float* frequencies, float* magnitudes, int count) const {
    if (!frequencies || !magnitudes || count < 0)
        return true;
    // Below 96 kHz the owning modules run the filter oversampled by two.
    const float scale = sampleRate <= 96000.0f ? 0.5f : 1.0f;
    Coefs c;
    design(type, double(frequency * scale), double(width), double(gainDb), c);
    const std::complex<float> one(1.0f, 0.0f);
    auto magnitude = [&](float f) {
        const float w = -float(kPi) * f * scale;
        const std::complex<float> z(std::cos(w), std::sin(w));
        const std::complex<float> z2 = z * z;
        const std::complex<float> num = c.b0 + c.b1 * z + c.b2 * z2;
        const std::complex<float> den = one - c.a1 * z - c.a2 * z2;
        return std::abs(num) / std::abs(den);
    };
    for (int j = 0; j <= count; ++j)
        magnitudes[j] = magnitude(frequencies[j]);
    return true;
}

// ---- ZxGainStage ----------------------------------------------------------------------------

void ZxGainStage::setGain(float g) {
    g = snapGainDb(g);
    const bool on = g != 0.0f;
    targetGain = std::pow(10.0f, g / 20.0f);
    gainDb = g;
    if (rampEnabled) {
        pendingChanges += 1;
        settled = false;
    } else {
        currentGain = previousGain = targetGain;
        rampPosition = 0.0f;
        active = activePrevious = on;
    }
    activeTarget = on;
}

} // namespace Orb::Zx
