#pragma once
// The musical interval a random semitone draw snaps to, for randomizers that tune oscillators:
// n is 0..24 (12 is unison); draws near an octave, a fifth or a fourth either way become it, so
// random tunings mostly stay in key.

namespace Orb::Zx {

// [any thread] Semitones, -12..12.
constexpr int snapToInterval(int n) {
    if (n >= 1 && n <= 3)
        return -12;
    if (n >= 4 && n <= 7)
        return -7;
    if (n >= 8 && n <= 11)
        return -5;
    if (n >= 13 && n <= 16)
        return 5;
    if (n >= 17 && n <= 20)
        return 7;
    if (n >= 21 && n <= 23)
        return 12;
    return n - 12;
}

} // namespace Orb::Zx
