// Jumps of the delays' output-stage and feedback-filter controls glide instead of clicking.
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

TEST(Delays, OutputAndFeedbackControlsJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"DiffusorDelayMKII", "Pan"},
                                      {"DiffusorDelayMKII", "Width"},
                                      {"FinalDelay", "Ratio"},
                                      {"FinalDelay", "Fdbk Damp"}});
}
