/*
 * Sizes and clears the backward-written history, and derives a bounded beat length from the
 * stream's tempo.
 */
#include "engine/effects/ReadPoint.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr int kGuard = 2;
}

void BackwardHistory::allocate(int length) {
    last_ = std::max(length, 1);
    buffer_.allocate(last_ + 1, kGuard);
    // Index 0 makes the next push wrap first, refreshing the guards and then writing at last_.
    write_ = 0;
}

void BackwardHistory::clear() {
    if (buffer_.data)
        std::fill(buffer_.data, buffer_.data + last_ + 1 + kGuard, 0.0f);
    write_ = 0;
}

void readSamplesPerBeat(kxStreamInfo* info, float sampleRate, double& samplesPerBeat) {
    const double beatsPerSample = info ? info->getBeatsPerSample() : 0.0;
    if (!(beatsPerSample > 0.0) || !std::isfinite(beatsPerSample))
        return;
    // At 48000 Hz the limits are 2880 and 96000 samples.
    const double fastest = 60.0 * double(sampleRate) / 1000.0, slowest = 60.0 * double(sampleRate) / 30.0;
    samplesPerBeat = std::clamp(1.0 / beatsPerSample, fastest, slowest);
}

} // namespace Orb::Zx
