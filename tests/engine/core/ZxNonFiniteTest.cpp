#include "engine/core/ZxNonFinite.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Orb::Zx::anyNonFinite;

// Every kind of value at every position of blocks of several lengths (the vector body and its
// scalar end): the extreme finite values, subnormals and signed zeros count as finite; either
// infinity and NaNs of either sign and payload do not, and nothing past `frames` is looked at.
TEST(ZxNonFinite, FindsEveryNonFiniteValueAndOnlyThose) {
    using Limits = std::numeric_limits<float>;
    const struct {
        float value;
        bool finite;
    } cases[] = {
        {0.0f, true},
        {-0.0f, true},
        {Limits::max(), true},
        {-Limits::max(), true},
        {Limits::denorm_min(), true},
        {-Limits::min(), true},
        {1.0e-40f, true},
        {Limits::infinity(), false},
        {-Limits::infinity(), false},
        {Limits::quiet_NaN(), false},
        {-Limits::quiet_NaN(), false},
        {Limits::signaling_NaN(), false},
        {std::bit_cast<float>(0x7f800001u), false}, // the smallest payload
        {std::bit_cast<float>(0xffffffffu), false},
    };
    for (const auto& k : cases)
        for (int frames : {1, 3, 4, 7, 16, 33})
            for (int at = 0; at < frames; ++at) {
                std::vector<float> x(size_t(frames) + 1, 0.5f);
                x[size_t(at)] = k.value;
                x[size_t(frames)] = Limits::quiet_NaN(); // past the block
                EXPECT_EQ(anyNonFinite(x.data(), frames), !k.finite)
                    << std::bit_cast<uint32_t>(k.value) << " at " << at << " of " << frames;
            }
    const float nan = Limits::quiet_NaN();
    EXPECT_FALSE(anyNonFinite(&nan, 0));
}

} // namespace
