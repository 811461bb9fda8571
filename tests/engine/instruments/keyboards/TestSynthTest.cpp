// The test synth played in a patch: its pitch and level, the release fade and the block count.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/instruments/keyboards/TestSynth.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace lumora::test;
using Orb::Zx::TestSynth;

TEST(TestSynth, PitchLevelReleaseAndBlockCount) {
    InstrumentRig<TestSynth> r("TestSynth", 48000.0f, 256);
    int size = 0;
    auto count = [&] { return *static_cast<const int32_t*>(r.module->getData(TestSynth::kRenderCountCode, &size)); };
    const int before = count();
    r.render(256.0 * 10 / 48000.0); // silence: still counted
    EXPECT_EQ(count(), before + 10);
    EXPECT_EQ(size, 4);

    r.noteOn(69, 100);
    std::vector<float> left, right;
    r.render(1.0, &left, &right);
    EXPECT_TRUE(isClean(left));
    EXPECT_EQ(left, right);
    const double hz = peakFrequency(magnitudeSpectrum(left.data(), left.size()), 48000.0);
    EXPECT_NEAR(hz, 440.0, 1.0);
    // m(p) = p - p^3 peaks at 2 / (3 sqrt 3) for amplitude 1 (velocity 100, level 0 dB).
    EXPECT_NEAR(peak(left), 2.0 / (3.0 * std::sqrt(3.0)), 0.01);

    r.noteOff(69);
    std::vector<float> tail;
    r.render(0.05, &tail);
    EXPECT_LT(peak(tail.data() + 1200, tail.size() - 1200), 1e-5);
    EXPECT_EQ(r.module->ownCount(), 0);
    EXPECT_EQ(r.module->getData(0x41424344, &size), nullptr);
}

} // namespace
