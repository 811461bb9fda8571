// Parameter jumps of the rhythm effects without clicks: each value jumps from one end of its
// range to the other (both ways) under a steady sine, and the largest sample step in the 10 ms
// after the jump stays within twice the steady one.
#include "engine/effects/rhythm/TranceGate.h"
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

// The grain cloud's feedback gain and its two cuts' coefficients glide: a jumped feedback gain
// stepped what is fed back by 0.17 (against a steady 0.008), the high cut's coefficient opening
// at once stepped the grains' sum by 0.06.
TEST(RhythmJumps, GrainCloudFeedbackAndCutsJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"GrainCloud", "Feedback"}, {"GrainCloud", "High Cut"}, {"GrainCloud", "Low Cut"}});
}

// A new step count takes effect at the next interval start; the hand-over made there fades at
// the new timing (at the old 4 ms fade, 64 steps of 2 ms cut the voice handed over in the
// middle of its fade: a step of 0.16 against 0.01).
TEST(RhythmJumps, StutterStepCountChangesWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"Stutter", "NumSteps"}});
}

// The gate's attack factor glides and a new filter mode fades in from the one before, both paths
// running meanwhile. Jumped a third of the way into a step (0.3 s at 120 BPM, a sixteenth of
// 5512.5 samples), at full Attack the level was still rising at a third: the fastest attack then
// opened it within four samples (a step of 0.04 against 0.011); Filter Mode from Off to the
// phaser started the phaser from rest at full weight (0.059 against 0.008).
TEST(RhythmJumps, TranceGateAttackAndFilterModeJumpWithoutClicks) {
    constexpr float kRate = 44100.0f;
    const struct {
        int index;
        float from;
    } jumps[] = {{Orb::Zx::TranceGate::kAttack, 1.0f}, {Orb::Zx::TranceGate::kAttack, 0.0f},
                 {Orb::Zx::TranceGate::kFilterMode, 0.0f}, {Orb::Zx::TranceGate::kFilterMode, 1.0f}};
    for (const auto& j : jumps) {
        SCOPED_TRACE(j.index);
        SCOPED_TRACE(j.from);
        fxtest::StreamAt info(kRate, 256);
        fxtest::Created m("TranceGate", &info);
        m->setParameter(j.index, j.from);
        m->prepare(&info);
        const fxtest::JumpSteps steps = fxtest::jumpSteps(*m, kRate, j.index, 1.0f - j.from, 0.3);
        EXPECT_LT(steps.after, 2.0 * steps.steady) << "steady step " << steps.steady;
    }
}
