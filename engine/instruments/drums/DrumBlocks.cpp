/*
 * Builds the two wave tables as constants and implements the oscillator, noise loop, clipper
 * setup, ladder and biquad design that drum voices embed. The ladder needs a fixed order: setup
 * clears the state and leaves g and k at 0, updateCoefficients derives them from cutoff, envelope
 * and resonance, and tick filters with them and moves the envelope. tick does not refresh the
 * coefficients, so a moving envelope is heard only if the owner calls updateCoefficients again.
 */
#include "engine/instruments/drums/DrumBlocks.h"

#include <algorithm>

#include "engine/core/ZxFilterBlocks.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

// The skewed half-period: f(t) = (32/21)(2t + t² - 7t³ + 5t⁴ - t⁵), 0 at 0 and 1, 1 at 0.5.
constexpr double shapeHalf(double t) { return 32.0 / 21.0 * t * (2.0 + t * (1.0 + t * (-7.0 + t * (5.0 - t)))); }

constexpr std::array<float, DrumWaveTable::kSize> makeShape() {
    std::array<float, DrumWaveTable::kSize> s{};
    // The second half mirrors the first with the sign turned: i = 2500 gives -f(0.5) = -1, i =
    // 7500 gives f(2500 / 5000) = +1.
    for (int i = 0; i < DrumWaveTable::kSize; ++i)
        s[size_t(i)] = i <= 5000 ? float(-shapeHalf(i / 5000.0)) : float(shapeHalf((10000 - i) / 5000.0));
    return s;
}

constexpr std::array<float, DrumWaveTable::kSize> makeCube() {
    // Computed afresh because DrumWaveTable::shape is const but not constexpr, so a constant
    // expression cannot read it.
    const std::array<float, DrumWaveTable::kSize> s = makeShape();
    std::array<float, DrumWaveTable::kSize> c{};
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = s[i] * s[i] * s[i];
    return c;
}

} // namespace

const std::array<float, DrumWaveTable::kSize> DrumWaveTable::shape = makeShape();
const std::array<float, DrumWaveTable::kSize> DrumWaveTable::cube = makeCube();

float drumNoisyOsc(float phase, float b, float& state, float c) {
    // Scales 0..32767 to -1..1. One random value is drawn per call, even when b is 0.
    const float n = 2.0f * (float(platform::rand()) * 3.0518509e-5f - 0.5f);
    state += (n - state) * c;
    return (1.0f - b) * DrumWaveTable::S(phase) + b * state;
}

float DrumNoiseLoop::read(float speed) {
    if (!data)
        return 0.0f;
    float value = 0.0f;
    // A position below 0, reached with a negative speed, reads as 0. The last frame interpolates
    // toward frame 0 to close the loop.
    if (position >= 0.0f && position < float(length)) {
        const int i = int(position);
        const float w = position - float(i);
        const int next = i < length - 1 ? i + 1 : 0;
        value = ((1.0f - w) * float(data[i]) + w * float(data[next])) * (1.0f / 32768.0f);
    }
    position += 0.01f * speed;
    if (position >= float(length)) {
        position -= float(length);
        if (position >= float(length)) // more than a loop per sample: keep the phase in reach
            position = std::fmod(position, float(length));
    }
    return value;
}

void DrumKneeClipper::set(float positiveGain, float negativeGain, float kneeWidth) {
    gainPos = positiveGain;
    gainNeg = negativeGain;
    knee = std::max(kneeWidth, kMinKnee);
    // shape() reads knee and this reciprocal together, so change the knee through set.
    quarterOverKnee = 1.0f / (4.0f * knee);
}

void DrumLadderFilter::setup(float sr, int outputSelector, float cutoff, float resonanceSetting, float decay,
                             float envelopeDepth, bool monoOnly, float mixAmount) {
    sampleRate = sr;
    // Natural log of the cutoff as a fraction of the sample rate: a setting of 0 is exp(3.1514),
    // about 23 Hz, and 0.5 about 1276 Hz.
    logCutoff = 8.0f * cutoff + 3.1514f + std::log(1.0f / sr);
    resonance = 1.06f * resonanceSetting;
    selector = std::clamp(outputSelector, 0, 5);
    mono = monoOnly;
    ch[0] = ch[1] = Channel{};
    envelope = 1.0f;
    envelopeCoef = 1.0f - std::exp(-std::exp(6.0f - 8.0f * decay) / sr);
    depth = envelopeDepth;
    offset = 1e-8f;
    attack = true;
    mix = mixAmount;
    g = k = 0.0f;
}

void DrumLadderFilter::updateCoefficients() {
    // The cap at half the sample rate keeps g at or below 1.4 * 0.5 = 0.7.
    const float fc = std::fmin(std::exp(logCutoff + depth * envelope), 0.5f);
    g = ((1.0f - fc) * 0.8f + 1.0f) * fc;
    const float t = (fc - 0.366f) * (fc - 0.366f);
    k = ((20.0f * t + 7.0f) * t + 2.5f) * (1.0f - fc) * resonance;
}

float DrumLadderFilter::channelTick(Channel& c, float x) const {
    // Feedback uses the previous sample's y4. The bias alternates between 2e-8 and 0, which keeps
    // silence out of denormals.
    float h = x * kInputGain + offset + 1e-8f - c.y4 * k;
    if (std::fabs(h) >= 2.0f)
        h = std::copysign(2.0f, h);
    // h - h³/12 is flat at ±2, exactly where the clamp sits, so u levels out at ±4/3 without a
    // corner.
    const float u = h + h * -0.083333f * h * h;
    // Each stage needs the old and new output of the one before, so the state is written back only
    // after y4.
    const float y1 = (u + c.u - 2.0f * c.y1) * g + c.y1;
    const float y2 = (y1 + c.y1 - 2.0f * c.y2) * g + c.y2;
    const float y3 = (y2 + c.y2 - 2.0f * c.y3) * g + c.y3;
    const float y4 = (y3 + c.y3 - 2.0f * c.y4) * g + c.y4;
    c.band = y4 - y2;
    c.high = y1 - u;
    c.u = u;
    c.y1 = y1;
    c.y2 = y2;
    c.y3 = y3;
    c.y4 = y4;
    float sel;
    switch (selector) {
    case 0: sel = y4; break;
    case 1: sel = y3; break;
    case 2: sel = y2; break;
    case 3: sel = y1; break;
    case 4: sel = c.band; break;
    default: sel = c.high; break;
    }
    return (1.0f - mix) * x + mix * sel;
}

void DrumLadderFilter::tick(float& left, float& right, bool advanceEnvelope) {
    float target = attack ? 0.5f : 0.0f;
    // The envelope starts at 1, so the attack ends on the first tick after setup.
    if (attack && envelope > 0.2f) {
        attack = false;
        target = 0.5f;
    }
    if (advanceEnvelope)
        envelope += (target - envelope) * envelopeCoef;
    left = channelTick(ch[0], left);
    right = mono ? left : channelTick(ch[1], right);
    offset = -offset;
    if (envelope < 1e-8f)
        envelope = 0.0f;
}

void DrumBiquad::design(int type, float frequency, float Q, float T) {
    // The three designs are the multi-filter's low-pass, high-pass and one-pole high-pass
    // (frequency as a fraction of the Nyquist frequency, width 1/Q); its feedback terms are
    // stored with the sign with which they are added.
    const int kinds[3] = {ZxMultiFilter::LowPass, ZxMultiFilter::HighPass, ZxMultiFilter::OnePoleHighPass};
    // The design expects a fraction of Nyquist: 1000 Hz at 44100 Hz becomes about 0.045.
    const double fraction = std::clamp(2.0 * double(frequency) * double(T), double(ZxMultiFilter::kMinFrequency),
                                       double(ZxMultiFilter::kMaxFrequency));
    ZxMultiFilter::Coefs c;
    if (type >= 1 && type <= 3)
        ZxMultiFilter::design(kinds[type - 1], fraction, 1.0 / std::max(double(Q), 1e-3), 0.0, c);
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    // tick subtracts its feedback terms, so the signs turn here.
    a1 = -c.a1;
    a2 = -c.a2;
    w1 = w2 = 0.0f;
}

} // namespace Orb::Zx
