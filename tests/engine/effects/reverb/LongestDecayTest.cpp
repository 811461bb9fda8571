// Every reverb at its longest decay stays bounded and clean through a minute of full-band noise
// (the surround reverb on five channels).
#include "engine/effects/reverb/EconomyReverb.h"
#include "engine/effects/reverb/NonLinearReverb.h"
#include "engine/effects/reverb/SpringReverb.h"
#include "engine/effects/reverb/StereoReverb.h"
#include "engine/effects/reverb/SurroundReverb.h"
#include "tests/engine/effects/reverb/ReverbRig.h"
#include "tests/engine/effects/surround/SurroundRig.h"

namespace {

using namespace reverbtest;
using namespace Orb::Zx;

// One run: the module to create and the parameters, by index, to set on it; a parameter that isn't
// listed keeps the value the rig leaves it with.
struct Longest {
    const char* type;
    std::vector<std::pair<int, float>> values;
};

TEST(Reverbs, LongestDecayStaysBoundedForAMinuteOfNoise) {
    const float rate = 44100.0f;
    const Longest cases[] = {
        {"StereoReverb", {{StereoReverb::kTimeMain, 1.0f}, {StereoReverb::kTimeLow, 1.0f}, {StereoReverb::kTimeHigh, 1.0f},
                          {StereoReverb::kMix, 1.0f}}},
        {"EconomyReverb", {{EconomyReverb::kTime, 1.0f}, {EconomyReverb::kDamping, 1.0f},
                           {EconomyReverb::kHighCut, 1.0f}, {EconomyReverb::kMix, 1.0f}}},
        {"SpringReverb", {{SpringReverb::kTime, 1.0f}, {SpringReverb::kLowCut, 0.0f}, {SpringReverb::kMix, 1.0f}}},
        {"NonLinearReverb", {{NonLinearReverb::kTime, 1.0f}, {NonLinearReverb::kShape, 1.0f}, {NonLinearReverb::kMix, 1.0f}}},
        {"NonLinearReverb", {{NonLinearReverb::kTime, 1.0f}, {NonLinearReverb::kMix, 1.0f}}},
    };
    for (const Longest& c : cases) {
        SCOPED_TRACE(c.type);
        Rig rig(c.type, rate, 512);
        for (auto [i, v] : c.values)
            rig->setParameter(i, v);
        // Comes after the values are set, so that this preparation already sees the longest decay.
        rig->prepare(&rig.info);
        double peak = 0.0;
        // The same module runs through all sixty seconds, so its tail builds up from one to the
        // next; only the buffer is new. The seed changes each second, which keeps the noise
        // repeatable from run to run without looping one second of it.
        for (int second = 0; second < 60; ++second) {
            Stereo s{size_t(rate)};
            s.noise(unsigned(second + 1), 1.0f).run(*rig, 512);
            // A failure here ends the whole test, the surround part included, whereas the peak
            // check after the minute lets the next case run.
            ASSERT_TRUE(s.clean(32.0f)) << "second " << second;
            peak = std::max({peak, lumora::test::peak(s.l), lumora::test::peak(s.r)});
        }
        EXPECT_LT(peak, 16.0);
    }
    surroundtest::SurroundRig rig("SurroundReverb", rate, 512);
    for (int i : {SurroundReverb::kTimeMain, SurroundReverb::kTimeLow, SurroundReverb::kTimeHigh, SurroundReverb::kMix})
        rig.module->setParameter(i, 1.0f);
    rig.module->prepare(&rig.info);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    double peak = 0.0;
    // Counts samples in blocks of 512: the minute is 2646000 samples, so 5168 blocks run, 16
    // samples past it.
    for (long done = 0; done < long(rate) * 60; done += 512) {
        // The module's output is read from these same buffers after the run, so they need fresh
        // noise before each block, or the output would go back in as input.
        for (auto& c : rig.buffers)
            for (float& v : c)
                v = d(rng);
        rig.run(512);
        for (int c = 0; c < 5; ++c) {
            ASSERT_TRUE(lumora::test::isClean(rig.buffers[size_t(c)], 32.0f)) << done;
            peak = std::max(peak, lumora::test::peak(rig.buffers[size_t(c)]));
        }
    }
    EXPECT_LT(peak, 16.0);
}

} // namespace
