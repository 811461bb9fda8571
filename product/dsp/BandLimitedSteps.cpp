#include "product/dsp/BandLimitedSteps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace tube {

namespace {

// The impulse is a Kaiser-windowed sinc 16 samples long, centred between entries 511 and 512
// (time t = (i - 511.5) / 64 samples):
//   h(t) = 2 fc sinc(2 fc t) * I0(beta sqrt(1 - (t / 8)^2)) / I0(beta)
// fc = 0.454 cycles per sample puts the cut-off near 0.9 of the Nyquist frequency and the zero
// crossings 70.5 table steps (1.1 samples) apart, the first ones at 511.5 +- 70.5. beta = 8
// gives a stop band below about -75 dB from 0.62 cycles per sample on, which keeps the aliased
// images of a 10 kHz sawtooth at 48 kHz more than 60 dB below its fundamental (the oscillators
// integrate the impulses, which lifts images that fold down near zero frequency).
// Afterwards every phase is scaled so that its 16 taps sum to 0.97511 (the zero-frequency gain
// of the oscillators' steps), so a step has the same height wherever between two samples it
// falls; the scale is the same for a phase and its mirror, which keeps the table symmetric.
// Entries 0, 1023 (the window's ends) and the closing entries 1024 and 1025 are 0.
constexpr double kCutoff = 0.454;
constexpr double kBeta = 8.0;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

void generateImpulse(float* table) {
    constexpr int n = kImpulsePhases * kImpulseTaps;
    constexpr double halfLength = kImpulseTaps / 2.0;
    double h[n];
    for (int i = 0; i < n; ++i) {
        const double t = (double(i) - (n - 1) / 2.0) / kImpulsePhases;
        const double x = 2.0 * kCutoff * t;
        const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double r = t / halfLength;
        const double window = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(kBeta);
        h[i] = 2.0 * kCutoff * sinc * window;
    }
    h[0] = h[n - 1] = 0.0;
    for (int p = 0; p < kImpulsePhases; ++p) {
        double sum = 0.0;
        for (int k = 0; k < kImpulseTaps; ++k)
            sum += h[kImpulsePhases * k + p];
        const double scale = double(kImpulsePhaseSum) / sum;
        for (int k = 0; k < kImpulseTaps; ++k)
            h[kImpulsePhases * k + p] *= scale;
    }
    for (int i = 0; i < n; ++i)
        table[i] = float(h[i]);
    table[n] = 0.0f;
    table[n + 1] = 0.0f;
}

// 16-bit linear congruential noise in -1 .. 1.00002 for the sample-and-hold LFO.
void generateNoise(float* table) {
    uint32_t a = 1234;
    for (int i = 0; i < TubeTables::kNoiseSize; ++i) {
        a = (a * 13709u + 13849u) & 0xffffu;
        table[i] = float(a) * 3.05180438e-05f - 1.0f;
    }
}

// The pump LFO curve: a staircase of 41 rising levels, each held for 11 or 12 entries.
void generatePump(float* table) {
    struct Step {
        int index;
        float value;
    };
    static constexpr Step kSteps[] = {
        {0, 0.026254f},   {12, 0.010343f},  {23, 0.011095f},  {35, 0.011898f},  {47, 0.012753f},
        {58, 0.013665f},  {70, 0.014635f},  {81, 0.015668f},  {93, 0.016767f},  {105, 0.017934f},
        {116, 0.019177f}, {128, 0.020496f}, {139, 0.021898f}, {151, 0.023385f}, {163, 0.024963f},
        {174, 0.026636f}, {186, 0.028409f}, {197, 0.030285f}, {209, 0.032273f}, {221, 0.034378f},
        {232, 0.036603f}, {244, 0.038955f}, {256, 0.041441f}, {267, 0.044065f}, {279, 0.046832f},
        {290, 0.049754f}, {302, 0.052834f}, {314, 0.056081f}, {325, 0.059499f}, {337, 0.063098f},
        {348, 0.066883f}, {360, 0.070863f}, {372, 0.07504f},  {383, 0.079431f}, {395, 0.084041f},
        {406, 0.088876f}, {418, 0.093945f}, {430, 0.099256f}, {441, 0.104816f}, {453, 0.110635f},
        {465, 0.116713f}, {476, 0.123072f}, {488, 0.129715f}, {499, 0.026254f}};
    int s = 0;
    constexpr int count = int(sizeof(kSteps) / sizeof(kSteps[0]));
    for (int i = 0; i < TubeTables::kPumpSize; ++i) {
        while (s + 1 < count && kSteps[s + 1].index <= i)
            ++s;
        table[i] = kSteps[s].value;
    }
}

std::unique_ptr<TubeTables> buildTables() {
    auto t = std::make_unique<TubeTables>();
    generateImpulse(t->impulse);
    generateNoise(t->noise);
    for (int j = 0; j < TubeTables::kSawSize; ++j)
        t->fallingSaw[j] = 0.5f - float(j) * 0.000122070312f;
    for (int i = 0; i < TubeTables::kCosineSize; ++i)
        t->cosine[i] = float(std::cos(0.001 * i - 20.0));
    generatePump(t->pump);
    return t;
}

} // namespace

const TubeTables& tubeTables() {
    static const std::unique_ptr<TubeTables> tables = buildTables(); // thread-safe, once
    return *tables;
}

const float* bandLimitedImpulse() {
    return tubeTables().impulse;
}

namespace {
inline void addImpulse(BandLimitedStepBuffer* buffer, float fraction, float height) {
    static const float* const table = bandLimitedImpulse();
    const float p = fraction * float(kImpulsePhases);
    const int i = int(p);
    const float f = p - float(i);
    const float* t = table + i;
    int pos = buffer->position;
    for (int k = 0; k < kImpulseTaps; ++k) {
        const float a = t[kImpulsePhases * k];
        const float b = t[kImpulsePhases * k + 1];
        buffer->taps[pos] += (a + f * (b - a)) * height;
        pos = (pos + 1) & (kImpulseTaps - 1);
    }
}
} // namespace

void addBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction) {
    addImpulse(buffer, fraction, 1.0f);
}

void addScaledBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height) {
    addImpulse(buffer, fraction, height);
}

void insertBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height) {
    fraction = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
    if (height == 1.0f)
        addBandLimitedStep(buffer, fraction);
    else if (std::fabs(height) > 0.001f)
        addScaledBandLimitedStep(buffer, fraction, height);
}

void DecayingOffset::process(float* l, float* r, int frames) {
    if (done)
        return;
    if (std::fabs(left) < 1e-8f && std::fabs(right) < 1e-8f) {
        done = true;
        left = right = 0.0f;
        return;
    }
    for (int i = 0; i < frames; ++i) {
        left *= factor;
        right *= factor;
        l[i] += left;
        r[i] += right;
    }
    if (std::fabs(left) < 1e-8f && std::fabs(right) < 1e-8f) {
        done = true;
        left = right = 0.0f;
    }
}

float parabolicSine(float x) {
    const float y = std::fmod(x, 2.0f) - 1.0f;
    return (1.0f - std::fabs(y)) * y * 4.0f;
}

float tableCosine(float x) {
    // Clamped so that the last interpolation reads entry 40000 at most.
    float p = x * 1000.0f + 20000.0f;
    if (!(p >= 0.0f))
        p = 0.0f;
    if (p > 39999.999f)
        p = 39999.999f;
    const int i = int(p);
    const float f = p - float(i);
    const float* table = tubeTables().cosine;
    return (1.0f - f) * table[i] + f * table[i + 1];
}

float lfoShapeValue(int shape, float phase, int holdIndex) {
    switch (shape) {
    case 0:
        return (1.0f - std::fabs(phase)) * 4.0f * phase;
    case 1:
        return phase >= 0.0f ? 1.0f : -1.0f;
    case 2:
        return phase;
    case 3:
        return -phase;
    case 4: {
        const float p = (phase + 1.0f) * 249.5f;
        int i = int(p);
        if (i < 0)
            i = 0;
        if (i > TubeTables::kPumpSize - 2)
            i = TubeTables::kPumpSize - 2;
        const float f = std::fmod(p, 1.0f);
        const float* t = tubeTables().pump;
        return (t[i] * (1.0f - f) + t[i + 1] * f) * 7.70920897f - 0.5f;
    }
    case 5:
        return tubeTables().noise[holdIndex & (TubeTables::kNoiseSize - 1)];
    default:
        return 0.0f;
    }
}

} // namespace tube
