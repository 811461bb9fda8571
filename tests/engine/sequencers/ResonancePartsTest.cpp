// "SympatheticResonance" and "SustainResonance", created through the registry in a patch above
// the recording child.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sequencers/SustainResonance.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;

namespace {

int transposition(const Heard& h) {
    int32_t v;
    std::memcpy(&v, h.bytes + 4, 4);
    return v;
}

} // namespace

TEST(SympatheticResonance, HeldKeysSoundTheHarmonicTheyShareWithTheStruckKey) {
    const struct {
        int held, struck;
        bool sounds;
        int transpose;
        float gain;
    } cases[] = {
        {60, 48, true, 0, 1.0f},          // an octave below: "-12"
        {60, 55, true, 19, 0.41f * 0.41f}, // a fifth below: "-5"
        {60, 72, true, 12, 1.0f},          // an octave above: "+12"
        {60, 61, false, 0, 0.0f},          // no common harmonic
        {19, 7, true, 0, 1.0f},            // low keys resonate with keys below them
        {19, 31, false, 0, 0.0f},          // ... but not with keys above
        {85, 73, true, 0, 1.0f},
        {95, 83, false, 0, 0.0f},          // above 90 nothing resonates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.struck) + " struck");
        SequencerRig rig("SympatheticResonance");
        rig.key(c.held, 90);
        EXPECT_TRUE(rig.noteOns().empty()); // nothing held: nothing sounds, the key itself is not passed
        rig.key(c.struck, 70);
        const auto ons = rig.noteOns();
        ASSERT_EQ(ons.size(), c.sounds ? 1u : 0u);
        if (!c.sounds)
            continue;
        EXPECT_EQ(ons[0].note(), c.held + c.transpose); // the resonance's own note byte
        EXPECT_EQ(ons[0].value(), 70);
        EXPECT_EQ(transposition(ons[0]), 0);
        EXPECT_FLOAT_EQ(ons[0].floatAt(12), c.gain);
    }

    // Released keys and All Notes Off stop resonating; a released key ends its resonances.
    SequencerRig rig("SympatheticResonance");
    rig.key(60);
    rig.key(72); // 60 sounds 72 (+12)
    rig.release(60);
    EXPECT_EQ(SequencerRig::times(rig.noteOffs()), (std::vector<std::pair<int64_t, int>>{{0, 72}}));
    rig.key(48); // 60 released: only 72 is held, two octaves up
    ASSERT_EQ(rig.noteOns().size(), 2u);
    EXPECT_EQ(rig.noteOns()[1].note(), 72);
    rig.midi(0xB0, 123, 0);
    rig.heard.clear();
    rig.key(60);
    EXPECT_TRUE(rig.heard.empty());
}

TEST(SympatheticResonance, EveryResonanceEndsHoweverTheKeysEnd) {
    // Keys struck over held ones, so that several resonances sound at once.
    expectEveryEndingSilences("SympatheticResonance", {60, 48, 55, 72});

    // Key 36 held with an octave struck above sounds note 48 (+12); releasing the struck key 48,
    // which sounded nothing, leaves that resonance alone.
    SequencerRig rig("SympatheticResonance");
    rig.key(36);
    rig.key(48);
    ASSERT_EQ(rig.noteOns().size(), 1u);
    EXPECT_EQ(rig.noteOns()[0].note(), 48);
    rig.release(48);
    EXPECT_EQ(noteBalance(rig).sounding, std::vector<int>{48});
    rig.release(36);
    EXPECT_EQ(noteBalance(rig).sounding, std::vector<int>{});
}

TEST(SustainResonance, PedalSoundsHeldKeysDecayedByTheirAge) {
    const double levelRate = -std::exp(9.22 * 0.5 - 6.78); // 1 dB per second
    const double keytrack72 = std::exp(12 * 0.05775 * 0.5);
    const double t72 = 2.5 + (2.0 * keytrack72 - 2.5) * 0.25; // past the slow delay
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(17), BlockPlan::fixed(64),
                                  BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(77)}) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("SustainResonance");
        rig.key(60, 100);
        rig.key(72, 100);
        rig.key(40, 2);
        rig.renderTo(96000, plan); // 2 s
        EXPECT_TRUE(rig.noteOns().empty()); // keys are consumed while the pedal is up
        rig.midi(0xB0, 64, 127);
        rig.midi(0xB0, 64, 100); // already down: acts once
        const auto ons = rig.noteOns();
        ASSERT_EQ(ons.size(), 2u); // key 40 has faded from velocity 2 to 0.88, which sounds nothing
        EXPECT_EQ(ons[0].note(), 60);
        EXPECT_EQ(ons[0].value(), 98);
        EXPECT_NEAR(ons[0].floatAt(12), std::exp(levelRate * 2.0), 1e-5);
        EXPECT_EQ(ons[1].note(), 72);
        EXPECT_EQ(ons[1].value(), 97);
        EXPECT_NEAR(ons[1].floatAt(12), std::exp(levelRate * t72), 1e-5);
        EXPECT_EQ(rig.controllers(64).size(), 2u);

        // While down, new keys pass and note-offs never do; up ends everything.
        rig.heard.clear();
        rig.key(64, 80);
        rig.release(64);
        rig.release(60);
        rig.midi(0xB0, 64, 0);
        ASSERT_EQ(rig.noteOns().size(), 1u);
        EXPECT_EQ(rig.noteOns()[0].value(), 80);
        EXPECT_TRUE(rig.noteOffs().empty());
        EXPECT_EQ(rig.controllers(123).size(), 1u);
    }
}
