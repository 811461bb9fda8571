// The mono step sequencer's remote step editor: where pointer actions hit, what they change,
// where the display and cursor sprites go, and what the popup and selection lists hold. The
// skin's source rectangles are ours to choose: sprites are identified by kind, state and shade
// through the part's own sprite table, never by pixel values.
#include "engine/sequencers/arpstep/MonoStepSequencer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::StepSeqListBuffer;
using Orb::Zx::StepSeqPattern;
using Orb::Zx::StepSeqSprite;
using M = Orb::Zx::MonoStepSequencer;

namespace {

struct EditorRig : SequencerRig {
    EditorRig() : SequencerRig("MonoStepSequencer") { render(64); }
    M& seq() { return partAs<M>(); }
    bool act(int action, int x, int y) {
        const int32_t a[3] = {action, x, y};
        return part()->setData(M::kCodeEditAction, a, sizeof a);
    }
    const StepSeqListBuffer* menu() {
        int size = 0;
        return static_cast<const StepSeqListBuffer*>(part()->getData(M::kCodeMenu, &size));
    }
    std::vector<StepSeqSprite> list(uint32_t code) {
        int size = 0;
        const auto* s = static_cast<const StepSeqSprite*>(part()->getData(code, &size));
        std::vector<StepSeqSprite> v;
        for (int i = 0; i < size / int(sizeof(StepSeqSprite)) && s[i].left >= 0; ++i)
            v.push_back(s[i]);
        return v;
    }
    std::vector<std::string> names(const StepSeqListBuffer* l) {
        std::vector<std::string> v;
        for (int i = 0; l && i < StepSeqListBuffer::kNames && l->names[i][0]; ++i)
            v.emplace_back(l->names[i], strnlen(l->names[i], StepSeqListBuffer::kNameBytes));
        return v;
    }
    const Orb::Zx::StepSeqLane& lane(int l) { return seq().pattern(0).lanes[l]; }
};

bool same(const StepSeqSprite& a, const StepSeqSprite& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool contains(const std::vector<StepSeqSprite>& v, const StepSeqSprite& s) {
    for (const StepSeqSprite& x : v)
        if (same(x, s))
            return true;
    return false;
}

} // namespace

// Pointer-down hit zones: rows of 53 px, steps of 26 px, lane controls at 423..449, the selector
// at 455..467; bounds excluded. Out of every zone (x 416..422, below the fourth row) nothing.
TEST(MonoStepEditor, PointerDownHitZones) {
    struct Case {
        const char* name;
        int x, y;
        int hit;  // hitState afterwards
        int menu; // popup kind, -1 none
    };
    const Case cases[] = {
        {"velocity of step 4", 26 * 3 + 5, 25, 3, -1},
        {"loop start marker", 5, 10, M::kHitLoopStart, -1},
        {"loop end marker", 26 * 16 - 3, 5, M::kHitLoopEnd, -1},
        {"note length", 30, 14, 1, M::kListNoteLength},
        {"note offset", 30, 38, 1, M::kListNoteOffset},
        {"chord", 30, 45, 1, M::kListChord},
        {"step length", 430, 10, M::kHitNone, M::kListStepLength},
        {"value of an automation step", 60, 53 + 20, 2, -1},
        {"x 418 names no step", 418, 25, M::kHitNone, -1},
        {"x -1", -1, 25, M::kHitNone, -1},
        {"below the fourth row", 30, 4 * 53 + 25, M::kHitNone, -1},
        {"y 35 is the bound of two zones", 30, 35, M::kHitNone, -1},
        {"between velocity and length", 30, 19, M::kHitNone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        EXPECT_TRUE(rig.act(M::kActionPointerDown, c.x, c.y));
        EXPECT_EQ(rig.seq().hitState(), c.hit);
        const StepSeqListBuffer* menu = rig.menu();
        EXPECT_EQ(menu ? menu->kind : -1, c.menu);
    }
}

// The lane controls and the selector: ping-pong flips; the selector's cells move the four
// visible lanes through parameter 51.
TEST(MonoStepEditor, LaneControlsAndSelector) {
    EditorRig rig;
    rig.act(M::kActionPointerDown, 430, 20);
    EXPECT_EQ(rig.lane(0).pingPong, 1);
    rig.act(M::kActionPointerDown, 430, 53 + 20);
    EXPECT_EQ(rig.lane(1).pingPong, 1);
    rig.act(M::kActionPointerDown, 460, 6 * 26.5 + 5); // cell 6
    EXPECT_EQ(rig.seq().firstVisibleLane(), 3);
    EXPECT_FLOAT_EQ(rig.part()->getParameter(M::kViewLane), 0.75f);
    rig.act(M::kActionPointerDown, 460, 5 * 26.5 + 5); // cell 5 is visible: nothing
    EXPECT_EQ(rig.seq().firstVisibleLane(), 3);
    rig.act(M::kActionPointerDown, 460, 1 * 26.5 + 5); // cell 1 above the view
    EXPECT_EQ(rig.seq().firstVisibleLane(), 1);
    rig.act(M::kActionPointerDown, 460, 9 * 26.5); // no ninth lane
    EXPECT_EQ(rig.seq().firstVisibleLane(), 1);
}

// A pointer-down in the velocity zone and a drag 20 px up raise the velocity by 10; the release
// of a drag leaves the step on, a click without a drag toggles it.
TEST(MonoStepEditor, VelocityDragAndClick) {
    EditorRig rig;
    ASSERT_TRUE(rig.act(M::kActionPointerDown, 5, 30));
    ASSERT_TRUE(rig.act(M::kActionDrag, 5, 10));
    EXPECT_EQ(rig.lane(0).steps[0].velocity, 110);
    rig.act(M::kActionDrag, 5, 30 + 400); // clamped
    EXPECT_EQ(rig.lane(0).steps[0].velocity, 1);
    rig.act(M::kActionClick, 5, 30);
    EXPECT_EQ(rig.lane(0).steps[0].flags & 1, 1);

    rig.act(M::kActionPointerDown, 26 + 5, 30); // step 2, off
    rig.act(M::kActionClick, 26 + 5, 30);
    EXPECT_EQ(rig.lane(0).steps[1].flags & 1, 1);
    // An automation lane gets its first step: it now has active steps.
    rig.act(M::kActionPointerDown, 5, 53 + 30);
    rig.act(M::kActionClick, 5, 53 + 30);
    EXPECT_EQ(rig.lane(1).hasActiveSteps, 1);
    rig.act(M::kActionPointerDown, 5, 53 + 30);
    rig.act(M::kActionDrag, 5, 53 + 30 - 25);
    EXPECT_FLOAT_EQ(rig.lane(1).steps[0].value, 0.5f);
    // The edits reach playback: lane 1's step 2 now sounds.
    rig.key(36);
    rig.render(6001);
    int at6000 = 0;
    for (const Heard& h : rig.noteOns())
        at6000 += h.at == 64 + 6000;
    EXPECT_EQ(at6000, 1);
}

// Popup answers set gate, offset, chord or rate; items outside their list are refused.
TEST(MonoStepEditor, PopupAnswersAreRangeChecked) {
    EditorRig rig;
    rig.act(M::kActionPointerDown, 5, 14); // step 1's note length
    ASSERT_NE(rig.menu(), nullptr);
    EXPECT_EQ(rig.names(rig.menu()).size(), size_t(M::kGates));
    struct Case {
        int list, item;
        bool taken;
    };
    const Case cases[] = {{M::kListNoteLength, 9, true}, {M::kListNoteLength, 25, false},
                          {M::kListNoteOffset, 0, true},  {M::kListNoteOffset, 49, false},
                          {M::kListChord, 26, true},      {M::kListChord, 27, false},
                          {M::kListStepLength, 5, true},  {M::kListStepLength, 6, false},
                          {M::kListChord, -1, false},     {7, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(rig.act(M::kActionChoose, c.list, c.item), c.taken) << c.list << " " << c.item;
    EXPECT_EQ(rig.lane(0).steps[0].gate, 9);
    EXPECT_EQ(rig.lane(0).steps[0].noteOffset, 24);
    EXPECT_EQ(rig.lane(0).steps[0].chord, 26);
    EXPECT_EQ(rig.lane(0).rate, 5);

    rig.act(M::kActionPointerDown, 5, 38);
    const auto offsets = rig.names(rig.menu());
    ASSERT_EQ(offsets.size(), 49u);
    EXPECT_EQ(offsets[0], "+24");
    EXPECT_EQ(offsets[24], "0");
    EXPECT_EQ(offsets[48], "-24");
}

// An end marker dragged past the page turns the page (parameter 50) and ignores marker drags
// for half a second of audio.
TEST(MonoStepEditor, MarkerDragTurnsThePageAndPauses) {
    EditorRig rig;
    ASSERT_TRUE(rig.act(M::kActionPointerDown, 26 * 16 - 3, 5));
    ASSERT_EQ(rig.seq().hitState(), M::kHitLoopEnd);
    EXPECT_TRUE(rig.act(M::kActionMarkerDrag, 26 * 12, 5)); // m = 12
    EXPECT_EQ(rig.lane(0).loopEnd, 12);
    EXPECT_TRUE(rig.act(M::kActionMarkerDrag, 26 * 20, 5)); // m = 20: past the page
    EXPECT_EQ(rig.lane(0).loopEnd, 20);
    EXPECT_EQ(rig.seq().firstVisibleStep(), 16);
    EXPECT_NEAR(rig.part()->getParameter(M::kViewStep), 1.0f / 3.0f, 1e-6f);
    EXPECT_FALSE(rig.act(M::kActionMarkerDrag, 26 * 8, 5));
    EXPECT_EQ(rig.lane(0).loopEnd, 20);
    rig.render(23900);
    EXPECT_FALSE(rig.act(M::kActionMarkerDrag, 26 * 8, 5));
    rig.render(200);
    EXPECT_TRUE(rig.act(M::kActionMarkerDrag, 26 * 8, 5)); // page 16..31: m = 24
    EXPECT_EQ(rig.lane(0).loopEnd, 24);
    // The end stays at most 64 and above the start; the start below the end.
    EXPECT_TRUE(rig.act(M::kActionMarkerDrag, 26 * 60, 5));
    EXPECT_EQ(rig.lane(0).loopEnd, 64);
    EXPECT_EQ(rig.seq().firstVisibleStep(), 48); // the view followed the end to the last page
    rig.render(24000);
    rig.act(M::kActionPointerDown, 5 - 26 * 48, 5); // the start marker, 48 columns left of the page
    ASSERT_EQ(rig.seq().hitState(), M::kHitLoopStart);
    EXPECT_TRUE(rig.act(M::kActionMarkerDrag, 26 * 100, 5));
    EXPECT_EQ(rig.lane(0).loopStart, 63);
}

// The display list: per row the loop sprites, the two lane controls, the selector window and the
// steps, each at its destination in its state and shade.
TEST(MonoStepEditor, DisplaySpritesSitAtTheirDestinations) {
    EditorRig rig;
    StepSeqPattern p = rig.seq().pattern(0);
    p.lanes[0].steps[4] = {1, -13, 100, 4, 9, 0.0f};
    p.lanes[1].hasActiveSteps = 1;
    p.lanes[1].steps[2] = {1, 0, 100, 0, 6, 0.5f};
    p.lanes[1].steps[3] = {1, 0, 100, 0, 6, -0.25f};
    ASSERT_TRUE(rig.part()->setData(M::kPattern1, &p, sizeof p));
    const auto sprites = rig.list(M::kCodeDisplay);
    using S = M;
    const StepSeqSprite expected[] = {
        S::sprite(S::kSpriteLoopBar, 0, false, 0, 4),
        S::sprite(S::kSpriteLoopBar, 0, true, 26 * 5, 4),
        S::sprite(S::kSpriteLoopStart, 0, false, 0, 4),
        S::sprite(S::kSpriteLoopEnd, 0, true, 26 * 16 - 4, 4),
        S::sprite(S::kSpriteStepLength, 2, false, 422, 4),
        S::sprite(S::kSpritePingPong, 0, false, 422, 17),
        S::sprite(S::kSpriteLaneWindow, 0, false, 454, 0),
        // step 1: on, gate 6, velocity 100, offset 0, single note
        S::sprite(S::kSpriteNoteLength, 6, false, 1, 8),
        S::sprite(S::kSpriteVelocity, 14, false, 2, 18),
        S::sprite(S::kSpriteOffsetSign, 0, false, 5, 37),
        S::sprite(S::kSpriteChord, 0, false, 3, 44),
        // step 2: off
        S::sprite(S::kSpriteEmptyNote, 0, false, 26 + 2, 18),
        // step 5 (second shade): offset -13, chord 4, gate 9
        S::sprite(S::kSpriteOffsetSign, 1, true, 26 * 4 + 5, 37),
        S::sprite(S::kSpriteOffsetDigit, 1, true, 26 * 4 + 10, 36),
        S::sprite(S::kSpriteOffsetDigit, 3, true, 26 * 4 + 15, 36),
        S::sprite(S::kSpriteChord, 4, true, 26 * 4 + 3, 44),
        S::sprite(S::kSpriteNoteLength, 9, true, 26 * 4 + 1, 8),
        // row 2 (automation lane 2): step 1 off, step 3 at 0.5, step 4 at -0.25
        S::sprite(S::kSpriteAutomation, 0, false, 6, 53 + 11),
        S::sprite(S::kSpriteAutomation, 1, false, 26 * 2 + 6, 53 + 11),
        S::sprite(S::kSpriteValueSign, 0, false, 26 * 2 + 2, 53 + 43),
        S::sprite(S::kSpriteValueDigit, 0, false, 26 * 2 + 6, 53 + 42),
        S::sprite(S::kSpriteValueDigit, 5, false, 26 * 2 + 10, 53 + 42),
        S::sprite(S::kSpriteValueDigit, 0, false, 26 * 2 + 14, 53 + 42),
        S::sprite(S::kSpriteValueSuffix, 0, false, 26 * 2 + 18, 53 + 42),
        S::sprite(S::kSpriteValueSign, 1, false, 26 * 3 + 2, 53 + 43),
    };
    for (const StepSeqSprite& e : expected)
        EXPECT_TRUE(contains(sprites, e)) << "sprite at " << e.x << ", " << e.y;
    // Value bars: 0.5 is 7 px up to y 53 + 23; -0.25 is 3 px down from 53 + 24.
    StepSeqSprite up = S::sprite(S::kSpriteValueBarUp, 0, false, 26 * 2 + 6, 53 + 23 - 6);
    up.bottom = up.top + 7;
    StepSeqSprite down = S::sprite(S::kSpriteValueBarDown, 0, false, 26 * 3 + 6, 53 + 24);
    down.bottom = down.top + 3;
    EXPECT_TRUE(contains(sprites, up));
    EXPECT_TRUE(contains(sprites, down));
    // Lanes without active steps draw no loop; every row has its controls and window.
    int windows = 0, loopBars = 0;
    for (const StepSeqSprite& s : sprites) {
        windows += same(s, S::sprite(S::kSpriteLaneWindow, 0, false, 454, 0));
        loopBars += s.y % 53 == 4 && s.bottom - s.top == 1;
    }
    EXPECT_EQ(windows, 4);
    EXPECT_EQ(loopBars, 32);
    // The display is redrawn on edits: the counter moves.
    int size = 0;
    const int before = *static_cast<const int32_t*>(rig.part()->getData(M::kCodeRedraw, &size));
    rig.act(M::kActionClearLane, 0, 10);
    EXPECT_GT(*static_cast<const int32_t*>(rig.part()->getData(M::kCodeRedraw, &size)), before);
}

// The cursor list: empty while stopped; while running a cursor per visible moving lane, and -2
// when asked again with nothing moved.
TEST(MonoStepEditor, CursorList) {
    EditorRig rig;
    auto raw = [&] {
        int size = 0;
        const auto* s = static_cast<const StepSeqSprite*>(rig.part()->getData(M::kCodeCursor, &size));
        EXPECT_EQ(size, 1200);
        return s[0];
    };
    EXPECT_EQ(raw().left, -1);
    rig.key(36);
    rig.render(100);
    const StepSeqSprite first = raw();
    EXPECT_TRUE(same(first, M::sprite(M::kSpriteCursorNote, 0, false, 26 * 1 + 2, 18))) << first.x;
    EXPECT_EQ(raw().left, -2);
    rig.render(6000);
    EXPECT_EQ(raw().x, 26 * 2 + 2);
    rig.part()->setParameter(M::kLaneActive1, 0.0f); // a lane switched off shows no cursor
    rig.render(64);
    EXPECT_EQ(raw().left, -1);
    rig.stopHost();
    EXPECT_EQ(raw().left, -1);
}

// Selection lists: A holds the targets, B the octaves of a note lane or the parameters of the
// target an automation lane names.
TEST(MonoStepEditor, SelectionLists) {
    EditorRig rig;
    int size = 0;
    const auto* a = static_cast<const StepSeqListBuffer*>(rig.part()->getData(M::kCodeSelectA1, &size));
    EXPECT_EQ(size, 4104);
    EXPECT_EQ(rig.names(a), (std::vector<std::string>{"Electric Piano", "Bass Synth", "Drum Module"}));
    const auto* b = static_cast<const StepSeqListBuffer*>(rig.part()->getData(M::kCodeSelectB1, &size));
    EXPECT_EQ(rig.names(b), (std::vector<std::string>{"C0", "C1", "C2", "C3", "C4", "C5"}));
    const int32_t bass = 1, second = 1;
    ASSERT_TRUE(rig.part()->setData(M::kCodeSelectA1 + 1, &bass, sizeof bass));
    ASSERT_TRUE(rig.part()->setData(M::kCodeSelectB1 + 1, &second, sizeof second));
    b = static_cast<const StepSeqListBuffer*>(rig.part()->getData(M::kCodeSelectB1 + 1, &size));
    EXPECT_EQ(rig.names(b), (std::vector<std::string>{"Prm 1", "Prm 2", "Prm 3"}));
    EXPECT_EQ(b->selected, 1);
}

// Lane and pattern clipboard actions and the reverts to the loaded pattern.
TEST(MonoStepEditor, ClearCopyPasteRevert) {
    EditorRig rig;
    const StepSeqPattern loaded = rig.seq().pattern(0);
    ASSERT_TRUE(rig.part()->setData(M::kPattern1, &loaded, sizeof loaded)); // the as-loaded copy
    rig.act(M::kActionCopyLane, 0, 10);
    rig.act(M::kActionPasteLane, 0, 53 * 2 + 10);
    EXPECT_EQ(std::memcmp(&rig.lane(2), &rig.lane(0), sizeof rig.lane(0)), 0);
    rig.act(M::kActionClearLane, 0, 10);
    EXPECT_EQ(rig.lane(0).steps[0].flags, 0);
    rig.act(M::kActionRevertLane, 0, 10);
    EXPECT_EQ(rig.lane(0).steps[0].flags, 1);
    rig.act(M::kActionCopyPattern, 0, 0);
    rig.act(M::kActionClearPattern, 0, 0);
    EXPECT_EQ(rig.lane(0).hasActiveSteps, 0);
    rig.act(M::kActionPastePattern, 0, 0);
    EXPECT_EQ(rig.lane(2).hasActiveSteps, 1);
    rig.act(M::kActionRevertPattern, 0, 0);
    EXPECT_EQ(std::memcmp(&rig.seq().pattern(0), &loaded, sizeof loaded), 0);
    EXPECT_FALSE(rig.act(M::kActionClearLane, 0, 53 * 4 + 1)); // no fifth row
    EXPECT_FALSE(rig.act(5, 0, 0));
    EXPECT_FALSE(rig.act(19, 0, 0));
    EXPECT_FALSE(rig.part()->setData(M::kCodeEditAction, "ab", 2));
}
