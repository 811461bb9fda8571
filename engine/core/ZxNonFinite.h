#pragma once
// A branch-free look for NaN and infinity in a block of samples.

#include <bit>
#include <cstdint>

namespace Orb::Zx {

// True when a sample of the first `frames` of x is NaN or infinite (its exponent bits all set);
// written without a branch so that it vectorises. [any thread]
inline bool anyNonFinite(const float* x, int frames) {
    constexpr uint32_t kExponentBits = 0x7f800000u;
    uint32_t found = 0;
    for (int i = 0; i < frames; ++i)
        found |= uint32_t((std::bit_cast<uint32_t>(x[i]) & kExponentBits) == kExponentBits);
    return found != 0;
}

} // namespace Orb::Zx
