// Jumps of the vocal effects' output gains glide instead of clicking.
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

TEST(VocalEffects, OutputGainsJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"Vocoder", "Modulator Mix"},
                                      {"Vocoder", "Carrier Mix"},
                                      {"Vocoder", "Modulator Hi"},
                                      {"Vocoder", "Vocoder Mix"},
                                      {"MIDIVocoder", "Vocoder Mix"},
                                      {"MIDIVocoder", "Carrier Mix"}});
}

// A new band layout (count, lowest band, resonance) crossfades from the old one: the bands' states
// carry on, and alone their first steps with the new coefficients clicked.
TEST(VocalEffects, BandLayoutJumpsWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"Vocoder", "Bands"},
                                      {"Vocoder", "Low Band"},
                                      {"Vocoder", "Resonance"},
                                      {"MIDIVocoder", "Low Band"}});
}
