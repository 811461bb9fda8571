// Jumps of the drives' tone, cabinet, mode and headroom controls glide or cross-fade instead of
// clicking.
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

TEST(Drives, ToneCabinetAndModeControlsJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"AmpSimulator", "Low Q"},
                                      {"AmpSimulator", "Cab Model"},
                                      {"AmpSimulator", "Mid Gain"},
                                      {"FuzzWah", "Filter Mode"},
                                      {"TubeDrive", "Headroom"}});
}
