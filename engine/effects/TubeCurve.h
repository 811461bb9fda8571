#pragma once
// The tube saturation curve shared by the drive and delay families.

namespace Orb::Zx {

// x - 0.1025 x^3 + 0.002914 x^5 in single precision. It rises monotonically on -2 .. 2 and reaches
// 1.273248 at 2 with a slope of about 0.003; callers limit their input to that range.
// [any thread]
inline float tubeCurve(float x) {
    const float x2 = x * x;
    return x * x2 * (x2 * 0.002914f - 0.1025f) + x;
}

} // namespace Orb::Zx
