#pragma once
// The design of the 16-tap band-limited impulse (see ZxBandLimitedSteps.h for its layout). The
// design is a least-squares solve of some hundred million operations, too slow for every
// process that loads the engine: the build runs it once (tools/impulse) and compiles its result
// in as kBandLimitedImpulseTable, which bandLimitedImpulse() answers.
#include "engine/core/ZxBandLimitedSteps.h"

namespace Orb::Zx {

// Fills table (kImpulseSize entries) with the designed impulse. [any thread]
void designBandLimitedImpulse(float* table);

// designBandLimitedImpulse's result as the build computed it (a generated source).
extern const float kBandLimitedImpulseTable[kImpulseSize];

} // namespace Orb::Zx
