#pragma once
// The common shape of a drum block's settings record: the normalised values of its parameters
// and the settings derived from them at the instance's sample rate. Derived provides kCount,
// kDefaults and derive(parameter), which also re-derives the settings that depend on it.
#include <algorithm>
#include <cmath>
#include <iterator>

namespace Orb::Zx {

// exp(-exp(a - b x)/sr): a per-sample decay whose time constant is e^(b x - a) seconds.
inline float drumFallCoef(float a, float b, float x, float sampleRate) {
    return std::exp(-std::exp(a - b * x) / sampleRate);
}
// 1 - exp(-exp(a - 9.21 k)/sr): the one-pole smoothing step of the drum blocks' glides and
// spikes.
inline float drumRiseCoef(float a, float k, float sampleRate) {
    return 1.0f - std::exp(-std::exp(a - 9.21f * k) / sampleRate);
}

// The item of a list parameter with count items: the nearest of its count - 1 steps.
inline int drumListIndex(float x, int count) { return std::min(count - 1, int(x * float(count - 1) + 0.5f)); }

template <class Derived, int N> struct DrumSettingsRecord {
    float value[N] = {};
    float sampleRate = 44100.0f;

    // All parameters at their defaults for this rate. [main thread]
    void reset(float sr) {
        std::copy(std::begin(Derived::kDefaults), std::end(Derived::kDefaults), value);
        setSampleRate(sr);
    }
    // Re-derives everything for a new rate. [main thread]
    void setSampleRate(float sr) {
        sampleRate = sr;
        for (int p = 0; p < N; ++p)
            self().derive(p);
    }
    // One parameter (0..N-1) from its normalised value, clamped to 0..1 (NaN reads 0); other
    // indices are refused. [main thread]
    void set(int parameter, float x) {
        if (parameter < 0 || parameter >= N)
            return;
        value[parameter] = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
        self().derive(parameter);
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

} // namespace Orb::Zx
