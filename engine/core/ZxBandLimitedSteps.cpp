/*
 * Adds band-limited impulses, placed at a fraction of a sample, to rings of pending corrections,
 * and computes a parabolic sine. The insert functions clamp the fraction and skip tiny heights
 * before they reach addImpulse; the add functions pass their arguments straight to it. One impulse
 * spreads over the whole ring from the current position on, overlapping impulses sum, and
 * takeBandLimitedStep later reads the entries out one per sample. The 16-tap table is compiled in,
 * while the 20-tap one is allocated and computed by the first call that needs it.
 */
#include "engine/core/ZxBandLimitedSteps.h"

#include "engine/core/ZxBandLimitedImpulseDesign.h"

#include <cmath>
#include <memory>
#include <vector>

namespace Orb::Zx {

namespace {

// A table of Size entries filled by Generate, built once, thread-safely, on first use.
template <int Size, void (*Generate)(float*)>
const float* tableBuiltOnce() {
    static const std::unique_ptr<float[]> table = [] {
        auto t = std::make_unique<float[]>(size_t(Size));
        Generate(t.get());
        return t;
    }();
    return table.get();
}

// Kaiser window parameter and cut-off (cycles per sample) of the 20-tap step.
constexpr double kLongBeta = 4.5;
constexpr double kLongCutoff = 0.45;

// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        // Each term follows from the one before; the largest argument used here is kLongBeta, 4.5,
        // for which the terms shrink to nothing well before k reaches 50.
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

void generateLongImpulse(float* table) {
    constexpr int n = kImpulsePhases * kLongImpulseTaps;
    constexpr double half = kLongImpulseTaps / 2.0;
    std::vector<double> h(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const double t = (i - (n - 1) / 2.0) / kImpulsePhases; // samples from the centre
        const double x = 2.0 * kLongCutoff * t;
        const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double r = t / half;
        // The window is near 1 at the centre and falls towards 1 / I0(4.5) at the ends; the
        // outermost entries lie at t = +-9.992, just inside half = 10.
        const double window = r * r < 1.0 ? besselI0(kLongBeta * std::sqrt(1.0 - r * r)) / besselI0(kLongBeta) : 0.0;
        h[size_t(i)] = sinc * window;
    }
    // Every phase sums to the same value, so a step's height does not depend on where it falls.
    for (int phase = 0; phase < kImpulsePhases; ++phase) {
        double sum = 0.0;
        for (int tap = 0; tap < kLongImpulseTaps; ++tap)
            sum += h[size_t(kImpulsePhases * tap + phase)];
        for (int tap = 0; tap < kLongImpulseTaps; ++tap) {
            const size_t i = size_t(kImpulsePhases * tap + phase);
            table[i] = float(h[i] * double(kImpulsePhaseSum) / sum);
        }
    }
    // A fraction of 1 makes addImpulse start at entry 64, so its last tap reads entries 64 * 19 +
    // 64 = 1280 and 1281, which are these two.
    table[n] = 0.0f;
    table[n + 1] = 0.0f;
}

} // namespace

const float* bandLimitedImpulse() {
    return kBandLimitedImpulseTable;
}

const float* longBandLimitedImpulse() {
    return tableBuiltOnce<kLongImpulseSize, generateLongImpulse>();
}

namespace {
template <int Taps>
inline void addImpulse(BandLimitedStepRing<Taps>* buffer, const float* table, float fraction, float height) {
    // A fraction of 0.3 gives p = 19.2: phase 19, interpolated about 0.2 of the way to phase 20.
    // After phase 63 the neighbour is phase 0 of the next tap.
    const float p = fraction * float(kImpulsePhases);
    const int i = int(p);
    const float f = p - float(i);
    const float* t = table + i;
    // A local copy: buffer->position stays put, so several impulses can be added within the same
    // sample.
    int pos = buffer->position;
    for (int k = 0; k < Taps; ++k) {
        const float a = t[kImpulsePhases * k];
        const float b = t[kImpulsePhases * k + 1];
        buffer->taps[pos] += (a + f * (b - a)) * height;
        pos = BandLimitedStepRing<Taps>::next(pos);
    }
}

template <int Taps>
inline void insertStep(BandLimitedStepRing<Taps>* buffer, const float* table, float fraction, float height) {
    fraction = fraction > 0.0f ? (fraction < 1.0f ? fraction : 1.0f) : 0.0f; // NaN counts as 0
    // A NaN height fails both tests and adds nothing.
    if (height == 1.0f)
        addImpulse(buffer, table, fraction, 1.0f);
    else if (std::fabs(height) > 0.001f)
        addImpulse(buffer, table, fraction, height);
}
} // namespace

void addBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction) {
    addImpulse(buffer, kBandLimitedImpulseTable, fraction, 1.0f);
}

void addScaledBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height) {
    addImpulse(buffer, kBandLimitedImpulseTable, fraction, height);
}

void insertBandLimitedStep(BandLimitedStepBuffer* buffer, float fraction, float height) {
    insertStep(buffer, kBandLimitedImpulseTable, fraction, height);
}

void insertBandLimitedStep(LongBandLimitedStepBuffer* buffer, float fraction, float height) {
    static const float* const table = longBandLimitedImpulse();
    insertStep(buffer, table, fraction, height);
}

// For x >= 0 the input wraps to y in -1..1: both 0.5 and 2.5 give y = -0.5 and so 0.5 * -0.5 * 4 =
// -1.
float parabolicSine(float x) {
    const float y = std::fmod(x, 2.0f) - 1.0f;
    return (1.0f - std::fabs(y)) * y * 4.0f;
}

} // namespace Orb::Zx
