/*
 * Computes the velocity and strum delay of chord notes and the waits before a chord is taken.
 * StrumClock carries state from note to note, while ChordDelays works from a small ring of spreads
 * that store() fills and update() reads.
 */
#include "engine/sequencers/chord/ChordTiming.h"

#include <cmath>

namespace Orb::Zx::chords {

int commandVelocity(int velocity, int loudest, float humanizeDepth, int random) {
    const float scaled = float(loudest) * 0.011111111f * float(velocity);
    const float v = std::fmin(127.0f, std::trunc(scaled));
    // At depth 0.5 and random 0, a v of 127 gives 63.5, cut to 63.
    const float h = humanizeDepth;
    const float mixed = (1.0f - h) * v + h * float(random) * 127.0f / 32767.0f;
    const float out = std::trunc(mixed);
    return out < 0.0f ? 0 : out > 127.0f ? 127 : int(out);
}

int32_t StrumClock::delay(int strumType, int k, int note, int chordRoot, double sampleRate, float strumSeconds,
                          int random) {
    if (strumType != 0) return int32_t(std::trunc(double(k) * sampleRate * double(strumSeconds)));
    // Random 32767 adds half of strumSeconds: 6000 samples for 0.25 s at 48000 Hz.
    accumulated += int32_t(std::trunc(sampleRate * double(strumSeconds) * double(random) / 65534.0));
    if (!rootSeen && note % 12 == chordRoot) {
        rootSeen = true;
        accumulated = 0;
    }
    return accumulated;
}

void ChordDelays::store(int32_t samples) {
    spreads[write] = samples;
    write = (write + 1) % kSpreads;
}

void ChordDelays::update(HeldNoteMode mode, bool createMode) {
    int n = 0;
    int32_t longest = 0, sum = 0;
    for (int32_t s : spreads) {
        // Negative entries are left out, but zeros count: 300, 600 and 0 average 300, and the
        // choked attackDelay is 4 * 600 / 3 = 800.
        if (s < 0) continue;
        const int32_t capped = s < kLongestSpread ? s : kLongestSpread;
        longest = capped > longest ? capped : longest;
        sum += capped;
        ++n;
    }
    const int32_t average = n > 0 ? sum / n : 0;
    if (createMode) {
        attackDelay = holdDelay = 0;
        return;
    }
    switch (mode) {
    case HeldNoteMode::kKept: attackDelay = 0; holdDelay = average; break;
    case HeldNoteMode::kChoked: attackDelay = int32_t(4 * longest / 3); holdDelay = average; break;
    case HeldNoteMode::kRetuned: attackDelay = average; holdDelay = 0; break;
    }
}

} // namespace Orb::Zx::chords
