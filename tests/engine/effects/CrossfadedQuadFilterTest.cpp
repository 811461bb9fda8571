#include "engine/effects/CrossfadedQuadFilter.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Orb::Zx;

namespace {
// Peak of both halves over 4000 noise samples after the cut-off jumps from `from` to `to`, with
// the filter retuned in place (`crossfade` false) or through the cross-fade.
double peakAfterJump(float from, float to, bool crossfade) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    ZxQuadFilter plain;
    plain.init();
    plain.setCutoff(from);
    CrossfadedQuadFilter faded;
    faded.init(from);
    auto tick = [&](float x, float& low, float& high) {
        if (crossfade) {
            faded.process(x, low, high);
        } else {
            low = plain.process(x);
            high = float(plain.highPass());
        }
    };
    float low, high;
    for (int i = 0; i < 4000; ++i)
        tick(noise(rng), low, high);
    if (crossfade)
        faded.retune(to);
    else
        plain.setCutoff(to);
    double peak = 0.0;
    for (int i = 0; i < 4000; ++i) {
        tick(noise(rng), low, high);
        peak = std::max({peak, double(std::fabs(low + high)), double(std::fabs(high))});
    }
    return peak;
}
} // namespace

// A cut-off jump near the ends of the range rings out at tens of decibels when the filter is
// retuned in place; through the cross-fade the output stays at the level of the signal.
TEST(CrossfadedQuadFilter, CutoffJumpsDoNotRing) {
    struct Jump {
        float from, to;
    };
    for (const Jump& j :
         {Jump{0.9f, 0.0009f}, Jump{0.999f, 0.05f}, Jump{0.0009f, 0.999f}, Jump{0.3f, 0.6f}}) {
        EXPECT_LT(peakAfterJump(j.from, j.to, true), 4.0) << j.from << " -> " << j.to;
    }
    EXPECT_GT(peakAfterJump(0.9f, 0.0009f, false), 10.0); // the fault the cross-fade removes
}

// After the fade the filter is the one a fresh start at the new cut-off gives; a retune asked for
// while a fade runs is refused.
TEST(CrossfadedQuadFilter, EndsAsAFreshFilterAtTheNewCutoff) {
    CrossfadedQuadFilter f;
    f.init(0.2f);
    EXPECT_TRUE(f.retune(0.6f));
    EXPECT_FALSE(f.retune(0.7f));
    ZxQuadFilter fresh;
    fresh.init();
    fresh.setCutoff(0.6f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    float low = 0.0f, high = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        const float x = noise(rng);
        f.process(x, low, high);
        const float want = fresh.process(x);
        if (i >= CrossfadedQuadFilter::kFadeFrames) {
            ASSERT_EQ(low, want) << i;
            ASSERT_EQ(high, float(fresh.highPass())) << i;
        }
    }
    EXPECT_TRUE(f.retune(0.7f));
}
