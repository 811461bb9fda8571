#pragma once
// A branch-free look for NaN and infinity in a block of samples.

#include <bit>
#include <cstdint>

namespace Orb::Zx {

// True when a sample of the first `frames` of x is NaN or infinite. x - x is +0 for every finite
// x and NaN for NaN or infinity, so the OR of the differences' bits has all exponent bits set
// exactly when one sample is not finite: two operations a sample, written without a branch so
// that it vectorises. [any thread]
inline bool anyNonFinite(const float* x, int frames) {
    constexpr uint32_t kExponentBits = 0x7f800000u;
    uint32_t found = 0;
    for (int i = 0; i < frames; ++i)
        found |= std::bit_cast<uint32_t>(x[i] - x[i]);
    return (found & kExponentBits) == kExponentBits;
}

} // namespace Orb::Zx
