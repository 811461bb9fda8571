#include "engine/effects/rhythm/TranceGate.h"

#include "tests/engine/effects/rhythm/TempoRig.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Orb::Zx::TranceGate;
using lumora::test::TempoRig;

namespace {

TranceGate& gate(TempoRig& rig) { return static_cast<TranceGate&>(*rig.module); }

// A plain gate: no filter, fastest attack and release, so the level is either open or shut (set
// before prepare, so that neither the attack nor the filter mode glides to them at the start).
void plainGate(TempoRig& rig) {
    rig.set(TranceGate::kFilterMode, 0.0f);
    rig.set(TranceGate::kAttack, 0.0f);
    rig.set(TranceGate::kRelease, 0.0f);
    rig.set(TranceGate::kGate, 0.5f);
    rig.set(TranceGate::kMix, 1.0f);
    rig.module->prepare(&rig.info);
}

// Sample indices where the left output rises through half of the unity level.
std::vector<long> openings(const std::vector<float>& out) {
    std::vector<long> at;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0.5f && out[i] >= 0.5f)
            at.push_back(long(i));
    return at;
}

std::vector<float> constant(size_t n, float v = 1.0f) { return std::vector<float>(n, v); }

} // namespace

TEST(TranceGate, BuiltinPatternsAreLoadedWholeAndNamed) {
    TempoRig rig("TranceGate");
    const kxParameterInfo* before = rig.module->getParameterInfo(TranceGate::kPattern);
    char text[64];
    before->type->toText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "1");
    ASSERT_TRUE(rig.module->setData(orb::fourCC("PTCC"), nullptr, 0));
    for (int s = 0; s < TranceGate::kSlots; ++s) {
        const char* hex = TranceGate::kBuiltinPatterns[s];
        ASSERT_EQ(std::strlen(hex), size_t(2 * TranceGate::kPatternBytes)) << "pattern " << s + 1;
        int size = 0;
        const auto* slot = static_cast<const uint8_t*>(rig.module->getData(50 + s, &size));
        ASSERT_EQ(size, TranceGate::kPatternBytes);
        EXPECT_EQ(rig.module->getData(13 + s, &size), nullptr) << "built-ins are not user slots";
        const int steps = slot[0];
        EXPECT_GE(steps, 1);
        EXPECT_LE(steps, 32);
        for (int b = 0; b < TranceGate::kPatternBytes; ++b) {
            char pair[3] = {hex[2 * b], hex[2 * b + 1], 0};
            ASSERT_EQ(slot[b], std::stoi(pair, nullptr, 16)) << "pattern " << s + 1 << " byte " << b;
            EXPECT_LE(slot[b], b == 0 ? 32 : 150);
        }
        const bool llrr = s == 8;
        for (int b = 1 + 5 * steps; b < TranceGate::kPatternBytes && !llrr; ++b)
            EXPECT_EQ(slot[b], 75) << "pattern " << s + 1 << " beyond its steps";
    }
    const kxParameterInfo* after = rig.module->getParameterInfo(TranceGate::kPattern);
    after->type->toText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "Straight");
    after->type->toText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "Tech 6");
    EXPECT_STREQ(TranceGate::kParameters[TranceGate::kPattern].type == after->type ? "static" : "copy", "copy")
        << "the display change lives on the instance's copy of the record";
}

TEST(TranceGate, SlotMessagesAreCheckedAndCounted) {
    TempoRig rig("TranceGate");
    int size = 0;
    auto counter = [&] { return *static_cast<const int32_t*>(rig.module->getData(47, &size)); };
    uint8_t pattern[TranceGate::kPatternBytes + 4];
    std::memset(pattern, 40, sizeof pattern);
    const struct {
        uint8_t first;
        int size;
        bool accepted;
    } cases[] = {{0, 161, false}, {33, 161, false}, {8, 162, false}, {8, 161, true}, {32, 41, true}, {1, 6, true}};
    for (const auto& c : cases) {
        pattern[0] = c.first;
        const int before = counter();
        EXPECT_EQ(rig.module->setData(14, pattern, c.size), c.accepted) << int(c.first) << " / " << c.size;
        EXPECT_EQ(counter(), before + (c.accepted ? 1 : 0));
    }
    EXPECT_NE(rig.module->getData(14, &size), nullptr);
    EXPECT_TRUE(rig.module->setData(14, pattern, 1)) << "a short message empties the slot";
    EXPECT_EQ(rig.module->getData(14, &size), nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(rig.module->getData(51, &size))[0], 16);
    const uint8_t zero = 0, many = 33, four = 4;
    EXPECT_FALSE(rig.module->setData(48, &zero, 1)) << "no step count of 0";
    EXPECT_FALSE(rig.module->setData(48, &many, 1));
    EXPECT_FALSE(rig.module->setData(48, nullptr, 0));
    EXPECT_TRUE(rig.module->setData(48, &four, 1));
    EXPECT_EQ(*static_cast<const int32_t*>(rig.module->getData(48, &size)), 4);
    EXPECT_FALSE(rig.module->setData(45, pattern, 161));
}

// Pattern 1, Hold 50 %, Mix 100 %, 120 BPM, 1/16 at 44.1 kHz on a constant input opens every
// 5512 or 5513 samples for half a step, on the song-position grid whatever the block size.
TEST(TranceGate, GatesEverySixteenthOnTheGridAtEveryBlockSize) {
    const double samplesPerStep = 44100.0 * 0.5 / 4.0;
    for (int block : {1, 17, 64, 500, 1536}) {
        TempoRig rig("TranceGate");
        plainGate(rig);
        std::vector<float> l, r;
        const auto in = constant(size_t(samplesPerStep * 24));
        rig.render(in, in, block, l, r);
        ASSERT_TRUE(lumora::test::isClean(l) && lumora::test::isClean(r));
        const auto open = openings(l);
        ASSERT_GE(open.size(), 22u) << "block " << block;
        for (size_t k = 1; k < open.size(); ++k) {
            const long d = open[k] - open[k - 1];
            EXPECT_TRUE(d == 5512 || d == 5513) << "block " << block << " gap " << d;
            const double grid = std::round(open[k] / samplesPerStep) * samplesPerStep;
            EXPECT_NEAR(double(open[k]), grid, 6.0) << "on the sixteenth grid";
        }
        long high = 0, span = 0;
        for (long i = open[2]; i < open[18]; ++i, ++span)
            high += l[size_t(i)] >= 0.5f;
        EXPECT_NEAR(double(high) / double(span), 0.5, 0.01) << "duty at block " << block;
    }
}

// The host moves the transport while playing, or starts it where it stood (the steps ran on at
// the tempo meanwhile): from the next step on the steps open on the sixteenths of its position.
TEST(TranceGate, ATransportJumpOrStartFallsBackOnTheGridAtTheNextStep) {
    for (const bool stood : {false, true}) {
        SCOPED_TRACE(stood);
        TempoRig rig("TranceGate");
        plainGate(rig);
        std::vector<float> l, r, l2, r2;
        const auto in = constant(20000);
        // Stood: the running step ends 100 samples into the first block after the start, so the
        // next one is placed by the host's position already.
        rig.transportStands = stood;
        rig.render(stood ? constant(22050 - 100) : in, stood ? constant(22050 - 100) : in, 256, l, r);
        rig.transportStands = false;
        const double start = stood ? 0.0 : 37.1; // a jump to an odd place in the bar
        if (!stood)
            rig.info.setSongPosition(start);
        rig.module->hostInfoChanged(stood ? orbPlugin::kHostStarted : orbPlugin::kHostRelocated, 0.0);
        rig.render(in, in, 256, l2, r2);
        const auto open = openings(l2);
        ASSERT_GE(open.size(), 3u);
        for (size_t k = 1; k < open.size(); ++k) {
            const double beat = start + double(open[k]) * rig.info.getBeatsPerSample();
            EXPECT_NEAR(beat * 4.0, std::round(beat * 4.0), 6.0 * 4.0 / 22050.0) << "opening " << k;
        }
    }
}

// A new tempo between blocks: the steps carry on from where the old tempo left them and open on
// the sixteenths of the host's song position at the new tempo.
TEST(TranceGate, ATempoChangeKeepsTheStepsOnTheHostsGrid) {
    TempoRig rig("TranceGate");
    plainGate(rig);
    std::vector<float> l, r, l2, r2;
    const auto in = constant(30000);
    rig.render(in, in, 100, l, r);
    rig.info.setTempo(150.0);
    const double start = rig.info.getSongPosition();
    rig.render(in, in, 100, l2, r2);
    const auto open = openings(l2);
    ASSERT_GE(open.size(), 5u);
    const double stepBeats = 0.25, sampleBeats = rig.info.getBeatsPerSample();
    for (size_t k = 1; k < open.size(); ++k) {
        const double beat = start + double(open[k]) * sampleBeats;
        EXPECT_NEAR(beat / stepBeats, std::round(beat / stepBeats), 6.0 * sampleBeats / stepBeats) << "opening " << k;
        if (k >= 2) { // the step under way at the change kept the length it began with
            EXPECT_NEAR(double(open[k] - open[k - 1]), stepBeats / sampleBeats, 1.0) << "opening " << k;
        }
    }
}

TEST(TranceGate, FullSwingLengthensEvenStepsAndShortensOddOnes) {
    TempoRig rig("TranceGate");
    plainGate(rig);
    rig.set(TranceGate::kSwing, 1.0f);
    std::vector<float> l, r;
    const auto in = constant(30000);
    rig.render(in, in, 128, l, r);
    const auto open = openings(l);
    ASSERT_GE(open.size(), 3u);
    // The first step (even) takes 0.25 / (5/6) = 0.3 beats; the second (odd) covers the 0.2 beats
    // left to its grid point at 7/6 of the speed.
    EXPECT_NEAR(double(open[1] - open[0]), 0.3 * 22050.0, 2.0);
    EXPECT_NEAR(double(open[2] - open[1]), 0.2 / (7.0 / 6.0) * 22050.0, 2.0);
}

TEST(TranceGate, FourStepLfoCyclesThroughMinusOneZeroOneZero) {
    TempoRig rig("TranceGate");
    plainGate(rig);
    rig.set(TranceGate::kLfoSteps, 3.0f / 20.0f); // "4 steps"
    const float expected[] = {-1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
    std::vector<float> one(1, 1.0f), l, r;
    int seen = 0, last = -1;
    for (int i = 0; i < 40000 && seen < 6; ++i) {
        rig.render(one, one, 1, l, r);
        auto& g = gate(rig);
        if (g.currentStep() != last) {
            last = g.currentStep();
            EXPECT_NEAR(g.lfoValue(), expected[seen], 1e-5f) << "step " << seen;
            ++seen;
        }
    }
    EXPECT_EQ(seen, 6);
}

// A sequencer holding the gate that answers 'grve' with 0.1 beat on the fifth sixteenth delays
// that step by 0.1 beat; every other step stays on the grid.
TEST(TranceGate, FollowsTheGrooveOfItsParent) {
    TempoRig rig("TranceGate");
    plainGate(rig);
    rig.parent.answers = true;
    rig.parent.table[4] = 0.1f;
    rig.module->idle();
    std::vector<float> l, r;
    const auto in = constant(30000);
    rig.render(in, in, 64, l, r);
    const auto open = openings(l);
    ASSERT_GE(open.size(), 6u);
    // Each opening is seen a few samples after its step starts, as the attack ramp rises.
    const double ramp = double(open[0]);
    EXPECT_NEAR(double(open[3]) - ramp, 0.75 * 22050.0, 2.0) << "the fourth step on the grid";
    EXPECT_NEAR(double(open[4]) - ramp, 1.1 * 22050.0, 2.0) << "the fifth step starts 0.1 beat late";
    EXPECT_NEAR(double(open[5]) - ramp, 1.25 * 22050.0, 2.0) << "and the sixth on the grid";
}

// Every filter mode at full resonance and every cutoff, with noise in and a random pattern,
// stays finite and bounded; so does a random sweep of every parameter, out-of-range and NaN
// values included. Nothing is allocated while processing.
TEST(TranceGate, FiltersStayStableAndTheModuleCleanUnderSweeps) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> nl(48000), nr(48000);
    for (size_t i = 0; i < nl.size(); ++i)
        nl[i] = u(rng), nr[i] = u(rng);
    for (float mode : {0.25f, 0.5f, 0.75f, 1.0f}) {
        for (float cutoff : {0.0f, 0.5f, 1.0f}) {
            TempoRig rig("TranceGate", 48000.0f, 174.0, 512);
            rig.module->setData(orb::fourCC("PTCC"), nullptr, 0);
            rig.set(TranceGate::kPattern, 14.0f / 31.0f); // "Random"
            rig.set(TranceGate::kFilterMode, mode);
            rig.set(TranceGate::kReso, 1.0f);
            rig.set(TranceGate::kCutoff, cutoff);
            rig.set(TranceGate::kEnvMod, 1.0f);
            rig.set(TranceGate::kLfoMod, 1.0f);
            std::vector<float> l, r;
            rig.render(nl, nr, 512, l, r);
            EXPECT_EQ(rig.audioAllocations, 0u);
            EXPECT_TRUE(lumora::test::isClean(l, 40.0f) && lumora::test::isClean(r, 40.0f))
                << "mode " << mode << " cutoff " << cutoff;
        }
    }
    TempoRig rig("TranceGate", 96000.0f);
    const float odd[] = {0.0f, 1.0f, -3.0f, 7.0f, NAN, 0.37f};
    std::uniform_int_distribution<int> pick(0, TranceGate::kParameterCount - 1);
    for (int round = 0; round < 60; ++round) {
        rig.set(pick(rng), odd[round % 6]);
        std::vector<float> l, r;
        rig.render(std::vector<float>(nl.begin(), nl.begin() + 4000), std::vector<float>(nr.begin(), nr.begin() + 4000), 333, l, r);
        ASSERT_TRUE(lumora::test::isClean(l, 40.0f) && lumora::test::isClean(r, 40.0f)) << "round " << round;
    }
}

// Tempos the host binding would never send still move the steps on without stalling.
TEST(TranceGate, AbsurdTemposNeitherStallNorOverrun) {
    for (double bpm : {0.0, 1e-6, 1e7, double(NAN), double(INFINITY)}) {
        TempoRig rig("TranceGate");
        plainGate(rig);
        rig.info.storeTempo(&bpm);
        const double bps = bpm / 60.0 / 44100.0, spb = 1.0 / bps;
        rig.info.setBeatsPerSample(&bps);
        rig.info.setSamplesPerBeat(&spb);
        std::vector<float> l, r;
        const auto in = constant(20000);
        rig.render(in, in, 256, l, r);
        EXPECT_TRUE(lumora::test::isClean(l) && lumora::test::isClean(r)) << bpm << " BPM";
    }
}
