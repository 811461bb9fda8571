/*
 * Turns the host's tempo and song position into finite numbers and computes from them the phase a
 * synced LFO should have.
 */
#include "engine/effects/modulation/TempoLock.h"

#include "engine/core/ZxModulator.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

const kxParameterTypeString kSyncedRateType("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");

double syncedCyclesPerBeat(float v) {
    return ModulatorParams::cyclesPerBeatOf(kSyncedRateType.toIndex(v));
}

double safeBeatsPerSample(kxStreamInfo* info) {
    const double bps = info ? info->getBeatsPerSample() : 0.0;
    // A missing stream also ends here, and the resulting 0 gives a synced LFO a zero base
    // increment.
    if (!std::isfinite(bps) || bps <= 0.0)
        return 0.0;
    return std::min(bps, kMaxBeatsPerSample);
}

double songBeats(kxStreamInfo* info) {
    if (!info)
        return 0.0;
    const double beats = info->getSongPosition() - info->getPositionOffset();
    return std::isfinite(beats) ? beats : 0.0;
}

double wrapUnit(double x) {
    if (!std::isfinite(x))
        return 0.0;
    const double w = x - std::floor(x);
    // For a tiny negative x the subtraction can round to exactly 1.0, which lies outside the
    // range.
    return w >= 1.0 || w < 0.0 ? 0.0 : w;
}

double lockedPhase(double beats, double doubledCycles, double start, double current) {
    double target = 2.0 * wrapUnit(0.5 * (beats * doubledCycles + start)) - 1.0;
    if (!std::isfinite(current))
        return target;
    // Takes the shorter way round: target 0.9 with current -0.9 becomes -1.1, so the result may
    // leave [-1, 1).
    if (target - current > 1.0)
        target -= 2.0;
    else if (current - target > 1.0)
        target += 2.0;
    return target;
}

} // namespace Orb::Zx
