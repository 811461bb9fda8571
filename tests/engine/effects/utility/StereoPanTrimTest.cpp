// The pan-trim matrix measured on constant inputs once its gains have glided to their targets.
#include "engine/effects/utility/StereoPanTrim.h"
#include "tests/engine/effects/EffectHarness.h"

#include <map>

namespace {

using Orb::Zx::StereoPanTrim;

TEST(StereoPanTrim, LevelsPansAndPolaritiesFormTheMatrix) {
    struct Case {
        const char* name;
        std::map<int, float> settings;
        float ll, lr, rl, rr; // input L to output L, R; input R to output L, R
    };
    const Case cases[] = {
        {"defaults", {}, 1, 0, 0, 1},
        {"left pan 50 %", {{StereoPanTrim::kPanL, 0.5f}}, 0.5f, 0.5f, 0, 1},
        {"L>L phase -", {{StereoPanTrim::kPhaseLL, 1.0f}}, -1, 0, 0, 1},
        {"left level top", {{StereoPanTrim::kLevelL, 1.0f}}, 4, 0, 0, 1},
        {"right pan 0 %, R>L phase -", {{StereoPanTrim::kPanR, 0.0f}, {StereoPanTrim::kPhaseRL, 1.0f}}, 1, 0, -1, 0},
        {"swap", {{StereoPanTrim::kPanL, 1.0f}, {StereoPanTrim::kPanR, 0.0f}}, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fxtest::StreamAt info(48000.0f, 256);
        fxtest::Created m("StereoPanTrim", &info);
        for (const auto& [k, v] : c.settings)
            m->setParameter(k, v);
        for (int b = 0; b < 400; ++b) // the glide: 32 / rate of the remainder per sample
            fxtest::Stereo(256, 0.0f).run(*m, 256);
        fxtest::Stereo left(256), right(256);
        std::fill(left.l.begin(), left.l.end(), 1.0f);
        std::fill(right.r.begin(), right.r.end(), 1.0f);
        left.run(*m, 256);
        right.run(*m, 256);
        EXPECT_NEAR(left.l.back(), c.ll, 1e-4);
        EXPECT_NEAR(left.r.back(), c.lr, 1e-4);
        EXPECT_NEAR(right.l.back(), c.rl, 1e-4);
        EXPECT_NEAR(right.r.back(), c.rr, 1e-4);
    }
}

// A change glides; the first block after it is still close to the old gain.
TEST(StereoPanTrim, ChangesGlide) {
    fxtest::StreamAt info(48000.0f, 64);
    fxtest::Created m("StereoPanTrim", &info);
    m->setParameter(StereoPanTrim::kPhaseLL, 1.0f);
    fxtest::Stereo s(64);
    std::fill(s.l.begin(), s.l.end(), 1.0f);
    s.run(*m, 64);
    EXPECT_GT(s.l.back(), 0.8f); // from +1 towards -1 by 64 x 32 / 48000 of the way
    EXPECT_LT(s.l.back(), 0.95f);
}

} // namespace
