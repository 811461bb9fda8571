#pragma once
// Where a tempo-synced effect stands on the song: a count of samples from an anchor on the host's
// song position. The host's position at a block's start carries rounding that depends on how it
// split the samples into blocks, and with the transport stopped it stands; counted from one
// anchor, a grid point falls on the same sample whatever the blocks, and runs on at the tempo
// while the position stands.
#include <cstdint>

namespace Orb::Zx {

class SongAnchor {
public:
    // [audio thread] The next follow takes the host's position afresh (a transport that starts,
    // perhaps where it stood, or is moved).
    void reset() { anchored_ = false; }
    // [audio thread] At a block's start: while the host's position is where the samples counted
    // so far carry it (within a hundredth of a sample), or stands where it was at the last
    // follow, the count goes on from the same anchor; a position moved elsewhere starts a new
    // anchor there, and a new tempo one at the carried position. Calling it again before the
    // block's samples are counted changes nothing.
    void follow(double songPosition, double beatsPerSample);
    // [audio thread] The song position in beats at sample i of the block being processed.
    double beatsAt(int64_t i) const { return double(samplesSinceAnchor_ + i) * beatsPerSample_ + anchor_; }
    // [audio thread] Counts a processed block.
    void advance(int frames) { samplesSinceAnchor_ += frames; }

private:
    bool anchored_ = false;
    double anchor_ = 0.0, beatsPerSample_ = 0.0, lastHostPosition_ = 0.0;
    int64_t samplesSinceAnchor_ = 0;
};

} // namespace Orb::Zx
