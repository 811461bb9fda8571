#pragma once
// The small signal-processing pieces shared by the components of a DrumSynth voice: the wave
// table and its cube, table oscillators, a noisy oscillator, phase wrapping, a looped noise
// reader, a triangle oscillator, a fast power function, two waveshapers, a four-stage ladder
// filter with a decaying cutoff envelope, and biquad sections. Everything is plain data that a
// voice embeds; nothing allocates, and every tick runs on the audio thread.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Orb::Zx {

// One period of the drum shape S (10000 points) and of its cube S³, shared by all instances
// and built at compile time. S is 0 at 0 and 5000, about -1 at 2500 and +1 at 7500 (extremes
// ±1.00046), odd about 0 and skewed within each half.
struct DrumWaveTable {
    static constexpr int kSize = 10000;
    static const std::array<float, kSize> shape;
    static const std::array<float, kSize> cube;

    // Linear interpolation of table at phase (in periods). The index wraps with a floored
    // modulo, so a phase that has run below 0 inside a block (frequency modulation can drive an
    // increment negative) still reads inside the table.
    static float lookup(const std::array<float, kSize>& table, float phase) {
        const float q = phase * float(kSize);
        if (!(std::fabs(q) < 1.0e9f)) // not a finite phase in reach: read nothing
            return 0.0f;
        int i = int(q);
        if (float(i) > q) // truncation rounded a negative phase up: floor it
            --i;
        const float w = q - float(i);
        if (unsigned(i) >= unsigned(kSize)) { // outside one period: the rare, slower path
            i %= kSize;
            if (i < 0)
                i += kSize;
        }
        const int j = i + 1 == kSize ? 0 : i + 1;
        return (1.0f - w) * table[size_t(i)] + w * table[size_t(j)];
    }
    static float S(float phase) { return lookup(shape, phase); }
    // (1 - b) S + b S³ at phase.
    static float morph(float phase, float b) { return (1.0f - b) * lookup(shape, phase) + b * lookup(cube, phase); }
};

// The table oscillator blended toward one-pole-smoothed white noise from the platform
// generator: state follows a uniform -1..1 value with coefficient c; returns (1 - b) S + b state.
float drumNoisyOsc(float phase, float b, float& state, float c);

// Brings each phase into 0..1 (x - floor(x)).
inline void wrapPhases(float& a) { a -= std::floor(a); }
inline void wrapPhases(float& a, float& b) {
    wrapPhases(a);
    wrapPhases(b);
}
inline void wrapPhases(float& a, float& b, float& c) {
    wrapPhases(a, b);
    wrapPhases(c);
}

// A mono 16-bit sample read as a seamless loop at 0.01 * speed frames per sample (speed 100 is
// one frame per sample). Without data it reads 0.
struct DrumNoiseLoop {
    const int16_t* data = nullptr;
    int length = 0; // frames
    float position = 0.0f;

    void set(const int16_t* frames, int frameCount) {
        data = frameCount > 0 ? frames : nullptr;
        length = data ? frameCount : 0;
        position = 0.0f;
    }
    float read(float speed);
};

// Three table oscillators at once (fundamental and two overtones). The owner wraps the phases
// once per block.
struct DrumPartialOsc {
    float p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;

    // Returns S(p1) and writes S(p2) a2 + S(p3) a3, both of the phases before the step.
    float tick(float inc1, float inc2, float a2, float inc3, float a3, float& out2) {
        out2 = DrumWaveTable::S(p2) * a2 + DrumWaveTable::S(p3) * a3;
        const float s = DrumWaveTable::S(p1);
        p1 += inc1;
        p2 += inc2;
        p3 += inc3;
        return s;
    }
    void wrap() { wrapPhases(p1, p2, p3); }
};

// A triangle from a phase in radians: +1 at 0, -1 at π.
struct DrumTriangleLfo {
    static constexpr float kTwoPi = 6.2831853f;
    float phase = 0.0f;
    float twoPiT = kTwoPi / 44100.0f; // radians per sample per hertz

    void setSampleRate(float sampleRate) { twoPiT = kTwoPi / sampleRate; }
    float tick(float frequency) {
        const float out = 2.0f * std::fabs(phase * 0.31830989f - 1.0f) - 1.0f;
        phase += frequency * twoPiT;
        if (phase >= kTwoPi || phase < 0.0f)
            phase -= kTwoPi * std::floor(phase * (1.0f / kTwoPi));
        return out;
    }
};

// x^p through fast approximations of log2 and exp2 (relative error about 1e-4 for x > 0).
inline float fastPow(float x, float p) {
    uint32_t v;
    std::memcpy(&v, &x, sizeof v);
    const uint32_t mb = (v & 0x007FFFFFu) | 0x3F000000u;
    float m;
    std::memcpy(&m, &mb, sizeof m);
    const float l = float(v) * 1.1920929e-7f - 124.22552f - 1.4980303f * m - 1.72588f / (0.35208872f + m);
    const float y = p * l;
    // Beyond 2^127 the float overflows; the clamp keeps the bit conversion defined.
    const float z = std::fmin(std::fmax(y, -126.0f), 127.0f);
    const float w = z - float(int(z)) + (y < 0.0f ? 1.0f : 0.0f);
    const uint32_t r = uint32_t((z + 121.274055f + 27.728024f / (4.8425255f - w) - 1.4901291f * w) * 8388608.0f);
    float out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

// A hard clipper with a quadratic knee of width w around 1 and separate gains for the two signs.
struct DrumKneeClipper {
    // Knee widths below this are raised to it: a knee of width 0 divides by zero.
    static constexpr float kMinKnee = 1e-3f;
    float gainPos = 1.0f, gainNeg = 1.0f, knee = 0.1f;
    float quarterOverKnee = 2.5f; // 1/(4w)

    void set(float positiveGain, float negativeGain, float kneeWidth);
    // Inside the knee, a d² + b d + c with a = -1/(4w), b = (1/w + 1)/2, c = (2 - w - 1/w)/4 is
    // evaluated as 1 - (1 + w - d)²/(4w): the same parabola without the cancellation of its large
    // coefficients, so a narrow knee never rises above 1.
    float shape(float x) const {
        const float sign = x >= 0.0f ? 1.0f : -1.0f;
        const float gx = (x >= 0.0f ? gainPos : gainNeg) * x;
        const float d = std::fabs(gx);
        if (d > 1.0f + knee)
            return sign;
        if (d > 1.0f - knee) {
            const float e = 1.0f + knee - d;
            return sign * (1.0f - e * e * quarterOverKnee);
        }
        return gx;
    }
};

// The asymmetric bend of the drum partials: drive * x bent by -6.6667 amount², back to scale
// and clamped to -1..1.
inline float drumBend(float drive, float x, float amount) {
    const float xd = drive * x;
    const float B = -6.6667f * amount * amount;
    const float y = (1.0f + B + xd * (xd > 0.0f ? -B : B)) * xd / drive;
    return std::fmin(std::fmax(y, -1.0f), 1.0f);
}

// A four-stage ladder with a saturating input, resonance, six outputs, a dry/wet mix and a
// cutoff envelope that takes one step toward 0.5 and then decays toward 0.
struct DrumLadderFilter {
    static constexpr float kInputGain = 0.31663677f;
    struct Channel {
        float u = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f, band = 0.0f, high = 0.0f;
    };

    float logCutoff = 0.0f;
    float resonance = 0.0f;
    int selector = 0;
    bool mono = true;
    float g = 0.0f, k = 0.0f;
    Channel ch[2];
    float envelope = 1.0f;
    float envelopeCoef = 0.0f;
    float depth = 0.0f;
    float offset = 1e-8f;
    bool attack = true;
    float mix = 1.0f;
    float sampleRate = 44100.0f;

    // cutoff, resonance, decay in 0..1; selector 0-5 (four-pole low-pass, three, two, one pole,
    // band y4 - y2, high y1 - u). Clears the state.
    void setup(float sr, int outputSelector, float cutoff, float resonanceSetting, float decay, float envelopeDepth,
               bool monoOnly, float mixAmount);
    void updateCoefficients();
    void tick(float& left, float& right, bool advanceEnvelope);
    // Cutoff frequency in Hz of the current coefficients' log cutoff at envelope e (for tests).
    float cutoffHz(float e) const { return std::fmin(std::exp(logCutoff + depth * e), 0.5f) * sampleRate; }

private:
    float channelTick(Channel& c, float x) const;
};

// A biquad in direct form II: type 1 low-pass, 2 high-pass (both with Q), 3 first-order
// high-pass. Frequencies are kept inside the band (a setting above the Nyquist frequency at a low
// rate designs just below it).
struct DrumBiquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float w1 = 0.0f, w2 = 0.0f;

    void design(int type, float frequency, float Q, float T);
    float tick(float x) {
        const float w = x - a1 * w1 - a2 * w2;
        const float y = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }
};

} // namespace Orb::Zx
