// FilterGroup in a patch above the recording child: conditions on key and velocity with soft and
// inverted ranges, transposition, release triggers with their decay, releases held back by the
// sustain pedal, per-group display types, taking over another part's settings; and above the
// test sine synth, its output stage's level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/sequencers/FilterGroup.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/support/Signal.h"

using namespace seqtest;
using F = Orb::Zx::FilterGroup;

namespace {

const char* registeredType() {
    registerBuiltinModuleTypes();
    return "FilterGroup";
}

constexpr int kB = F::kConditionStride, kC = 2 * F::kConditionStride;
float midi(int v) { return float(v) / 127.0f; }

struct GroupRig : SequencerRig {
    explicit GroupRig(std::initializer_list<std::pair<int, float>> parameters) : SequencerRig(registeredType()) {
        for (const auto& [index, value] : parameters)
            part()->setParameter(index, value);
        patch->prepare(&info);
    }
    // Plays a key for the given samples, then lets it go.
    void strike(int key, int velocity = 100, int64_t hold = 64) {
        this->key(key, velocity);
        render(hold);
        release(key);
        render(64);
    }
    // The engine notes the child heard: (note, level).
    std::vector<std::pair<int, float>> notes() const {
        std::vector<std::pair<int, float>> v;
        for (const Heard& h : heard)
            if (h.status() == 0x10)
                v.push_back({h.note(), h.floatAt(12)});
        return v;
    }
};

int32_t intAt(const Heard& h, int offset) {
    int32_t v;
    std::memcpy(&v, h.bytes + offset, 4);
    return v;
}

} // namespace

// Condition A on Key, L 60, Lf 66, H = Hf 72: the level rises over the low fade; keys outside
// are blocked but their note-offs still pass. Condition B inverted on Velocity (low 0.8, high
// 0.2) passes the ends and blocks the middle.
TEST(FilterGroup, ConditionsGateAndScaleNotes) {
    const struct {
        int key, velocity;
        float level; // 0: blocked
    } cases[] = {
        {57, 127, 0.0f}, {60, 127, 0.0f}, {63, 127, 0.5f}, {66, 127, 1.0f}, {72, 127, 1.0f}, {73, 127, 0.0f},
        {66, 10, 1.0f},  {66, 120, 1.0f}, {66, 64, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " velocity " << c.velocity);
        GroupRig rig({{F::kFiltering, 1.0f}, {F::kRangeLow1, midi(60)}, {F::kFadeLow1, midi(6)},
                      {F::kRangeHigh1, midi(72)}, {F::kRangeLow1 + kB, 0.8f}, {F::kRangeHigh1 + kB, 0.2f}});
        rig.strike(c.key, c.velocity);
        const auto notes = rig.notes();
        if (c.level > 0.0f) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].first, c.key);
            EXPECT_NEAR(notes[0].second, c.level, 1e-6);
        } else {
            EXPECT_TRUE(notes.empty());
        }
        EXPECT_EQ(SequencerRig::times(rig.noteOffs()), (std::vector<std::pair<int64_t, int>>{{64, c.key}}));
    }
}

// Octave +1 and Semi -2 add 10 to the note offset of what the group passes, filtering or not;
// with Filtering off under trigger Key Up note-offs are swallowed (no key was passed).
TEST(FilterGroup, TranspositionAndFilteringOff) {
    for (float filtering : {1.0f, 0.0f}) {
        SCOPED_TRACE(filtering);
        GroupRig rig({{F::kFiltering, filtering}, {F::kOctave, 5.0f / 8.0f}, {F::kTranspose, 10.0f / 24.0f}});
        rig.strike(60);
        const auto ons = rig.select([](const Heard& h) { return h.status() == 0x10; });
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(intAt(ons[0], 4), 10);
        EXPECT_EQ(rig.noteOffs().size(), 1u);
    }
    GroupRig keyUp({{F::kSendNoteOn, 2.0f / 3.0f}});
    keyUp.strike(60);
    EXPECT_EQ(keyUp.notes().size(), 1u);
    EXPECT_TRUE(keyUp.noteOffs().empty());
}

// Trigger Note Off with Level Decay 1 s and Velocity Decay 2 s: the release plays the note with a
// level that falls to a fifth per second held and a velocity that falls linearly to 0 at 2 s
// (sent still, with velocity 0, while the level is above 0); the key's own note-on is held back.
TEST(FilterGroup, ReleaseTriggerDecaysWithTheTimeHeld) {
    const struct {
        int64_t held;
        float level;
        int velocity;
    } cases[] = {{48000, 0.2f, 50}, {96000, 0.04f, 0}, {144000, 0.008f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        GroupRig rig({{F::kFiltering, 1.0f},
                      {F::kSendNoteOn, 1.0f / 3.0f},
                      {F::kHoldTimeToLevel, 0.5f},
                      {F::kHoldTimeToVelocity, float(std::log(200.0) / std::log(10000.0))}});
        rig.key(60, 100);
        rig.render(c.held, BlockPlan::random(2));
        EXPECT_TRUE(rig.notes().empty());
        rig.release(60);
        rig.render(64);
        const auto ons = rig.select([](const Heard& h) { return h.status() == 0x10; });
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].at, c.held);
        EXPECT_NEAR(ons[0].floatAt(12), c.level, c.level * 1e-4);
        EXPECT_NEAR(ons[0].value(), c.velocity, 1);
        EXPECT_EQ(ons[0].bytes[16], 1); // no note-off to wait for
    }
}

// Under trigger Note Off releases made while the sustain pedal is down wait for it; they fire
// when it goes up, the last released first.
TEST(FilterGroup, PedalHeldReleasesFireInReverseOrder) {
    GroupRig rig({{F::kFiltering, 1.0f}, {F::kSendNoteOn, 1.0f / 3.0f}});
    rig.midi(0xB0, 64, 127);
    for (int k : {60, 62, 64})
        rig.key(k);
    rig.render(64);
    for (int k : {60, 62, 64})
        rig.release(k);
    rig.render(64);
    EXPECT_TRUE(rig.notes().empty());
    rig.midi(0xB0, 64, 0);
    const auto notes = rig.notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].first, 64);
    EXPECT_EQ(notes[1].first, 62);
    EXPECT_EQ(notes[2].first, 60);
}

// Each group's Range records show the display type of its own condition's source.
TEST(FilterGroup, RangeDisplayTypesFollowEachGroupsSource) {
    GroupRig rig({});
    ASSERT_TRUE(rig.patch->insertModule(2, "FilterGroup"));
    kxDSP* first = rig.patch->part(0);
    kxDSP* second = rig.patch->part(2);
    second->setParameter(F::kCondition1, 1.0f / 15.0f); // Velocity
    // The records are packed: their type pointers are copied out, not bound to.
    auto typeOf = [](kxDSP* part, int index) -> const kxParameterType* { return part->getParameterInfo(index)->type; };
    char a[32] = {}, b[32] = {};
    typeOf(first, F::kRangeLow1)->toText(a, sizeof a, midi(60));
    typeOf(second, F::kRangeLow1)->toText(b, sizeof b, midi(60));
    EXPECT_STRNE(a, b);
    EXPECT_STREQ(b, "60");
    EXPECT_NE(typeOf(first, F::kRangeHigh1 + kC), typeOf(second, F::kRangeHigh1));
    second->setParameter(F::kCondition1, 5.0f / 15.0f); // Playing Speed
    EXPECT_NE(typeOf(second, F::kRangeHigh1), typeOf(first, F::kRangeHigh1));
    EXPECT_EQ(typeOf(first, F::kRangeLow1), typeOf(first, F::kRangeHigh1));
}

// 'reci' and 49 take another part of the same patch only: its settings are read at once (its key
// range becomes condition A); a part of no patch, the group itself or a bad size is refused.
TEST(FilterGroup, TakesOverSettingsOnlyFromItsOwnPatch) {
    GroupRig rig({});
    ASSERT_TRUE(rig.patch->insertModule(2, "FilterGroup"));
    kxDSP* group = rig.part();
    kxDSP* other = rig.patch->part(2);
    other->setParameter(28, 0.25f); // its "key range" low in this reading
    other->setParameter(30, 0.75f);
    kxDSP* self = group;
    EXPECT_FALSE(group->setData(F::kCodeTakeOver, &self, sizeof self));
    int stranger = 0;
    kxDSP* fake = reinterpret_cast<kxDSP*>(&stranger);
    EXPECT_FALSE(group->setData(F::kCodeTakeOver, &fake, sizeof fake));
    EXPECT_FALSE(group->setData(F::kCodeTakeOver, &other, 3));
    ASSERT_TRUE(group->setData(orb::fourCC("reci"), &other, sizeof other));
    EXPECT_EQ(group->getParameter(F::kFiltering), 1.0f);
    EXPECT_EQ(group->getParameter(F::kActive1), 1.0f);
    EXPECT_EQ(group->getParameter(F::kRangeLow1), 0.25f);
    EXPECT_EQ(group->getParameter(F::kRangeHigh1), 0.75f);
    EXPECT_EQ(group->getParameter(F::kOutputBus), 0.0f);
}

// Above the test sine synth the group's output stage carries its children: Level at -12 dB is
// heard 12 dB below 0 dB; Output "Out 1" sends them to the main bus instead of the patch.
TEST(FilterGroup, ChildrenAreHeardThroughTheOutputStage) {
    registerBuiltinModuleTypes();
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    auto rms = [](float level, float output) {
        zxtest::EngineRig rig(2, 256, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        EXPECT_TRUE(patch->insertModule(0, "FilterGroup"));
        EXPECT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        patch->part(0)->setParameter(F::kLevel, level);
        patch->part(0)->setParameter(F::kOutputBus, output);
        rig.render(256);
        const uint8_t on[3] = {0x90, 69, 100};
        EXPECT_TRUE(patch->handleMidi(on));
        size_t allocations = 0;
        const std::vector<float> left = seqtest::renderHeard(rig, 256, 24000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        return lumora::test::toDb(lumora::test::rms(left.data() + 4800, 19200));
    };
    const double full = rms(0.5f, 0.0f);
    EXPECT_GT(full, -40.0);
    EXPECT_NEAR(rms(0.25f, 0.0f) - full, 20.0 * std::log10(0.25), 0.05);
    // "Out 1" is the main bus: heard once, at the same level, past the patch's own stage.
    EXPECT_NEAR(rms(0.5f, 1.0f / 32.0f), full, 0.05);
}

// Each of the four sends feeds its own send bus, at the level it is given, while the patch's
// "Enable Part Sends" is on; with it off (as while the patch is silenced) no send carries the
// group's children.
TEST(FilterGroup, SendsFollowThePatchsPartSendRouting) {
    registerBuiltinModuleTypes();
    for (const bool partSends : {true, false})
        for (int send = 0; send < 4; ++send) {
            SCOPED_TRACE(testing::Message() << "send " << send + 1 << ", part sends " << partSends);
            zxtest::EngineRig rig(2, 256, 48000.0f);
            Orb::Zx::ZxPatch* patch = partAboveSine(rig, "FilterGroup");
            ASSERT_NE(patch, nullptr);
            patch->setParameter(Orb::Zx::kPatchPartSends, partSends ? 1.0f : 0.0f);
            kxDSP* group = patch->part(0);
            group->setParameter(F::kSend1On + 3 * send, 1.0f);
            group->setParameter(F::kSend1On + 3 * send + 2, 1.0f);
            rig.render(256);
            const uint8_t on[3] = {0x90, 69, 100};
            EXPECT_TRUE(patch->handleMidi(on));
            // Blocks in which something was mixed into each send bus.
            int fed[4] = {};
            for (int b = 0; b < 40; ++b) {
                rig.render(256);
                for (int k = 0; k < 4; ++k)
                    fed[k] += rig.instance->streamManager()->sendChannelsInUse(k) > 0 ? 1 : 0;
            }
            for (int k = 0; k < 4; ++k)
                if (k == send && partSends)
                    EXPECT_GE(fed[k], 39) << "send bus " << k + 1;
                else
                    EXPECT_EQ(fed[k], 0) << "send bus " << k + 1;
        }
}
