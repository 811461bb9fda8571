// MonoPianoRoll: the edit commands, undo and redo, and the exchange with MIDI files and
// exchange records. [main thread] Edits change the editor's copy of the edit phrase and hand a
// whole copy to the audio thread, which moves its play cursor when it adopts it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/pianoroll/MonoPhraseEditing.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "engine/sequencers/shared/ListItem.h"
#include "framework/Observer.h"

namespace Orb::Zx {

namespace {

// Percent bounds for kEditValue, so a value set by number stops at 0.08 from below; drawing uses
// its own limits and can take the level down to kLowestLevel.
constexpr int kLowestValue = 8, kHighestValue = 100;
constexpr float kLowestLevel = 0.008f;
constexpr float kDrawStep = 0.01f;
constexpr float kHalfBeats = 8.0f;
// The limit handed to the writer; the buffer itself is allocated kSlack bytes larger than this.
constexpr int kExportBytes = 65504;
constexpr int kMaxExchangeRecords = 1024;
// Bits of the mode argument of drawLane. They combine: kDrawAll picks the events, and kDrawReset
// overrides whatever kDrawNudge or the value would have done.
constexpr int kDrawAll = 0x01, kDrawNudge = 0x02, kDrawReset = 0x04;

int eventChangedCode() {
    return int(orb::fourCC("crev"));
}

} // namespace

namespace Edit = MonoPhraseEditing;

// Guards every index an editor message brings in. It also rejects -1, the value selected_ has when
// nothing is selected.
bool MonoPianoRoll::validEvent(int index) const {
    return index >= 0 && index < edited_[editPhrase_]->eventCount;
}

// Asks the grandparent for a velocity of 0..127 and scales it to a level, for example 100 gives
// about 0.787. Without a grandparent, or with an answer that is not exactly four bytes, the level
// is 1.
float MonoPianoRoll::defaultVelocity() {
    if (!grandparent_)
        return 1.0f;
    int size = 0;
    const void* answer = grandparent_->getData(kCodeDefaultVelocity, &size);
    if (!answer || size != 4)
        return 1.0f;
    int32_t v;
    std::memcpy(&v, answer, 4);
    return float(std::clamp(v, 0, 127)) / 127.0f;
}

// Stores the phrase as it stands before its first edit, so that the first undo has something to
// return to. It must run before the record is changed; once the baseline exists, the previous
// commit plays that part. The serial -2 keeps the baseline apart from edit serials, which count up
// from 0.
void MonoPianoRoll::beginUndo(int k) {
    if (baselined_[k])
        return;
    baselined_[k] = true;
    undo_[k]->push(edited_[k].get(), -2, k, true);
}

// Stores the phrase after the edit, so it belongs behind the last change to the record. The steps
// of one drag pass the same editSerial_, while separate commands raise it first. Any commit also
// ends the running random series.
void MonoPianoRoll::commitUndo(int k) {
    randomSeries_ = false;
    undo_[k]->push(edited_[k].get(), editSerial_, k, false);
}

// Puts the phrase back to its state at the start of the gesture, so that a drag step is applied to
// the original and not on top of the step before. With keepMark_ set the steps build on each other
// instead.
void MonoPianoRoll::restoreGesture() {
    if (gestureRunning_ && !keepMark_)
        editRecord() = *gestureCopy_;
}

void MonoPianoRoll::continueGesture() {
    // A drag without its begin command starts its gesture here.
    if (!gestureRunning_) {
        // The copy is taken before restoreGesture below reads it; for this first step the restore
        // then changes nothing.
        ++editSerial_;
        gestureRunning_ = true;
        *gestureCopy_ = editRecord();
    }
    restoreGesture();
}

// Common end of edits that changed the phrase: the audio thread's copy is published first, then
// observers are told to read again.
void MonoPianoRoll::finishEdit() {
    publishPhrase(editPhrase_);
    notifyObservers(kxEventNotify, eventChangedCode(), 0.0f);
}

// Expects four readable ints. Commands that change the phrase break out of the switch to reach
// finishEdit; those that only touch gesture state, the clipboard or a request return directly, and
// false means the command was refused.
bool MonoPianoRoll::editCommand(const int32_t* command) {
    const int op = command[0], a = command[1], b = command[2], c = command[3];
    const float grid = gridLength();
    MonoPhraseRecord& r = editRecord();
    const int k = editPhrase_;
    // Cleared even when the command is refused later, so an index from an earlier copy does not
    // linger.
    lastAdded_ = -1;
    // A step on the grid inside the phrase, and a note that sounds inside MIDI.
    auto startOf = [&](int step, float* start) {
        *start = float(step) * grid;
        // The end is exclusive: with a grid of 0.25 and a longest loop of 16 beats, step 63 starts
        // at 15.75 and is accepted, step 64 starts at 16 and is refused.
        return step >= 0 && *start < MonoPhraseRecord::kLongestLoop;
    };
    auto validNote = [](int note) { return note >= Edit::kLowestNote && note <= Edit::kHighestNote; };
    float start = 0.0f;
    switch (op) {
    case kEditAdd: {
        if (!startOf(a, &start) || !validNote(b))
            return false;
        ++editSerial_;
        randomSeries_ = false;
        beginUndo(k);
        // A negative result means no event was added; the command then ends without a commit or a
        // publication.
        if (Edit::addEvent(r, start, b, defaultVelocity(), grid) < 0)
            return false;
        commitUndo(k);
        break;
    }
    // a is the target step, b the note, c the index of the event to copy.
    case kEditCopyEvent: {
        if (!startOf(a, &start) || !validNote(b))
            return false;
        ++editSerial_;
        // Restoring comes before the check of c, because c and the free space are judged against
        // the phrase as it was at the start of the drag. This removes the copy left by the
        // previous drag step, unless keepMark_ is set.
        restoreGesture();
        if (c < 0 || c >= r.eventCount || r.eventCount >= MonoPhraseRecord::kMaxEvents)
            return false;
        beginUndo(k);
        MonoPhraseEvent copy = r.events[c];
        copy.start = start;
        copy.note = b;
        r.events[r.eventCount] = copy;
        // The copy sits in the first free slot. The increment takes effect before sortEvents runs,
        // so the sort covers the new event and returns where it ended up; the mono rule may move
        // it again, hence the index is passed along.
        int index = Edit::sortEvents(r, r.eventCount++);
        index = Edit::applyMonoRule(r, index, grid);
        lastAdded_ = selected_ = index;
        commitUndo(k);
        break;
    }
    case kEditDelete:
        if (!validEvent(a))
            return false;
        ++editSerial_;
        // Deleting shifts the indices behind the event, so the old selection could point at a
        // different note.
        selected_ = -1;
        beginUndo(k);
        Edit::deleteEvent(r, a);
        commitUndo(k);
        break;
    // b is the grid step where the note ends, not its length.
    case kEditResize: {
        if (!validEvent(a) || b < 0)
            return false;
        continueGesture();
        // continueGesture may have brought back a phrase with fewer events, so the index is
        // checked a second time before use.
        if (!validEvent(a))
            return false;
        selected_ = a;
        beginUndo(k);
        const float end = std::min(float(b) * grid, MonoPhraseRecord::kLongestLoop);
        MonoPhraseEvent& e = r.events[a];
        // An end less than one grid step after the start leaves the length as it was. With a grid
        // of 0.25 and a note at 1.0, step 6 ends at 1.5 and gives length 0.5, while step 4 gives 0
        // and is ignored.
        if (end - e.start >= grid)
            e.length = end - e.start;
        selected_ = Edit::applyMonoRule(r, a, grid);
        commitUndo(k);
        break;
    }
    // a is the event, b the new start step, c the new note.
    case kEditMove: {
        if (!validEvent(a) || !startOf(b, &start) || !validNote(c))
            return false;
        continueGesture();
        if (!validEvent(a))
            return false;
        beginUndo(k);
        r.events[a].start = start;
        r.events[a].note = c;
        // A new start can change the event's place in the order, so sorting comes first and the
        // mono rule works on the index it returns.
        selected_ = Edit::applyMonoRule(r, Edit::sortEvents(r, a), grid);
        commitUndo(k);
        break;
    }
    case kEditMute:
        if (!validEvent(a))
            return false;
        ++editSerial_;
        selected_ = a;
        beginUndo(k);
        r.events[a].flags ^= MonoPhraseEvent::kMuted;
        commitUndo(k);
        break;
    case kEditValue: {
        if (!validEvent(a))
            return false;
        ++editSerial_;
        selected_ = a;
        const float v = float(std::clamp(b, kLowestValue, kHighestValue)) / 100.0f;
        MonoPhraseEvent& e = r.events[a];
        beginUndo(k);
        // The visible page decides which lane the value goes to, with the same numbering as in
        // drawLane and buildView.
        switch (viewPage()) {
        case 0:
            e.level = v;
            break;
        case 1:
            e.cutoff = v;
            break;
        case 2:
            e.decay = v;
            break;
        case 3:
            // Pan runs from -1 to 1, so 50 becomes 0 and 100 becomes 1.
            e.pan = float(std::clamp(b, kLowestValue, kHighestValue)) * 0.02f - 1.0f;
            break;
        default:
            // The glide lane is a switch: above 50 sets the mark, 50 and below clears it.
            if (b > 50)
                e.flags |= MonoPhraseEvent::kGlide;
            else
                e.flags &= ~MonoPhraseEvent::kGlide;
            break;
        }
        commitUndo(k);
        break;
    }
    // a is the event, b the value, c the mode bits. drawLane does its own baseline and commit.
    case kEditDraw:
        if (!drawLane(a, b, c))
            return false;
        break;
    case kEditGestureEnd:
        // A fresh serial separates whatever follows from the steps of the finished drag.
        ++editSerial_;
        gestureRunning_ = keepMark_ = false;
        return true;
    // Differs from kEditGestureStart only in needing a valid event, which it selects.
    case kEditGestureBegin:
        if (!validEvent(a))
            return false;
        [[fallthrough]];
    case kEditGestureStart:
        ++editSerial_;
        gestureRunning_ = true;
        *gestureCopy_ = r;
        if (op == kEditGestureBegin)
            selected_ = a;
        return true;
    // Acts on the selected event and ignores a; without a valid selection the notes stay as they
    // are.
    case kEditGlide:
        ++editSerial_;
        beginUndo(k);
        if (validEvent(selected_))
            r.events[selected_].flags ^= MonoPhraseEvent::kGlide;
        commitUndo(k);
        break;
    case kEditMacro:
        ++editSerial_;
        if (!macro(a))
            return false;
        break;
    // The clipboard is shared with the half-phrase macros, so either kind of copy replaces the
    // other. The phrase is unchanged, hence no publication.
    case kEditCopyPhrase:
        *clipboard_ = r;
        return true;
    case kEditClear:
        r = MonoPhraseRecord{};
        r.loopEnd = 4.0f;
        break;
    case kEditPastePhrase:
        // Pasting from an empty clipboard counts as handled and leaves the phrase alone.
        if (clipboard_->eventCount <= 0)
            return true;
        r = *clipboard_;
        break;
    case kEditPreviewOn:
        // The row is relative to kNoteBase, so the sum has to stay inside MIDI.
        if (a < 0 || a + MonoPhraseEvent::kNoteBase > 127)
            return false;
        previewOnRequest_.store(a, std::memory_order_release);
        return true;
    case kEditPreviewOff:
        previewOffRequest_.store(true, std::memory_order_release);
        return true;
    case kEditKeepOff:
        keepMark_ = false;
        return true;
    // From here on drag steps accumulate. The phrase is restored directly because restoreGesture
    // does nothing once keepMark_ is set.
    case kEditKeepOn:
        keepMark_ = true;
        if (gestureRunning_)
            r = *gestureCopy_;
        break;
    case kEditRandomize:
        if (!randomize())
            return false;
        break;
    case kEditRandomBack:
    case kEditRandomForward:
        // Having nowhere to step is not an error; it only skips the publication.
        if (!stepRandom(op == kEditRandomForward))
            return true;
        break;
    default:
        return op >= 0 && op <= kEditGestureStart; // 10..12: nothing
    }
    finishEdit();
    return true;
}

// An unknown action is refused before the baseline is taken. editCommand raises the serial
// beforehand and publishes afterwards.
bool MonoPianoRoll::macro(int action) {
    MonoPhraseRecord& r = editRecord();
    const int k = editPhrase_;
    const float grid = gridLength();
    const bool secondHalf = item(kViewBar, 2) == 1;
    if (action < kMacroRevert || action > kMacroInvertLane)
        return false;
    beginUndo(k);
    switch (action) {
    case kMacroRevert:
        // loaded_ is rewritten by an import or a new loop length but not by the edit commands, so
        // this drops the edits made since.
        r = *loaded_[k];
        break;
    case kMacroOctaveUp:
    case kMacroOctaveDown:
        Edit::shiftNotes(r, action == kMacroOctaveUp ? 12 : -12);
        break;
    // Writes the notes as they currently play into the phrase, then asks the audio thread to zero
    // the transposition; without that request it would be applied a second time.
    case kMacroFixTransposition: {
        const int transposition = shownTransposition_.load(std::memory_order_relaxed);
        const int scale = item(kScale, 25);
        // Item 0 is off; after it major and minor alternate for each root. Item 5 is major with
        // root 2, item 6 minor with root 2, and item 24 minor with root 11.
        const int mode = scale == 0 ? 0 : scale % 2 == 1 ? 1 : 2, root = scale == 0 ? 0 : (scale - 1) / 2;
        for (int i = 0; i < r.eventCount; ++i)
            r.events[i].note =
                std::clamp(mapNote(r.events[i].note, transposition, mode, root), Edit::kLowestNote, Edit::kHighestNote);
        zeroTranspositionRequest_.store(true, std::memory_order_release);
        break;
    }
    case kMacroMinorTriad:
    case kMacroMajorTriad:
        Edit::transposeToTriad(r, action == kMacroMinorTriad ? 3 : 4);
        break;
    case kMacroCopyHalf:
        Edit::copyHalf(r, secondHalf, *clipboard_);
        break;
    case kMacroPasteHalf:
        Edit::pasteHalf(r, *clipboard_, secondHalf, grid);
        break;
    case kMacroFixLengths:
        Edit::fixLengthsToGrid(r, grid);
        break;
    case kMacroInvertLane:
        Edit::invertLane(r, viewPage());
        break;
    default:
        break;
    }
    commitUndo(k);
    return true;
}

// Turns the drawn value into a difference d and adds it to one event or to the whole phrase. It
// returns false only for a bad index without kDrawAll.
bool MonoPianoRoll::drawLane(int index, int value, int mode) {
    MonoPhraseRecord& r = editRecord();
    const int k = editPhrase_;
    const bool all = mode & kDrawAll;
    if (!all && !validEvent(index))
        return false;
    // Only the first step of a stroke raises the serial; later ones share it until
    // kEditGestureEnd.
    if (!gestureRunning_)
        ++editSerial_;
    gestureRunning_ = true;
    randomSeries_ = false;
    const int page = viewPage();
    float d = 0.0f;
    if (mode & kDrawNudge) {
        // A nudge uses only the direction against the previous value: after 50, a value of 60 adds
        // 0.01, while 50 or less subtracts 0.01.
        d = value > lastDrawValue_ ? kDrawStep : -kDrawStep;
    } else if (validEvent(index)) {
        const MonoPhraseEvent& e = r.events[index];
        const float current = page == 0 ? e.level : page == 1 ? e.cutoff : page == 2 ? e.decay
                              : page == 3 ? (e.pan + 1.0f) * 0.5f : 0.0f;
        // With kDrawAll the difference is measured at the indexed event and applied to the others
        // too, which keeps their relation up to the limits. Drawing 80 on an event at 0.5 gives d
        // = 0.3, so one at 0.2 goes to 0.5 and one at 0.9 stops at 1. If the index is invalid, d
        // stays 0.
        d = float(value) * 0.01f - current;
    }
    if (!all)
        selected_ = index;
    const int first = all ? 0 : index, last = all ? r.eventCount - 1 : index;
    beginUndo(k);
    for (int i = first; i <= last; ++i) {
        MonoPhraseEvent& e = r.events[i];
        // Reset restores every lane of the event, not just the one on the visible page.
        if (mode & kDrawReset) {
            e.level = defaultVelocity();
            e.cutoff = e.decay = 1.0f;
            e.pan = 0.0f;
            e.flags &= ~MonoPhraseEvent::kGlide;
        } else if (page == 0) {
            e.level = std::clamp(e.level + d, kLowestLevel, 1.0f);
        } else if (page == 1) {
            e.cutoff = std::clamp(e.cutoff + d, 0.0f, 1.0f);
        } else if (page == 2) {
            e.decay = std::clamp(e.decay + d, 0.0f, 1.0f);
        } else if (page == 3) {
            // d is on a 0..1 scale, so pan is mapped there, clamped and mapped back: pan 0 with d
            // = 0.25 becomes 0.75 and then 0.5.
            e.pan = 2.0f * std::clamp((d + e.pan + 1.0f) * 0.5f, 0.0f, 1.0f) - 1.0f;
        } else if (value >= 1) {
            // Drawing sets the mark from value 1 upwards, a lower threshold than the one of
            // kEditValue; d plays no part here.
            e.flags |= MonoPhraseEvent::kGlide;
        } else {
            e.flags &= ~MonoPhraseEvent::kGlide;
        }
    }
    commitUndo(k);
    lastDrawValue_ = value;
    return true;
}

// ---- the randomizer

bool MonoPianoRoll::randomize() {
    MonoPhraseRecord& r = editRecord();
    const int k = editPhrase_;
    ++editSerial_;
    beginUndo(k);
    // Every randomize opens a series from the phrase as it stands (the commit below ends it):
    // stepping back returns to it, forward to the result.
    if (!randomSeries_) {
        randomHistory_->restart(&r);
        randomHistory_->push(&r);
        randomSeries_ = true;
    }
    // The history hands out raw bytes, so the record has to stay copyable byte by byte.
    std::memcpy(static_cast<void*>(&r), randomHistory_->start(), sizeof r);
    Edit::RandomLanes lanes;
    lanes.phrase = values[kRandParamReorder] > 0.5f;
    lanes.level = values[kRandParamLev] > 0.5f;
    lanes.cutoff = values[kRandParamFilter] > 0.5f;
    lanes.decay = values[kRandParamDecay] > 0.5f;
    lanes.pan = values[kRandParamPan] > 0.5f;
    lanes.glide = values[kRandParamGlide] > 0.5f;
    const float depth = unitValue(values[kRandDepth]);
    generator_->setDepth(depth);
    Edit::randomizePhrase(r, lanes, depth, gridLength(), *generator_, *randomLine_);
    commitUndo(k);
    // The result is pushed after the commit, so that a step back in the random history can be
    // followed by a step forward to it.
    randomHistory_->push(&r);
    return true;
}

// Adopts the entry without publishing it, because editCommand calls finishEdit when this returns
// true.
bool MonoPianoRoll::stepRandom(bool forward) {
    RandomizeHistory& h = *randomHistory_;
    if ((forward ? h.forwardCount() : h.backCount()) <= 0)
        return false;
    MonoPhraseRecord entry;
    if (!(forward ? h.stepForward(&entry) : h.stepBack(&entry)))
        return false;
    adoptSnapshot(entry);
    return true;
}

// ---- the view and the loop length

void MonoPianoRoll::publishView() {
    notifyObservers(kxEventNotify, int(kCodeViewNotice), 0.0f);
    notifyObservers(kxEventNotify, int(kCodeRandomNotice), 0.0f);
}

void MonoPianoRoll::resetView() {
    const MonoPhraseRecord& r = editRecord();
    int lowest = 0;
    if (r.eventCount > 0) {
        lowest = r.events[0].note;
        for (int i = 1; i < r.eventCount; ++i)
            lowest = std::min(lowest, int(r.events[i].note));
    }
    // Derives the key scroll from the lowest note: 16 gives 0.75, while an empty phrase, or a
    // lowest note of 0 or less, gives 1.
    const float keyShift = std::clamp(1.0f - float(lowest) / 64.0f, 0.0f, 1.0f);
    const std::pair<int, float> resets[] = {{kViewBar, kParameters[kViewBar].defaultValue},
                                            {kViewKey, keyShift},
                                            {kEditTool, kParameters[kEditTool].defaultValue},
                                            {kViewPage, kParameters[kViewPage].defaultValue}};
    for (const auto& [index, value] : resets) {
        // The parent is told first. The value is set here only if that call did not already bring
        // it back, which avoids a second round of notifications.
        if (dspParent)
            dspParent->setChildParameter(this, index, value);
        if (getParameter(index) != value)
            setParameter(index, value);
    }
}

// Fills the existing block in place: 28 header bytes and six columns of 4096 four-byte slots, 28 +
// 6 * 16384 = 98332 bytes. Only the first count slots of a column are written here, so a reader
// must go by count.
void MonoPianoRoll::buildView() {
    const MonoPhraseRecord& r = editRecord();
    uint8_t* v = view_.get();
    auto putInt = [v](int at, int32_t x) { std::memcpy(v + at, &x, 4); };
    auto putFloat = [v](int at, float x) { std::memcpy(v + at, &x, 4); };
    const int count = std::clamp(int(r.eventCount), 0, MonoPhraseRecord::kMaxEvents);
    putInt(4, count);
    putFloat(8, r.loopEnd);
    putFloat(12, r.loopStart);
    putFloat(16, item(kViewBar, 2) == 1 ? kHalfBeats : 0.0f);
    putInt(20, editPhrase_);
    putInt(24, selected_);
    const int transposition = shownTransposition_.load(std::memory_order_relaxed);
    const int scale = item(kScale, 25);
    const int mode = scale == 0 ? 0 : scale % 2 == 1 ? 1 : 2, root = scale == 0 ? 0 : (scale - 1) / 2;
    const int page = viewPage();
    constexpr int kColumn = 4 * kViewSlots;
    for (int i = 0; i < count; ++i) {
        const MonoPhraseEvent& e = r.events[i];
        // Lanes are shown as whole percent, cut off rather than rounded; pan -1..1 becomes 0..100,
        // and glide shows as 100 or 2.
        const int lane = page == 0   ? int(e.level * 100.0f)
                         : page == 1 ? int(e.cutoff * 100.0f)
                         : page == 2 ? int(e.decay * 100.0f)
                         : page == 3 ? int((e.pan + 1.0f) * 50.0f)
                                     : ((e.flags & MonoPhraseEvent::kGlide) ? 100 : 2);
        putFloat(kViewHeader + 4 * i, e.start);
        putFloat(kViewHeader + kColumn + 4 * i, e.length);
        putInt(kViewHeader + 2 * kColumn + 4 * i, e.note);
        // The played note goes out beside the stored one. mapNote does not clamp, so it can lie
        // outside MIDI.
        putInt(kViewHeader + 3 * kColumn + 4 * i, mapNote(e.note, transposition, mode, root));
        putInt(kViewHeader + 4 * kColumn + 4 * i, lane);
        putInt(kViewHeader + 5 * kColumn + 4 * i, int32_t(e.flags));
    }
}

bool MonoPianoRoll::setLoopLength(const void* data, int size) {
    // The stop is requested before the data is looked at, so even a refused length stops playback.
    stopRequest_.store(true, std::memory_order_release);
    if (!data || size < 4)
        return true; // the play state is reset all the same
    float length;
    std::memcpy(&length, data, 4);
    if (!std::isfinite(length) || length <= 0.0f)
        return false;
    // Whole bars of 4 beats, up when more than half a beat remains, 4..16 beats.
    float bars = std::trunc(length / 4.0f);
    // 9 beats leave 1 over and become 12, while 8.5 leave exactly half a beat and become 8. A
    // length of 0.3 gives no bar and is raised to 4 below; 20 is held at the longest loop.
    if (std::fmod(length, 4.0f) > 0.5f)
        bars += 1.0f;
    MonoPhraseRecord r;
    r.loopStart = 0.0f;
    r.loopEnd = std::clamp(4.0f * bars, 4.0f, MonoPhraseRecord::kLongestLoop);
    // The phrase starts out as a single note that fills the loop; all twelve phrases receive it,
    // and their revert copies too.
    r.eventCount = 1;
    r.events[0].note = 12;
    r.events[0].length = r.loopEnd - r.loopStart;
    for (int k = 0; k < kPhrases; ++k) {
        *edited_[k] = r;
        *loaded_[k] = r;
        publishPhrase(k);
    }
    if (dspParent)
        dspParent->setChildParameter(this, kViewPhrase, 0.0f);
    setParameter(kViewPhrase, 0.0f);
    notifyObservers(kxEventNotify, eventChangedCode(), 0.0f);
    return true;
}

// ---- undo

bool MonoPianoRoll::canUndo() const {
    // Undo histories are kept per phrase, so the answer follows the phrase being edited.
    return undo_[editPhrase_]->canStepBack();
}

bool MonoPianoRoll::canRedo() const {
    return undo_[editPhrase_]->canStepForward();
}

void MonoPianoRoll::applySnapshot(const MonoPhraseRecord& snapshot) {
    adoptSnapshot(snapshot);
    finishEdit();
}

// Shared by undo, redo and the random steps; the caller publishes.
void MonoPianoRoll::adoptSnapshot(const MonoPhraseRecord& snapshot) {
    MonoPhraseRecord& r = editRecord();
    r = snapshot;
    // A snapshot is a whole record of ours, but a slot never written reads as zeros: keep the
    // loop valid whatever it holds.
    r.eventCount = std::clamp(int(r.eventCount), 0, MonoPhraseRecord::kMaxEvents);
    // The comparisons are negated so that NaN fails them as well. The loop end is settled first
    // because the check of the start depends on it.
    if (!(r.loopEnd >= MonoPhraseRecord::kShortestLoop && r.loopEnd <= MonoPhraseRecord::kLongestLoop))
        r.loopEnd = 4.0f;
    if (!(r.loopStart >= 0.0f && r.loopStart <= r.loopEnd - MonoPhraseRecord::kShortestLoop))
        r.loopStart = 0.0f;
}

// Loads the older state through the scratch record snapshot_ and commits nothing, so the step
// itself does not become a new history entry.
void MonoPianoRoll::undo() {
    randomSeries_ = false;
    UndoHistory& h = *undo_[editPhrase_];
    if (!h.canStepBack() || !h.stepBack(snapshot_.get()))
        return;
    applySnapshot(*snapshot_);
}

void MonoPianoRoll::redo() {
    randomSeries_ = false;
    UndoHistory& h = *undo_[editPhrase_];
    if (!h.canStepForward() || !h.stepForward(snapshot_.get()))
        return;
    applySnapshot(*snapshot_);
}

void MonoPianoRoll::setUndoClock(const UndoHistory::Clock& clock) {
    for (auto& h : undo_)
        h->setClock(clock);
}

// ---- MIDI exchange

bool MonoPianoRoll::setExchangeEvents(const void* data, int size) {
    constexpr int kBytes = int(sizeof(PhraseEditing::ExchangeEvent));
    // Accepts whole records only, at most 1024; null is allowed only with size 0, which empties
    // the store. A refused message leaves the stored records in place.
    if (size < 0 || size % kBytes != 0 || size / kBytes > kMaxExchangeRecords || (size > 0 && !data))
        return false;
    exchangeCount_ = size / kBytes;
    exchange_.reset(exchangeCount_ > 0 ? new PhraseEditing::ExchangeEvent[size_t(exchangeCount_)] : nullptr);
    if (exchangeCount_ > 0)
        std::memcpy(static_cast<void*>(exchange_.get()), data, size_t(size));
    return true;
}

// Uses the same store as setExchangeEvents and replaces what was kept there. The returned pointer
// lasts until the store is next replaced or cleared; an empty phrase gives null and size 0.
const void* MonoPianoRoll::exchangeEvents(int* size) {
    exchange_.reset(new PhraseEditing::ExchangeEvent[size_t(MonoPhraseRecord::kMaxEvents)]);
    exchangeCount_ = Edit::buildExchangeEvents(editRecord(), gridLength(), exchange_.get());
    *size = exchangeCount_ * int(sizeof(PhraseEditing::ExchangeEvent));
    return exchangeCount_ > 0 ? exchange_.get() : nullptr;
}

// The buffer is allocated on first use and reused, so the next export overwrites this one. The
// writer starts fresh on every call so nothing carries over from the previous file.
const uint8_t* MonoPianoRoll::exportMidi(int* size) {
    if (!exportBuffer_)
        exportBuffer_.reset(new uint8_t[size_t(kExportBytes + MidiFileWriter::kSlack)]);
    writer_ = MidiFileWriter{};
    writer_.buffer = exportBuffer_.get();
    writer_.limit = kExportBytes;
    return Edit::exportMidi(editRecord(), shownTempo_.load(std::memory_order_relaxed), writer_, size);
}

bool MonoPianoRoll::importMidiBytes(const uint8_t* bytes, int size, bool all) {
    MidiFileReader reader;
    if (!bytes || size <= 0 || !reader.parse(bytes, size)) {
        // A file that cannot be parsed also discards the waiting exchange records, so they are not
        // combined with a later import.
        exchange_.reset();
        exchangeCount_ = 0;
        return false;
    }
    return importMidiReader(reader, all);
}

bool MonoPianoRoll::importMidiPath(const void* data, int size, bool all) {
    if (!data || size <= 0)
        return false;
    const char* text = static_cast<const char*>(data);
    const size_t length = strnlen(text, size_t(size));
    if (length == 0 || length >= size_t(size))
        return false; // not terminated inside the message
    MidiFileReader reader;
    if (!reader.readFile(text)) {
        exchange_.reset();
        exchangeCount_ = 0;
        return false;
    }
    return importMidiReader(reader, all);
}

// Converts the merged tracks once, together with any exchange records stored before, and copies
// the result to the edit phrase or to all twelve. The records are used up by this import.
bool MonoPianoRoll::importMidiReader(MidiFileReader& reader, bool all) {
    reader.mergeTracks();
    MonoPhraseRecord imported;
    Edit::importMidi(reader, gridLength(), shownBarLength_.load(std::memory_order_relaxed), exchange_.get(),
                     exchangeCount_, imported);
    exchange_.reset();
    exchangeCount_ = 0;
    for (int k = 0; k < kPhrases; ++k) {
        if (!all && k != editPhrase_)
            continue;
        *edited_[k] = imported;
        *loaded_[k] = imported;
        publishPhrase(k);
    }
    // One notice is sent after the last phrase is published, however many were replaced.
    notifyObservers(kxEventNotify, eventChangedCode(), 0.0f);
    return true;
}

} // namespace Orb::Zx
