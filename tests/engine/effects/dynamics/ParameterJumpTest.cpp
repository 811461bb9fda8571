// Jumps of the dynamics' listen switch, drive and attack glide instead of clicking, over the
// whole glide and not only its first milliseconds.
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

// Key Listen swaps the output for the high band (near silence for the test tone) and back; the
// Maximizer's threshold drives the input from 1 to 100 (past the limiting point at once in a
// linear glide); the log-domain compressor's attack spans 10 us to 0.3 s. The largest step in
// the 300 ms after each jump stays within twice the steady step.
TEST(Dynamics, ListenDriveAndAttackJumpsWithoutClicks) {
    fxtest::expectJumpsWithoutClicks(
        {{"DeEsser", "Key Listen"}, {"Maximizer", "Threshold"}, {"Dyn3Compressor", "Attack"}}, 2.0, 0.3);
}
