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

// A band retuned beyond its own width restarts its filters from rest: carried on, their states
// rang at the new tuning with the old band's level while the old layout faded out (Log / Lin
// 0 -> 1 over a 220 Hz tone: twice the sound's own steps at 44.1 kHz).
TEST(VocalEffects, RetunedBandsDoNotRingOnAtTheirNewTuning) {
    constexpr float kRate = 44100.0f;
    constexpr int kLogLin = 5;
    for (float from : {0.0f, 1.0f}) {
        SCOPED_TRACE(from);
        fxtest::StreamAt info(kRate, 256);
        fxtest::Created m("Vocoder", &info);
        m->setParameter(kLogLin, from);
        m->prepare(&info);
        const fxtest::JumpSteps steps = fxtest::jumpSteps(*m, kRate, kLogLin, 1.0f - from);
        EXPECT_LT(steps.after, 1.5 * steps.steady);
    }
}
