// Jumps of the vocal effects' output gains glide instead of clicking.
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

TEST(VocalEffects, OutputGainsJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"Vocoder", "Modulator Mix"},
                                      {"Vocoder", "Carrier Mix"},
                                      {"Vocoder", "Modulator Hi"},
                                      {"MIDIVocoder", "Carrier Mix"}});
}
