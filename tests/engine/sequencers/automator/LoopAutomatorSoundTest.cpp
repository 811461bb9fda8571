// LoopAutomator above a real instrument in an engine instance: its lane drives the synth's
// level through the patch, so the held note is heard louder and softer step by step, and
// rendering allocates nothing.
#include "engine/sequencers/automator/LoopAutomator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/ZxAssignment.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

using Orb::Zx::AutomationLane;
using Orb::Zx::AutomationPattern;
using Orb::Zx::AutomationStep;
using Orb::Zx::LoopAutomator;

namespace {

double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * double(x[i]);
    return 10.0 * std::log10(sum / double(to - from) + 1e-30);
}

} // namespace

// Steps 0..3 = 100, 0, 50, -100 at 1/16 (6000 samples at 120 BPM, 48 kHz) set the synth's
// level to 1, 0.5, 0.75 and 0: the note is heard at full level, 12 dB down (the level is
// squared), 5 dB down and not at all, inside each step. The synth smooths its level by one
// step per block, so long blocks blur the steps: the sample-exact timing at every block size is
// the timing test's, here the blocks stay short.
TEST(LoopAutomatorSound, TheLaneIsHeardInTheInstrumentsLevel) {
    for (int block : {1, 17, 64}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, "LoopAutomator"));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        auto* synth = dynamic_cast<zxtest::SineSynth*>(patch->part(1));
        ASSERT_NE(synth, nullptr);
        auto* a = new Orb::Zx::ZxAssignment;
        a->destination = patch->partEntry(1);
        a->destinationId = uint32_t(synth->synthBase() + Orb::Zx::ZxSynth::Level);
        ASSERT_TRUE(patch->addAssignment(Orb::Zx::ZxPatch::kTableLanes, 0, a));

        AutomationPattern p;
        AutomationLane& lane = p.lanes[0];
        const float steps[4] = {100.0f, 0.0f, 50.0f, -100.0f};
        for (int s = 0; s < 4; ++s) {
            lane.steps[s].flags = AutomationStep::kSet;
            lane.steps[s].value = steps[s];
        }
        lane.nonEmpty = 1;
        lane.loopEnd = 4;
        rig.render(block);
        const uint8_t on[3] = {0x90, 60, 100};
        ASSERT_TRUE(patch->handleMidi(on));
        ASSERT_TRUE(patch->part(0)->setData(LoopAutomator::kCodePattern, &p, int(sizeof p)));
        std::vector<float> left;
        size_t allocations = 0;
        while (left.size() < 32000) {
            lumora::test::AudioThreadScope audio;
            rig.render(block);
            allocations += audio.allocations() + audio.frees();
            left.insert(left.end(), rig.host[0].begin(), rig.host[0].begin() + block);
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        // Each step's second half, after the level's smoothing settled. The lane runs from the
        // song position: the recording starts one block after sample 0.
        const size_t first = size_t(block);
        auto stepDb = [&](int s) { return rmsDb(left, size_t(6000 * s + 3000) - first, size_t(6000 * s + 5800) - first); };
        double db[4];
        for (int s = 0; s < 4; ++s)
            db[s] = stepDb(s);
        EXPECT_GT(db[0], -20.0);
        EXPECT_NEAR(db[1] - db[0], -12.04, 0.5);
        EXPECT_NEAR(db[2] - db[0], -4.99, 0.5);
        EXPECT_LT(db[3] - db[0], -60.0);
        // The loop comes round: full level again in the fifth step.
        EXPECT_NEAR(stepDb(4) - db[0], 0.0, 0.5);
    }
}
