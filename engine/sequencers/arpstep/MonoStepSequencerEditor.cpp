// MonoStepSequencer's remote step editor: the sprite lists an editor draws, the popup and
// selection lists it shows, and the pointer actions it sends back. Main thread only; edits go to
// the editable patterns and reach the audio thread published whole.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/sequencers/arpstep/MonoStepSequencer.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

using P = MonoStepSequencer;

// The skin's sprite sheet (see SpriteKind): left, top, width, height of the first state, and
// the number of states side by side.
const P::SpriteSheetRow P::kSpriteSheet[kSpriteKinds] = {
    {0, 0, 26, 1, 1},     // loop bar
    {0, 2, 4, 9, 1},      // loop start marker
    {4, 2, 4, 9, 1},      // loop end marker
    {0, 12, 27, 12, 6},   // step length
    {0, 25, 27, 9, 2},    // ping-pong
    {200, 0, 14, 107, 1}, // lane-selector window: trunc(26.5 x 4) + 1 high
    {0, 35, 22, 16, 1},   // empty note step
    {0, 52, 24, 9, 25},   // note length
    {0, 62, 22, 16, 19},  // velocity
    {0, 79, 4, 5, 2},     // offset sign
    {8, 79, 5, 7, 10},    // offset digits
    {0, 87, 20, 7, 27},   // chord
    {0, 95, 14, 38, 2},   // automation step
    {28, 95, 14, 13, 1},  // value bar upwards (cropped to its height)
    {42, 95, 14, 12, 1},  // value bar downwards (cropped to its height)
    {56, 95, 4, 5, 2},    // value sign
    {60, 95, 4, 7, 10},   // value digits (widths kValueDigitWidths)
    {104, 95, 3, 7, 1},   // value suffix
    {0, 134, 22, 16, 1},  // cursor, note lane
    {22, 134, 14, 38, 1}, // cursor, automation lane
};
const int P::kValueDigitWidths[10] = {4, 4, 5, 5, 5, 4, 5, 4, 4, 4};

namespace {

// Has to stay the reciprocal of the 26.5 pixels per lane with which addLaneSprites places the
// selector window; otherwise a click and the drawn window would name different lanes.
constexpr double kSelectorCell = 0.03773585; // 1 / 26.5
constexpr int kPageSteps = 16;
constexpr int kVelocityZoneDepth = 38; // a velocity drag starts at most this far below the row top
constexpr float kValuePerPixel = 0.02f;
constexpr int kColumnsEnd = P::kColumnWidth * P::kVisibleColumns; // x 416: no step column beyond

// In this table and the two below, the position of a name is the value stored in the pattern:
// openPopup lists them in this order and kActionChoose writes the chosen position straight into
// gate, chord or rate. Reordering names would relabel existing patterns.
const char* const kGateNames[P::kGates] = {"1/64", "1/64P", "1/64T", "1/32", "1/32P", "1/32T", "1/16",
                                           "1/16P", "1/16T", "1/8", "1/8P", "1/8T", "1/4", "1/4P",
                                           "1/4T", "1/2", "1/2P", "1/2T", "4/4", "5/4", "6/4",
                                           "7/4", "8/4", "12/4", "16/4"};
const char* const kChordNames[P::kChords] = {
    "-",        "Major",     "minor",      "Major 7",    "minor 7",   "Major 6",    "minor 6",
    "Major Maj7", "minor Maj7", "Aug",      "Aug 7",      "Major b5",  "minor 7b5",  "Major 7b5",
    "dim",      "dim 7",     "sus4",       "7sus4",      "sus2",      "Major 9",    "minor 9",
    "Major add9", "minor add9", "Major 6/9", "minor 6/9", "Major maj9", "Major 7b9"};
const char* const kRateNames[P::kRates] = {"1/32", "1/32T", "1/16", "1/16T", "1/8", "1/8T"};
constexpr int kOffsetItems = 49; // "+24" .. "-24"

bool inside(int v, int low, int high) {
    return v > low && v < high; // bounds excluded
}

void putName(StepSeqListBuffer& list, int i, const char* name) {
    std::snprintf(list.names[i], StepSeqListBuffer::kNameBytes, "%s", name);
}

// The flag caches whether some step has bit 0 set. Drawing and dragging treat the steps as off
// while it is 0, so it has to be recomputed after a step is toggled.
void recomputeActive(StepSeqLane& lane) {
    lane.hasActiveSteps = 0;
    for (const StepSeqStep& s : lane.steps)
        if (s.flags & 1)
            lane.hasActiveSteps = 1;
}

void clearSteps(StepSeqLane& lane) {
    for (StepSeqStep& s : lane.steps)
        s = StepSeqStep{};
}

} // namespace

// Returns the source rectangle on the sheet together with the screen position. Kind and state are
// clamped, so an out-of-range pattern value draws the nearest valid state instead of a
// neighbouring sprite.
StepSeqSprite P::sprite(int kind, int state, bool secondShade, int x, int y) {
    const SpriteSheetRow& row = kSpriteSheet[std::clamp(kind, 0, kSpriteKinds - 1)];
    state = std::clamp(state, 0, row.states - 1);
    int left = row.left, width = row.width;
    if (kind == kSpriteValueDigit) {
        // Digits differ in width, so the left edge is summed: digit 3 starts at 60 + 4 + 4 + 5 =
        // 73 and is 5 wide.
        for (int i = 0; i < state; ++i)
            left += kValueDigitWidths[i];
        width = kValueDigitWidths[state];
    } else {
        left += state * width;
    }
    const int top = row.top + (secondShade ? kShadeOffset : 0);
    return {left, top, left + width, top + row.height, x, y};
}

int P::firstVisibleStep() const {
    return std::clamp(kParameters[kViewStep].type->toIndex(values[kViewStep]), 0, 3) * kPageSteps;
}

int P::firstVisibleLane() const {
    return std::clamp(kParameters[kViewLane].type->toIndex(values[kViewLane]), 0, kLanes - kVisibleRows);
}

// ---- pointer actions

void P::editChanged() {
    publish();
}

// Pointer down decides through hitTest what was hit; the drag, click or popup answer that follows
// works on the hitState_ and downRow_ it left, wherever the pointer is by then. A result of false
// means that nothing was changed and the display list was not rebuilt.
bool P::handleEditAction(int action, int x, int y) {
    const int fvs = firstVisibleStep(), fvl = firstVisibleLane();
    const int row = y >= 0 ? y / kRowHeight : -1;
    const bool rowValid = row >= 0 && row < kVisibleRows;
    bool rebuild = true;
    switch (action) {
    case kActionPointerDown:
        popupPending_ = false;
        hitState_ = kHitNone;
        // Clamped because later actions index the lanes with it, even when the press fell outside
        // the rows.
        downRow_ = std::clamp(row, 0, kVisibleRows - 1);
        downY_ = y;
        dragFlag_ = false;
        hitTest(x, y);
        break;
    case kActionDrag: {
        if (hitState_ < 0)
            return false;
        StepSeqLane& lane = editPattern().lanes[fvl + downRow_];
        StepSeqStep& step = lane.steps[hitState_];
        if (!(step.flags & 1) || !lane.hasActiveSteps)
            return false;
        if (lane.type == 0) {
            if (downY_ - kRowHeight * downRow_ > kVelocityZoneDepth)
                return false;
            // Two pixels make one velocity unit. The change is counted from the value at pointer
            // down, not from the last drag, so rounding does not pile up: velocity 100 dragged 10
            // pixels up gives 100 - (-10) / 2 = 105.
            step.velocity = std::clamp(downVelocity_ - (y - downY_) / 2, 1, kHighestNote);
        } else {
            step.value = std::clamp(downValue_ - float(y - downY_) * kValuePerPixel, -1.0f, 1.0f);
        }
        // A pointer that moved was a drag, not a click: its release leaves the step as it is.
        if (y != downY_)
            dragFlag_ = false;
        editChanged();
        break;
    }
    case kActionClick:
        markerPauseUntil_ = 0;
        // hitTest sets dragFlag_ where a click may toggle the step. A drag on a step that is off
        // returns before it clears the flag, so the release still switches that step on.
        if (hitState_ >= 0 && dragFlag_) {
            StepSeqLane& lane = editPattern().lanes[fvl + downRow_];
            lane.steps[hitState_].flags ^= 1;
            recomputeActive(lane);
            editChanged();
        }
        break;
    case kActionMarkerDrag: {
        if (samplesRendered_.load(std::memory_order_relaxed) < markerPauseUntil_ ||
            (hitState_ != kHitLoopStart && hitState_ != kHitLoopEnd))
            return false;
        StepSeqLane& lane = editPattern().lanes[fvl + downRow_];
        // Adding 13, half of a 26-pixel column, rounds to the nearest column edge: on the first
        // page x 12 gives 0 and x 13 gives 1. The clamp keeps extreme coordinates from overflowing
        // the sum.
        const int m = (std::clamp(x, -kColumnWidth * kSteps, kColumnWidth * kSteps) + 13) / kColumnWidth + fvs;
        int markerStep;
        if (hitState_ == kHitLoopStart) {
            // The two markers limit each other so that the loop keeps at least one step: with
            // loopEnd 16 the start stops at 15.
            lane.loopStart = std::max(std::min(m, lane.loopEnd - 1), 0);
            markerStep = lane.loopStart;
        } else {
            lane.loopEnd = std::min(std::max(m, lane.loopStart + 1), kSteps);
            // loopEnd is the first step after the loop, so the page is taken from the step before
            // it; an end of 16 still belongs to the first page.
            markerStep = lane.loopEnd - 1;
        }
        const int page = markerStep / kPageSteps;
        if (page != fvs / kPageSteps) {
            // The view follows the marker; further drags wait half a second.
            setParameter(kViewStep, float(page) / 3.0f);
            // The pause is measured in rendered samples, 24000 of them at a rate of 48000. Without
            // it the unchanged pointer position would at once name a step on the new page.
            markerPauseUntil_ = samplesRendered_.load(std::memory_order_relaxed) + int64_t(editorSampleRate_ * 0.5);
        }
        editChanged();
        break;
    }
    case kActionClearLane:
    case kActionCopyLane:
    case kActionPasteLane:
    case kActionRevertLane: {
        if (!rowValid)
            return false;
        // These commands take the row under the pointer now, unlike drags and popup answers, which
        // use the row of the pointer down.
        const int l = fvl + row;
        StepSeqLane& lane = editPattern().lanes[l];
        if (action == kActionClearLane) {
            clearSteps(lane);
        } else if (action == kActionCopyLane) {
            // Copying leaves the pattern as it is, so it skips both publishing and redrawing.
            laneClipboard_ = lane;
            rebuild = false;
            break;
        } else if (action == kActionPasteLane) {
            lane = laneClipboard_;
        } else {
            lane = loaded_->patterns[currentPattern()].lanes[l];
        }
        editChanged();
        break;
    }
    case kActionClearPattern:
        for (StepSeqLane& lane : editPattern().lanes) {
            lane.hasActiveSteps = 0;
            clearSteps(lane);
        }
        editChanged();
        break;
    case kActionCopyPattern:
        patternClipboard_ = editPattern();
        rebuild = false;
        break;
    case kActionPastePattern:
        editPattern() = patternClipboard_;
        editChanged();
        break;
    case kActionRevertPattern:
        editPattern() = loaded_->patterns[currentPattern()];
        editChanged();
        break;
    case kActionChoose: {
        // Popup answers: the list and the item are checked against the lists this part offers.
        StepSeqLane& lane = editPattern().lanes[fvl + downRow_];
        // For this action x is the kind of list and y the chosen item, not a position. A step
        // length belongs to the lane and needs no step; the other lists need the step that the
        // pointer down hit.
        if (x == kListStepLength) {
            if (y < 0 || y >= kRates)
                return false;
            lane.rate = y;
        } else {
            if (hitState_ < 0)
                return false;
            // Offsets are listed from the highest down, so item 0 stores +24, item 24 stores 0 and
            // item 48 stores -24.
            StepSeqStep& step = lane.steps[hitState_];
            if (x == kListNoteLength && y >= 0 && y < kGates)
                step.gate = y;
            else if (x == kListNoteOffset && y >= 0 && y < kOffsetItems)
                step.noteOffset = kOffsetRange - y;
            else if (x == kListChord && y >= 0 && y < kChords)
                step.chord = y;
            else
                return false;
        }
        popupPending_ = false;
        editChanged();
        break;
    }
    default:
        return false;
    }
    if (rebuild)
        buildDisplayList();
    return true;
}

// Zones are tested in a fixed order: lane selector, lane controls, loop markers, then steps. The
// first one that contains the pointer ends the test. A hit leaves hitState_ for later actions,
// opens a popup, or acts at once, as scrolling and ping-pong do.
void P::hitTest(int x, int y) {
    const int fvs = firstVisibleStep(), fvl = firstVisibleLane();
    if (x >= kSelectorLeft && x <= kSelectorRight) {
        const int k = int(std::trunc(double(y) * kSelectorCell));
        if (k < 0 || k >= kLanes)
            return;
        // Scrolls only as far as needed: a lane above the window becomes its top row, a lane below
        // it the bottom row. With four rows showing lanes 0 to 3, cell 6 gives 6 - 3 = 3.
        if (k < kVisibleRows && k < fvl)
            setFirstVisibleLane(k);
        else if (k >= kVisibleRows && k >= fvl + kVisibleRows)
            setFirstVisibleLane(k - (kVisibleRows - 1));
        return;
    }
    const int row = y >= 0 ? y / kRowHeight : -1;
    if (row < 0 || row >= kVisibleRows)
        return;
    const int yr = y - row * kRowHeight;
    StepSeqLane& lane = editPattern().lanes[fvl + row];
    if (x >= kLaneControlsLeft && x <= kLaneControlsRight) {
        if (inside(yr, 0, 18)) {
            openPopup(kListStepLength);
        } else if (inside(yr, 18, 27)) {
            lane.pingPong = lane.pingPong ? 0 : 1;
            editChanged();
        }
        return;
    }
    // This strip takes offsets 3 to 10 and returns even when it misses both markers. The
    // note-length zone and the automation zone further down therefore begin in effect at 11,
    // whatever their own lower bounds say.
    if (inside(yr, 2, 11)) {
        const int dS = kColumnWidth * (lane.loopStart - fvs), dE = kColumnWidth * (lane.loopEnd - fvs);
        if (x >= dS - 2 && x < dS + 7)
            hitState_ = kHitLoopStart;
        else if (x > dE - 7 && x < dE + 2)
            hitState_ = kHitLoopEnd;
        return;
    }
    // Step columns end at x 416: a 17th column would name step 64 of a 64-step lane.
    if (x < 0 || x >= kColumnsEnd)
        return;
    const int s = fvs + x / kColumnWidth;
    const StepSeqStep& step = lane.steps[s];
    if (lane.type == 0) {
        if (inside(yr, 20, 35)) {
            hitState_ = s;
            dragFlag_ = true;
            downVelocity_ = step.velocity;
        } else if (inside(yr, 5, 18)) {
            hitState_ = s;
            openPopup(kListNoteLength);
        } else if (inside(yr, 35, 41)) {
            hitState_ = s;
            openPopup(kListNoteOffset);
        } else if (inside(yr, 42, 50)) {
            hitState_ = s;
            openPopup(kListChord);
        }
    } else if (yr > 7) {
        hitState_ = s;
        dragFlag_ = true;
        downValue_ = step.value;
    }
}

void P::openPopup(int list) {
    // The buffer is reused, so it is reset before filling; otherwise a short list would keep names
    // from a longer one shown earlier.
    if (!popup_)
        popup_ = std::make_unique<StepSeqListBuffer>();
    *popup_ = StepSeqListBuffer{};
    popup_->kind = list;
    switch (list) {
    case kListNoteLength:
        for (int i = 0; i < kGates; ++i)
            putName(*popup_, i, kGateNames[i]);
        break;
    case kListNoteOffset:
        for (int i = 0; i < kOffsetItems; ++i) {
            char text[8];
            const int offset = kOffsetRange - i;
            std::snprintf(text, sizeof text, offset > 0 ? "+%d" : "%d", offset);
            putName(*popup_, i, text);
        }
        break;
    case kListChord:
        for (int i = 0; i < kChords; ++i)
            putName(*popup_, i, kChordNames[i]);
        break;
    default:
        for (int i = 0; i < kRates; ++i)
            putName(*popup_, i, kRateNames[i]);
        break;
    }
    popupPending_ = true;
}

void P::setFirstVisibleLane(int lane) {
    setParameter(kViewLane, float(lane) * 0.25f);
}

// ---- lists

void P::buildDisplayList() {
    if (!display_)
        display_ = std::make_unique<StepSeqSprite[]>(kDisplaySprites);
    int n = 0;
    const int fvl = firstVisibleLane();
    for (int r = 0; r < kVisibleRows; ++r)
        addLaneSprites(r, fvl + r, n);
    // put and the check before addNumberSprites both leave the last slot free, so there is room
    // for this default sprite to end the list.
    display_[std::min(n, kDisplaySprites - 1)] = StepSeqSprite{};
    drawnPattern_ = currentPattern();
    displayStale_.store(false, std::memory_order_relaxed);
    ++redrawCounter_;
}

void P::addLaneSprites(int r, int l, int& n) {
    const StepSeqLane& lane = editPattern().lanes[l];
    const int fvs = firstVisibleStep();
    const int top = r * kRowHeight;
    const auto put = [&](const StepSeqSprite& s) {
        if (n < kDisplaySprites - 1)
            display_[n++] = s;
    };
    const auto shade = [](int column) { return column % 8 >= 4; };
    if (lane.hasActiveSteps && lane.loopStart < fvs + kPageSteps && lane.loopEnd > fvs) {
        for (int c = 0; c < kVisibleColumns; ++c)
            if (fvs + c >= lane.loopStart && fvs + c < lane.loopEnd)
                put(sprite(kSpriteLoopBar, 0, shade(c), kColumnWidth * c, top + 4));
        const int d = lane.loopStart - fvs;
        if (d >= 0 && d < kVisibleColumns)
            put(sprite(kSpriteLoopStart, 0, shade(d), kColumnWidth * d, top + 4));
        // loopEnd is exclusive, so its marker sits at the right edge of the column before it: an
        // end 16 steps into the page is drawn at 26 x 16 - 4 = 412.
        const int e = lane.loopEnd - fvs;
        if (e >= 1 && e <= kVisibleColumns)
            put(sprite(kSpriteLoopEnd, 0, shade(e - 1), kColumnWidth * e - 4, top + 4));
    }
    put(sprite(kSpriteStepLength, lane.rate, false, 422, top + 4));
    put(sprite(kSpritePingPong, lane.pingPong, false, 422, top + 17));
    put(sprite(kSpriteLaneWindow, 0, false, 454, int(26.5 * firstVisibleLane())));
    for (int c = 0; c < kVisibleColumns; ++c) {
        const StepSeqStep& s = lane.steps[fvs + c];
        const bool on = (s.flags & 1) && lane.hasActiveSteps;
        const bool sh = shade(c);
        const int x = kColumnWidth * c;
        if (lane.type == 0) {
            if (!on) {
                put(sprite(kSpriteEmptyNote, 0, sh, x + 2, top + 18));
                continue;
            }
            const int magnitude = std::abs(s.noteOffset);
            put(sprite(kSpriteNoteLength, s.gate, sh, x + 1, top + 8));
            // Seven velocities share one state: 1 to 7 give 0, 8 gives 1, and 127 gives 133 / 7 -
            // 1 = 18, the last of the 19 states.
            put(sprite(kSpriteVelocity, (s.velocity + 6) / 7 - 1, sh, x + 2, top + 18));
            put(sprite(kSpriteOffsetSign, s.noteOffset < 0 ? 1 : 0, sh, x + 5, top + 37));
            put(sprite(kSpriteOffsetDigit, magnitude / 10 % 10, sh, x + 10, top + 36));
            put(sprite(kSpriteOffsetDigit, magnitude % 10, sh, x + 15, top + 36));
            put(sprite(kSpriteChord, s.chord, sh, x + 3, top + 44));
            continue;
        }
        put(sprite(kSpriteAutomation, on ? 1 : 0, sh, x + 6, top + 11));
        if (!on)
            continue;
        // Truncation gives -12 to 12. Small negative values above about -0.083 become 0, take the
        // upward branch and show a line one pixel high. A value of 1.0 draws 13 pixels, -1.0 draws
        // 12.
        const int v = int(std::trunc(s.value * 12.0f));
        if (v >= 0) {
            StepSeqSprite bar = sprite(kSpriteValueBarUp, 0, sh, x + 6, top + 23 - v);
            bar.bottom = bar.top + v + 1;
            put(bar);
        } else {
            StepSeqSprite bar = sprite(kSpriteValueBarDown, 0, sh, x + 6, top + 24);
            bar.bottom = bar.top - v;
            put(bar);
        }
        if (n + 5 < kDisplaySprites)
            addNumberSprites(int(std::trunc(s.value * 100.0f)), x + 2, top, sh, n);
    }
}

// Shows three digits with leading zeros, each placed after the width of the one before: -45
// becomes the sign, then 0, 4 and 5 at x + 4, x + 8 and x + 13, with the suffix at x + 17. The
// five writes are unchecked, so the caller tests for room.
void P::addNumberSprites(int value, int x, int top, bool sh, int& n) {
    const int magnitude = std::min(std::abs(value), 999);
    display_[n++] = sprite(kSpriteValueSign, value < 0 ? 1 : 0, sh, x, top + 43);
    int at = x + 4;
    for (int digit : {magnitude / 100, magnitude / 10 % 10, magnitude % 10}) {
        display_[n++] = sprite(kSpriteValueDigit, digit, sh, at, top + 42);
        at += kValueDigitWidths[digit];
    }
    display_[n++] = sprite(kSpriteValueSuffix, 0, sh, at, top + 42);
}

// Builds on the first call, when the list was marked stale, or when the current pattern is no
// longer the one drawn. The array is allocated once and reused, so the next build changes what an
// earlier pointer shows.
const StepSeqSprite* P::displayList() {
    if (!display_ || displayStale_.load(std::memory_order_relaxed) || drawnPattern_ != currentPattern())
        buildDisplayList();
    return display_.get();
}

const StepSeqSprite* P::cursorList() {
    for (StepSeqSprite& s : cursor_)
        s = StepSeqSprite{};
    if (!runningShown_.load(std::memory_order_acquire)) {
        // -1000 matches no visible column, so a lane that shows a position after a restart counts
        // as moved.
        std::fill(std::begin(cursorShown_), std::end(cursorShown_), -1000);
        return cursor_;
    }
    const int fvs = firstVisibleStep(), fvl = firstVisibleLane();
    int n = 0;
    bool moved = false;
    for (int r = 0; r < kVisibleRows; ++r) {
        const int l = fvl + r;
        const StepSeqLane& lane = editPattern().lanes[l];
        int d = -1000;
        if (lane.hasActiveSteps && values[kLaneActive1 + l] > 0.5f)
            d = positionShown_[l].load(std::memory_order_relaxed) - fvs;
        moved |= d != cursorShown_[l];
        cursorShown_[l] = d;
        if (d < 0 || d >= kVisibleColumns)
            continue;
        const bool sh = d % 8 >= 4;
        cursor_[n++] = lane.type == 0 ? sprite(kSpriteCursorNote, 0, sh, kColumnWidth * d + 2, r * kRowHeight + 18)
                                      : sprite(kSpriteCursorAutomation, 0, sh, kColumnWidth * d + 6, r * kRowHeight + 11);
    }
    // A left of -2 in the first entry marks a call in which no visible lane changed its column;
    // the rest of the list is still filled in.
    if (!moved)
        cursor_[0].left = -2;
    return cursor_;
}

// The first list holds the targets. The second depends on the lane: octaves for a note lane,
// otherwise the parameters of the selected target, and no names when the selection is outside the
// target list.
void P::fillSelectionLists(int slot) {
    const int l = std::clamp(slot, 0, kSelectionLanes - 1);
    StepSeqListBuffer& a = selectionLists_[0];
    StepSeqListBuffer& b = selectionLists_[1];
    a = StepSeqListBuffer{};
    b = StepSeqListBuffer{};
    const int count = std::clamp(targets_->count, 0, StepSeqTargetList::kTargets);
    for (int t = 0; t < count; ++t)
        putName(a, t, targets_->names[t]);
    a.selected = laneSelection_[2 * l].load(std::memory_order_relaxed);
    b.selected = laneSelection_[2 * l + 1].load(std::memory_order_relaxed);
    if (editPattern().lanes[l].type == 0) {
        for (int o = 0; o < kOctaves; ++o) {
            const char text[3] = {'C', char('0' + o), '\0'};
            putName(b, o, text);
        }
        return;
    }
    if (a.selected < 0 || a.selected >= count)
        return;
    const int parameters = std::clamp(targets_->parameterCounts[a.selected], 0, StepSeqTargetList::kTargets);
    for (int k = 0; k < parameters; ++k)
        putName(b, k, targets_->parameterNames[a.selected][k]);
}

// Both lists are members and are refilled on each call, so a pointer from an earlier call shows
// the contents for the latest slot.
const StepSeqListBuffer* P::selectionList(int slot, bool listB) {
    fillSelectionLists(slot);
    return &selectionLists_[listB ? 1 : 0];
}

} // namespace Orb::Zx
