/*
 * Presents the drum part to an editor as two models: the steps of the current pattern as lanes of
 * events, and the pattern list with its selection. The step model answers from two cached views,
 * one for content and one for play state; a notification merely marks its view stale, and the next
 * getter that needs it rebuilds it from the part. Edits go to the part and not into the cache, so
 * a changed step shows once notifyContentChanged has run. The list model caches no pattern data,
 * just the buffers behind the pointers it returns.
 */
#include "engine/sequencers/drum/DrumSeqModels.h"

#include <algorithm>
#include <cmath>

#include "engine/sequencers/SimpleDrumSequencer.h"
#include "engine/sequencers/shared/ModelSupport.h"

namespace Orb::Zx {

using namespace drums;

namespace {
// The pattern key of each pattern.
const char* keyName(int pattern) {
    static constexpr const char* kNames[kPatterns] = {"C3",  "C#3", "D3",  "D#3", "E3", "F3", "F#3", "G3",
                                                      "G#3", "A3",  "A#3", "B3",  "C4", "C#4", "D4", "D#4"};
    // The index is not checked here; getPatternName rejects anything outside 0..15 before it
    // calls.
    return kNames[pattern];
}
constexpr float kLaneStateValue = 100.0f;
} // namespace

SimpleDrumSeqPatternModel::SimpleDrumSeqPatternModel(SimpleDrumSequencer& part) : part_(part) {}

size_t SimpleDrumSeqPatternModel::addListener(ModelListener::Callback callback, void* user) {
    listeners_.push_back({callback, user});
    // The answer is the number of listeners after adding, not a lasting handle: removal goes by
    // the callback and user pair.
    return listeners_.size();
}

void SimpleDrumSeqPatternModel::removeListener(ModelListener::Callback callback, void* user) {
    removeFirstListener(listeners_, callback, user);
}

void SimpleDrumSeqPatternModel::rebuildEventView() {
    eventViewStale_ = false;
    const DrumSeqPattern& p = part_.pattern(part_.currentPattern());
    const float length = part_.stepLength();
    eventCount_ = part_.stepCount();
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes_[lane] = PatternLaneInfo{};
        lanes_[lane].scaleX = 1.0f;
        lanes_[lane].scaleY = length;
        lanes_[lane].laneFlag = p.lanes[lane].hasActiveSteps;
        // Fills sixteen slots per lane whatever the step count is, so getEvent can be bounded by
        // kSteps while getEventCount reports the part's own count.
        for (int step = 0; step < kSteps; ++step) {
            const DrumSeqStep& s = p.lanes[lane].steps[step];
            PatternEventView& v = events_[lane * kSteps + step];
            // Step 5 starts at 1.25 beats with a step length of 0.25; with triplets, step 3 starts
            // at about 1.0.
            v.start = float(step) * length;
            v.length = length;
            v.state = s.on & 1;
            // Levels 0, 1 and 2 become 1/3, 2/3 and 1, so even a soft step has a visible value.
            // setEventValue holds the inverse, and the two must change together.
            v.values.assign(1, float(s.level + 1) / 3.0f);
        }
    }
}

void SimpleDrumSeqPatternModel::rebuildPlayView() {
    playViewStale_ = false;
    const bool running = part_.running();
    const DrumSeqPattern& p = part_.pattern(part_.currentPattern());
    for (int lane = 0; lane < kLanes; ++lane) {
        PatternEventView& v = play_[lane];
        const int step = part_.lastFiredStep(lane);
        if (running) {
            // A negative last fired step is shown as step 0 at beat 0, which also keeps the index
            // into steps valid.
            const int shown = std::clamp(step, 0, kSteps - 1);
            v.start = float(std::max(step, 0)) * part_.stepLength();
            v.length = part_.stepLength();
            v.state = p.lanes[lane].steps[shown].on & 1;
            v.values.assign(1, kLaneStateValue);
        } else {
            // Start -1 with length 0 tells a stopped lane from one that is playing its first step,
            // which starts at 0.
            v.start = -1.0f;
            v.length = 0.0f;
            v.state = 0;
            v.values.assign(1, 0.0f);
        }
    }
}

int SimpleDrumSeqPatternModel::getLaneCount() {
    if (eventViewStale_)
        rebuildEventView();
    return kLanes;
}

PatternLaneInfo SimpleDrumSeqPatternModel::getLaneInfo(int lane) {
    if (eventViewStale_)
        rebuildEventView();
    return lane >= 0 && lane < kLanes ? lanes_[lane] : PatternLaneInfo{};
}

int SimpleDrumSeqPatternModel::getEventCount() {
    if (eventViewStale_)
        rebuildEventView();
    return eventCount_;
}

PatternEventView SimpleDrumSeqPatternModel::getEvent(int lane, int index) {
    if (eventViewStale_)
        rebuildEventView();
    if (lane < 0 || lane >= kLanes || index < 0 || index >= kSteps)
        return {};
    return events_[lane * kSteps + index];
}

PatternEventView SimpleDrumSeqPatternModel::getLaneState(int lane) {
    if (playViewStale_)
        rebuildPlayView();
    return lane >= 0 && lane < kLanes ? play_[lane] : PatternEventView{};
}

int SimpleDrumSeqPatternModel::getCurrentPattern() { return part_.currentPattern(); }

int SimpleDrumSeqPatternModel::setEventValue(int lane, int index, int kind, float value) {
    if (kind != 0 || !std::isfinite(value))
        return 1;
    // The cast truncates: 1.0 gives level 2, 2/3 gives 1 and 0.5 gives 0. NaN and infinity are
    // turned away above because they have no int value.
    part_.setStepLevel(part_.currentPattern(), lane, index, int(3.0f * value - 1.0f));
    return 1;
}

bool SimpleDrumSeqPatternModel::setEventFlag(int lane, int index, int kind, bool on) {
    if (kind == kFlagStepOn)
        part_.setStepOn(part_.currentPattern(), lane, index, on);
    return true;
}

// ---- the pattern list

size_t SimpleDrumSeqMultiPatternModel::addListener(ModelListener::Callback callback, void* user) {
    listeners_.push_back({callback, user});
    return listeners_.size();
}

void SimpleDrumSeqMultiPatternModel::removeListener(ModelListener::Callback callback, void* user) {
    removeFirstListener(listeners_, callback, user);
}

void SimpleDrumSeqMultiPatternModel::notifyListChanged() { callListeners(listeners_, false); }
void SimpleDrumSeqMultiPatternModel::notifySelectionChanged() { callListeners(listeners_, true); }

const int* SimpleDrumSeqMultiPatternModel::getSelectedPatterns(int* count) {
    // Refills the model's own array, so a pointer from an earlier call shows the new selection
    // too.
    const int n = part_.selectedPatterns(selected_);
    if (count)
        *count = n;
    return selected_;
}

int SimpleDrumSeqMultiPatternModel::getCurrentPattern() { return part_.currentPattern(); }

const char* SimpleDrumSeqMultiPatternModel::getPatternName(int pattern) {
    // The text lives in name_, which keeps the returned pointer valid after the return; index 6
    // gives "7 - F#3".
    if (pattern < 0 || pattern >= kPatterns)
        name_.clear();
    else
        name_ = std::to_string(pattern + 1) + " - " + keyName(pattern);
    return name_.c_str();
}

void SimpleDrumSeqMultiPatternModel::setCurrentPattern(int pattern, bool toggle) {
    part_.requestSelect(pattern, toggle);
}

void SimpleDrumSeqMultiPatternModel::copyPattern(int pattern) {
    // Listeners hear of a copy only when the part accepted it, with the same flag that a selection
    // change sends.
    if (!part_.copyPattern(pattern))
        return;
    callListeners(listeners_, true);
}

void SimpleDrumSeqMultiPatternModel::pastePattern(int pattern) { part_.pastePattern(pattern); }
void SimpleDrumSeqMultiPatternModel::clearPattern(int pattern) { part_.clearPattern(pattern); }

} // namespace Orb::Zx
