// Jumps of the modulation effects' routing, model, feedback and depth controls glide or fade the
// wet signal out and in instead of clicking.
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

TEST(ModulationEffects, RoutingModelFeedbackAndDepthJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"MultiChorus", "Voices"},
                                      {"MultiChorus", "LFO Wave"},
                                      {"VintagePhaser", "Model"},
                                      {"FrequencyShifter", "Feedback"},
                                      {"Phaser", "Depth"}});
}
