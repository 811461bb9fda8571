// The band-limited impulse the engine compiles in (written by the build's generator) against the
// design solved here at run time: the same floats, bit for bit, so that a change of the design,
// the generator or the way it prints its numbers cannot change a note's sound unseen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/ZxBandLimitedImpulseDesign.h"

using namespace Orb::Zx;

TEST(BandLimitedImpulseTable, CompiledTableIsTheDesignBitForBit) {
    std::vector<float> designed(size_t(kImpulseSize), -1.0f);
    designBandLimitedImpulse(designed.data());
    const float* compiled = bandLimitedImpulse();
    ASSERT_EQ(compiled, kBandLimitedImpulseTable);
    int differing = 0;
    for (int i = 0; i < kImpulseSize; ++i) {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, &designed[size_t(i)], 4);
        std::memcpy(&b, &compiled[i], 4);
        if (a != b && ++differing <= 5)
            ADD_FAILURE() << "entry " << i << ": designed " << std::hexfloat << designed[size_t(i)]
                          << ", compiled " << compiled[i];
    }
    EXPECT_EQ(differing, 0);
}
