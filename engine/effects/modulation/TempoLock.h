#pragma once
// What the tempo-synced modulation effects share: the note-length list their Rate shows while
// synced, its LFO cycles per beat, and the host's musical time read so that no tempo or song
// position (0, tiny, huge, not finite) can make an increment or a phase non-finite.
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

#include <cmath>

namespace Orb::Zx {

// "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16": the synced Rate's display type.
extern const kxParameterTypeString kSyncedRateType;

// LFO cycles per beat of the list entry nearest the normalised value v (0.125 .. 4). [any thread]
double syncedCyclesPerBeat(float v);

// The stream's beats per sample, 0 when it is not finite or negative and at most
// kMaxBeatsPerSample (a tempo far above any host's). [any thread]
inline constexpr double kMaxBeatsPerSample = 0.01;
double safeBeatsPerSample(kxStreamInfo* info);

// Song position minus the position offset in beats, 0 when not finite. [audio thread]
double songBeats(kxStreamInfo* info);

// x wrapped into [0, 1) (non-finite x gives 0). [any thread]
double wrapUnit(double x);

// Where a bipolar LFO (phase in [-1, 1), two units a cycle) running at doubledCycles units a beat
// from `start` at beat 0 should be at `beats`, moved by 2 to lie within 1 of `current`: the
// target the locked effects steer their phase to. [audio thread]
double lockedPhase(double beats, double doubledCycles, double start, double current);

// value moved by whole cycles of a bipolar phase (2 units) to lie within 1 of target: where a
// phase offset glides from, so that it takes the shorter way round to its new setting (from
// -180 to +180 degrees it does not move at all). [any thread]
inline float withinHalfCycleOf(float value, float target) {
    return value + 2.0f * std::round(0.5f * (target - value));
}

} // namespace Orb::Zx
