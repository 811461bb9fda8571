// Jumps of the drives' tone, cabinet, mode, headroom and threshold controls glide or cross-fade instead of
// clicking.
#include "engine/effects/drive/Transient.h"
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

TEST(Drives, ToneCabinetAndModeControlsJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"AmpSimulator", "Low Q"},
                                      {"AmpSimulator", "Cab Model"},
                                      {"AmpSimulator", "Mid Gain"},
                                      {"FuzzWah", "Filter Mode"},
                                      {"TubeDrive", "Headroom"},
                                      {"Distortion", "Threshold"}});
}

// The shaper's attack and sustain amounts glide through 0 (a cut turning into a boost): jumped
// while the slow followers still rise after the start, where the sustain gain is far from 1.
TEST(Drives, ShaperAmountsJumpWithoutClicks) {
    for (const int index : {Orb::Zx::Transient::kSustain, Orb::Zx::Transient::kAttack})
        for (const float from : {0.0f, 1.0f}) {
            SCOPED_TRACE(index);
            SCOPED_TRACE(from);
            constexpr float kRate = 44100.0f;
            fxtest::StreamAt info(kRate, 256);
            fxtest::Created m("Transient", &info);
            m->setParameter(index, from);
            m->prepare(&info);
            const fxtest::JumpSteps steps = fxtest::jumpSteps(*m, kRate, index, 1.0f - from, 0.3);
            EXPECT_LT(steps.after, 2.0 * steps.steady) << "steady step " << steps.steady;
        }
}

// The clipper's Solo (the dry gain) and Wide (the right side's sign) glide instead of switching.
TEST(Drives, ClipperSwitchesJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"DiodeClip", "Solo"}, {"DiodeClip", "Wide"}});
}
