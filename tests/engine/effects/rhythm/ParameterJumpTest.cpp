// Parameter jumps of the rhythm effects without clicks: each value jumps from one end of its
// range to the other (both ways) under a steady sine, and the largest sample step in the 10 ms
// after the jump stays within twice the steady one.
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
