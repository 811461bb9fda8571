#pragma once
// The chord sequencer's timing arithmetic: the velocity a command plays at, the delay of each
// strummed note, and the delays before a chord is taken, learnt from how far apart the player's
// keys of a chord come. Audio thread; no allocation.
#include <cstdint>

namespace Orb::Zx::chords {

// A pattern velocity scaled by the loudest key of the chord (90 reproduces it), in 32-bit float
// from left to right, then mixed with a random velocity by the humanize depth. random is a value
// 0..32767.
int commandVelocity(int velocity, int loudest, float humanizeDepth, int random);

// The delay of strummed note k in samples. Types 1 and 2 spread the notes evenly by strumSeconds;
// type 0 lets each note come a random part of strumSeconds after the one before, the
// first note on the chord's root at once (the accumulator starts again from it). One StrumClock
// per command.
struct StrumClock {
    int32_t accumulated = 0;
    bool rootSeen = false;
    int32_t delay(int strumType, int k, int note, int chordRoot, double sampleRate, float strumSeconds, int random);
};

enum class HeldNoteMode { kKept = 0, kChoked = 1, kRetuned = 2 };

// The key spreads of the last three chords, and the two delays derived from them: attackDelay
// (how long a new chord is awaited before it is taken while playing) and holdDelay (the same
// before a stopped pattern starts).
struct ChordDelays {
    static constexpr int kSpreads = 3;
    static constexpr int32_t kLongestSpread = 1200; // samples

    int32_t spreads[kSpreads] = {};
    int write = 0;
    int32_t attackDelay = 1500;
    int32_t holdDelay = 0;

    // A chord's keys spread over samples; the ring keeps the last three.
    void store(int32_t samples);
    // Recomputes both delays from the ring; in Create mode they are 0.
    void update(HeldNoteMode mode, bool createMode);
};

} // namespace Orb::Zx::chords
