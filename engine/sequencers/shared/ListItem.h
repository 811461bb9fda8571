#pragma once
// The normalised parameter values of the sequencers: the item a list value picks, and a value
// kept within 0..1.
#include <algorithm>
#include <cmath>

namespace Orb::Zx {

// The item of a list of items that value v (0..1) picks: trunc(v x (items - 1) + 0.5), the
// first for v at or below 0 (and NaN), the last for v at or above 1.
inline int listItem(float value, int items) {
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return items - 1;
    return std::min(items - 1, int(value * float(items - 1) + 0.5f));
}

// A value within 0..1; 0 for a value that is not finite.
inline float unitValue(float value) {
    return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
}

} // namespace Orb::Zx
