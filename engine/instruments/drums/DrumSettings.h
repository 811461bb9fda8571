#pragma once
// The common shape of a drum block's settings record: the normalised values of its parameters
// and the settings derived from them at the instance's sample rate. Derived provides kCount,
// kDefaults and derive(parameter), which also re-derives the settings that depend on it.
#include <algorithm>
#include <cmath>
#include <iterator>

namespace Orb::Zx {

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
