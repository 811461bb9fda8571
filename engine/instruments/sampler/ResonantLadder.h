#pragma once
// A four-pole low-pass of four trapezoidal one-pole stages with a soft-clipped resonance feedback,
// tuned from an angular cutoff and a resonance. The sample-playing instruments run one per output
// channel of each voice and retune it every control tick. A plain value type, audio thread only.
#include <algorithm>
#include <cmath>

namespace Orb::Zx {

struct ResonantLadder {
    float g = 0.0f;         // stage coefficient
    float k = 0.0f;         // feedback amount
    float lastInput = 0.0f; // the first stage's previous input
    float stage1 = 0.0f, stage2 = 0.0f, stage3 = 0.0f, stage4 = 0.0f; // stage4 is the output

    void clear() { lastInput = stage1 = stage2 = stage3 = stage4 = 0.0f; }

    // [audio thread] One sample in, one out.
    float step(float x) {
        x += 1.0e-8f; // keeps the states out of the subnormal range
        float d = stage4 - x;
        if (!(std::fabs(d) < 2.0f)) // a NaN difference counts as the limit too
            d = std::signbit(d) ? -2.0f : 2.0f;
        const float u = x - k * (d - d * d * d * 0.083333f);
        const float n1 = stage1 + g * (u + lastInput - 2.0f * stage1);
        lastInput = u;
        const float n2 = stage2 + g * (n1 + stage1 - 2.0f * stage2);
        const float n3 = stage3 + g * (n2 + stage2 - 2.0f * stage3);
        const float n4 = stage4 + g * (n3 + stage3 - 2.0f * stage4);
        stage1 = n1;
        stage2 = n2;
        stage3 = n3;
        stage4 = n4;
        return n4;
    }
};

// [audio thread] Writes g and k of the filter from cutoff (radians per sample) and resonance
// (0..1, clamped) and answers g. The warped cutoff is held at 0.99, so g never passes 0.99792;
// a cutoff of 0 or less (or NaN) holds the filter still.
inline float resonantFilterTuning(ResonantLadder& filter, float cutoff, float resonance) {
    constexpr float kMaxWarped = 0.99f;
    float w = 0.278f * cutoff;
    w = w * (0.426f * w + 1.0f);
    if (!(w > 0.0f))
        w = 0.0f;
    else if (w > kMaxWarped)
        w = kMaxWarped;
    const float r = std::isnan(resonance) ? 0.0f : std::clamp(resonance, 0.0f, 1.0f);
    filter.g = ((1.0f - w) * 0.8f + 1.0f) * w;
    const float c = (w - 0.366f) * (w - 0.366f);
    filter.k = ((c * 20.0f + 7.0f) * c + 2.5f) * (r * 1.0576f) * (1.0f - w);
    return filter.g;
}

} // namespace Orb::Zx
