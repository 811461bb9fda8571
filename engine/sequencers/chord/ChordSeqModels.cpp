/*
 * Lets an editor view and change the chord patterns held by a ChordProcessor, with undo,
 * randomising and a pattern clipboard. Edits work directly on the processor's editable pattern: an
 * event edit saves the untouched state once through baseline, changes the events, commits them,
 * then records the result as an undo step, and this order must be kept. Callers address events by
 * their ordinal among the start events, which is translated to a list index for each edit. One
 * snapshot buffer is shared by undo and randomising, so its content lasts only until the next use.
 * The second model handles whole patterns and passes selection requests on to the processor.
 */
#include "engine/sequencers/chord/ChordSeqModels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/chord/ChordRandomize.h"

namespace Orb::Zx {

namespace chords {

int commandClass(int command) { return commandGroup(command); }

int classCommand(int commandClass) {
    static const int kCommands[5] = {8, 10, 12, 5, 14};
    // Any class outside 1..4, including the -1 of a command without a group, falls back to the
    // bass command 8.
    return commandClass >= 1 && commandClass <= 4 ? kCommands[commandClass] : 8;
}

} // namespace chords

namespace {

constexpr int kSnapshotBytes = int(sizeof(ChordPattern));
constexpr int kBaselineKind = -2;
constexpr float kPerStep = 1.0f / 127.0f;
constexpr float kFractionOfLoop = 0.0625f; // 1 / 16 beats

// The 0.1 makes up for rounding in the trip through kPerStep: class 3 sent as 3 / 127 may come
// back slightly under 3, and plain truncation would make it 2.
int classOf(float value) { return int(value * 127.0f + 0.1f); }
bool finite(float v) { return std::isfinite(v); }

// The whole pattern with its unused events zeroed, so equal patterns give equal snapshots.
void toSnapshot(const ChordPattern& p, ChordPattern& out) {
    // out is cleared before p is read, so the two must be different objects. The clamped count
    // keeps the copy within the event array.
    out = ChordPattern{};
    out.count = std::clamp(p.count, 0, ChordPattern::kMaxEvents);
    out.loopStart = p.loopStart;
    out.loopEnd = p.loopEnd;
    std::copy(p.events, p.events + out.count, out.events);
}

} // namespace

// ---- pattern model

ChordSeqPatternModel::ChordSeqPatternModel(ChordProcessor* part)
    : part_(part), randomHistory_(kRandomizeCapacity, kSnapshotBytes), snapshot_(std::make_unique<ChordPattern>()),
      gestureCopy_(std::make_unique<ChordPattern>()), scratch_(std::make_unique<ChordNoteList>()),
      barClipboard_(std::make_unique<ChordNoteList>()) {
    for (auto& h : undo_)
        h = std::make_unique<UndoHistory>(kSnapshotBytes);
    // Room for the largest pattern up front, so rebuilding the view does not reallocate the list.
    events_.reserve(ChordPattern::kMaxEvents);
    macroActions_ = {{QStringLiteral("Copy phrase to 4 bars"), kCopyTo4Bars, 0.0f},
                     {QStringLiteral("Copy bar"), kCopyBar, 0.0f},
                     {QStringLiteral("Paste bar"), kPasteBar, 0.0f}};
}

ChordSeqPatternModel::~ChordSeqPatternModel() = default;

void ChordSeqPatternModel::setClock(const UndoHistory::Clock& clock) {
    for (auto& h : undo_)
        h->setClock(clock);
}

int ChordSeqPatternModel::current() const { return std::clamp(part_->shownPattern(), 0, kPatterns - 1); }
// Looked up anew at each call, so an edit follows the pattern shown at that moment.
ChordPattern& ChordSeqPatternModel::pattern() { return part_->editable(current()); }

int ChordSeqPatternModel::startEvent(int ordinal) {
    if (ordinal < 0)
        return -1;
    const ChordPattern& p = pattern();
    // Counts every start, muted ones included, just as rebuildEventView lists them, so an index
    // from the view names the same event here. For start, end, start, ordinal 1 gives list index
    // 2.
    for (int i = 0, n = 0; i < std::clamp(p.count, 0, ChordPattern::kMaxEvents); ++i)
        if (p.events[i].status == 0x90 && n++ == ordinal)
            return i;
    return -1;
}

size_t ChordSeqPatternModel::addListener(ModelListener::Callback callback, void* user) {
    listeners_.push_back({callback, user});
    return listeners_.size();
}
void ChordSeqPatternModel::removeListener(ModelListener::Callback callback, void* user) {
    removeFirstListener(listeners_, callback, user);
}
void ChordSeqPatternModel::notifyContentChanged() {
    // Marked before the listeners run, so one that reads events during the callback gets the new
    // content.
    eventViewStale_ = true;
    callListeners(listeners_, true);
}
void ChordSeqPatternModel::notifyPlayStateChanged() {
    playViewStale_ = true;
    callListeners(listeners_, false);
}

// The view is rebuilt on the first read after a change, so several changes in a row cost one
// rebuild. The getters that return lane or event data call this first.
void ChordSeqPatternModel::rebuildEventView() {
    if (!eventViewStale_)
        return;
    eventViewStale_ = false;
    const ChordPattern& p = pattern();
    laneInfo_ = PatternLaneInfo{1.0f, 0.25f, 0.0f, p.loopStart, p.loopEnd, 0};
    events_.clear();
    const int count = std::clamp(p.count, 0, ChordPattern::kMaxEvents);
    for (int i = 0; i < count; ++i) {
        const ChordEvent& e = p.events[i];
        if (e.status != 0x90)
            continue;
        PatternEventView v;
        v.start = e.time;
        // Stands when no later event has the same command: a start at 1 with a loop end of 4 shows
        // length 3. Otherwise the next start or end of that command sets the length, so a repeated
        // command cuts off the note before it.
        v.length = p.loopEnd - e.time;
        for (int j = i + 1; j < count; ++j)
            if (p.events[j].command == e.command && (p.events[j].status == 0x80 || p.events[j].status == 0x90)) {
                v.length = p.events[j].time - e.time;
                if (v.length < 0.0f)
                    v.length = 0.1f;
                break;
            }
        v.state = (e.flags & ChordPattern::kMuted) ? 2 : 1;
        // Scaled to the units setEventValue takes back: class and velocity in steps of 1 / 127,
        // strum types 0, 1, 2 as 0, 0.5, 1.
        v.values = {float(chords::commandClass(e.command)) * kPerStep, float(e.velocity) * kPerStep,
                    float(e.strum) * 0.5f};
        events_.push_back(std::move(v));
    }
}

int ChordSeqPatternModel::getLaneCount() {
    rebuildEventView();
    return 1;
}
PatternLaneInfo ChordSeqPatternModel::getLaneInfo(int) {
    rebuildEventView();
    return laneInfo_;
}
int ChordSeqPatternModel::getEventCount() {
    rebuildEventView();
    return int(events_.size());
}
int ChordSeqPatternModel::getValueLaneIndex(int kind) {
    return kind == kValueMain ? 0 : kind == kValueLevel ? 1 : kind == kValueArp ? 2 : -1;
}
PatternEventView ChordSeqPatternModel::getEvent(int, int index) {
    rebuildEventView();
    return index >= 0 && index < int(events_.size()) ? events_[size_t(index)] : PatternEventView{};
}
PatternEventView ChordSeqPatternModel::getLaneState(int) { return PatternEventView{}; }
PlayingEventList ChordSeqPatternModel::getPlayingEvents() {
    if (playViewStale_) {
        playViewStale_ = false;
        playing_.indices.assign(ChordPattern::kMaxEvents, 0);
        // Only the first count entries are meaningful; the rest of the 512 are zero filler.
        playing_.count = part_->soundingEvents(playing_.indices.data(), ChordPattern::kMaxEvents);
    }
    return playing_;
}
int ChordSeqPatternModel::getCurrentPattern() { return current(); }

// ---- the edit protocol

void ChordSeqPatternModel::baseline() {
    const int k = current();
    if (baseline_[k])
        return;
    baseline_[k] = true;
    toSnapshot(pattern(), *snapshot_);
    undo_[k]->push(snapshot_.get(), kBaselineKind, k, true);
}

void ChordSeqPatternModel::recordStep() {
    toSnapshot(pattern(), *snapshot_);
    // Steps recorded between two increases of editSerial_ carry the same number. kGestureNewStep
    // and every macro action raise it.
    undo_[current()]->push(snapshot_.get(), editSerial_, current(), false);
}

void ChordSeqPatternModel::update() { part_->commitPattern(current()); }

int ChordSeqPatternModel::setEventValue(int, int index, int position, float value) {
    randomizeSession_ = false;
    const int e = startEvent(index);
    if (e < 0 || !finite(value) || position < 0 || position > 2)
        return index;
    baseline();
    ChordPattern& p = pattern();
    if (position == 0) {
        const int command = chords::classCommand(classOf(value));
        // The end is looked up before the start's command changes, because the search matches on
        // that command. Both then get the new one, or the pair would come apart.
        const int end = findChordNoteOff(p, e);
        p.events[e].command = uint8_t(command);
        if (end >= 0)
            p.events[end].command = uint8_t(command);
    } else if (position == 1) {
        // At least 1, so that a value of 0 does not produce a start with velocity 0.
        p.events[e].velocity = uint8_t(std::clamp(int(value * 127.0f + 0.1f), 1, 127));
    } else {
        p.events[e].strum = uint8_t(std::clamp(int(value * 2.0f + 0.5f), 0, 2));
    }
    update();
    recordStep();
    return index;
}

bool ChordSeqPatternModel::setEventFlag(int, int index, int kind, bool on) {
    randomizeSession_ = false;
    const int e = startEvent(index);
    if (e < 0 || kind != kFlagMuted)
        return true;
    baseline();
    ChordPattern& p = pattern();
    const int end = findChordNoteOff(p, e);
    // The start and its end carry the flag together; a start without an end is flagged alone.
    for (int i : {e, end})
        if (i >= 0)
            p.events[i].flags = on ? (p.events[i].flags | ChordPattern::kMuted) : (p.events[i].flags & ~ChordPattern::kMuted);
    update();
    recordStep();
    return true;
}

int ChordSeqPatternModel::setEventLength(int, int index, float length) {
    randomizeSession_ = false;
    const int e = startEvent(index);
    ChordPattern& p = pattern();
    const int end = e >= 0 ? findChordNoteOff(p, e) : -1;
    if (end < 0 || !finite(length))
        return index;
    baseline();
    const ChordEvent& s = p.events[e];
    // The end may not reach the next start of the same command, or the pattern's end if there is
    // none. With a start at 1, length 2 and the next start at 2.5, it lands at 2.499. A zero or
    // negative length puts it on the start itself.
    float limit = chordEdit::kPatternBeats;
    for (int i = 0; i < p.count; ++i)
        if (p.events[i].status == 0x90 && p.events[i].command == s.command && p.events[i].time > s.time) {
            limit = p.events[i].time;
            break;
        }
    p.events[end].time = std::max(s.time, std::min(s.time + length - 0.001f, limit - 0.001f));
    // The moved end may have passed other events. The sort is stable, so an end at the same time
    // as its start stays behind it.
    sortChordEvents(p, -1);
    update();
    recordStep();
    return index;
}

int ChordSeqPatternModel::setEventStart(int, int, float) {
    randomizeSession_ = false;
    return -1;
}

int ChordSeqPatternModel::setEventStartAndNote(int, int index, float start, int hold, float mainValue) {
    randomizeSession_ = false;
    if (hold)
        return index;
    if (!finite(start) || !finite(mainValue) || start < 0.0f || start >= chordEdit::kPatternBeats)
        return index;
    chordEdit::collectNotes(pattern(), *scratch_);
    // Checked before baseline, so a refused move leaves the undo history alone. The index counts
    // the notes just collected into scratch_, which moveNote then works from.
    if (index < 0 || index >= scratch_->count)
        return index;
    baseline();
    chordEdit::moveNote(pattern(), *scratch_, index, start, chords::classCommand(classOf(mainValue)));
    update();
    recordStep();
    return 0;
}

int ChordSeqPatternModel::deleteEvent(int, int index) {
    if (startEvent(index) < 0)
        return -1;
    baseline();
    // The outcome only chooses how the pattern is committed; an undo step is recorded in either
    // case, and the answer is -1 throughout.
    if (chordEdit::deleteNote(pattern(), index) == chordEdit::Deleted::kNote)
        update();
    else
        part_->commitPattern(current(), false);
    recordStep();
    return -1;
}

int ChordSeqPatternModel::addEvent(int, float start, int mainValue) {
    if (!finite(start) || start < 0.0f || start >= chordEdit::kPatternBeats)
        return -1;
    baseline();
    // mainValue is the class number itself here, not the 0..1 value that setEventValue and
    // setEventStartAndNote convert. When nothing could be added, neither a commit nor an undo step
    // follows.
    const int added = chordEdit::addNote(pattern(), start, chords::classCommand(mainValue), part_->defaultVelocity());
    if (added < 0)
        return -1;
    update();
    recordStep();
    return added;
}

void ChordSeqPatternModel::editGesture(int operation) {
    randomizeSession_ = false;
    switch (operation) {
    case kGestureBegin:
        gesture_ = true;
        *gestureCopy_ = pattern();
        break;
    case kGestureCancel:
        // Puts back the whole pattern as copied at kGestureBegin, so a begin must have come first.
        // Undo steps recorded since then stay in the history.
        pattern() = *gestureCopy_;
        update();
        break;
    case kGestureEnd:
        gesture_ = false;
        break;
    case kGestureNewStep:
        ++editSerial_;
        break;
    default:
        break;
    }
}

void ChordSeqPatternModel::setLoopStart(float fraction) {
    randomizeSession_ = false;
    if (!finite(fraction))
        return;
    ChordPattern& p = pattern();
    // Rounds to a whole beat of 16: 0.26 gives 4.16 and so beat 4. If that leaves less than one
    // beat before the loop end, the start moves back, to 3 for an end of 4.
    float start = std::max(0.0f, std::floor(std::min(fraction, 1.0f) * 16.0f + 0.5f));
    if (p.loopEnd - start < 1.0f)
        start = std::max(0.0f, p.loopEnd - 1.0f);
    p.loopStart = start;
    update();
}

void ChordSeqPatternModel::setLoopEnd(float fraction) {
    randomizeSession_ = false;
    if (!finite(fraction))
        return;
    ChordPattern& p = pattern();
    // The counterpart of setLoopStart, pushing the end instead: with a start of 3, a fraction of
    // 0.125 asks for beat 2 and gets 4. Neither of the two records an undo step.
    float end = std::floor(std::clamp(fraction, 0.0f, 1.0f) * 16.0f + 0.5f);
    if (end - p.loopStart < 1.0f)
        end = p.loopStart + 1.0f;
    p.loopEnd = end;
    update();
}

float ChordSeqPatternModel::getPlayPosition() {
    float cursor = 0.0f;
    if (!part_->shownCursor(&cursor, true))
        return -1.0f;
    const ChordPattern& p = pattern();
    const float length = p.loopEnd - p.loopStart;
    // A cursor of 1 in a loop of 4 beats gives 0.25. -1 stands for no position, which also covers
    // a loop without length and avoids the division by zero.
    return length > 0.0f ? cursor / length : -1.0f;
}

std::vector<float> ChordSeqPatternModel::getLoopRange() {
    const ChordPattern& p = pattern();
    return {p.loopStart * kFractionOfLoop, p.loopEnd * kFractionOfLoop};
}

void ChordSeqPatternModel::storeEditState(int id, const void* bytes, int length) {
    editStates_.store(id, bytes, length);
}

const void* ChordSeqPatternModel::editState(int id, int* length) const {
    return editStates_.find(id, length);
}

// ---- undo

bool ChordSeqPatternModel::canUndo() { return undo_[current()]->canStepBack(); }
bool ChordSeqPatternModel::canRedo() { return undo_[current()]->canStepForward(); }

void ChordSeqPatternModel::undo() {
    randomizeSession_ = false;
    UndoHistory& h = *undo_[current()];
    if (!h.canStepBack() || !h.stepBack(snapshot_.get()))
        return;
    // The restored state is committed but not recorded, so undoing adds no step of its own. Ending
    // the randomise session makes the next randomize start from the restored pattern.
    toSnapshot(*snapshot_, pattern());
    update();
}

void ChordSeqPatternModel::redo() {
    randomizeSession_ = false;
    if (!undo_[current()]->stepForward(snapshot_.get()))
        return;
    toSnapshot(*snapshot_, pattern());
    update();
}

// ---- randomising

void ChordSeqPatternModel::randomize() {
    // The first call of a session keeps the current pattern as the starting point. Edits that
    // clear randomizeSession_ make the next call take a new one.
    if (!randomizeSession_) {
        toSnapshot(pattern(), *snapshot_);
        randomHistory_.restart(snapshot_.get());
        randomHistory_.push(snapshot_.get());
        randomizeSession_ = true;
    }
    baseline();
    // Each result is drawn from the session's starting pattern and not from the previous result,
    // so repeated calls do not drift further and further away.
    if (randomHistory_.hasStart())
        toSnapshot(*reinterpret_cast<const ChordPattern*>(randomHistory_.start()), pattern());
    part_->randomize(pattern());
    update();
    toSnapshot(pattern(), *snapshot_);
    // Each result goes into both histories: this one serves previousRandom and nextRandom, the
    // step recorded after it serves undo.
    randomHistory_.push(snapshot_.get());
    recordStep();
}

void ChordSeqPatternModel::stepRandom(bool forward) {
    const int available = forward ? randomHistory_.forwardCount() : randomHistory_.backCount();
    if (available <= 0 || !randomHistory_.hasStart())
        return;
    const bool found = forward ? randomHistory_.stepForward(snapshot_.get()) : randomHistory_.stepBack(snapshot_.get());
    // An empty snapshot is not applied, so stepping through the results never blanks the pattern.
    // A step that is applied is committed without an undo step.
    if (!found || snapshot_->count <= 0)
        return;
    toSnapshot(*snapshot_, pattern());
    update();
}

void ChordSeqPatternModel::previousRandom() { stepRandom(false); }
void ChordSeqPatternModel::nextRandom() { stepRandom(true); }

std::vector<NamedOption> ChordSeqPatternModel::getRandomizeLanes() {
    const auto on = [&](int index) { return part_->getParameter(index) > 0.5f ? 1.0f : 0.0f; };
    return {{QStringLiteral("Arpeggio"), 0, on(ChordProcessor::kRandParamReorder)},
            {QStringLiteral("Velo"), 1, on(ChordProcessor::kRandParamVelo)},
            {QStringLiteral("Strum Type"), 2, on(ChordProcessor::kRandParamType)}};
}

void ChordSeqPatternModel::setRandomizeOption(int lane, float value) {
    if (lane >= 0 && lane <= 2)
        part_->setParameter(ChordProcessor::kRandParamReorder + lane, value);
}

int ChordSeqPatternModel::canStepRandom(bool forward) {
    return forward ? randomHistory_.forwardCount() : randomHistory_.backCount();
}

// ---- macro actions

std::vector<NamedOption> ChordSeqPatternModel::getMacroActionNames() { return macroActions_; }

void ChordSeqPatternModel::performMacroAction(int id, float argument) {
    // Raised first, so the action's undo step does not share its number with the edit before it.
    ++editSerial_;
    randomizeSession_ = false;
    if (!finite(argument))
        return;
    // The argument is a bar number sent as a float; 0.1 guards against values just under a whole
    // number, and anything outside 0..3 goes to the nearest bar.
    const int bar = std::clamp(int(argument + 0.1f), 0, 3);
    switch (id) {
    case kCopyTo4Bars:
        baseline();
        chordEdit::copyPhraseTo4Bars(pattern(), *scratch_);
        break;
    case kCopyBar:
        chordEdit::copyBar(pattern(), bar, *barClipboard_);
        // Copying fills only the clipboard, so it leaves without a commit or an undo step.
        // barClipboard_ is separate from scratch_, which other edits overwrite.
        return;
    case kPasteBar:
        baseline();
        chordEdit::pasteBar(pattern(), bar, *barClipboard_, *scratch_);
        break;
    default:
        return;
    }
    update();
    recordStep();
}

void ChordSeqPatternModel::revertToLoaded() {
    randomizeSession_ = false;
    // Recorded like any other edit, so going back to the loaded pattern can itself be undone.
    baseline();
    pattern() = part_->loaded(current());
    update();
    recordStep();
}

// ---- multi-pattern model

ChordSeqMultiPatternModel::ChordSeqMultiPatternModel(ChordProcessor* part)
    : part_(part), clipboard_(std::make_unique<ChordPattern>()) {}

ChordSeqMultiPatternModel::~ChordSeqMultiPatternModel() = default;

size_t ChordSeqMultiPatternModel::addListener(ModelListener::Callback callback, void* user) {
    listeners_.push_back({callback, user});
    return listeners_.size();
}
void ChordSeqMultiPatternModel::removeListener(ModelListener::Callback callback, void* user) {
    removeFirstListener(listeners_, callback, user);
}
void ChordSeqMultiPatternModel::notifyListChanged() { callListeners(listeners_, true); }
void ChordSeqMultiPatternModel::notifySelectionChanged() { callListeners(listeners_, false); }

const int* ChordSeqMultiPatternModel::getSelectedPatterns(int* count) {
    // The answer points at this member, so the next call overwrites what an earlier caller still
    // holds. The selection is always one pattern.
    selected_ = part_->shownPattern();
    if (count)
        *count = 1;
    return &selected_;
}
int ChordSeqMultiPatternModel::getCurrentPattern() { return part_->shownPattern(); }
const char* ChordSeqMultiPatternModel::getPatternName(int) { return ""; }

void ChordSeqMultiPatternModel::setCurrentPattern(int pattern, bool) {
    if (pattern >= 0 && pattern < ChordSeqPatternModel::kPatterns)
        part_->requestPattern(pattern);
}

void ChordSeqMultiPatternModel::commitPatternSwitch() { part_->requestRelease(); }

void ChordSeqMultiPatternModel::copyPattern(int pattern) {
    if (pattern >= 0 && pattern < ChordSeqPatternModel::kPatterns)
        *clipboard_ = part_->editable(pattern);
}

void ChordSeqMultiPatternModel::pastePattern(int pattern) {
    if (pattern < 0 || pattern >= ChordSeqPatternModel::kPatterns)
        return;
    // Takes over the loop bounds along with the events. Before any copy the clipboard holds a
    // default pattern, so pasting then empties the target and sets its loop to 0..4.
    part_->editable(pattern) = *clipboard_;
    part_->commitPattern(pattern);
}

void ChordSeqMultiPatternModel::clearPattern(int pattern) {
    if (pattern < 0 || pattern >= ChordSeqPatternModel::kPatterns)
        return;
    // Only the count is reset: the loop bounds stay, and the old events remain in the array past
    // the count, where they are ignored.
    part_->editable(pattern).count = 0;
    part_->commitPattern(pattern);
}

const uint8_t* ChordSeqMultiPatternModel::exportMidiFile(int pattern, int* length) {
    return part_->exportMidiFile(pattern, length);
}

const void* ChordSeqMultiPatternModel::getExchangeEvents(int, int* length) {
    if (length)
        *length = 0;
    return nullptr;
}

} // namespace Orb::Zx
