#include "engine/core/ZxMacroOffset.h"

#include <algorithm>

namespace Orb::Zx {

float applyMacroOffset(float v, float m, int curve, float depth, int kind) {
    const float g = 2.0f * depth;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        if (curve != 0 && v < 0.001f)
            return v;
        if (m >= 0.5f)
            return v + (m - 0.5f) * g * (1.0f - v);
        const float r = v - g * v * (0.5f - m);
        // The floor only stops a lowering macro from switching the value off; a neutral macro
        // leaves every value as set.
        return curve == 2 ? std::max(r, 0.015f) : r;
    }
    case 3:
        return m >= 0.5f ? v : v - g * v * (0.5f - m);
    case 4:
    case 5:
        if (curve == 5 && v > 0.49f && v < 0.51f)
            return v;
        if (m >= 0.5f)
            return v >= 0.5f ? v + (1.0f - v) * g * (m - 0.5f) : v - g * (m - 0.5f) * v;
        if (kind == 5 && curve == 5)
            return v + (m - 0.5f) * (2.0f * v - 1.0f);
        return v + depth * (m - 0.5f) * (2.0f * v - 1.0f);
    case 6:
        if (v < 0.4f || v > 0.6f)
            return v;
        return v + g * (m - 0.5f) * (v - 0.5f);
    default:
        return v;
    }
}

} // namespace Orb::Zx
