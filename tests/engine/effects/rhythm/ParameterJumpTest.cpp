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
