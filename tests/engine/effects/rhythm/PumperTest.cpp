#include "engine/effects/rhythm/Pumper.h"

#include "framework/kxParameterType.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/rhythm/TempoRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Orb::Zx::Pumper;
using lumora::test::TempoRig;

namespace {

// Frames at which the gain starts to dip (the output of a constant input falls below 0.9).
std::vector<long> dips(const std::vector<float>& out) {
    std::vector<long> at;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] < 0.9f && out[i - 1] >= 0.9f)
            at.push_back(long(i));
    return at;
}

// Trigger Offset's normalised value for an offset in ms.
float offsetFor(float ms) {
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        (Pumper::kParameters[Pumper::kShift].type->toPlain(mid) < ms ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

std::vector<float> render(TempoRig& rig, size_t n, int block = 256) {
    std::vector<float> in(n, 1.0f), l, r;
    rig.render(in, in, block, l, r);
    EXPECT_EQ(rig.audioAllocations, 0u);
    return l;
}

} // namespace

// "1/4" at 120 BPM, Auto, 44.1 kHz: a dip every 22,050 samples at any block size; Trigger Offset
// +10 ms moves every dip 441 samples later.
TEST(Pumper, AutoDipsOnTheBeatGridAndTheOffsetMovesThem) {
    const float quarter = 3.0f / 10.0f;
    long first[2] = {};
    for (int shifted = 0; shifted < 2; ++shifted) {
        for (int block : {1, 256, 1536}) {
            TempoRig rig("Pumper", 44100.0f, 120.0, block);
            rig.set(Pumper::kSpeed, quarter);
            rig.set(Pumper::kShift, shifted ? offsetFor(10.0f) : 0.5f);
            rig.info.setSongPosition(0.25);
            float none[1] = {0.0f};
            float* io[2] = {none, none};
            unsigned status = 0;
            rig.module->process(const_cast<const float**>(io), io, 0, &status, 0); // takes the values
            rig.module->hostInfoChanged(4u, 0.0); // the transport starts: the grid is taken from here
            const std::vector<long> at = dips(render(rig, 44100 * 3, block));
            ASSERT_GE(at.size(), 5u) << block;
            for (size_t k = 1; k < at.size(); ++k)
                EXPECT_NEAR(at[k] - at[k - 1], 22050, 1) << block;
            EXPECT_NEAR(at[0], 16537 + (shifted ? 441 : 0), 10) << block; // the dip shows a few samples in
            first[shifted] = at[0];
        }
    }
    EXPECT_NEAR(first[1] - first[0], 441, 1);
}

// With the transport stopped the grid runs on at the tempo; a start where the position stood
// places the next dip on the grid from that position again (from 0.25 beats: 16,537 samples on),
// not from where the samples counted while it stood had carried the grid (0.85 beats).
TEST(Pumper, ATransportStartedWhereItStoodTakesTheGridFromItsPosition) {
    TempoRig rig("Pumper", 44100.0f, 120.0, 256);
    rig.set(Pumper::kSpeed, 3.0f / 10.0f); // "1/4"
    rig.info.setSongPosition(0.25);
    rig.transportStands = true;
    render(rig, 13230); // 0.6 beats
    rig.transportStands = false;
    rig.module->hostInfoChanged(orbPlugin::kHostStarted, 0.0);
    const std::vector<long> at = dips(render(rig, 44100));
    ASSERT_FALSE(at.empty());
    EXPECT_NEAR(at[0], 16537, 10); // the dip shows a few samples in
}

// The gain dips to the floor (1 - Depth)^2 plus the curve's last hundredth: Depth 1 ducks to
// about -40 dB, Depth 0 leaves the signal exactly alone.
TEST(Pumper, DepthSetsTheFloor) {
    for (float depth : {1.0f, 0.5f, 0.0f}) {
        TempoRig rig("Pumper");
        rig.set(Pumper::kDepth, depth);
        rig.info.setSongPosition(0.5);
        const std::vector<float> out = render(rig, 44100);
        float low = 1.0f, high = 0.0f;
        for (float v : out)
            low = std::min(low, v), high = std::max(high, v);
        const float floor = (1.0f - depth) * (1.0f - depth);
        EXPECT_GE(low, floor - 1e-6f) << depth;
        EXPECT_LE(low, floor + 0.01f * (1.0f - floor)) << depth;
        EXPECT_EQ(high, 1.0f) << depth;
        if (depth == 0.0f) {
            EXPECT_EQ(low, 1.0f);
        }
    }
}

// By MIDI: nothing moves until a note-on (other messages are refused), which starts one dip;
// Manual Trigger starts one and reads back 0.
TEST(Pumper, NotesAndTheManualTriggerStartOneDip) {
    TempoRig rig("Pumper");
    rig.set(Pumper::kAuto, 0.0f);
    EXPECT_TRUE(dips(render(rig, 44100)).empty());
    const uint8_t noteOff[3] = {0x80, 60, 0}, silentOn[3] = {0x90, 60, 0}, noteOn[3] = {0x93, 60, 100};
    EXPECT_FALSE(rig.module->receiveMidi(noteOff, 0, false));
    EXPECT_FALSE(rig.module->receiveMidi(silentOn, 0, false));
    EXPECT_TRUE(rig.module->receiveMidi(noteOn, 0, false));
    EXPECT_EQ(dips(render(rig, 44100)).size(), 1u);
    rig.set(Pumper::kTrigger, 1.0f);
    EXPECT_EQ(dips(render(rig, 44100)).size(), 1u);
    EXPECT_EQ(rig.module->getParameter(Pumper::kTrigger), 0.0f);
    int size = 0;
    const void* since = rig.module->getData(Pumper::kSinceTriggerCode, &size);
    ASSERT_EQ(size, 4);
    EXPECT_NEAR(*static_cast<const float*>(since), 1.0f, 0.01f);
    const void* changes = rig.module->getData(Pumper::kChangeCounterCode, &size);
    ASSERT_EQ(size, 4);
    EXPECT_GE(*static_cast<const int32_t*>(changes), 5);
}

// A trigger while a dip is under way (in its attack or its release) starts the new dip from the
// gain it is at: no sample moves the gain by more than the attack's first step from full gain
// (its steepest, 1.7 % at the default Attack Time). The curve once started again from where the
// last one had come to, so the gain dropped at once by that factor (from 0.65 to 0.43).
TEST(Pumper, ATriggerDuringADipStartsFromTheGainItIsAt) {
    for (int afterFrames : {60, 2000, 9000}) { // in the attack, early and late in the release
        SCOPED_TRACE(afterFrames);
        TempoRig rig("Pumper");
        rig.set(Pumper::kAuto, 0.0f);
        rig.set(Pumper::kTrigger, 1.0f);
        std::vector<float> out = render(rig, size_t(afterFrames));
        rig.set(Pumper::kTrigger, 1.0f);
        const std::vector<float> more = render(rig, 3000);
        out.insert(out.end(), more.begin(), more.end());
        double most = 0.0;
        for (size_t i = 1; i < out.size(); ++i)
            most = std::max(most, double(std::fabs(out[i] - out[i - 1])));
        EXPECT_LT(most, 0.02);
    }
}

// Negative song positions with a bar length of 0, and tempos of 0, tiny, huge or not finite,
// keep the grid finite and the audio thread moving.
TEST(Pumper, HostileTimeKeepsItBounded) {
    for (double tempo : {0.0, 1e-30, 1e30, double(INFINITY), double(NAN)}) {
        TempoRig rig("Pumper");
        rig.info.setBarLength(0.0);
        rig.info.setSongPosition(-1e12);
        rig.info.setTempo(tempo);
        const std::vector<float> out = render(rig, 8192, 512);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << tempo;
    }
}

TEST(Pumper, Contract) {
    fxtest::checkEffectContract("Pumper", 0.0f);
}
