// LoopAutomator: messages, edit operations, macros, the selection and undo. [main thread] Edits
// change the editor's copy of the pattern and hand a whole copy to the audio thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sequencers/automator/LoopAutomator.h"
#include "engine/sequencers/shared/ListItem.h"
#include "framework/Observer.h"

namespace Orb::Zx {

namespace {

// The shorter names below are aliases of the header's limits, so the loops here follow the
// pattern's layout.
constexpr int kSteps = AutomationLane::kSteps;
constexpr int kLanes = AutomationPattern::kLanes;
// A name slot holds 64 bytes, so a name of at most 61 leaves a zero behind it in the cleared slot.
constexpr int kLongestName = 61;
// The highest scroll offset, not a count of rows: with 12 lanes and 4 visible rows the last view
// starts at lane 8.
constexpr int kViewLanes = 8;
// Takes 32767 to about 200, so a draw in 0..32767 lands in -100..100 once applyMacro subtracts
// 100.
constexpr float kRandomScale = 0.0061037f;
constexpr int kStepLengthCount = 7;
constexpr int kVisibleRows = 4;

template <size_t N> int code(const char (&c)[N]) {
    return int(orb::fourCC(c));
}

} // namespace

// ---- undo and publishing

void LoopAutomator::beginUndo() {
    // Stores the pattern as it stood before the first edit, so that edit has a state to step back
    // to. Callers run it before they change edited_; once the flag is set it does nothing.
    if (baselined_)
        return;
    baselined_ = true;
    undo_->push(edited_.get(), -2, 0, true);
}

void LoopAutomator::commitUndo() {
    // Stores the state after an edit under the current gesture number. The number rises when a
    // gesture ends, so the many messages of one drag share it, and commands such as paste or
    // delete raise it themselves to stand apart.
    undo_->push(edited_.get(), gestureSerial_, 0, false);
}

void LoopAutomator::publishPattern(bool restartAll) {
    // The request goes up before the copy is handed over, so the new pattern is not out ahead of
    // its restart.
    if (restartAll)
        restartAllRequest_.store(true, std::memory_order_release);
    // A fresh copy each time: later edits of edited_ must not show through in the record the audio
    // thread reads.
    published_.publish(std::make_unique<AutomationPattern>(*edited_));
    notifyObservers(kxEventNotify, code("disp"), 0.0f);
}

// Derives the lane's non-empty flag from its steps. It has to follow every change of a set flag,
// because the view and the cursors go by the stored flag.
void LoopAutomator::recount(int lane) {
    AutomationLane& l = edited_->lanes[lane];
    const int32_t before = l.nonEmpty;
    l.nonEmpty = l.anySet() ? 1 : 0;
    // Observers hear of it only when the lane turns empty or stops being empty, not at each change
    // of a step.
    if (l.nonEmpty != before)
        notifyObservers(kxEventNotify, code("lnct"), 0.0f);
}

void LoopAutomator::undo() {
    // The history writes into snapshot_, so a step that fails leaves the edited pattern as it was.
    if (!undo_->canStepBack() || !undo_->stepBack(snapshot_.get()))
        return;
    // The selection is not part of the history, so it is dropped rather than left over cells that
    // may have changed.
    rectCount_ = 0;
    *edited_ = *snapshot_;
    for (int i = 0; i < kLanes; ++i)
        recount(i);
    // An undo can touch any lane, so every lane is asked to restart.
    publishPattern(true);
}

void LoopAutomator::redo() {
    if (!undo_->canStepForward() || !undo_->stepForward(snapshot_.get()))
        return;
    rectCount_ = 0;
    // A slot never written reads as zeros: an empty pattern with zero-length loops. Keep the
    // headers sound whatever it holds.
    for (auto& l : snapshot_->lanes)
        if (l.loopStart < 0 || l.loopEnd > kSteps || l.loopStart >= l.loopEnd ||
            uint32_t(l.stepLength) >= uint32_t(kStepLengthCount)) {
            // A slot of zeros gets here because its start, 0, is not below its end, 0. The
            // unsigned comparison turns a negative length index into a huge number, so one test
            // covers both ends of 0..6. All three fields go back to a new lane's defaults
            // together.
            l.loopStart = 0;
            l.loopEnd = 16;
            l.stepLength = 2;
        }
    *edited_ = *snapshot_;
    for (int i = 0; i < kLanes; ++i)
        recount(i);
    publishPattern(true);
}

// ---- selection

bool LoopAutomator::selected(int lane, int step) const {
    // Ends are exclusive, so a rectangle whose start equals its end covers nothing. Rectangles may
    // overlap; the first match decides.
    for (int r = 0; r < rectCount_; ++r) {
        const LaneSelectionRect& x = rects_[r];
        if (lane >= x.firstLane && lane < x.endLane && step >= x.firstStep && step < x.endStep)
            return true;
    }
    return false;
}

void LoopAutomator::setSelection(const LaneSelectionRect& r) {
    // Replaces the whole selection and stores the rectangle unchecked: callers pass one that
    // already lies inside the pattern.
    rects_[0] = r;
    rectCount_ = 1;
    notifyObservers(kxEventNotify, code("disp"), 0.0f);
}

void LoopAutomator::invertSelection() {
    // Starts as the selected cells and then also takes in each rectangle found, so the new
    // rectangles never overlap.
    bool covered[kSteps][kLanes] = {};
    for (int s = 0; s < kSteps; ++s)
        for (int l = 0; l < kLanes; ++l)
            covered[s][l] = selected(l, s);
    LaneSelectionRect found[kMaxRects];
    int count = 0;
    for (int s = 0; s < kSteps; ++s)
        for (int l = 0; l < kLanes; ++l) {
            if (covered[s][l])
                continue;
            // Grows from the first free cell across the lanes, then over later steps. With only
            // lane 3 selected, step 0 gives lanes 0..2 for all 32 steps, then lanes 4..11 for all
            // 32: two rectangles.
            int endLane = l + 1;
            while (endLane < kLanes && !covered[s][endLane])
                ++endLane;
            int endStep = s + 1;
            for (bool free = true; endStep < kSteps && free;) {
                // A further step joins only if it is free in every lane of the rectangle; one
                // covered cell ends the growth.
                for (int k = l; k < endLane && free; ++k)
                    free = !covered[endStep][k];
                if (free)
                    ++endStep;
            }
            for (int t = s; t < endStep; ++t)
                for (int k = l; k < endLane; ++k)
                    covered[t][k] = true;
            if (count < kMaxRects) // more rectangles than a selection holds: the first 16 stay
                found[count++] = {s, l, endStep, endLane};
        }
    std::copy(found, found + count, rects_);
    rectCount_ = count;
    notifyObservers(kxEventNotify, code("disp"), 0.0f);
}

void LoopAutomator::setViewLane(int offset) {
    // The parameter runs 0..1, so offset 3 is sent as 3 / 8 = 0.375. Clamping here lets callers
    // pass one below or above the range.
    const float v = float(std::clamp(offset, 0, kViewLanes)) / float(kViewLanes);
    // The parent is told first, then the value is applied here as well, so scrolling also works
    // without a parent.
    if (dspParent)
        dspParent->setChildParameter(this, kViewLane, v);
    setParameter(kViewLane, v);
}

void LoopAutomator::firstSelected(int* lane, int* step) const {
    *lane = rectCount_ > 0 ? kLanes : 0;
    *step = rectCount_ > 0 ? kSteps : 0;
    // Lane and step are minimised separately, so the corner may lie in no rectangle: one starting
    // at lane 5, step 0 and one at lane 2, step 8 give lane 2, step 0. An empty selection gives 0,
    // 0.
    for (int r = 0; r < rectCount_; ++r) {
        *lane = std::min(*lane, int(rects_[r].firstLane));
        *step = std::min(*step, int(rects_[r].firstStep));
    }
}

// Rebuilds the pattern from the state kOpMoveStart saved, so each message carries the whole
// distance since then and repeated moves do not add up.
void LoopAutomator::moveSelection(int a, bool copy) {
    // Each distance a byte in sign-and-magnitude form: 0x80 + n is -n.
    auto signedByte = [](int v) { return v >= 0x80 ? -(v - 0x80) : v; };
    // For a = 0x0183 the low byte 0x83 gives dx = -3 steps and the next byte gives dy = 1 lane.
    const int dx = signedByte(a & 0xFF), dy = signedByte((a >> 8) & 0xFF);
    rectCount_ = savedCount_;
    for (int r = 0; r < savedCount_; ++r) {
        const LaneSelectionRect& from = savedRects_[r];
        // At an edge the rectangle shrinks: steps 28..31 moved by 3 leave only step 31. The saved
        // rectangles keep their size, so moving back restores it.
        rects_[r] = {std::clamp(from.firstStep + dx, 0, kSteps), std::clamp(from.firstLane + dy, 0, kLanes),
                     std::clamp(from.endStep + dx, 0, kSteps), std::clamp(from.endLane + dy, 0, kLanes)};
    }
    // The source cells have to be tested against the saved rectangles, since rects_ already holds
    // the moved ones.
    auto inSaved = [&](int lane, int step) {
        for (int r = 0; r < savedCount_; ++r) {
            const LaneSelectionRect& x = savedRects_[r];
            if (lane >= x.firstLane && lane < x.endLane && step >= x.firstStep && step < x.endStep)
                return true;
        }
        return false;
    };
    for (int l = 0; l < kLanes; ++l) {
        // The flag stays as last counted while the lane goes back to its start, so the recount
        // that follows compares with what observers were last told.
        const int32_t nonEmpty = edited_->lanes[l].nonEmpty;
        edited_->lanes[l] = dragStart_->lanes[l];
        edited_->lanes[l].nonEmpty = nonEmpty;
    }
    // Everything under the moved selection is emptied, also where the source has no set step; the
    // source is emptied too unless this is a copy.
    for (int l = 0; l < kLanes; ++l)
        for (int t = 0; t < kSteps; ++t)
            if (selected(l, t) || (!copy && inSaved(l, t)))
                edited_->lanes[l].steps[t] = AutomationStep{};
    // Has to come after the clearing. It reads from dragStart_, so a source and target that
    // overlap do not overwrite each other. Steps pushed outside the pattern are left out but
    // return if the drag comes back.
    for (int l = 0; l < kLanes; ++l)
        for (int t = 0; t < kSteps; ++t) {
            const int tl = l + dy, tt = t + dx;
            if (inSaved(l, t) && dragStart_->lanes[l].set(t) && tl >= 0 && tl < kLanes && tt >= 0 && tt < kSteps)
                edited_->lanes[tl].steps[tt] = dragStart_->lanes[l].steps[t];
        }
}

// ---- the view

void LoopAutomator::buildLaneView() {
    // Each visible row fills one record of 860 bytes: a 92-byte head, then 32 steps of 24 bytes.
    // The byte offsets are a fixed layout, so they cannot move without the reader of the view.
    for (int row = 0; row < kVisibleLanes; ++row) {
        uint8_t* v = view_ + row * kViewRecordBytes;
        const int lane = viewOffset_ + row;
        if (lane >= kLanes)
            continue;
        const AutomationLane& l = edited_->lanes[lane];
        // Copied bytewise, because the record is a plain byte buffer with no promise of alignment.
        auto putInt = [v](int at, int32_t x) { std::memcpy(v + at, &x, 4); };
        v[4] = l.nonEmpty ? 1 : 0;
        putInt(12, l.loopStart);
        putInt(16, l.loopEnd);
        putInt(20, l.stepLength);
        putInt(24, (l.flags & AutomationLane::kBackAndForth) ? 1 : 0);
        putInt(28, l.glide);
        putInt(32, (l.flags & AutomationLane::kFollowParent) ? 1 : 0);
        if (row == 0)
            putInt(36, viewOffset_);
        const bool backAndForth = l.flags & AutomationLane::kBackAndForth;
        // Two different firsts: the first set step inside the loop is where a forward wrap lands,
        // while the first of the lane may lie before the loop. Both stay -1 until one is found.
        int inLoop = 0, firstInLoop = -1, firstOfLane = -1;
        for (int k = 0; k < kSteps; ++k) {
            if (!l.set(k))
                continue;
            firstOfLane = firstOfLane < 0 ? k : firstOfLane;
            if (k >= l.loopStart && k < l.loopEnd) {
                ++inLoop;
                firstInLoop = firstInLoop < 0 ? k : firstInLoop;
            }
        }
        putInt(40, inLoop);
        for (int k = 0; k < kSteps; ++k) {
            uint8_t* step = v + 92 + 24 * k;
            const float value = l.steps[k].value;
            step[0] = l.nonEmpty && l.set(k) ? 1 : 0;
            // Truncation goes towards zero, so -12.7 becomes -12; the exact value follows at
            // offset 20.
            const int32_t whole = int32_t(std::trunc(value));
            std::memcpy(step + 4, &whole, 4);
            std::memcpy(step + 20, &value, 4);
            const bool inside = k >= l.loopStart && k < l.loopEnd;
            // A gap of -1 marks a step outside the loop, from which no line starts.
            if (!inside) {
                const int32_t none = -1;
                std::memcpy(step + 12, &none, 4);
                continue;
            }
            if (!l.set(k))
                continue;
            // Finds where the line from this step leads. With steps 2 and 6 set, step 2 gets a gap
            // of 4 and the value of step 6.
            int next = k + 1;
            while (next < l.loopEnd && !l.set(next))
                ++next;
            if (next < l.loopEnd) {
                const int32_t gap = next - k, to = int32_t(std::trunc(l.steps[next].value));
                std::memcpy(step + 12, &gap, 4);
                std::memcpy(step + 16, &to, 4);
                continue;
            }
            // The walk wraps: the gap reaches the loop end, and the wrap line continues it.
            const int32_t gap = l.loopEnd - k;
            // Cannot be -1 here: step k is itself set and inside the loop.
            const int first = firstInLoop;
            const float firstValue = l.steps[first].value;
            const int32_t to = int32_t(std::trunc(firstValue));
            std::memcpy(step + 12, &gap, 4);
            std::memcpy(step + 16, &to, 4);
            // The distance to the first set step across the wrap. For a loop of 0..15 with its
            // last set step at 12 and its first at 4, the gap is 4 and the total 8, so a line from
            // 20 to 60 crosses the loop end at 40.
            const int total = gap + (first - l.loopStart);
            // A back-and-forth lane turns round instead of wrapping, so its line stays level up to
            // the loop end.
            const float atEnd = backAndForth || total <= 0 ? value
                                                           : value + float(gap) / float(total) * (firstValue - value);
            // Only the last set step of the loop gets this far, so the wrap needs just one set of
            // fields in the head.
            putInt(48, int32_t(std::trunc(atEnd)));
            putInt(56, first - l.loopStart);
            if (!backAndForth)
                putInt(60, to);
            else
                putInt(72, int32_t(std::trunc(l.steps[firstOfLane].value)));
        }
    }
}

// ---- macros

void LoopAutomator::applyMacro(int k) {
    AutomationStep* chosen[kLanes * kSteps];
    int count = 0;
    // Only set steps inside the selection are collected, so a macro never creates a step and does
    // nothing without a selection. The order is lane by lane, which decides how the ramps run.
    for (int l = 0; l < kLanes; ++l)
        for (int s = 0; s < kSteps; ++s)
            if (edited_->lanes[l].set(s) && selected(l, s))
                chosen[count++] = &edited_->lanes[l].steps[s];
    // Taken before the loop below changes any value; otherwise later steps would be measured
    // against a moving mean.
    float mean = 0.0f;
    if (k >= kMacroFlatten && count > 0) {
        for (int i = 0; i < count; ++i)
            mean += chosen[i]->value;
        mean /= float(count);
    }
    auto clamp = [](float v) { return std::clamp(v, -100.0f, 100.0f); };
    // A ramp needs two ends: with one step the division by count - 1 would be by zero.
    if ((k == kMacroRampUp || k == kMacroRampDown) && count < 2)
        return;
    for (int i = 0; i < count; ++i) {
        float& v = chosen[i]->value;
        switch (k) {
        case kMacroZero:
            v = 0.0f;
            break;
        case kMacroRandom:
            v = float(mainRandom_.next()) * kRandomScale - 100.0f;
            break;
        case kMacroFlatten:
            v = mean;
            break;
        case kMacroExpand:
            // Only the distance from the mean is truncated. With a mean of 10, a value of 31 lies
            // 21 away, which becomes 31.5, then 31, and gives 41.
            v = clamp(std::trunc((v - mean) * 1.5f) + mean);
            break;
        case kMacroCompress:
            // With a mean of 10, a value of 31 lies 21 away, which becomes 14.7, then 14, and
            // gives 24.
            v = clamp(std::trunc((v - mean) * 0.7f) + mean);
            break;
        case kMacroRampUp:
            // Three steps get -100, 0 and 100. Steps chosen in several lanes form one ramp that
            // runs on from lane to lane.
            v = -100.0f + 200.0f / float(count - 1) * float(i);
            break;
        case kMacroRampDown:
            v = 100.0f - 200.0f / float(count - 1) * float(i);
            break;
        default:
            break;
        }
        v = clamp(v);
    }
}

// ---- edit operations

void LoopAutomator::applyEdit(const LaneEditRecord& e) {
    // A row outside the visible rows names no lane (and must not overflow the sum).
    const int lane = e.row >= 0 && e.row < kVisibleRows ? viewOffset_ + e.row : -1;
    const int s = e.step;
    // A negative step is refused for every operation, even those that do not use it; the upper
    // bound is tested only for cells.
    if (s < 0 || e.op < 1 || e.op > 47)
        return;
    // Operations on one cell name a lane and a step inside the pattern.
    const bool cell = e.row >= 0 && e.row < kVisibleRows && lane >= 0 && lane < kLanes && s < kSteps;
    // Null unless the message names a cell, so each case that uses it has to test cell first.
    AutomationLane* l = cell ? &edited_->lanes[lane] : nullptr;
    // The ending for operations that may change many lanes. The recount comes first, so both the
    // history and the audio thread get the right flags.
    auto tail = [&] {
        for (int i = 0; i < kLanes; ++i)
            recount(i);
        commitUndo();
        publishPattern(false);
    };
    switch (e.op) {
    case kOpValue:
        if (!cell)
            return;
        if (e.b == 0) {
            // The step that kOpDraw has just set is spared until the gesture ends, so the press
            // that made a step does not also remove it.
            if (!l->set(s) || s == lastToggled_)
                return;
            beginUndo();
            l->steps[s] = AutomationStep{};
            recount(lane);
        } else {
            beginUndo();
            if (l->set(s))
                l->steps[s].value = 0.0f;
        }
        commitUndo();
        publishPattern(false);
        return;
    case kOpDraw:
        if (!cell || l->set(s))
            return;
        beginUndo();
        lastToggled_ = s;
        l->steps[s].flags |= AutomationStep::kSet;
        recount(lane);
        commitUndo();
        publishPattern(false);
        return;
    case kOpErase:
        if (!cell || !l->set(s))
            return;
        beginUndo();
        l->steps[s] = AutomationStep{};
        recount(lane);
        commitUndo();
        publishPattern(false);
        return;
    case kOpGestureEnd:
        // Later edits are stored under a new number, and the step just drawn can be cleared again.
        ++gestureSerial_;
        lastToggled_ = -1;
        return;
    case kOpBackAndForth:
    case kOpFollowParent:
    case kOpGlide:
        if (!cell)
            return;
        beginUndo();
        if (e.op == kOpGlide)
            l->glide = l->glide ? 0 : 1;
        else
            l->flags ^= e.op == kOpBackAndForth ? AutomationLane::kBackAndForth : AutomationLane::kFollowParent;
        commitUndo();
        publishPattern(false);
        return;
    case kOpScrollUp:
        setViewLane(viewOffset_ - 1);
        return;
    case kOpScrollDown:
        setViewLane(viewOffset_ + 1);
        return;
    case kOpScrollTo:
        // Here the row field holds the wanted offset 0..8, not a visible row.
        setViewLane(std::clamp(e.row, 0, kViewLanes));
        return;
    case kOpLoopStart:
    case kOpLoopEnd:
    case kOpStepLength:
        if (!cell)
            return;
        if (e.op == kOpStepLength && (e.a < 0 || e.a >= kStepLengthCount))
            return; // only the table's seven lengths
        beginUndo();
        // Each end gives way to the other, so at least one step stays in the loop: for start 4 and
        // end 8, a start of 10 becomes 7 and an end of 2 becomes 5.
        if (e.op == kOpLoopStart)
            l->loopStart = std::max(0, std::min(s, l->loopEnd - 1));
        else if (e.op == kOpLoopEnd)
            l->loopEnd = std::min(kSteps, std::max(s, l->loopStart + 1));
        else
            l->stepLength = e.a;
        commitUndo();
        publishPattern(false);
        return;
    case kOpSelect: {
        // The low byte of a is the width in steps and the rest the height in lanes: 0x0204 is 4
        // steps by 2 lanes. An empty size, or a start outside the pattern, clears the selection.
        if ((e.a & 0xFF) == 0 || (e.a >> 8) < 1 || !cell) {
            rectCount_ = 0;
            notifyObservers(kxEventNotify, code("disp"), 0.0f);
            return;
        }
        // Clamped to the pattern: a rectangle never reaches outside the lanes and steps.
        setSelection({s, lane, std::min(kSteps, s + (e.a & 0xFF)), std::min(kLanes, lane + (e.a >> 8))});
        return;
    }
    case kOpWheel: {
        const int64_t rendered = renderedFrames_.load(std::memory_order_relaxed);
        if (rendered < wheelUntil_)
            return;
        // At either end it returns before the wait is set, so a turn the other way works at once.
        const int next = e.a < 1 ? viewOffset_ - 1 : viewOffset_ + 1;
        if (next < 0 || next > kViewLanes)
            return;
        setViewLane(next);
        // Lets the wheel move one lane per tenth of a second of rendered audio, 4410 frames at
        // 44100 Hz.
        wheelUntil_ = rendered + int64_t(sampleRateShown() * 0.1);
        return;
    }
    case kOpRevert:
        ++gestureSerial_;
        beginUndo();
        // Takes the steps back to the pattern last loaded through setData, within the selection or
        // everywhere if there is none. Loop, length and flags of the lanes stay as edited.
        for (int i = 0; i < kLanes; ++i)
            for (int t = 0; t < kSteps; ++t)
                if (rectCount_ == 0 || selected(i, t))
                    edited_->lanes[i].steps[t] = loaded_->lanes[i].steps[t];
        tail();
        return;
    case kOpSelectAll:
        setSelection({0, 0, kSteps, kLanes});
        return;
    case kOpDragValue: {
        if (!cell)
            return;
        // The drag distance is scaled finely if d is set: a = 10 lowers the value by 4.3 instead
        // of 19.3.
        const float k = e.d != 0 ? 0.43f : 1.93f;
        beginUndo();
        // Both modes count from values saved at the press, so each message gives the full distance
        // and a value held at a limit comes back along the same path.
        if (!dragMode_) {
            if (l->set(s))
                l->steps[s].value = e.b != 0 ? 0.0f : std::clamp(dragStartValue_ - float(e.a) * k, -100.0f, 100.0f);
        } else {
            for (int i = 0; i < kLanes; ++i)
                for (int t = 0; t < kSteps; ++t)
                    if (edited_->lanes[i].set(t) && selected(i, t))
                        edited_->lanes[i].steps[t].value =
                            e.b > 0 ? 0.0f
                                    : std::clamp(dragStart_->lanes[i].steps[t].value -
                                                     float(e.a) * (e.d > 0 ? 0.43f : 1.93f),
                                                 -100.0f, 100.0f);
        }
        commitUndo();
        publishPattern(false);
        return;
    }
    case kOpDragPress:
        if (!cell)
            return;
        ++gestureSerial_;
        // Pressing inside the selection drags all of it. Outside, c = 0 drags the one step and a
        // nonzero c selects the whole lane first. The starting values are saved here, before the
        // first kOpDragValue.
        if (selected(lane, s)) {
            dragMode_ = true;
            *dragStart_ = *edited_;
        } else if (e.c == 0) {
            dragMode_ = false;
            dragStartValue_ = l->steps[s].value;
        } else {
            setSelection({0, lane, kSteps, lane + 1});
            dragMode_ = true;
            *dragStart_ = *edited_;
        }
        return;
    case kOpMoveStart:
        *dragStart_ = *edited_;
        // Pattern and selection are saved together, as moveSelection rebuilds both from this
        // moment.
        std::copy(rects_, rects_ + rectCount_, savedRects_);
        savedCount_ = rectCount_;
        return;
    case kOpMove:
        beginUndo();
        moveSelection(e.a, e.b != 0);
        tail();
        notifyObservers(kxEventNotify, code("lnct"), 0.0f);
        return;
    case kOpCapture: {
        firstSelected(&captureLane_, &captureStep_);
        *capture_ = *edited_;
        // Every selected cell is marked, set or not, so that paste can also carry gaps; the rest
        // is blanked.
        for (int i = 0; i < kLanes; ++i)
            for (int t = 0; t < kSteps; ++t) {
                AutomationStep& x = capture_->lanes[i].steps[t];
                if (selected(i, t))
                    x.flags |= AutomationStep::kMark;
                else
                    x = AutomationStep{};
            }
        return;
    }
    case kOpPaste: {
        ++gestureSerial_;
        int a = 0, b = 0;
        // The corner of the current selection is the target, or lane 0, step 0 if nothing is
        // selected.
        firstSelected(&a, &b);
        beginUndo();
        for (int i = 0; i < kLanes; ++i)
            for (int t = 0; t < kSteps; ++t) {
                const AutomationStep& x = capture_->lanes[i].steps[t];
                // Keeps the place relative to the corner: captured from lane 2, step 8 and pasted
                // at lane 4, step 0, the cell at lane 3, step 10 lands on lane 5, step 2.
                const int tl = i + a - captureLane_, tt = t + b - captureStep_;
                if (!(x.flags & AutomationStep::kMark) || tl < 0 || tl >= kLanes || tt < 0 || tt >= kSteps)
                    continue;
                AutomationStep& to = edited_->lanes[tl].steps[tt];
                // A marked cell without a step erases its target. The mark itself stays out of the
                // pattern.
                to = (x.flags & AutomationStep::kSet) ? AutomationStep{AutomationStep::kSet, x.value} : AutomationStep{};
            }
        tail();
        return;
    }
    case kOpInvertSelection:
        invertSelection();
        return;
    case kOpClearSelection:
        rectCount_ = 0;
        notifyObservers(kxEventNotify, code("disp"), 0.0f);
        return;
    case kOpDelete:
        ++gestureSerial_;
        beginUndo();
        for (int i = 0; i < kLanes; ++i)
            for (int t = 0; t < kSteps; ++t)
                if (selected(i, t))
                    edited_->lanes[i].steps[t] = AutomationStep{};
        tail();
        return;
    default:
        break;
    }
    // Macros and lane selections are runs of consecutive numbers, 23..29 and 33..44, so the offset
    // within the run picks the macro or the lane.
    if (e.op >= kOpMacro0 && e.op < kOpMacro0 + 7) {
        ++gestureSerial_;
        beginUndo();
        applyMacro(e.op - kOpMacro0);
        tail();
    } else if (e.op >= kOpSelectLane1 && e.op < kOpSelectLane1 + kLanes) {
        const int k = e.op - kOpSelectLane1;
        setSelection({0, k, kSteps, k + 1});
    } else if (e.op == kOpSetValue && cell) {
        // Set a value (and the step) directly.
        beginUndo();
        // A kOpDragValue that follows moves this step alone and starts from the value just given.
        dragMode_ = false;
        dragStartValue_ = float(e.a);
        l->steps[s].value = std::clamp(float(e.a), -100.0f, 100.0f);
        if (!l->set(s)) {
            lastToggled_ = s;
            l->steps[s].flags |= AutomationStep::kSet;
            recount(lane);
        }
        commitUndo();
        publishPattern(false);
    }
}

// ---- messages

bool LoopAutomator::setData(uint32_t c, const void* data, int size) {
    if (c >= kCodeName1 && c < kCodeName1 + kLanes) {
        if (!data || size < 0 || size > kLongestName)
            return true; // ignored
        const char* text = static_cast<const char*>(data);
        // The text needs no closing zero: the length ends at the first zero or at size. Clearing
        // the slot first leaves no remains of a longer name.
        const size_t length = strnlen(text, size_t(size));
        char* slot = names_[c - kCodeName1];
        std::memset(slot, 0, kNameBytes);
        std::memcpy(slot, text, length);
        return true;
    }
    switch (c) {
    case kCodePattern: {
        // Read into a local, so refused data leaves the edited pattern, the history and the
        // selection alone.
        AutomationPattern p;
        if (!AutomationPattern::read(data, size, p))
            return false;
        *edited_ = p;
        *loaded_ = p;
        undo_->clear();
        rectCount_ = 0;
        publishPattern(true);
        return true;
    }
    case kCodeResetView:
        // Only noted here; idle does the reset.
        resetViewRequest_ = true;
        return true;
    case kCodeEditorBlock:
        if (!data || size < int(sizeof editorBlock_))
            return false;
        std::memcpy(editorBlock_, data, sizeof editorBlock_);
        return true;
    case kCodeEdit:
    case kCodeEditCC: {
        // A null block counts as handled and does nothing, while a short one is refused.
        if (!data || size < int(sizeof(LaneEditRecord)))
            return data == nullptr;
        LaneEditRecord e;
        std::memcpy(&e, data, sizeof e);
        applyEdit(e);
        return true;
    }
    case kCodeToggle: {
        if (!data || size < 4)
            return true;
        int32_t n;
        std::memcpy(&n, data, 4);
        // A lane, or 100 + the lane whose state decides for all of them.
        if (n < 0 || (n >= kLanes && (n < 100 || n >= 100 + kLanes)))
            return true;
        // Read once before the loop, so all lanes get the same new state: 103 switches every
        // constant lane to the opposite of lane 3.
        const bool wasRunning = laneRunning(n < 100 ? n : n - 100);
        for (int i = n < 100 ? n : 0; i < (n < 100 ? n + 1 : kLanes); ++i)
            if (listItem(values[kLaneMode1 + i], 3) == kConstant) {
                if (dspParent)
                    dspParent->setChildParameter(this, kLaneActive1 + i, wasRunning ? 0.0f : 1.0f);
                ZxModule::setParameter(kLaneActive1 + i, wasRunning ? 0.0f : 1.0f);
            }
        return true;
    }
    case kCodeNoEffect:
        return true;
    case kCodeDisable:
        // Leaves a request only, as the run state of the lanes belongs to the audio thread.
        stopAllRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeStart: {
        if (!data || size != 4)
            return true;
        float p;
        std::memcpy(&p, data, 4);
        if (std::isfinite(p)) {
            // The position is written before the flag, whose release order makes it visible to a
            // thread that sees the flag with acquire.
            startRequest_.store(p, std::memory_order_relaxed);
            startPending_.store(true, std::memory_order_release);
        }
        return true;
    }
    default:
        return ZxModule::setData(c, data, size);
    }
}

const void* LoopAutomator::getData(uint32_t c, int* size) {
    int dummy = 0;
    if (!size)
        size = &dummy;
    *size = 0;
    if (c >= kCodeName1 && c < kCodeName1 + kLanes) {
        *size = int(strnlen(names_[c - kCodeName1], kNameBytes - 1)) + 1;
        return names_[c - kCodeName1];
    }
    switch (c) {
    case kCodePattern:
        *saved_ = *edited_;
        *size = AutomationPattern::kBytes;
        // Hands out a separate copy, so edits made afterwards do not change what the caller is
        // reading; the next request overwrites it.
        return saved_.get();
    case kCodeResetView: {
        static const uint8_t one = 1;
        *size = 1;
        return &one;
    }
    case kCodeView:
        buildLaneView();
        *size = kViewBytes;
        return view_;
    case kCodeCursors:
        // Fills the first four entries, one for each visible row, though the answer spans all
        // twelve. A lane that is empty or not running shows -1.
        for (int row = 0; row < kVisibleLanes; ++row) {
            const int lane = viewOffset_ + row;
            cursors_[row] = lane < kLanes && edited_->lanes[lane].nonEmpty && laneRunning(lane)
                                ? shownLastStep_[lane].load(std::memory_order_relaxed)
                                : -1;
        }
        *size = int(sizeof cursors_);
        return cursors_;
    case kCodeSelection:
        *size = int(sizeof(LaneSelectionRect)) * rectCount_;
        return rectCount_ > 0 ? rects_ : nullptr;
    case kCodeSelectionCount:
        intAnswer_ = rectCount_;
        *size = 4;
        return &intAnswer_;
    case kCodeRunning:
        for (int i = 0; i < kLanes; ++i)
            runningAnswer_[i] = laneRunning(i) ? 1 : 0;
        *size = kLanes;
        return runningAnswer_;
    case kCodePatternModel:
        *size = int(sizeof(LoopAutomatorPatternModel));
        return model_.get();
    case kCodeDisplayInfo:
        *size = int(sizeof displayInfo_);
        return displayInfo_;
    case kCodeDisplayCells: {
        const int32_t v = activity_.load(std::memory_order_relaxed);
        intAnswer_ = v;
        // Each read takes 2 off and stops at 0, so a level of 5 reads as 5, 3, 1, 0 and fades at
        // the pace of polling.
        activity_.store(std::max(0, v - 2), std::memory_order_relaxed);
        *size = 4;
        return &intAnswer_;
    }
    default:
        return ZxModule::getData(c, size);
    }
}

void LoopAutomator::idle() {
    published_.collect();
    if (resetViewRequest_) {
        resetViewRequest_ = false;
        for (int index : {int(kViewLane), int(kEditTool)}) {
            if (dspParent)
                dspParent->setChildParameter(this, index, kParameters[index].defaultValue);
            setParameter(index, kParameters[index].defaultValue);
        }
    }
    // Reads and clears in one step, so a change flagged in between is kept for the next call;
    // several changes merge into one notice.
    if (laneContentChanged_.exchange(false, std::memory_order_acquire))
        notifyObservers(kxEventNotify, code("lnct"), 0.0f);
    ZxModule::idle();
}

} // namespace Orb::Zx
