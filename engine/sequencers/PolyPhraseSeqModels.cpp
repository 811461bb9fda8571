/*
 * Connects an editor to the phrases held by PolyPhraseSeq: one model edits the current phrase, the
 * other selects, copies, imports and replaces whole phrases. An event edit changes the working
 * record, commits it so that a copy is published, and notifies listeners, which read the phrase
 * back through cached views rebuilt on demand. Undo and randomising work on whole-record snapshots
 * that pass through one shared scratch buffer. For an undoable edit, baseline() has to run before
 * the change and recordStep() after it.
 */
#include "engine/sequencers/PolyPhraseSeqModels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sequencers/PhraseEditing.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"

namespace Orb::Zx {

namespace {

// A snapshot is as large as the record in memory because applySnapshot() copies it straight over a
// PhraseRecord.
constexpr int kSnapshotBytes = int(sizeof(PhraseRecord));
// Goes to the history in the place where recordStep() passes editSerial_.
constexpr int kBaselineKind = -2;
constexpr float kPerNote = 0.007874016f; // 1 / 127
constexpr float kLaneScale = 1.0f / 256.0f;
constexpr float kLoopBeats = PhraseRecord::kLongestLoop;
constexpr float kFractionOfLoop = 0.0625f; // 1 / 16 beats
constexpr int kRandomizeLanes = 5;

// The whole record with every unused event zeroed, so that equal phrases give equal snapshots.
void toSnapshot(const PhraseRecord& r, uint8_t* out) {
    std::memset(out, 0, size_t(kSnapshotBytes));
    r.write(out);
}

// NaN and infinity are refused along with values outside 0 to 1, so callers can store an accepted
// value directly.
bool unitValue(float v) {
    return std::isfinite(v) && v >= 0.0f && v <= 1.0f;
}

// Where an edited start may go: inside the longest loop, never negative (a saved phrase must
// load again).
bool startValue(float v) {
    return std::isfinite(v) && v >= 0.0f && v < kLoopBeats;
}

// Turns 0 to 1 into a note number by truncation. The 0.1 makes up for float rounding that would
// land just under a whole number: note 60 is shown as about 0.47244 and comes back as 60.1, so 60.
// It doesn't round to nearest, as 0.5 gives 63.6 and so 63.
int noteOf(float mainValue) {
    return std::min(PhraseEditing::kHighestNote, int(mainValue * 127.0f + 0.1f));
}

} // namespace

// ---- pattern model

PolyPhraseSeqPatternModel::PolyPhraseSeqPatternModel(PolyPhraseSeq* part)
    : part_(part), randomHistory_(kRandomizeCapacity, kSnapshotBytes),
      snapshot_(new uint8_t[size_t(kSnapshotBytes)]()), gestureBackup_(std::make_unique<PhraseRecord>()) {
    for (auto& h : undo_)
        h = std::make_unique<UndoHistory>(kSnapshotBytes);
    events_.reserve(PhraseRecord::kMaxEvents);
    playing_.indices.assign(2 * kMaxPlaying, 0);
    // The position in this table becomes the action's id, and performMacroAction() switches on
    // that id, so the order has to agree with the enumerators.
    const char* const actions[kMacroActionCount] = {"Quantize phrase as grid",
                                                    "Fix event length as grid",
                                                    "Move 1 octave up",
                                                    "Move 1 octave down",
                                                    "Transpose events to minor triad",
                                                    "Transpose events to major triad",
                                                    "Fix phrase as current transposition",
                                                    "Copy Phrase to 4 Bars"};
    for (int i = 0; i < kMacroActionCount; ++i)
        macroActions_.push_back({QString::fromLatin1(actions[i]), i, 0.0f});
    // Position i stands for the parameter kRandParamReorder + i when lanes are read or set, so
    // reordering the labels would attach them to other parameters.
    const char* const lanes[kRandomizeLanes] = {"Phrase", "Level", "Cutoff", "Decay", "Pan"};
    for (int i = 0; i < kRandomizeLanes; ++i)
        randomizeLanes_.push_back({QString::fromLatin1(lanes[i]), i, 0.0f});
}

PolyPhraseSeqPatternModel::~PolyPhraseSeqPatternModel() = default;

void PolyPhraseSeqPatternModel::setClock(const UndoHistory::Clock& clock) {
    for (auto& h : undo_)
        h->setClock(clock);
}

// The clamp keeps the result valid as an index into undo_ and baseline_, and lets phrase() pass
// the range check in editable().
int PolyPhraseSeqPatternModel::current() const {
    return std::clamp(part_->editedPhrase(), 0, kPhrases - 1);
}

PhraseRecord* PolyPhraseSeqPatternModel::phrase() {
    return part_->editable(current());
}

// The pointer is meant for immediate use. Each phrase() call goes through editable(), which may
// take in a recorded phrase, so the setters fetch the event again after baseline().
PhraseEvent* PolyPhraseSeqPatternModel::eventAt(int index) {
    PhraseRecord* r = phrase();
    return r && index >= 0 && index < r->eventCount ? &r->events[index] : nullptr;
}

size_t PolyPhraseSeqPatternModel::addListener(ModelListener::Callback callback, void* user) {
    listeners_.push_back({callback, user});
    return listeners_.size();
}

void PolyPhraseSeqPatternModel::removeListener(ModelListener::Callback callback, void* user) {
    removeFirstListener(listeners_, callback, user);
}

// Both views are marked stale before the listeners run, so a listener that reads the model from
// its callback gets the new content. The play view is included because its entries are event
// indices, which an edit can shift.
void PolyPhraseSeqPatternModel::notifyContentChanged() {
    eventViewStale_ = playViewStale_ = true;
    callListeners(listeners_, true);
}

// Leaves the event view cached, since only the set of sounding events has changed; listeners get
// false here and true for content.
void PolyPhraseSeqPatternModel::notifyPlayStateChanged() {
    playViewStale_ = true;
    callListeners(listeners_, false);
}

void PolyPhraseSeqPatternModel::rebuildEventView() {
    if (!eventViewStale_)
        return;
    eventViewStale_ = false;
    const PhraseRecord& r = *phrase();
    laneInfo_ = PatternLaneInfo{kLaneScale, kLaneScale, 0.0f, r.loopStart, r.loopEnd, 0};
    events_.clear();
    const int n = std::clamp(r.eventCount, 0, PhraseRecord::kMaxEvents);
    for (int i = 0; i < n; ++i) {
        const PhraseEvent& e = r.events[i];
        // Events with a note at or above kModWheel are not notes and get no entry, so the view can
        // hold fewer events than the record.
        if (e.note >= PhraseEvent::kModWheel)
            continue;
        PatternEventView v;
        v.start = e.start;
        v.length = e.length;
        // An unmuted event gets state 1 and a muted one kMuted + 1, so neither is 0.
        v.state = int32_t(e.flags & PhraseEvent::kMuted) + 1;
        // The order of these values is what getValueLaneIndex() refers to: stored note, level,
        // transposed note, cutoff, decay, pan. Changing one means changing the other.
        v.values = {float(e.note) * kPerNote, e.level, float(part_->soundingNote(e.note)) * kPerNote,
                    e.cutoff, e.decay, e.pan};
        events_.push_back(std::move(v));
    }
    eventCount_ = int(events_.size());
}

void PolyPhraseSeqPatternModel::rebuildPlayView() {
    if (!playViewStale_)
        return;
    playViewStale_ = false;
    // The capacity passed here must stay within the size given to indices in the constructor.
    playing_.count = part_->sounding(playing_.indices.data(), kMaxPlaying);
}

int PolyPhraseSeqPatternModel::getLaneCount() {
    rebuildEventView();
    return 1;
}

PatternLaneInfo PolyPhraseSeqPatternModel::getLaneInfo(int) {
    rebuildEventView();
    return laneInfo_;
}

int PolyPhraseSeqPatternModel::getEventCount() {
    rebuildEventView();
    return eventCount_;
}

// Maps a value kind to its position in PatternEventView::values. Kinds 1 and 2 are swapped: kind 1
// finds the transposed note at position 2, and kind 2 the level at position 1. An unknown kind
// gives -1.
int PolyPhraseSeqPatternModel::getValueLaneIndex(int kind) {
    static const int kLaneOfKind[6] = {0, 2, 1, 3, 4, 5};
    return kind >= 0 && kind < 6 ? kLaneOfKind[kind] : -1;
}

// An index outside the view gives a default event instead of failing, and the lane argument is
// ignored because there is a single lane.
PatternEventView PolyPhraseSeqPatternModel::getEvent(int, int index) {
    rebuildEventView();
    return index >= 0 && index < eventCount_ ? events_[size_t(index)] : PatternEventView{};
}

PatternEventView PolyPhraseSeqPatternModel::getLaneState(int) {
    rebuildPlayView();
    return laneState_;
}

PlayingEventList PolyPhraseSeqPatternModel::getPlayingEvents() {
    rebuildPlayView();
    return playing_;
}

int PolyPhraseSeqPatternModel::getCurrentPattern() {
    return current();
}

// ---- the edit protocol

void PolyPhraseSeqPatternModel::beginEdit() {
    // Closes the randomize session, so the next randomize() starts from the phrase as edited and
    // not from the older starting point.
    randomizeSession_ = false;
}

// Saves the phrase as it was before its first edit, once for each phrase. Without it the history
// would hold only states after edits, and undo couldn't get back to the beginning.
void PolyPhraseSeqPatternModel::baseline() {
    const int k = current();
    if (baseline_[k])
        return;
    baseline_[k] = true;
    toSnapshot(*phrase(), snapshot_.get());
    undo_[k]->push(snapshot_.get(), kBaselineKind, k, true);
}

// Pushes the state after an edit. The current editSerial_ goes with it, so steps pushed before and
// after the serial is raised carry different numbers.
void PolyPhraseSeqPatternModel::recordStep() {
    const int k = current();
    toSnapshot(*phrase(), snapshot_.get());
    undo_[k]->push(snapshot_.get(), editSerial_, k, false);
}

// Publishes before notifying, so that listeners are called when the new phrase is already
// available to the player.
void PolyPhraseSeqPatternModel::update() {
    part_->commitPhrase(current());
    part_->notifyPatternModel();
}

void PolyPhraseSeqPatternModel::applySnapshot(const uint8_t* snapshot) {
    PhraseRecord* r = phrase();
    std::memcpy(static_cast<void*>(r), snapshot, size_t(kSnapshotBytes));
    // The bytes replace the record without a check, so the count is limited here before other code
    // uses it to walk the events.
    r->eventCount = std::clamp(r->eventCount, 0, PhraseRecord::kMaxEvents);
}

// Returns where the event ends up, which the caller should use from then on, or -1 if there is no
// such event. An unsupported kind or a value outside 0 to 1 changes nothing and records no undo
// step.
int PolyPhraseSeqPatternModel::setEventValue(int, int index, int kind, float value) {
    PhraseEvent* e = eventAt(index);
    if (!e)
        return -1;
    if (kind != kValueMain && (kind < kValueLevel || kind > kValuePan))
        return index;
    if (!unitValue(value))
        return index;
    beginEdit();
    baseline();
    e = eventAt(index);
    PhraseRecord& r = *phrase();
    switch (kind) {
    case kValueMain:
        e->note = noteOf(value);
        break;
    case kValueLevel:
        e->level = value;
        break;
    case kValueCutoff:
        e->cutoff = value;
        break;
    case kValueDecay:
        e->decay = value;
        break;
    default:
        e->pan = value;
        break;
    }
    // During a gesture the event is only flagged and keeps its index, so that a drag can go on
    // addressing it; kGestureSort does the postponed work. Outside a gesture only a new pitch can
    // cause an overlap here, so the other kinds skip that step.
    if (gesture_)
        e->flags |= PhraseEvent::kUnsorted;
    else if (kind == kValueMain)
        index = PhraseEditing::resolveOverlaps(r, index);
    update();
    recordStep();
    return index;
}

bool PolyPhraseSeqPatternModel::setEventFlag(int, int index, int kind, bool on) {
    PhraseEvent* e = eventAt(index);
    if (!e || kind != kFlagMuted)
        return true;
    beginEdit();
    baseline();
    e = eventAt(index);
    if (on)
        e->flags |= PhraseEvent::kMuted;
    else
        e->flags &= ~PhraseEvent::kMuted;
    update();
    recordStep();
    return true;
}

int PolyPhraseSeqPatternModel::setEventLength(int, int index, float length) {
    PhraseEvent* e = eventAt(index);
    if (!e)
        return -1;
    if (!std::isfinite(length))
        return index;
    beginEdit();
    baseline();
    e = eventAt(index);
    // Cuts the event off at the end of the longest loop: one that starts 1 beat before that end
    // and is asked to last 3 beats gets 1. If the result is shorter than the grid, the old length
    // stays.
    const float fitted = std::min(e->start + length, kLoopBeats) - e->start;
    if (fitted >= part_->gridLength())
        e->length = fitted;
    PhraseRecord& r = *phrase();
    if (gesture_)
        e->flags |= PhraseEvent::kUnsorted;
    else
        index = PhraseEditing::resolveOverlaps(r, index);
    update();
    recordStep();
    return index;
}

int PolyPhraseSeqPatternModel::setEventStart(int, int index, float start) {
    return moveEvent(index, start, false, 0.0f);
}

int PolyPhraseSeqPatternModel::setEventStartAndNote(int, int index, float start, int hold, float mainValue) {
    if (!eventAt(index))
        return -1;
    // A nonzero hold leaves the event untouched and returns the same index.
    return hold != 0 ? index : moveEvent(index, start, true, mainValue);
}

// Start and note are both checked before anything is written, so a bad note can't leave a
// half-applied move.
int PolyPhraseSeqPatternModel::moveEvent(int index, float start, bool withNote, float mainValue) {
    PhraseEvent* e = eventAt(index);
    if (!e)
        return -1;
    if (!startValue(start) || (withNote && !unitValue(mainValue)))
        return index;
    beginEdit();
    baseline();
    e = eventAt(index);
    e->start = start;
    if (withNote)
        e->note = noteOf(mainValue);
    PhraseRecord& r = *phrase();
    if (gesture_) {
        e->flags |= PhraseEvent::kUnsorted;
    } else {
        // A new start can change the event's place in the order, so sorting comes first and the
        // index is followed through both steps.
        index = PhraseEditing::sortEvents(r, index);
        index = PhraseEditing::resolveOverlaps(r, index);
    }
    update();
    recordStep();
    return index;
}

int PolyPhraseSeqPatternModel::deleteEvent(int, int index) {
    if (!eventAt(index))
        return -1;
    beginEdit();
    baseline();
    // The part commits and notifies by itself, so no update() is needed before the step is
    // recorded.
    part_->deleteEvent(current(), index);
    recordStep();
    return -1;
}

// Here mainValue is a note number, unlike the 0 to 1 value that the setters take.
int PolyPhraseSeqPatternModel::addEvent(int, float start, int mainValue) {
    PhraseRecord* r = phrase();
    if (r->eventCount >= PhraseRecord::kMaxEvents)
        return 0;
    if (!startValue(start) || mainValue < 0 || mainValue > PhraseEditing::kHighestNote)
        return -1;
    beginEdit();
    baseline();
    // The negative level and length ask the part for the default velocity and one grid length.
    // Sorting is put off during a gesture, and the final true makes the part publish and notify.
    const int index = part_->addEvent(current(), start, mainValue, -1.0f, !gesture_, -1.0f, true);
    recordStep();
    return index;
}

// Frames a drag. Between begin and end the setters skip sorting and overlap handling, so
// kGestureSort has to be sent to get an ordered phrase. A cancel restores the record saved at the
// beginning but leaves gesture_ set until kGestureEnd.
void PolyPhraseSeqPatternModel::editGesture(int operation) {
    beginEdit();
    PhraseRecord& r = *phrase();
    switch (operation) {
    case kGestureBegin:
        *gestureBackup_ = r;
        gesture_ = true;
        break;
    case kGestureCancel:
        r = *gestureBackup_;
        part_->commitPhrase(current());
        notifyContentChanged();
        break;
    case kGestureSort:
        PhraseEditing::sortEvents(r, -1);
        PhraseEditing::resolveOverlaps(r, -1);
        update();
        break;
    case kGestureEnd:
        gesture_ = false;
        break;
    case kGestureNewStep:
        // Steps recorded from now on carry a new number in the undo history.
        ++editSerial_;
        break;
    default:
        break;
    }
}

void PolyPhraseSeqPatternModel::setLoopStart(float fraction) {
    if (!unitValue(fraction))
        return;
    beginEdit();
    PhraseRecord& r = *phrase();
    // Rounds to a whole beat. With a longest loop of 16 beats, 0.3 gives floor(4.8 + 0.5) = 5; if
    // the loop ends at 5, the next lines move the start back to 4 to keep one beat.
    float start = std::max(0.0f, std::floor(fraction * kLoopBeats + 0.5f));
    if (r.loopEnd - start < 1.0f)
        start = std::max(0.0f, r.loopEnd - 1.0f);
    r.loopStart = start;
    update();
}

void PolyPhraseSeqPatternModel::setLoopEnd(float fraction) {
    if (!unitValue(fraction))
        return;
    beginEdit();
    PhraseRecord& r = *phrase();
    float end = std::floor(fraction * kLoopBeats + 0.5f);
    // The end is pushed to one beat after the start but not past the longest loop. That cap can
    // leave less than a beat, so the length is checked again and a loop that is too short is
    // refused.
    if (end - r.loopStart < 1.0f)
        end = std::min(kLoopBeats, r.loopStart + 1.0f);
    if (end - r.loopStart < PhraseRecord::kShortestLoop)
        return;
    r.loopEnd = end;
    update();
}

void PolyPhraseSeqPatternModel::previewNoteOn(int row) {
    part_->requestPreviewOn(row);
}

void PolyPhraseSeqPatternModel::previewNoteOff(int row) {
    part_->requestPreviewOff(row);
}

// Gives the position as a fraction of the loop, or -1 when nothing runs or the loop has no length.
float PolyPhraseSeqPatternModel::getPlayPosition() {
    if (!part_->running())
        return -1.0f;
    float p = float(part_->playPosition());
    const float start = part_->loopStartShown(), end = part_->loopEndShown();
    const float length = end - start;
    if (!(length > 0.0f))
        return -1.0f;
    // A position before the loop start is moved on by one loop length. With a loop from 4 to 8,
    // position 1 becomes 5 and the result is 0.25.
    if (p < start)
        p += length;
    return p > -1.0f ? (p - start) / length : p;
}

std::vector<float> PolyPhraseSeqPatternModel::getLoopRange() {
    const PhraseRecord& r = *phrase();
    // Scales beats by 1/16, so a loop from beat 4 to beat 8 is returned as 0.25 and 0.5.
    return {r.loopStart * kFractionOfLoop, r.loopEnd * kFractionOfLoop};
}

int PolyPhraseSeqPatternModel::getHighestNote() {
    return part_->highestEditorNote();
}

// ---- macro actions

std::vector<NamedOption> PolyPhraseSeqPatternModel::getMacroActionNames() {
    return macroActions_;
}

void PolyPhraseSeqPatternModel::performMacroAction(int id, float) {
    // Raised first so that the action's undo step doesn't share a number with the edits before it.
    ++editSerial_;
    beginEdit();
    if (id < 0 || id >= kMacroActionCount)
        return;
    baseline();
    const int k = current();
    PhraseRecord& r = *phrase();
    switch (id) {
    case kQuantize:
        PhraseEditing::quantize(r, part_->gridLength());
        PhraseEditing::resolveOverlaps(r, -1);
        update();
        break;
    case kFixLength:
        PhraseEditing::resolveOverlaps(r, -1);
        update();
        break;
    case kOctaveUp:
    case kOctaveDown:
        // This and the other cases that call the part don't call update(), because the part
        // publishes and notifies itself.
        part_->shiftOctave(k, id == kOctaveDown);
        break;
    case kMinorTriad:
    case kMajorTriad:
        part_->transposeToTriad(k, id == kMinorTriad);
        break;
    case kFixTransposition:
        part_->fixPhraseTransposition(k);
        break;
    default:
        part_->copyPhraseTo4Bars(k);
        break;
    }
    recordStep();
}

// Goes back to the copy last stored by takeLoadedCopy(), which imports and setPatternData()
// refresh. It pushes no undo step.
void PolyPhraseSeqPatternModel::revertToLoaded() {
    beginEdit();
    const PhraseRecord* loaded = part_->loaded(current());
    if (!loaded)
        return;
    *phrase() = *loaded;
    update();
}

// ---- undo

bool PolyPhraseSeqPatternModel::canUndo() {
    return undo_[current()]->canStepBack();
}

bool PolyPhraseSeqPatternModel::canRedo() {
    return undo_[current()]->canStepForward();
}

void PolyPhraseSeqPatternModel::undo() {
    beginEdit();
    UndoHistory& h = *undo_[current()];
    if (!h.canStepBack() || !h.stepBack(snapshot_.get()))
        return;
    // The restored state is published but not pushed again: a push here would add a new step while
    // the history is being walked.
    applySnapshot(snapshot_.get());
    update();
}

void PolyPhraseSeqPatternModel::redo() {
    beginEdit();
    if (!undo_[current()]->stepForward(snapshot_.get()))
        return;
    applySnapshot(snapshot_.get());
    update();
}

// ---- randomising

void PolyPhraseSeqPatternModel::randomize() {
    PhraseRecord& r = *phrase();
    if (!randomizeSession_) {
        toSnapshot(r, snapshot_.get());
        randomHistory_.restart(snapshot_.get());
        randomHistory_.push(snapshot_.get());
        randomizeSession_ = true;
    }
    baseline();
    // Reads the start from the history because baseline() may have just reused snapshot_.
    applySnapshot(randomHistory_.start());
    part_->generator().randomize(*phrase());
    update();
    toSnapshot(*phrase(), snapshot_.get());
    randomHistory_.push(snapshot_.get());
    recordStep();
}

// Moves through earlier results without calling beginEdit(), so the session stays open and the
// next randomize() still works from the same start.
void PolyPhraseSeqPatternModel::stepRandom(bool forward) {
    const int available = forward ? randomHistory_.forwardCount() : randomHistory_.backCount();
    if (available <= 0 || !randomHistory_.hasStart())
        return;
    const bool found =
        forward ? randomHistory_.stepForward(snapshot_.get()) : randomHistory_.stepBack(snapshot_.get());
    int32_t count = 0;
    // The first four bytes of a snapshot are the event count; a state without events is not
    // applied.
    std::memcpy(&count, snapshot_.get(), 4);
    if (!found || count <= 0)
        return;
    applySnapshot(snapshot_.get());
    update();
}

void PolyPhraseSeqPatternModel::previousRandom() {
    stepRandom(false);
}

void PolyPhraseSeqPatternModel::nextRandom() {
    stepRandom(true);
}

std::vector<NamedOption> PolyPhraseSeqPatternModel::getRandomizeLanes() {
    // The switches are kept as parameters of the part, so the values are read afresh on each call
    // and reduced to 1 or 0 around 0.5.
    for (int i = 0; i < kRandomizeLanes; ++i)
        randomizeLanes_[size_t(i)].value =
            part_->getParameter(PolyPhraseSeq::kRandParamReorder + i) > 0.5f ? 1.0f : 0.0f;
    return randomizeLanes_;
}

void PolyPhraseSeqPatternModel::setRandomizeOption(int lane, float value) {
    if (lane >= 0 && lane < kRandomizeLanes)
        part_->setParameter(PolyPhraseSeq::kRandParamReorder + lane, value);
}

// Returns the number of steps available in that direction, not just 0 or 1.
int PolyPhraseSeqPatternModel::canStepRandom(bool forward) {
    return forward ? randomHistory_.forwardCount() : randomHistory_.backCount();
}

// ---- edit states

void PolyPhraseSeqPatternModel::storeEditState(int id, const void* bytes, int length) {
    editStates_.store(id, bytes, length);
}

const void* PolyPhraseSeqPatternModel::editState(int id, int* length) const {
    return editStates_.find(id, length);
}

// ---- multi-pattern model

PolyPhraseSeqMultiPatternModel::PolyPhraseSeqMultiPatternModel(PolyPhraseSeq* part)
    : part_(part), clipboard_(std::make_unique<PhraseRecord>()) {
    // An empty clipboard is what pastePattern() refuses, so pasting does nothing until a phrase
    // with events has been copied.
    clipboard_->eventCount = 0;
}

PolyPhraseSeqMultiPatternModel::~PolyPhraseSeqMultiPatternModel() = default;

size_t PolyPhraseSeqMultiPatternModel::addListener(ModelListener::Callback callback, void* user) {
    listeners_.push_back({callback, user});
    return listeners_.size();
}

void PolyPhraseSeqMultiPatternModel::removeListener(ModelListener::Callback callback, void* user) {
    removeFirstListener(listeners_, callback, user);
}

void PolyPhraseSeqMultiPatternModel::notifyListChanged() {
    callListeners(listeners_, false);
}

void PolyPhraseSeqMultiPatternModel::notifySelectionChanged() {
    callListeners(listeners_, true);
}

// One phrase is selected at a time. The pointer refers to a member that the next call overwrites.
const int* PolyPhraseSeqMultiPatternModel::getSelectedPatterns(int* count) {
    selected_ = part_->editedPhrase();
    if (count)
        *count = 1;
    return &selected_;
}

int PolyPhraseSeqMultiPatternModel::getCurrentPattern() {
    return part_->editedPhrase();
}

const char* PolyPhraseSeqMultiPatternModel::getPatternName(int pattern) {
    if (pattern < 0 || pattern >= PolyPhraseSeq::kPhrases)
        return "";
    int size = 0;
    const void* name = part_->getData(uint32_t(PolyPhraseSeq::kPhraseName1 + pattern), &size);
    return name ? static_cast<const char*>(name) : "";
}

void PolyPhraseSeqMultiPatternModel::setCurrentPattern(int pattern, bool) {
    if (pattern < 0 || pattern >= PolyPhraseSeq::kPhrases)
        return;
    // requestStart() also makes this the edited phrase, so it has to come before the
    // notifications: listeners that read back then see the new phrase.
    part_->requestStart(pattern);
    lastStarted_ = pattern;
    notifyListChanged();
    part_->notifyPatternModel();
}

// Ends what setCurrentPattern() started, unless the part was started by its play command.
void PolyPhraseSeqMultiPatternModel::commitPatternSwitch() {
    part_->requestRelease();
}

void PolyPhraseSeqMultiPatternModel::copyPattern(int pattern) {
    if (const PhraseRecord* r = part_->editable(pattern))
        *clipboard_ = *r;
}

void PolyPhraseSeqMultiPatternModel::pastePattern(int pattern) {
    PhraseRecord* r = part_->editable(pattern);
    if (!r || clipboard_->eventCount < 1)
        return;
    *r = *clipboard_;
    part_->commitPhrase(pattern);
    part_->notifyPatternModel();
    // Without this, the next randomize() would restore the starting point from before the paste
    // and lose the pasted phrase.
    part_->patternModel().endRandomizeSession();
}

void PolyPhraseSeqMultiPatternModel::clearPattern(int pattern) {
    PhraseRecord* r = part_->editable(pattern);
    if (!r)
        return;
    // Only the count is reset, so the loop range stays. The old events remain in memory but are
    // left out of snapshots.
    r->eventCount = 0;
    part_->commitPhrase(pattern);
    part_->notifyPatternModel();
    part_->patternModel().endRandomizeSession();
}

bool PolyPhraseSeqMultiPatternModel::importMidiData(int pattern, const uint8_t* bytes, int length) {
    return part_->importMidiFile(pattern, bytes, length);
}

void PolyPhraseSeqMultiPatternModel::setExchangeEvents(const void* records, int length) {
    part_->setExchangeEvents(records, length);
}

// A negative pattern is passed on and fills every phrase, as with importMidiData().
bool PolyPhraseSeqMultiPatternModel::importMidiFile(int pattern, const char* path) {
    if (!path || pattern >= PolyPhraseSeq::kPhrases)
        return false;
    MidiFileReader reader;
    if (!reader.readFile(path))
        return false;
    reader.mergeTracks();
    return part_->importMidiReader(pattern, reader);
}

const uint8_t* PolyPhraseSeqMultiPatternModel::exportMidiFile(int pattern, int* length) {
    return part_->exportMidiFile(length, pattern);
}

const void* PolyPhraseSeqMultiPatternModel::getExchangeEvents(int pattern, int* length) {
    int count = 0;
    const void* records = part_->buildExchangeEvents(pattern, &count);
    // The length is in bytes, not records: 3 events give 3 * sizeof(ExchangeEvent).
    if (length)
        *length = count * int(sizeof(PhraseEditing::ExchangeEvent));
    return records;
}

// Replaces a phrase from a serialized record and sets its name. A record that fails the checks
// leaves the events as they were, but the name is still stored, and the result is that of storing
// the name.
bool PolyPhraseSeqMultiPatternModel::setPatternData(int pattern, const void* record, int length, const char* name,
                                                    int transposition, float levelScale) {
    PhraseRecord* r = part_->editable(pattern);
    if (!r)
        return false;
    int32_t count = -1;
    if (record && length > PhraseRecord::kHeaderBytes + PhraseRecord::kEventBytes - 4)
        std::memcpy(&count, record, 4);
    auto incoming = std::make_unique<PhraseRecord>();
    // The count is limited before it is used in the size calculation, and the 64-bit product is
    // compared with the bytes supplied, so a large count can't wrap around and pass.
    if (count >= 0 && count <= PhraseRecord::kMaxEvents &&
        int64_t(length) >= PhraseRecord::kHeaderBytes + int64_t(PhraseRecord::kEventBytes) * count &&
        PhraseRecord::read(record, PhraseRecord::kHeaderBytes + PhraseRecord::kEventBytes * count, *incoming)) {
        const float scale = std::isfinite(levelScale) ? levelScale : 1.0f;
        int kept = 0;
        for (int i = 0; i < incoming->eventCount; ++i) {
            PhraseEvent e = incoming->events[i];
            // Added in 64 bits so that an extreme transposition can't overflow. A note that leaves
            // the range is dropped, not clamped: note 5 moved by -12 gives -7 and is left out.
            const int64_t note = int64_t(e.note) + transposition;
            if (note < 0 || note >= PhraseEvent::kModWheel)
                continue;
            e.note = int(note);
            // The scaled level is held within 0 to 1, so 0.8 * 1.5 = 1.2 is stored as 1.
            e.level = std::clamp(e.level * scale, 0.0f, 1.0f);
            // Kept events are packed to the front in the same array. That works because kept never
            // passes i, so no unread event is overwritten.
            incoming->events[kept++] = e;
        }
        incoming->eventCount = kept;
        *r = *incoming;
    }
    part_->takeLoadedCopy(pattern);
    part_->commitPhrase(pattern);
    part_->notifyPatternModel();
    // The search stops after kNameBytes, so a longer name is cut and a full-length one needs no
    // terminator.
    const int nameLength = name ? int(strnlen(name, PolyPhraseSeq::kNameBytes)) : 0;
    return part_->setData(uint32_t(PolyPhraseSeq::kPhraseName1 + pattern), name ? name : "", nameLength);
}

} // namespace Orb::Zx
