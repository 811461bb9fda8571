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

// A band retuned beyond its own width restarts its filters: carried on, their states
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

// A restarted band's filters are warmed up on the recent input: started from rest, their onset rang
// up at the new tuning and the fast envelope attack held its swell, lifting the vocoded tone for
// tens of milliseconds after the jump (within 60 ms, Formant Shift 1 -> 0 stepped by 3.6 times the
// sound's own steps, 0 -> 1 by 2.1 times, Log / Lin 1 -> 0 by 2.6 times).
TEST(VocalEffects, RetunedBandsDoNotSwellAfterAJump) {
    constexpr float kRate = 44100.0f;
    constexpr double kSwellWindow = 0.06;
    struct Jump {
        const char* parameter;
        float from;
    };
    for (const Jump& j : {Jump{"Formant Shift", 0.0f}, Jump{"Formant Shift", 1.0f}, Jump{"Log / Lin", 1.0f}}) {
        SCOPED_TRACE(j.parameter);
        SCOPED_TRACE(j.from);
        fxtest::StreamAt info(kRate, 256);
        fxtest::Created m("Vocoder", &info);
        const int index = fxtest::parameterNamed(*m, j.parameter);
        ASSERT_GE(index, 0);
        m->setParameter(index, j.from);
        m->prepare(&info);
        const fxtest::JumpSteps steps = fxtest::jumpSteps(*m, kRate, index, 1.0f - j.from, 1.0, kSwellWindow);
        EXPECT_LT(steps.after, 1.5 * steps.steady) << "steady step " << steps.steady;
    }
}
