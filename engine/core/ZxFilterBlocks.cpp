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
    std::fill(std::begin(state), std::end(state), 0.0);
    sampleRate = sr >= kMinSampleRate ? sr : kMinSampleRate; // NaN gives the floor too
    current = target = Coefs{};
    delta = Coefs{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    pending.reset();
    on = nextOn = fading = false;
    appliedCount = 0;
    ramp = ZxCrossfadeRamp{};
    ramp.rate = ZxCrossfadeRamp::kRampRate / sampleRate;
    rampEnabled = false;
    setMode(0.5f, 1.0f, 0.0f, 7, false);
    rampEnabled = true;
}

void ZxMultiFilter::setMode(float f, float q, float g, int newType, bool enable) {
    g = std::isnan(g) ? 0.0f : snapGainDb(g);
    f = !(f >= kMinFrequency) ? kMinFrequency : std::min(f, kMaxFrequency);
    q = !(q >= kMinWidth) ? kMinWidth : std::min(q, kMaxWidth);
    frequency = f;
    width = q;
    gainDb = g;
    type = newType;

    Coefs c;
    const bool known = design(newType, f, q, g, c);
    bool isOn = enable && known;
    if (newType >= Peak && newType <= HighShelf && g == 0.0f)
        isOn = false;
    if (!isOn) {
        // Pass the signal but keep the poles, so switching fades only the numerator.
        c.b0 = 1.0f;
        c.b1 = -c.a1;
        c.b2 = -c.a2;
    }
    pending.publish({c.b0, c.b1, c.b2, c.a1, c.a2}, isOn);
    if (!rampEnabled) {
        current = target = c;
        delta = Coefs{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        on = nextOn = isOn;
        fading = false;
        appliedCount = pending.count();
    }
}

namespace {
// Outputs smaller than this leave as 0: a state decaying within a block would otherwise round to
// subnormal floats before the flush at the end of the call reaches it.
constexpr double kSmallestOutput = 1e-30;

// One frame of one channel: y = b0 x + s1, s1 = a1 y + b1 x + s2, s2 = a2 y + b2 x.
inline void tick(float& sample, double* s, const ZxMultiFilter::Coefs& k) {
    const double x = sample;
    const double y = double(k.b0) * x + s[0];
    s[0] = double(k.a1) * y + double(k.b1) * x + s[1];
    s[1] = double(k.a2) * y + double(k.b2) * x;
    sample = float(std::abs(y) < kSmallestOutput ? 0.0 : y);
}
} // namespace

template <int C> void ZxMultiFilter::run(float* const* ch, int frames) {
    if (fading) {
        for (int i = 0; i < frames; ++i) {
            const float p = ramp.advance();
            current.b0 = target.b0 + p * delta.b0;
            current.b1 = target.b1 + p * delta.b1;
            current.b2 = target.b2 + p * delta.b2;
            current.a1 = target.a1 + p * delta.a1;
            current.a2 = target.a2 + p * delta.a2;
            for (int c = 0; c < C; ++c)
                tick(ch[c][i], state + 2 * c, current);
        }
        if (ramp.position == 0.0f) {
            current = target;
            on = nextOn;
            fading = false;
        }
    } else {
        if (on) {
            const Coefs k = current;
            double s[2 * C];
            std::copy(state, state + 2 * C, s);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < C; ++c)
                    tick(ch[c][i], s + 2 * c, k);
            std::copy(s, s + 2 * C, state);
        }
        pickUp();
    }
    flush(C);
}

void ZxMultiFilter::pickUp() {
    float p[5];
    bool pOn = false;
    if (pending.take(appliedCount, p, pOn)) {
        target = Coefs{p[0], p[1], p[2], p[3], p[4]};
        delta = Coefs{current.b0 - target.b0, current.b1 - target.b1, current.b2 - target.b2,
                      current.a1 - target.a1, current.a2 - target.a2};
        nextOn = pOn;
        ramp.position = 1.0f;
        fading = true;
    }
}

void ZxMultiFilter::flush(int channels) {
    for (int j = 0; j < 2 * channels; ++j)
        if (std::abs(state[j]) < kFlushBelow)
            state[j] = 0.0;
}

template <int C> void ZxMultiFilter::cascade(ZxMultiFilter* sections, int count, float* const* ch, int frames) {
    // Two steady sections that filter run together, the second one frame behind the first: each
    // sample still passes them in order with the same arithmetic, but the two recursions are
    // independent within a frame and overlap in the pipeline.
    auto steady = [](const ZxMultiFilter& f) { return f.on && !f.fading; };
    int j = 0;
    while (j < count) {
        if (j + 1 < count && frames > 0 && steady(sections[j]) && steady(sections[j + 1])) {
            ZxMultiFilter& first = sections[j];
            ZxMultiFilter& second = sections[j + 1];
            const Coefs k1 = first.current, k2 = second.current;
            double s1[2 * C], s2[2 * C];
            std::copy(first.state, first.state + 2 * C, s1);
            std::copy(second.state, second.state + 2 * C, s2);
            for (int c = 0; c < C; ++c)
                tick(ch[c][0], s1 + 2 * c, k1);
            for (int i = 1; i < frames; ++i)
                for (int c = 0; c < C; ++c) {
                    tick(ch[c][i], s1 + 2 * c, k1);
                    tick(ch[c][i - 1], s2 + 2 * c, k2);
                }
            for (int c = 0; c < C; ++c)
                tick(ch[c][frames - 1], s2 + 2 * c, k2);
            std::copy(s1, s1 + 2 * C, first.state);
            std::copy(s2, s2 + 2 * C, second.state);
            for (ZxMultiFilter* f : {&first, &second}) {
                f->pickUp();
                f->flush(C);
            }
            j += 2;
        } else {
            sections[j].run<C>(ch, frames);
            ++j;
        }
    }
}

void ZxMultiFilter::processCascade(ZxMultiFilter* sections, int count, float* left, float* right, int frames) {
    float* ch[2] = {left, right};
    cascade<2>(sections, count, ch, std::max(frames, 0));
}

void ZxMultiFilter::processCascadeSurround(ZxMultiFilter* sections, int count, float* const* channels, int frames) {
    cascade<5>(sections, count, channels, std::max(frames, 0));
}

void ZxMultiFilter::process(float* left, float* right, int frames) {
    float* ch[2] = {left, right};
    run<2>(ch, std::max(frames, 0));
}

void ZxMultiFilter::processSurround(float* c0, float* c1, float* c2, float* c3, float* c4, int frames) {
    float* ch[5] = {c0, c1, c2, c3, c4};
    run<5>(ch, std::max(frames, 0));
}

void ZxMultiFilter::process(float* mono, int frames) {
    float* ch[1] = {mono};
    run<1>(ch, std::max(frames, 0));
}

bool ZxMultiFilter::magnitudeResponse(const float* frequencies, float* magnitudes, int last) const {
    if (!frequencies || !magnitudes || last < 0)
        return true;
    // At 96 kHz and below the response is shown as if the section ran at twice its rate, which
    // keeps the curve's shape near the top of the band free of the bilinear cramping.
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
    for (int j = 0; j <= last; ++j)
        magnitudes[j] = magnitude(frequencies[j]);
    return true;
}

// ---- ZxGainStage ----------------------------------------------------------------------------

void ZxGainStage::init(float sampleRate) {
    const float rate = sampleRate >= ZxMultiFilter::kMinSampleRate ? sampleRate : ZxMultiFilter::kMinSampleRate;
    pending.reset();
    appliedCount = 0;
    on = nextOn = fading = false;
    delta = 0.0f;
    ramp = ZxCrossfadeRamp{};
    ramp.rate = ZxCrossfadeRamp::kRampRate / rate;
    rampEnabled = false;
    setGain(0.0f);
    rampEnabled = true;
}

void ZxGainStage::setGain(float g) {
    g = std::isnan(g) ? 0.0f : snapGainDb(g);
    const bool isOn = g != 0.0f;
    const float linear = std::pow(10.0f, g / 20.0f);
    gainDb = g;
    pending.publish({linear}, isOn);
    if (!rampEnabled) {
        currentGain = targetGain = linear;
        delta = 0.0f;
        on = nextOn = isOn;
        fading = false;
        appliedCount = pending.count();
    }
}

template <int C> void ZxGainStage::run(const float* const* in, float* const* out, int frames) {
    if (fading) {
        for (int i = 0; i < frames; ++i) {
            const float g = targetGain + ramp.advance() * delta;
            for (int c = 0; c < C; ++c)
                out[c][i] = in[c][i] * g;
        }
        if (ramp.position == 0.0f) {
            currentGain = targetGain;
            on = nextOn;
            fading = false;
        }
        return;
    }
    for (int c = 0; c < C; ++c) {
        if (on) {
            const float g = currentGain;
            for (int i = 0; i < frames; ++i)
                out[c][i] = in[c][i] * g;
        } else if (out[c] != in[c]) {
            std::copy(in[c], in[c] + frames, out[c]);
        }
    }
    float p[1];
    bool pOn = false;
    if (pending.take(appliedCount, p, pOn)) {
        targetGain = p[0];
        delta = currentGain - targetGain;
        nextOn = pOn;
        ramp.position = 1.0f;
        fading = true;
    }
}

void ZxGainStage::process(const float* in0, const float* in1, float* out0, float* out1, int frames) {
    const float* in[2] = {in0, in1};
    float* out[2] = {out0, out1};
    run<2>(in, out, std::max(frames, 0));
}

void ZxGainStage::processSurround(const float* const* in, float* const* out, int frames) {
    run<5>(in, out, std::max(frames, 0));
}

} // namespace Orb::Zx
