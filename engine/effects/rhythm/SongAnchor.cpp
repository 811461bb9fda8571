#include "engine/effects/rhythm/SongAnchor.h"

#include <cmath>

namespace Orb::Zx {

namespace {
// A song position within a hundredth of a sample of where the carried count puts it is the same
// position: the host's own sum of block lengths carries rounding that depends on its blocks.
constexpr double kFollowToleranceSamples = 0.01;
} // namespace

void SongAnchor::follow(double song, double beatsPerSample) {
    const double carried = beatsAt(0);
    const bool moved = song != lastHostPosition_;
    const bool elsewhere =
        !(std::fabs(song - carried) <= kFollowToleranceSamples * std::fabs(beatsPerSample_));
    if (!anchored_ || !std::isfinite(carried) || (moved && elsewhere)) {
        anchor_ = song;
        samplesSinceAnchor_ = 0;
    } else if (beatsPerSample != beatsPerSample_) {
        anchor_ = carried;
        samplesSinceAnchor_ = 0;
    }
    anchored_ = true;
    beatsPerSample_ = beatsPerSample;
    lastHostPosition_ = song;
}

} // namespace Orb::Zx
