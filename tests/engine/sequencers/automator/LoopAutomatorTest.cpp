// LoopAutomator in a patch, its lane 1 assigned to a parameter of the part below it: where the
// lane values land at any block size, glides, back-and-forth and key-triggered lanes, a parent
// loop, stopping, and the editing operations with undo.
#include "engine/sequencers/automator/LoopAutomator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/ZxAssignment.h"
#include "framework/Observer.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::AutomationLane;
using Orb::Zx::AutomationPattern;
using Orb::Zx::AutomationStep;
using Orb::Zx::LaneEditRecord;
using Orb::Zx::LaneSelectionRect;
using Orb::Zx::LoopAutomator;
using Orb::Zx::LoopAutomatorPatternModel;

namespace {

struct Set {
    int64_t at;
    float value;
    bool operator==(const Set& o) const { return at == o.at && std::fabs(value - o.value) < 1e-5f; }
};
std::ostream& operator<<(std::ostream& os, const Set& s) {
    return os << "{" << s.at << ", " << s.value << "}";
}

// The part below the automator: logs every value its parameter 0 takes, with the sample.
class AutomationTarget : public kxDSP {
public:
    static inline std::vector<Set>* log = nullptr;
    using kxDSP::kxDSP;
    int64_t rendered = 0;
    void setParameter(int index, float value) override {
        if (index == 0 && log && log->size() < log->capacity())
            log->push_back({rendered, value});
    }
    void process(const float**, float**, int frames, unsigned*, int) override { rendered += frames; }
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) { return new AutomationTarget(parent, info); }
};

struct AutomatorRig {
    std::vector<Set> sets;
    std::unique_ptr<SequencerRig> rig;
    explicit AutomatorRig() {
        sets.reserve(1 << 16);
        AutomationTarget::log = &sets;
        registerModuleType("AutomationTarget", AutomationTarget::create, kZxModuleInstrument);
        rig = std::make_unique<SequencerRig>("LoopAutomator", 48000.0f, "AutomationTarget");
        auto* a = new Orb::Zx::ZxAssignment;
        a->destination = rig->patch->partEntry(1);
        a->destinationId = 0;
        EXPECT_TRUE(rig->patch->addAssignment(Orb::Zx::ZxPatch::kTableLanes, 0, a));
        sets.clear();
    }
    ~AutomatorRig() { AutomationTarget::log = nullptr; }
    kxDSP* part() { return rig->part(); }
    LoopAutomator& automator() { return rig->partAs<LoopAutomator>(); }
    bool load(const AutomationPattern& p) { return part()->setData(LoopAutomator::kCodePattern, &p, int(sizeof p)); }
    void edit(int op, int row, int step, int a = 0, int b = 0) {
        const LaneEditRecord e{op, row, step, a, b, 0, 0};
        part()->setData(LoopAutomator::kCodeEdit, &e, int(sizeof e));
    }
    std::vector<Set> from(int64_t t0) const {
        std::vector<Set> v;
        for (const Set& s : sets)
            v.push_back({s.at - t0, s.value});
        return v;
    }
};

AutomationPattern laneOne(std::initializer_list<float> values, int loopEnd = 16, bool glide = false,
                          uint32_t flags = 0) {
    AutomationPattern p;
    AutomationLane& l = p.lanes[0];
    int s = 0;
    for (float v : values) {
        l.steps[s].flags = AutomationStep::kSet;
        l.steps[s++].value = v;
    }
    l.nonEmpty = 1;
    l.loopEnd = loopEnd;
    l.glide = glide ? 1 : 0;
    l.flags = flags;
    return p;
}

const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                            BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(11)};

} // namespace

// Steps 0..3 = -100, 0, 100, 50 at 1/16 (6000 samples at 120 BPM, 48 kHz), loop of 16 steps:
// the target takes 0, 0.5, 1, 0.75 on the step samples and 0 again at the wrap, at every block
// size; with glide it also takes the ramp's ticks in between.
TEST(LoopAutomatorTiming, LaneValuesLandOnTheirSamples) {
    for (const bool glide : {false, true})
        for (const BlockPlan& plan : kPlans) {
            SCOPED_TRACE(plan.describe() + (glide ? " glide" : ""));
            AutomatorRig r;
            r.rig->render(64);
            ASSERT_TRUE(r.load(laneOne({-100, 0, 100, 50}, 16, glide)));
            r.sets.clear();
            const int64_t t0 = r.rig->rendered;
            r.rig->render(96001, plan);
            const auto got = r.from(t0);
            if (!glide) {
                EXPECT_EQ(got, (std::vector<Set>{{0, 0.0f}, {6000, 0.5f}, {12000, 1.0f}, {18000, 0.75f}, {96000, 0.0f}}));
                continue;
            }
            // The first quarter of the ramp from step 0 to step 1, four ticks of 1500 samples.
            std::vector<Set> first(got.begin(), got.begin() + std::min<size_t>(got.size(), 4));
            EXPECT_EQ(first, (std::vector<Set>{{0, 0.0f}, {1500, 0.125f}, {3000, 0.25f}, {4500, 0.375f}}));
            bool at6000 = false, at96000 = false;
            for (const Set& s : got) {
                at6000 |= s == Set{6000, 0.5f};
                at96000 |= s == Set{96000, 0.0f};
                EXPECT_GE(s.value, 0.0f);
                EXPECT_LE(s.value, 1.0f);
            }
            EXPECT_TRUE(at6000);
            EXPECT_TRUE(at96000);
        }
}

// A back-and-forth lane over steps 0..3 plays 0 1 2 3 3 2 1 0 0 1, one step every 6000 samples.
TEST(LoopAutomatorTiming, BackAndForthRepeatsTheTurningSteps) {
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(511), BlockPlan::random(5)}) {
        SCOPED_TRACE(plan.describe());
        AutomatorRig r;
        r.rig->render(64);
        ASSERT_TRUE(r.load(laneOne({-100, -50, 0, 50}, 4, false, AutomationLane::kBackAndForth)));
        r.sets.clear();
        const int64_t t0 = r.rig->rendered;
        r.rig->render(10 * 6000 - 1, plan);
        std::vector<Set> expected;
        const int order[10] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 1};
        for (int k = 0; k < 10; ++k)
            expected.push_back({6000 * k, 0.25f * float(order[k])});
        EXPECT_EQ(r.from(t0), expected);
    }
}

// Run modes: a Key Trig lane plays one pass per key and then leaves its target at 0.5; a Key
// Held lane stops at the key's release; Active off stops every lane with 0.5.
TEST(LoopAutomatorModes, KeysAndActive) {
    {
        AutomatorRig r;
        r.part()->setParameter(LoopAutomator::kLaneMode1, 1.0f); // Key Trig
        ASSERT_TRUE(r.load(laneOne({-100, 100, -100, 100}, 4)));
        r.rig->render(64);
        EXPECT_TRUE(r.sets.empty());
        const int64_t t0 = r.rig->rendered;
        r.rig->key(12);
        r.rig->release(12); // a Key Trig lane ignores the release
        r.rig->render(60000);
        EXPECT_EQ(r.from(t0), (std::vector<Set>{{0, 0.0f}, {6000, 1.0f}, {12000, 0.0f}, {18000, 1.0f}, {24000, 0.5f}}));
        EXPECT_FALSE(r.automator().laneRunning(0));
    }
    {
        AutomatorRig r;
        r.part()->setParameter(LoopAutomator::kLaneMode1, 0.5f); // Key Held
        ASSERT_TRUE(r.load(laneOne({-100, 100, -100, 100}, 4)));
        r.rig->render(64);
        const int64_t t0 = r.rig->rendered;
        r.rig->key(12);
        r.rig->render(9000);
        r.rig->release(12);
        r.rig->render(20000);
        EXPECT_EQ(r.from(t0), (std::vector<Set>{{0, 0.0f}, {6000, 1.0f}, {9000, 0.5f}}));
    }
    {
        AutomatorRig r;
        ASSERT_TRUE(r.load(laneOne({-100, 100}, 4)));
        r.rig->render(7000);
        ASSERT_TRUE(r.automator().laneRunning(0));
        r.part()->setParameter(LoopAutomator::kActive, 0.0f);
        r.rig->render(64);
        EXPECT_EQ(r.sets.back().value, 0.5f);
        EXPECT_FALSE(r.automator().laneRunning(0));
        r.sets.clear();
        r.rig->render(30000);
        EXPECT_TRUE(r.sets.empty());
    }
}

// A host stop does not stop the lanes and a tempo of 0 is ignored; a relocation re-schedules a
// running lane on its own clock (no step is lost or played twice).
TEST(LoopAutomatorTiming, HostJumpsRestartStopDoesNot) {
    AutomatorRig r;
    ASSERT_TRUE(r.load(laneOne({-100, -50, 0, 50}, 4)));
    r.rig->render(3000);
    r.rig->setTempo(0.0);
    r.rig->stopHost();
    r.sets.clear();
    int64_t t0 = r.rig->rendered;
    r.rig->render(6000);
    EXPECT_EQ(r.from(t0), (std::vector<Set>{{3000, 0.25f}})); // still 6000 samples a step
    r.rig->jumpTo(2.5);
    r.sets.clear();
    t0 = r.rig->rendered;
    r.rig->render(9001);
    EXPECT_EQ(r.from(t0), (std::vector<Set>{{3000, 0.5f}, {9000, 0.75f}}));
}

// Editing: drawing a step into an empty lane starts it ('lnct'); undo empties the lane again
// and leaves the target at 0.5. Select all and the ramp-up macro spread the set steps from
// -100 to 100; an inverted selection covers exactly the other cells; scrolling stays in 0..8.
TEST(LoopAutomatorEditing, DrawUndoMacrosSelection) {
    AutomatorRig r;
    double now = 100.0;
    auto* model = static_cast<LoopAutomatorPatternModel*>(
        const_cast<void*>(r.part()->getData(LoopAutomator::kCodePatternModel, nullptr)));
    model->setClock([&now] { return now; });
    struct Counter : public kxObserver {
        int laneChanges = 0;
        void notify(kxDSP*, int event, int code, float, const void*, int) override {
            laneChanges += event == kxEventNotify && code == int(orb::fourCC("lnct"));
        }
    } counter;
    r.part()->ensureObserverChain()->addObserver(&counter);
    r.rig->render(64);
    r.edit(LoopAutomator::kOpDraw, 0, 0);
    EXPECT_EQ(counter.laneChanges, 1);
    r.rig->render(64);
    EXPECT_TRUE(r.automator().laneRunning(0));
    EXPECT_EQ(r.sets.back().value, 0.5f); // a new step holds 0
    ASSERT_TRUE(model->canUndo());
    model->undo();
    r.rig->render(64);
    EXPECT_FALSE(r.automator().laneRunning(0));
    EXPECT_EQ(r.sets.back().value, 0.5f);
    EXPECT_FALSE(r.automator().pattern().lanes[0].nonEmpty);
    ASSERT_TRUE(model->canRedo());
    model->redo();
    EXPECT_TRUE(r.automator().pattern().lanes[0].set(0));
    r.part()->ensureObserverChain()->removeObserver(&counter);

    // Four set steps, select all, ramp up.
    now = 110.0;
    for (int s : {1, 4, 9})
        r.edit(LoopAutomator::kOpDraw, 0, s);
    r.edit(LoopAutomator::kOpGestureEnd, 0, 0);
    r.edit(LoopAutomator::kOpSelectAll, 0, 0);
    r.edit(int(LoopAutomator::kOpMacro0) + int(LoopAutomator::kMacroRampUp), 0, 0);
    const AutomationLane& l = r.automator().pattern().lanes[0];
    const float expected[4] = {-100.0f, -100.0f / 3.0f, 100.0f / 3.0f, 100.0f};
    int k = 0;
    for (int s : {0, 1, 4, 9})
        EXPECT_NEAR(l.steps[s].value, expected[k++], 1e-4f) << s;

    // Two rectangles, inverted: every cell changes side.
    const LaneEditRecord a{LoopAutomator::kOpSelect, 1, 3, 4 | (2 << 8), 0, 0, 0};
    r.part()->setData(LoopAutomator::kCodeEdit, &a, int(sizeof a));
    ASSERT_EQ(r.automator().selectionCount(), 1);
    bool before[12][32];
    auto inSelection = [&](int lane, int step) {
        for (int i = 0; i < r.automator().selectionCount(); ++i) {
            const LaneSelectionRect& x = r.automator().selection()[i];
            if (lane >= x.firstLane && lane < x.endLane && step >= x.firstStep && step < x.endStep)
                return true;
        }
        return false;
    };
    for (int lane = 0; lane < 12; ++lane)
        for (int s = 0; s < 32; ++s)
            before[lane][s] = inSelection(lane, s);
    r.edit(LoopAutomator::kOpInvertSelection, 0, 0);
    EXPECT_LE(r.automator().selectionCount(), LoopAutomator::kMaxRects);
    for (int lane = 0; lane < 12; ++lane)
        for (int s = 0; s < 32; ++s)
            EXPECT_NE(inSelection(lane, s), before[lane][s]) << lane << " " << s;

    // Scrolling: up from 0 stays 0, from 5 gives 4; down from 8 stays 8.
    const struct {
        int from, op, to;
    } scrolls[] = {{0, LoopAutomator::kOpScrollUp, 0}, {5, LoopAutomator::kOpScrollUp, 4},
                   {8, LoopAutomator::kOpScrollDown, 8}, {3, LoopAutomator::kOpScrollDown, 4}};
    for (const auto& c : scrolls) {
        r.part()->setParameter(LoopAutomator::kViewLane, float(c.from) / 8.0f);
        r.edit(c.op, 0, 0);
        EXPECT_NEAR(r.part()->getParameter(LoopAutomator::kViewLane), float(c.to) / 8.0f, 1e-6f) << c.from;
    }
}

// Stored patterns meet hostile input: other sizes and loops outside 0 <= start < end <= 32 are
// refused with the pattern kept; a lane with an unknown step length or glide gets the new-lane
// header; the older layout of exactly 9552 bytes is converted; edit records with rows, steps
// or step lengths outside the pattern change nothing.
TEST(LoopAutomatorData, HostilePatternsAndEdits) {
    AutomatorRig r;
    const AutomationPattern good = laneOne({10, 20});
    ASSERT_TRUE(r.load(good));
    std::vector<uint8_t> bytes(sizeof good);
    std::memcpy(bytes.data(), &good, sizeof good);
    EXPECT_FALSE(r.part()->setData(LoopAutomator::kCodePattern, bytes.data(), 3407));
    EXPECT_FALSE(r.part()->setData(LoopAutomator::kCodePattern, bytes.data(), 100));
    std::vector<uint8_t> longer(5000, 0);
    EXPECT_FALSE(r.part()->setData(LoopAutomator::kCodePattern, longer.data(), int(longer.size())));
    // The editor's 64-byte block: kept whole, shorter data refused.
    EXPECT_TRUE(r.part()->setData(LoopAutomator::kCodeEditorBlock, longer.data(), 64));
    EXPECT_FALSE(r.part()->setData(LoopAutomator::kCodeEditorBlock, longer.data(), 63));
    EXPECT_FALSE(r.part()->setData(LoopAutomator::kCodeEditorBlock, nullptr, 64));
    for (const auto& loop : {std::pair<int, int>{5, 5}, {-1, 4}, {0, 33}, {8, 2}}) {
        AutomationPattern bad = good;
        bad.lanes[3].loopStart = loop.first;
        bad.lanes[3].loopEnd = loop.second;
        EXPECT_FALSE(r.load(bad)) << loop.first << " " << loop.second;
    }
    EXPECT_EQ(std::memcmp(&r.automator().pattern(), &good, sizeof good), 0);
    AutomationPattern odd = good;
    odd.lanes[2].stepLength = 11;
    odd.lanes[2].loopEnd = 30;
    odd.lanes[5].glide = 7;
    ASSERT_TRUE(r.load(odd));
    EXPECT_EQ(r.automator().pattern().lanes[2].stepLength, 2);
    EXPECT_EQ(r.automator().pattern().lanes[2].loopEnd, 16);
    EXPECT_EQ(r.automator().pattern().lanes[5].glide, 0);
    // The older layout: 24 bytes a step, value at 20.
    std::vector<uint8_t> older(AutomationPattern::kOlderBytes, 0);
    for (int lane = 0; lane < 12; ++lane) {
        uint8_t* in = older.data() + lane * AutomationPattern::kOlderLaneBytes;
        const int32_t header[7] = {0, 0, 2, 0, 0, 0, 16};
        std::memcpy(in, header, sizeof header);
    }
    const uint32_t set = 1;
    const float value = -40.0f;
    std::memcpy(older.data() + 28 + 3 * 24, &set, 4);
    std::memcpy(older.data() + 28 + 3 * 24 + 20, &value, 4);
    ASSERT_TRUE(r.part()->setData(LoopAutomator::kCodePattern, older.data(), int(older.size())));
    EXPECT_TRUE(r.automator().pattern().lanes[0].set(3));
    EXPECT_EQ(r.automator().pattern().lanes[0].steps[3].value, -40.0f);
    EXPECT_EQ(r.automator().pattern().lanes[0].nonEmpty, 1);
    const AutomationPattern kept = r.automator().pattern();
    r.edit(LoopAutomator::kOpDraw, 4, 0);   // row 4: outside the view
    r.edit(LoopAutomator::kOpDraw, 0, 32);  // step 32
    r.edit(LoopAutomator::kOpDraw, 0, -1);  // negative step: nothing
    r.edit(LoopAutomator::kOpStepLength, 0, 0, 9);
    r.edit(48, 0, 0);
    EXPECT_EQ(std::memcmp(&r.automator().pattern(), &kept, sizeof kept), 0);
    // A selection larger than the pattern is clamped to it.
    const LaneEditRecord big{LoopAutomator::kOpSelect, 3, 30, 0xFF | (0x7F << 8), 0, 0, 0};
    r.part()->setData(LoopAutomator::kCodeEdit, &big, int(sizeof big));
    ASSERT_EQ(r.automator().selectionCount(), 1);
    EXPECT_EQ(r.automator().selection()[0].endStep, 32);
    EXPECT_EQ(r.automator().selection()[0].endLane, 12);
}

// Moving a selection by two steps and one lane (copy keeps the source, move clears it), and a
// captured selection pasted where the selection now begins.
TEST(LoopAutomatorEditing, MoveCopyAndPasteSelections) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        AutomatorRig r;
        ASSERT_TRUE(r.load(laneOne({-100, -50, 0, 50})));
        const LaneEditRecord select{LoopAutomator::kOpSelect, 0, 1, 2 | (1 << 8), 0, 0, 0}; // steps 1, 2 of lane 0
        r.part()->setData(LoopAutomator::kCodeEdit, &select, int(sizeof select));
        r.edit(LoopAutomator::kOpMoveStart, 0, 0);
        r.edit(LoopAutomator::kOpMove, 0, 0, 2 | (1 << 8), copy ? 1 : 0);
        const AutomationPattern& p = r.automator().pattern();
        EXPECT_TRUE(p.lanes[0].set(0));
        EXPECT_EQ(p.lanes[0].set(1), copy);
        EXPECT_EQ(p.lanes[0].set(2), copy);
        EXPECT_TRUE(p.lanes[1].set(3));
        EXPECT_TRUE(p.lanes[1].set(4));
        EXPECT_EQ(p.lanes[1].steps[3].value, -50.0f);
        EXPECT_EQ(p.lanes[1].steps[4].value, 0.0f);
        EXPECT_TRUE(p.lanes[1].nonEmpty);
        ASSERT_EQ(r.automator().selectionCount(), 1);
        EXPECT_EQ(r.automator().selection()[0].firstStep, 3);
        EXPECT_EQ(r.automator().selection()[0].firstLane, 1);
        // A negative distance: back to lane 0, step 0 (sign-and-magnitude bytes).
        r.edit(LoopAutomator::kOpMoveStart, 0, 0);
        r.edit(LoopAutomator::kOpMove, 0, 0, 0x83 | (0x81 << 8), 0);
        EXPECT_EQ(r.automator().selection()[0].firstStep, 0);
        EXPECT_EQ(r.automator().pattern().lanes[0].steps[0].value, -50.0f);
    }
    AutomatorRig r;
    ASSERT_TRUE(r.load(laneOne({-100, -50, 0, 50})));
    const LaneEditRecord select{LoopAutomator::kOpSelect, 0, 0, 2 | (1 << 8), 0, 0, 0};
    r.part()->setData(LoopAutomator::kCodeEdit, &select, int(sizeof select));
    r.edit(LoopAutomator::kOpCapture, 0, 0);
    const LaneEditRecord there{LoopAutomator::kOpSelect, 2, 10, 1 | (1 << 8), 0, 0, 0};
    r.part()->setData(LoopAutomator::kCodeEdit, &there, int(sizeof there));
    r.edit(LoopAutomator::kOpPaste, 0, 0);
    const AutomationLane& l = r.automator().pattern().lanes[2];
    EXPECT_TRUE(l.set(10));
    EXPECT_TRUE(l.set(11));
    EXPECT_EQ(l.steps[10].value, -100.0f);
    EXPECT_EQ(l.steps[11].value, -50.0f);
    EXPECT_EQ(l.steps[10].flags, AutomationStep::kSet); // the mark stays in the capture
    EXPECT_TRUE(l.nonEmpty);
}

// The view of the four visible lanes: header fields, the gap from each set step to the next and
// the wrap line of the last set step, which glides on to the first one after the loop end.
TEST(LoopAutomatorEditing, LaneViewShowsGapsAndTheWrap) {
    AutomatorRig r;
    AutomationPattern p = laneOne({-100, 0, 0, 0}, 8, true);
    p.lanes[0].steps[1] = {};
    p.lanes[0].steps[2] = {};
    p.lanes[0].steps[4] = {AutomationStep::kSet, 60.0f}; // set steps 0, 3, 4 of a loop of 8
    ASSERT_TRUE(r.load(p));
    int size = 0;
    const auto* v = static_cast<const uint8_t*>(r.part()->getData(LoopAutomator::kCodeView, &size));
    ASSERT_EQ(size, 3440);
    auto at = [v](int offset) {
        int32_t x;
        std::memcpy(&x, v + offset, 4);
        return x;
    };
    auto step = [&](int k, int field) { return at(92 + 24 * k + field); };
    EXPECT_EQ(v[4], 1);
    EXPECT_EQ(at(16), 8);
    EXPECT_EQ(at(28), 1);
    EXPECT_EQ(at(40), 3);
    EXPECT_EQ(step(0, 12), 3); // 0 -> 3
    EXPECT_EQ(step(0, 16), 0);
    EXPECT_EQ(step(3, 12), 1); // 3 -> 4
    EXPECT_EQ(step(4, 12), 4); // 4 wraps at the loop end (8)
    EXPECT_EQ(step(4, 16), -100);
    EXPECT_EQ(step(9, 12), -1); // outside the loop
    EXPECT_EQ(at(48), -100);    // 60 -> -100 over 4 steps reaches the loop end with the first step
    EXPECT_EQ(at(56), 0);
    EXPECT_EQ(at(60), -100);
    EXPECT_EQ(v[860 + 4], 0); // lane 2 is empty
}
