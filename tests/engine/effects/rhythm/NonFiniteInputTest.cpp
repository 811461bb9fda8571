// The capturing rhythm effects and a NaN or an infinity in their input: what they capture and
// replay stays finite.
#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace fxtest;

// One NaN and one infinity in one block of a sounding input, with the transport at 120 bpm and
// without a tempo: no non-finite sample in that block, in the replays after it or in the tail
// after the input ends.
TEST(RhythmEffects, ANonFiniteInputSampleIsNeverCapturedOrReplayed) {
    for (const char* type : {"Stutter", "Slicer"}) {
        for (double bpm : {120.0, 0.0}) {
            SCOPED_TRACE(type);
            SCOPED_TRACE(bpm);
            StreamAt info(48000.0f, 256);
            info.setTempo(bpm);
            Created m(type, &info);
            EXPECT_EQ(nonFiniteFramesAfterSpoiledBlock(*m, info), 0);
        }
    }
}

} // namespace
