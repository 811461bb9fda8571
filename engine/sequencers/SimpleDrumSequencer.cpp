/*
 * Plays drum patterns as notes, one step at a time on each lane, and lets the user edit, chain and
 * select patterns while they play. The main thread edits its own pattern set and publishes a full
 * copy; the audio thread adopts the newest copy at the start of a block or at an incoming message.
 * Buttons, codes and pattern keys all end in the same start and stop logic, which sets the clock
 * and fills the event queue. While running, the queue holds one entry per lane, and firing an
 * entry queues that lane's next step. Results go back through atomic copies and a mask of notices
 * that idle delivers.
 */
#include "engine/sequencers/SimpleDrumSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxBytes.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxMidiPartQueue.h"
#include "engine/core/ZxPatch.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

using namespace drums;

namespace {

const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kSpeedType("Half|Normal|Double");
const kxParameterTypeString kSyncType("Beat|1/16|Off");
const kxParameterTypeString kChainingType("Off|On");

// The Speed list index selects from this table and from kGuardWindows together, so both need the
// same order: doubling the speed halves the guard window.
constexpr double kSpeedFactors[3] = {0.5, 1.0, 2.0};
constexpr float kGuardWindows[3] = {0.08f, 0.04f, 0.02f}; // seconds, by Speed
// Drum sync modes and the shared clock's modes they follow.
constexpr int kClockModes[3] = {SequencerClock::kSyncBar, SequencerClock::kSyncSixteenth, SequencerClock::kSyncOff};

// Pattern keys map one to one to the sixteen patterns, so key 62 plays pattern 2, counted from 0.
// The two key ranges must not overlap, because handleNoteInput tests the pads first.
constexpr int kPatternKey = 60, kPadKeyLow = 36, kPadKeyHigh = 51, kPatternKeyHigh = 75;
// Lane (from 0) of each pad key 36..51, by the General MIDI drum map.
constexpr int kPadLanes[16] = {0, 2, 1, 3, 1, 7, 4, 7, 4, 6, 5, 6, 6, 9, 6, 8};
constexpr double kResyncMargin = 0.02; // beats a step may have begun and still count as current
// A running clock can dip below zero by less than a pattern length, so the stopped value lies far
// from zero.
constexpr float kStoppedClock = -100.0f;
constexpr uint8_t kNoteOffVelocity = 0x80;
constexpr uint8_t kControlAllSoundOff = 120, kControlAllNotesOff = 123;
constexpr const char* kDoubleTriggerText = "DrumSeq: double trigger detected and blocked [ patt %d, lane %d ]";

// The queued step entry (the engine's 0x10 note entry): note, velocity, time at 32, step at 36,
// lane at 40.
constexpr int kEntryTime = 32, kEntryStep = 36, kEntryLane = 40;

// Bits of the pending notification codes.
int noticeBit(int32_t code) {
    // This mapping and noticeCode must stay inverses: raise sets the bit chosen here and idle
    // turns it back into a code. Unknown codes give -1, which raise ignores.
    switch (code) {
    case SimpleDrumSequencer::kNoticeLaneStates: return 0;
    case SimpleDrumSequencer::kNoticeTransport: return 1;
    case SimpleDrumSequencer::kNoticeStopPressed: return 2;
    case SimpleDrumSequencer::kNoticeSteps: return 3;
    case SimpleDrumSequencer::kNoticeSelection: return 4;
    case SimpleDrumSequencer::kNoticePatternData: return 5;
    default:
        // Lane hits take one bit per lane from 6 up, so a hit on lane 3 sets bit 9.
        if (code >= SimpleDrumSequencer::kNoticeLaneHit1 && code < SimpleDrumSequencer::kNoticeLaneHit1 + kLanes)
            return 6 + code - SimpleDrumSequencer::kNoticeLaneHit1;
        return -1;
    }
}
int32_t noticeCode(int bit) {
    // The table order is the bit order of noticeBit; moving an entry here alone would send
    // observers the wrong code.
    constexpr int32_t kCodes[6] = {SimpleDrumSequencer::kNoticeLaneStates, SimpleDrumSequencer::kNoticeTransport,
                                   SimpleDrumSequencer::kNoticeStopPressed, SimpleDrumSequencer::kNoticeSteps,
                                   SimpleDrumSequencer::kNoticeSelection, SimpleDrumSequencer::kNoticePatternData};
    return bit < 6 ? kCodes[bit] : SimpleDrumSequencer::kNoticeLaneHit1 + (bit - 6);
}


} // namespace

using D = SimpleDrumSequencer;
#define SOLO(n, name) {D::kSolo1 + n - 1, "Solo" #n, 0, 0.0f, name " Solo", &kxOnOffType, nullptr, 0}
#define MUTE(n, name) {D::kMute1 + n - 1, "Mute" #n, 0, 0.0f, name " Mute", &kxOnOffType, nullptr, 0}
// Pattern entries have no value type: applyParameter ignores their indices, and setData and
// getData carry the contents as encoded chunks under the same numbers.
#define PATT(n) {D::kPatt1 + n - 1, "Patt" #n, 0, 0.0f, "", nullptr, nullptr, 0}
const kxParameterInfo SimpleDrumSequencer::kParameters[kParameterCount] = {
    {D::kActive, "Active", 0, 1.0f, "Active", &kxOnOffType, nullptr, 3},
    {D::kPlay, "Play", 0, 0.0f, "Play", &kxOnOffType, nullptr, 2},
    {D::kStop, "Stop", 0, 0.0f, "Stop", &kxOnOffType, nullptr, 2},
    {D::kLatch, "Latch", 0, 0.0f, "Latch", &kxOnOffType, nullptr, 2},
    {D::kGrooveDepth, "GrooveDepth", 0, 0.0f, "Groove", &kPercentType, nullptr, 0},
    {D::kSpeed, "Speed", 0, 0.5f, "Speed", &kSpeedType, nullptr, 2},
    {D::kSync, "Sync", 0, 0.0f, "Sync Mode", &kSyncType, nullptr, 2},
    {D::kTriplets, "Triplets", 0, 0.0f, "Triplets", &kxOnOffType, nullptr, 2},
    {D::kDynamics, "Dynamics", 0, 0.5f, "Dynamics", &kPercentType, nullptr, 0},
    SOLO(1, "Kick"), SOLO(2, "Snare"), SOLO(3, "Rim"), SOLO(4, "Clap"), SOLO(5, "Closed Hihat"),
    SOLO(6, "Open Hihat"), SOLO(7, "Hi Tom"), SOLO(8, "Lo Tom"), SOLO(9, "Ride"), SOLO(10, "Crash"),
    MUTE(1, "Kick"), MUTE(2, "Snare"), MUTE(3, "Rim"), MUTE(4, "Clap"), MUTE(5, "Closed Hihat"),
    MUTE(6, "Open Hihat"), MUTE(7, "Hi Tom"), MUTE(8, "Lo Tom"), MUTE(9, "Ride"), MUTE(10, "Crash"),
    {D::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
    {D::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
    {D::kPattChaining, "PattChaining", 0, 1.0f, "Pattern Chaining", &kChainingType, nullptr, 3},
    {D::kNoteOffResponse, "NoteOffResponse", 0, 0.0f, "NoteOff Response ", &kxOnOffType, nullptr, 3},
    PATT(1), PATT(2), PATT(3), PATT(4), PATT(5), PATT(6), PATT(7), PATT(8),
    PATT(9), PATT(10), PATT(11), PATT(12), PATT(13), PATT(14), PATT(15), PATT(16),
    {D::kResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0},
};
#undef SOLO
#undef MUTE
#undef PATT
// Nine controls, ten solos, ten mutes and four more entries put kPatt1 at 33; sixteen patterns and
// the reset entry bring the count to 50. Inserting a parameter before the patterns would also move
// the setData and getData codes derived from kPatt1.
static_assert(D::kParameterCount == 50 && D::kPatt1 == 33);

SimpleDrumSequencer::SimpleDrumSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), edit_(std::make_unique<DrumPatternSet>()) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
    fillFactoryPatterns(*edit_);
    clipboard_.reset(false);
    // playing() dereferences the current published set without a null check, so one must be in
    // place before anything audio-side runs.
    published_.install(std::make_unique<DrumPatternSet>(*edit_));
    patternModel_ = std::make_unique<SimpleDrumSeqPatternModel>(*this);
    multiModel_ = std::make_unique<SimpleDrumSeqMultiPatternModel>(*this);
    // -1 stands for "not in the chain" and "no step fired yet", since 0 is a valid place and a
    // valid step. The shown copies below start from the same value, so readers get no false step 0
    // before the first publishState.
    std::fill(std::begin(chainPlace_), std::end(chainPlace_), -1);
    std::fill(std::begin(lastFired_), std::end(lastFired_), -1);
    for (auto& c : shownChain_)
        c.store(-1, std::memory_order_relaxed);
    for (auto& t : shownTransport_)
        t.store(-1, std::memory_order_relaxed);
    for (auto& f : shownLastFired_)
        f.store(-1, std::memory_order_relaxed);
}

SimpleDrumSequencer::~SimpleDrumSequencer() = default;

kxDSP* createSimpleDrumSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return SimpleDrumSequencer::create(parent, streamInfo);
}

bool SimpleDrumSequencer::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    published_.adopt();
    clock_.refreshRates(streamInfo, &queue_);
    // Parameters come before the stop because stopSequencer derives the play mode in transport_[3]
    // from latch_. publishState follows so the main thread sees the stopped state without waiting
    // for a block.
    applyAllParameters();
    stopSequencer();
    publishState();
    return true;
}

// ---- parameters

void SimpleDrumSequencer::applyParameter(int index, float value) {
    const bool on = value > 0.5f;
    // The clamp matters because the result indexes fixed tables such as kSpeedFactors and
    // kClockModes.
    auto listIndex = [&](int entries) { return std::clamp(kParameters[index].type->toIndex(value), 0, entries - 1); };
    switch (index) {
    case kActive:
        active_ = on;
        break;
    // Play only files a request; processRequests later turns it into a pattern key press. Held
    // keys are forgotten and startedByCommand_ is set, so releasing a key no longer stops
    // playback. If already running, the pattern carries on and only this ownership changes.
    case kPlay:
        if (!on)
            break;
        if (!running_)
            requests_.start(current_);
        held_.clear();
        startedByCommand_ = true;
        updatePlayMode();
        resetPlay_.store(true, std::memory_order_release);
        break;
    case kStop:
        if (!on)
            break;
        // The flag is cleared before stopSequencer, which reads it when it writes the play mode.
        startedByCommand_ = false;
        updatePlayMode();
        if (running_)
            stopSequencer();
        raise(kNoticeStopPressed);
        resetStop_.store(true, std::memory_order_release);
        break;
    case kLatch:
        // Turning Latch off ends playback at once if no key is held; otherwise it goes on until
        // the last key is released, which is why startedByCommand_ is cleared too. updatePlayMode
        // runs after latch_ changes, because stopSequencer has just written the mode with the old
        // value.
        if (latch_ && !on && running_) {
            if (held_.count == 0)
                stopSequencer();
            startedByCommand_ = false;
        }
        latch_ = on;
        updatePlayMode();
        break;
    case kGrooveDepth:
        grooveDepth_ = std::clamp(value, 0.0f, 1.0f);
        break;
    case kSpeed: {
        const int speed = listIndex(3);
        clock_.setSpeedFactor(kSpeedFactors[speed]);
        guard_ = TriggerGuard(kGuardWindows[speed]);
        // Queued entries carry delays worked out at the old speed, so the lanes are rebuilt at the
        // next processRequests.
        resyncRequest_.store(true, std::memory_order_relaxed);
        break;
    }
    case kSync:
        // Nothing is moved now; the new mode counts from the next call of syncPosition.
        syncMode_ = listIndex(3);
        break;
    case kTriplets:
        // Step length and count must change together, and a running lane may stand at a step the
        // new grid lacks, so the lanes are resynced at once. Setting the same value again does
        // nothing, which keeps a repeated parameter pass from disturbing playback.
        if (triplets_ != on) {
            triplets_ = on;
            stepLength_ = on ? kTripletStepLength : kStepLength;
            stepCount_ = on ? kTripletSteps : kSteps;
            if (running_)
                resyncLanes(0.0);
            announcePatternChange();
        }
        break;
    case kDynamics:
        dynamics_ = std::clamp(value, 0.0f, 1.0f);
        break;
    case kPattChaining:
        chainingOn_ = listIndex(2) == 1;
        break;
    case kNoteOffResponse:
        noteOffResponse_ = on;
        break;
    default:
        if (index >= kSolo1 && index < kSolo1 + kLanes) {
            solo_[index - kSolo1] = value;
            updateLaneStates();
        } else if (index >= kMute1 && index < kMute1 + kLanes) {
            mute_[index - kMute1] = value;
            updateLaneStates();
        }
        break;
    }
}

// Turns the Solo and Mute switches into one state per lane: 0 plain, 1 soloed, 2 muted, 3 silenced
// by another lane's solo, 4 soloed but muted. States 0 and 1 sound, and other methods test just
// that limit. With Solo on lane 0 and Mute on lane 1, lane 0 gets 1, lane 1 gets 2 and the rest
// get 3.
void SimpleDrumSequencer::updateLaneStates() {
    bool anySolo = false;
    for (float s : solo_)
        anySolo |= s > 0.5f;
    for (int l = 0; l < kLanes; ++l) {
        const bool solo = solo_[l] > 0.5f, mute = mute_[l] > 0.5f;
        laneState_[l] = anySolo ? (solo ? (mute ? 4 : 1) : (mute ? 2 : 3)) : (mute ? 2 : 0);
    }
    raise(kNoticeLaneStates);
}

// Latch takes precedence over a command start, and plain key play is 0. The notice goes out only
// when the mode changes.
void SimpleDrumSequencer::updatePlayMode() {
    const int32_t mode = latch_ ? 2 : startedByCommand_ ? 1 : 0;
    if (transport_[3] != mode) {
        transport_[3] = mode;
        raise(kNoticeTransport);
    }
}

// Repeated notices of one kind merge into a single bit until idle takes the mask, so the audio
// thread never has to call an observer.
void SimpleDrumSequencer::raise(int32_t code) {
    const int bit = noticeBit(code);
    if (bit >= 0)
        notices_.fetch_or(1u << bit, std::memory_order_release);
}

// ---- main-thread pattern edits

const DrumSeqPattern& SimpleDrumSequencer::pattern(int index) const {
    // Reads the main thread's set, which can be ahead of what is being heard.
    return edit_->patterns[std::clamp(index, 0, kPatterns - 1)];
}

int SimpleDrumSequencer::lastFiredStep(int lane) const {
    return lane >= 0 && lane < kLanes ? shownLastFired_[lane].load(std::memory_order_relaxed) : -1;
}

// Publishes a separate copy of the whole set, so later edits to edit_ cannot alter data the audio
// thread is reading.
void SimpleDrumSequencer::publishPatterns() {
    published_.collect();
    published_.publish(std::make_unique<DrumPatternSet>(*edit_));
}

// Ends a main-thread pattern edit: publish, then announce. An entry already queued keeps the note
// and velocity computed when it was scheduled, so without restartLanes an edit is heard from each
// lane's next scheduling; with it, the queue is rebuilt from the new data.
void SimpleDrumSequencer::patternEdited(bool restartLanes) {
    publishPatterns();
    if (restartLanes)
        resyncRequest_.store(true, std::memory_order_release);
    // The announcement: the event view is stale, the list's listeners hear of it, the codes go
    // out at the next idle.
    patternModel_->notifyContentChanged();
    raise(kNoticePatternData);
    multiModel_->notifySelectionChanged();
    multiModel_->notifyListChanged();
    raise(kNoticeSelection);
}

// Keeps hasActiveSteps in line with the steps, since scheduleLaneStep uses a step's level only
// when that flag is set. A lane that gains its first step while running also sets the whole
// pattern's length to kPatternBeats and takes the current step count.
void SimpleDrumSequencer::updateLaneActive(int pattern, int lane) {
    DrumSeqPattern& p = edit_->patterns[pattern];
    DrumSeqLane& l = p.lanes[lane];
    const bool was = l.hasActiveSteps != 0;
    l.hasActiveSteps = l.anyOn() ? 1 : 0;
    if (!was && l.hasActiveSteps && running()) {
        p.length = kPatternBeats;
        l.stepCount = stepCount();
    }
}

bool SimpleDrumSequencer::setStepLevel(int pattern, int lane, int step, int level) {
    // The step limit is kSteps even with Triplets on, so steps beyond the triplet grid stay
    // editable.
    if (pattern < 0 || pattern >= kPatterns || lane < 0 || lane >= kLanes || step < 0 || step >= kSteps)
        return false;
    edit_->patterns[pattern].lanes[lane].steps[step].level = std::clamp(level, 0, 2);
    patternEdited(false);
    return true;
}

bool SimpleDrumSequencer::setStepOn(int pattern, int lane, int step, bool on) {
    if (pattern < 0 || pattern >= kPatterns || lane < 0 || lane >= kLanes || step < 0 || step >= kSteps)
        return false;
    DrumSeqStep& s = edit_->patterns[pattern].lanes[lane].steps[step];
    // Only bit 0 is the on switch; the other bits of the field survive.
    s.on = on ? (s.on | 1) : (s.on & ~1);
    // This has to precede patternEdited, which copies the set; otherwise the audio thread would
    // get a stale lane flag.
    updateLaneActive(pattern, lane);
    patternEdited(running());
    return true;
}

bool SimpleDrumSequencer::copyPattern(int pattern) {
    if (pattern < 0 || pattern >= kPatterns)
        return false;
    // The clipboard stays on the main thread, so nothing is published until a paste.
    clipboard_ = edit_->patterns[pattern];
    notifyObservers(kxEventNotify, kNoticeSelection, 0.0f);
    return true;
}

bool SimpleDrumSequencer::pastePattern(int pattern) {
    if (pattern < 0 || pattern >= kPatterns)
        return false;
    edit_->patterns[pattern] = clipboard_;
    // A pasted pattern may have another length, while the lanes' bases and positions were computed
    // from the old one, so they are restarted.
    patternEdited(true);
    return true;
}

bool SimpleDrumSequencer::clearPattern(int pattern) {
    if (pattern < 0 || pattern >= kPatterns)
        return false;
    edit_->patterns[pattern].reset(triplets());
    patternEdited(false);
    return true;
}

// Lists the chained patterns in index order, not chain order, or the current one if none is
// chained, so the result is at least 1. The caller's array needs room for kPatterns entries. The
// answer reflects the last publishState.
int SimpleDrumSequencer::selectedPatterns(int* out) const {
    int n = 0;
    if (chaining())
        for (int p = 0; p < kPatterns; ++p)
            if (shownChain_[p].load(std::memory_order_relaxed) >= 0)
                out[n++] = p;
    if (n == 0)
        out[n++] = currentPattern();
    return n;
}

// One atomic slot carries both the pattern and the kind of request: values from kPatterns up mean
// toggle, so toggling pattern 3 stores 19. Without chaining the index wraps, so 18 selects pattern
// 2; with chaining such an index is ignored. A second request before the audio thread looks
// replaces the first.
void SimpleDrumSequencer::requestSelect(int pattern, bool toggle) {
    if (pattern < 0)
        return;
    if (!chaining())
        selectRequest_.store(pattern % kPatterns, std::memory_order_release);
    else if (pattern < kPatterns)
        selectRequest_.store(pattern + (toggle ? kPatterns : 0), std::memory_order_release);
}

// ---- messages

bool SimpleDrumSequencer::setData(uint32_t code, const void* data, int size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (code >= uint32_t(kPatt1) && code < uint32_t(kPatt1 + kPatterns)) {
        // Decoding goes into a local pattern first, so a chunk that fails leaves the stored one
        // untouched.
        DrumSeqPattern decoded;
        if (!decodePattern(bytes, size, decoded))
            return false;
        edit_->patterns[code - kPatt1] = decoded;
        patternEdited(false);
        return true;
    }
    switch (code) {
    case kCodeReset:
        resetByte_ = 1;
        return true;
    case kCodeStartOrHold:
        // The data pointer serves only as a flag: null just clears the held keys, anything else
        // also starts the current pattern.
        requests_.clearHeld();
        if (data)
            requests_.start(currentPattern());
        return true;
    case kCodeRelease:
    case kCodeUntrigger:
        requests_.releaseLast();
        return true;
    case kCodePlay:
    case kCodePlayCC:
        requests_.commandStart(currentPattern());
        return true;
    case kCodeStop:
    case kCodeStopCC:
        requests_.commandStop();
        return true;
    case kCodePreview:
        // A preview of the wrong size is dropped, yet the code still counts as handled.
        if (size == 4 && bytes)
            previewRequest_.store(loadField<int32_t>(bytes), std::memory_order_release);
        return true;
    case kCodeRemoved:
        requests_.removed();
        return true;
    case kCodeRequests:
        if (size == 1 && bytes)
            requests_.reset(bytes[0]);
        return true;
    default:
        return ZxModule::setData(code, data, size);
    }
}

const void* SimpleDrumSequencer::getData(uint32_t code, int* size) {
    // Answers point into storage that later calls reuse: words and clock per thread, chunk_ per
    // object. A caller must copy what it wants to keep before asking again.
    static thread_local int32_t words[kLanes];
    static thread_local float clock;
    auto answer = [size](const void* p, int n) {
        if (size)
            *size = p ? n : 0;
        return p;
    };
    if (code >= uint32_t(kPatt1) && code < uint32_t(kPatt1 + kPatterns)) {
        chunk_ = encodePattern(edit_->patterns[code - kPatt1]);
        return answer(chunk_.data(), int(chunk_.size()));
    }
    switch (code) {
    case kCodeReset:
        resetByte_ = 1;
        return answer(&resetByte_, 1);
    case kCodeLaneStates:
        for (int l = 0; l < kLanes; ++l)
            words[l] = shownLaneState_[l].load(std::memory_order_relaxed);
        return answer(words, int(sizeof words));
    // The two model answers are pointers to objects this sequencer owns, valid only during its
    // lifetime.
    case kCodePatternModel:
        return answer(patternModel_.get(), int(sizeof(SimpleDrumSeqPatternModel)));
    case kCodeMultiModel:
        return answer(multiModel_.get(), int(sizeof(SimpleDrumSeqMultiPatternModel)));
    case kCodeTransport:
    case kCodeTransportCC:
        for (int i = 0; i < 7; ++i)
            words[i] = shownTransport_[i].load(std::memory_order_relaxed);
        return answer(words, 28);
    case kCodeBeat:
        words[0] = shownBeat_.load(std::memory_order_relaxed);
        return answer(words, 4);
    case kCodeCurrentPosition:
        if (!running())
            return answer(nullptr, 0);
        clock = shownClock_.load(std::memory_order_relaxed);
        return answer(&clock, 4);
    default:
        return answer(nullptr, 0);
    }
}

void SimpleDrumSequencer::idle() {
    published_.collect();
    // Play and Stop are buttons: they go back to 0 in this part's own slot of the patch.
    for (auto [flag, index] : {std::pair{&resetPlay_, int(kPlay)}, std::pair{&resetStop_, int(kStop)}}) {
        // The exchange takes the mark and clears it in one step, so a press arriving meanwhile is
        // kept for the next idle.
        if (!flag->exchange(false, std::memory_order_acq_rel))
            continue;
        if (patch_ && patch_->indexOfPart(this) >= 0)
            patch_->setPartParameter(this, index, 0.0f);
        else
            setParameter(index, 0.0f);
    }
    // The audio thread only sets this mark; the models' listeners are called here, on the main
    // thread.
    if (listenersDue_.exchange(false, std::memory_order_acq_rel)) {
        patternModel_->notifyContentChanged();
        multiModel_->notifySelectionChanged();
        multiModel_->notifyListChanged();
    }
    if (getObserverChain()) {
        // Taking the whole mask at once means a notice raised during delivery waits for the next
        // idle instead of being lost. Without an observer the mask is left alone, so its notices
        // remain pending for one that attaches later.
        uint32_t due = notices_.exchange(0, std::memory_order_acq_rel);
        if (due & (1u << noticeBit(kNoticeSteps)))
            patternModel_->notifyPlayStateChanged();
        for (int bit = 0; due; ++bit, due >>= 1)
            if (due & 1u)
                notifyObservers(kxEventNotify, noticeCode(bit), 0.0f);
    } else if (notices_.load(std::memory_order_relaxed) & (1u << noticeBit(kNoticeSteps))) {
        patternModel_->notifyPlayStateChanged();
    }
    ZxModule::idle();
}

// ---- audio thread

const DrumSeqPattern& SimpleDrumSequencer::playing() const { return published_.current()->patterns[current_]; }

double SimpleDrumSequencer::hostBeats() const {
    return streamInfo ? streamInfo->getSongPosition() - streamInfo->getPositionOffset() : 0.0;
}

double SimpleDrumSequencer::syncPosition(bool restart, bool keep) const {
    return clock_.syncPosition(kClockModes[syncMode_], restart, keep, hostBeats(), 0.0, playing().length,
                               clock_.position());
}

void SimpleDrumSequencer::hostInfoChanged(unsigned mask, double value) {
    clock_.refreshRates(streamInfo, &queue_);
    // A host start does not start the sequencer; it only sets hostPlaying_, which patternKeyOn
    // uses for its first position. After a host stop running_ is false, so the resync below is
    // skipped.
    if (mask & SequencerClock::kHostStopped) {
        hostPlaying_ = false;
        stopSequencer();
    } else if (mask & SequencerClock::kHostStarted) {
        hostPlaying_ = true;
    }
    if (running_ && SequencerClock::wantsResync(mask, value)) {
        clock_.setPosition(syncPosition(false, false));
        resyncLanes(0.0);
    }
}

void SimpleDrumSequencer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames < 0)
        return;
    // The order matters: Play and Speed file requests that processRequests handles in the same
    // block, and the new patterns and rates must be in place before it schedules steps from them.
    takeParameters();
    published_.adopt();
    clock_.refreshRates(streamInfo, &queue_);
    processRequests(-1);
    clock_.setNow(0);
    processQueued(inputs, outputs, frames, status, offset);
    clock_.endBlock(frames);
    // transport_[1] mirrors running_, and the notice is raised only on a change, not in each
    // block.
    if (running_) {
        if (transport_[1] != 1) {
            transport_[1] = 1;
            raise(kNoticeTransport);
        }
    } else if (transport_[1] != 0) {
        transport_[1] = 0;
        raise(kNoticeTransport);
    }
    // Trigger times are given to the guard as seconds from the block start, so its record must
    // move on by the block's length: 512 frames at 48000 Hz are about 0.0107 s.
    guard_.advance(float(double(frames) / clock_.sampleRate()));
    publishState();
}

// Copies the audio state into atomics for the main thread. The stores are relaxed and independent,
// so a reader may see values from two neighbouring blocks mixed.
void SimpleDrumSequencer::publishState() {
    shownCurrent_.store(current_, std::memory_order_relaxed);
    shownRunning_.store(running_, std::memory_order_relaxed);
    for (int l = 0; l < kLanes; ++l) {
        shownLastFired_[l].store(lastFired_[l], std::memory_order_relaxed);
        shownLaneState_[l].store(laneState_[l], std::memory_order_relaxed);
    }
    for (int p = 0; p < kPatterns; ++p)
        shownChain_[p].store(chainPlace_[p], std::memory_order_relaxed);
    for (int i = 0; i < 7; ++i)
        shownTransport_[i].store(transport_[i], std::memory_order_relaxed);
    if (running_) {
        const double position = clock_.position();
        // Adding 4 keeps a slightly negative position in range: -0.5 gives beat 3, and 5.2 gives
        // beat 1.
        shownBeat_.store(int32_t(std::fmod(position + 4.0, 4.0)), std::memory_order_relaxed);
        // Lane 0's base moves to the next lap as soon as its last step is queued, so this value
        // turns negative near the end of a lap.
        shownClock_.store(float(position - laneBase_[0]), std::memory_order_relaxed);
    } else {
        shownClock_.store(kStoppedClock, std::memory_order_relaxed);
    }
}

void SimpleDrumSequencer::processRequests(int reset) {
    const PlayRequests::Taken r = requests_.take(reset);
    // A reset drops the waiting marks as well and returns before any start or release taken with
    // it can act.
    if (r.reset > 0) {
        if (stopPending_ || running_)
            stopSequencer();
        selectRequest_.store(-1, std::memory_order_relaxed);
        previewRequest_.store(-1, std::memory_order_relaxed);
        resyncRequest_.store(false, std::memory_order_relaxed);
        if (startedByCommand_) {
            startedByCommand_ = false;
            updatePlayMode();
        }
        return;
    }
    if (r.removed) {
        if (held_.count > 0)
            stopOnRelease_ = true;
        stopSequencer();
    }
    // Stops are handled before starts, so a stop and a start taken together leave the sequencer
    // running.
    if (r.commandStop || r.commandStart) {
        startedByCommand_ = r.commandStart;
        updatePlayMode();
    }
    if (r.commandStop)
        stopSequencer();
    if (r.clearHeld)
        held_.clear();
    if (resyncRequest_.exchange(false, std::memory_order_acquire) && running_)
        resyncLanes(0.0);
    // patternKeyOff only marks the stop. Waiting until here lets another pattern key in the
    // meantime cancel it, so changing keys with a short gap does not interrupt playback.
    if (stopPending_)
        stopSequencer();
    if (r.start >= 0 && r.start < kPatterns) {
        // Requests go through the same path as a played key. Status 0x92 is not 0x91, so
        // patternKeyOn does not pass the keep flag when it switches patterns.
        const uint8_t on[3] = {0x92, uint8_t(kPatternKey + r.start), uint8_t(triggerVelocity_)};
        handleNoteInput(on);
        lastStarted_ = r.start;
    }
    // kLastStarted means the pattern last started by request; after a command start it resolves to
    // -1, so the release does nothing.
    const int32_t release = r.release == PlayRequests::kLastStarted ? (startedByCommand_ ? -1 : lastStarted_) : r.release;
    if (release >= 0 && release < kPatterns) {
        const uint8_t off[3] = {0x80, uint8_t(kPatternKey + release), 0};
        handleNoteInput(off);
    }
    const int32_t select = selectRequest_.exchange(-1, std::memory_order_acquire);
    if (select >= 0 && select < 2 * kPatterns) {
        const int old = current_;
        // A plain selection empties the chain, switches now and begins a new chain of one. A
        // toggle adds or removes the pattern without leaving the playing one: with pattern 2
        // playing and alone in the chain, toggling 5 chains it, then current_ goes back to 2. If
        // the toggle leaves the chain empty, the toggled pattern becomes current.
        const bool toggle = select >= kPatterns;
        current_ = select % kPatterns;
        if (!toggle)
            chainClear();
        if (running_ && current_ != old && !toggle)
            resyncLanes(0.0);
        if (chainingOn_) {
            if (!toggle)
                chainPut(current_);
            else if (chainCounter_ == 0 || std::none_of(std::begin(chainPlace_), std::end(chainPlace_),
                                                        [](int p) { return p >= 0; }))
                chainPut(current_);
            else if (chainHas(current_))
                chainPlace_[current_] = -1;
            else
                chainPut(current_);
            if (toggle && std::any_of(std::begin(chainPlace_), std::end(chainPlace_), [](int p) { return p >= 0; }))
                current_ = old;
        }
        announcePatternChange();
    }
    const int32_t preview = previewRequest_.load(std::memory_order_acquire);
    if (preview >= 0 && preview < kLanes) {
        previewRequest_.store(-1, std::memory_order_relaxed);
        // A preview sounds even while stopped and goes past the trigger guard, but a silenced lane
        // stays silent. It uses level 1, so Dynamics still affects its velocity.
        if (laneState_[preview] < 2) {
            ZxNoteEvent m;
            m.note = uint8_t(kFirstNote + preview);
            m.velocity = uint8_t(levelVelocity(1, dynamics_));
            m.pad = 1;
            uint8_t bytes[sizeof m];
            std::memcpy(bytes, &m, sizeof m);
            ZxMidiPart::handleMidi(bytes);
        }
    }
}

// Counterpart of patternEdited for changes that arise during audio processing: it only sets marks,
// and idle calls the models.
void SimpleDrumSequencer::announcePatternChange() {
    raise(kNoticePatternData);
    raise(kNoticeSelection);
    listenersDue_.store(true, std::memory_order_release);
}

bool SimpleDrumSequencer::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    // While inactive, messages pass to the base class unchanged, pattern and pad keys included.
    if (!active_)
        return ZxMidiPart::handleMidi(message);
    published_.adopt(); // patterns loaded since the last block play from this message on
    handleNoteInput(message);
    return true;
}

void SimpleDrumSequencer::handleNoteInput(const uint8_t* m) {
    const uint8_t type = m[0] & 0xF0;
    const bool noteType = type == 0x90 || type == 0x10;
    if (noteType || type == 0x80) {
        // A note-on with velocity 0 counts as a release.
        const bool on = noteType && m[2] > 0;
        const int key = m[1];
        if (key >= kPadKeyLow && key <= kPadKeyHigh)
            padKey(kPadLanes[key - kPadKeyLow], m, on);
        else if (key >= kPatternKey && key <= kPatternKeyHigh)
            on ? patternKeyOn(key, m[2], m[0] == 0x91) : patternKeyOff(key);
        return; // other keys are consumed
    }
    // The stop also clears the queue, so no step sounds after the all-off message, which is still
    // passed on below.
    if (type == 0xB0 && (m[1] == kControlAllSoundOff || m[1] == kControlAllNotesOff))
        stopSequencer();
    ZxMidiPart::handleMidi(m);
}

// Plays a lane directly, whether or not a pattern runs. Several keys can share a lane: 38 and 40
// both reach lane 1. Releases are swallowed unless NoteOffResponse is on.
void SimpleDrumSequencer::padKey(int lane, const uint8_t* m, bool on) {
    if (laneState_[lane] > 1)
        return;
    const uint8_t note = uint8_t(kFirstNote + lane);
    if (on) {
        ZxNoteEvent e;
        e.note = note;
        e.velocity = m[2];
        uint8_t bytes[sizeof e];
        std::memcpy(bytes, &e, sizeof e);
        ZxMidiPart::handleMidi(bytes);
        raise(kNoticeLaneHit1 + lane);
    } else if (noteOffResponse_) {
        sendShort(0x80, note, kNoteOffVelocity);
    }
}

// Starts a pattern, switches to it or just adds it to the chain. Pressing the key of the pattern
// already running leaves its timing alone.
void SimpleDrumSequencer::patternKeyOn(int key, int velocity, bool channel2) {
    const int pattern = key - kPatternKey;
    triggerVelocity_ = velocity;
    if (chainingOn_) {
        chainPut(pattern);
        listenersDue_.store(true, std::memory_order_release);
        raise(kNoticeSelection);
        int chained = 0;
        for (int p : chainPlace_)
            chained += p >= 0 ? 1 : 0;
        // With another key held, or a command-started run whose chain now has two or more
        // patterns, the key only joins the chain. Hold 60 and press 64: pattern 0 plays on, and
        // pattern 4 follows at the end of the lap.
        if (held_.count > 0 || (startedByCommand_ && running_ && chained >= 2)) {
            if (!startedByCommand_)
                held_.add(key);
            return;
        }
    }
    if (!startedByCommand_)
        held_.add(key);
    const int old = current_;
    current_ = pattern;
    if (running_ && current_ != old) {
        clock_.setPosition(syncPosition(false, channel2));
        resyncLanes(0.0);
    } else if (!running_) {
        // running_ must be set first, because resyncLanes and scheduleLaneStep return at once
        // while it is false.
        running_ = true;
        clock_.setPosition(syncPosition(true, !hostPlaying_));
        resyncLanes(0.0);
    }
    if (running_)
        stopPending_ = false;
    if (current_ != old)
        announcePatternChange();
}

void SimpleDrumSequencer::patternKeyOff(int key) {
    held_.remove(key);
    if (chainingOn_) {
        // The pattern leaves the chain on release even if Latch keeps the sequencer running.
        chainPlace_[key - kPatternKey] = -1;
        listenersDue_.store(true, std::memory_order_release);
        raise(kNoticeSelection);
    }
    // stopOnRelease_ overrides both Latch and a command start, so the last release then stops in
    // any case.
    if (held_.count == 0 && running_ && ((!latch_ && !startedByCommand_) || stopOnRelease_))
        stopPending_ = true;
}

// The counter only grows until chainClear, so putting a pattern in again moves it to the end. Gaps
// left by removed patterns are harmless, as only the order counts.
void SimpleDrumSequencer::chainPut(int pattern) { chainPlace_[pattern] = chainCounter_++; }

void SimpleDrumSequencer::chainClear() {
    std::fill(std::begin(chainPlace_), std::end(chainPlace_), -1);
    chainCounter_ = 0;
}

// Picks the smallest place above the current pattern's, else the smallest of all. With places 0, 2
// and 5 for patterns 1, 4 and 2, pattern 4 leads to 2, and 2 wraps to 1. A current pattern outside
// the chain has place -1, so the chain's first follows; an empty chain returns the current one.
int SimpleDrumSequencer::nextChained() const {
    const int place = chainPlace_[current_];
    int after = -1, first = -1;
    for (int p = 0; p < kPatterns; ++p) {
        const int q = chainPlace_[p];
        if (q < 0)
            continue;
        if (q > place && (after < 0 || q < chainPlace_[after]))
            after = p;
        if (first < 0 || q < chainPlace_[first])
            first = p;
    }
    return after >= 0 ? after : first >= 0 ? first : current_;
}

// The steps of one lap of the playing pattern: those that start inside its length. The steps
// span four beats (twelve thirds of a beat with Triplets); a shorter pattern comes round after the
// steps that fit, a longer one rests after its last step until its length is over.
int SimpleDrumSequencer::lapSteps() const {
    constexpr double kFit = 1e-4; // of a step: a length a rounding below a step boundary still ends there
    // With quarter-beat steps, a length of 1.1 beats gives 4.4 and so five steps, the fifth
    // starting at beat 1.0. The lower limit of 1 keeps a lane from having no step to queue.
    const double fit = std::ceil(double(playing().length) / double(stepLength_) - kFit);
    return fit >= double(stepCount_) ? stepCount_ : std::max(int(fit), 1);
}

// Rebuilds the queue from the clock's position, putting all lanes on the same step of the same
// lap. Needed whenever the position, pattern, grid or speed changes under a running sequencer.
void SimpleDrumSequencer::resyncLanes(double ahead) {
    if (!running_)
        return;
    // Old entries must go first, or each lane would have two entries in flight and both would keep
    // queueing successors.
    queue_.command(ZxEventQueue::kClear, 0);
    const double length = playing().length;
    const double eps = kResyncMargin / stepLength_;
    const double c = clock_.position();
    double x = c;
    if (x >= length)
        x -= std::floor(x / length) * length;
    if (x < -eps)
        x += std::ceil((-eps - x) / length) * length;
    // The beat at which the current lap began, on the clock's own scale: position 9.26 in a
    // four-beat pattern gives x = 1.26 and a lap start of 8.
    double lapStart = c - x;
    const double f = std::max(x + ahead, 0.0) / stepLength_;
    int p = int(f);
    // Takes the next step unless the current one has only just begun. With quarter-beat steps the
    // margin is 0.08 of a step: beat 1.26 is step 5.04 and still plays step 5, while beat 1.3 is
    // 5.2 and waits for step 6.
    if (f - double(p) > eps)
        ++p;
    // Beyond the last step the lanes wait for step 0 of the next lap: at beat 3.9 of four, 15.6
    // rounds up to 16, so the lap start moves on by the length.
    if (p >= lapSteps()) {
        p = 0;
        lapStart += length;
    }
    for (int l = 0; l < kLanes; ++l) {
        laneBase_[l] = lapStart;
        lanePosition_[l] = p;
        scheduleLaneStep(l);
    }
}

// Queues the lane's step at lanePosition_, then moves the position on, so the position names the
// step after the queued one.
void SimpleDrumSequencer::scheduleLaneStep(int lane) {
    if (!running_)
        return;
    const DrumSeqPattern& pattern = playing();
    const int p = lanePosition_[lane];
    const float x = float(p) * stepLength_;
    // Groove shifts only the sounding time; the base and step index stay on the straight grid, so
    // the shift never accumulates.
    const double beat = laneBase_[lane] + double(x + triangleWave(x, kStepLength) * grooveDepth_);
    const DrumSeqLane& l = pattern.lanes[lane];
    const DrumSeqStep& step = l.steps[p];
    // A silent step is queued too, with note 0, because the firing of each entry is what schedules
    // the next one.
    int note = 0, velocity = 0;
    if (step.isOn() && laneState_[lane] <= 1) {
        note = kFirstNote + lane;
        velocity = levelVelocity(l.hasActiveSteps ? step.level : 0, dynamics_);
    }
    uint8_t entry[ZxEventQueue::kEntrySize] = {};
    entry[0] = ZxEventQueue::kNote;
    entry[1] = uint8_t(note);
    entry[2] = uint8_t(velocity);
    storeField<int32_t>(entry + kEntryTime, clock_.delayTo(beat));
    storeField<int32_t>(entry + kEntryStep, p);
    storeField<int32_t>(entry + kEntryLane, lane);
    queueEvent(entry);
    if (++lanePosition_[lane] >= lapSteps()) {
        lanePosition_[lane] = 0;
        // The base advances by the pattern's length, not by the span of its steps, so a six-beat
        // pattern with four beats of steps rests for two beats.
        laneBase_[lane] += pattern.length;
    }
    raise(kNoticeSteps);
}

void SimpleDrumSequencer::fireScheduledEvent(int32_t offset) {
    uint8_t entry[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(entry))
        return;
    // Set before any rescheduling below, so the delays of following steps count from this step's
    // moment and not from the block start.
    clock_.setNow(offset);
    if (entry[0] != ZxEventQueue::kNote)
        return;
    const int lane = std::clamp(loadField<int32_t>(entry + kEntryLane), 0, kLanes - 1);
    const int step = loadField<int32_t>(entry + kEntryStep);
    // After a chain move, entries queued from the old pattern are still waiting. The first one due
    // is dropped in favour of a resync, which refills the lanes from the new pattern; its margin
    // lets the step just reached still play.
    if (switchPending_) {
        switchPending_ = false;
        resyncLanes(0.0);
        announcePatternChange();
        return;
    }
    lastFired_[lane] = step;
    const int note = entry[1], velocity = entry[2];
    if (note != 0) {
        // A blocked hit only loses its sound: the lane still goes on to schedule its next step. On
        // a retrigger verdict the old note is ended before the new one starts.
        const int verdict = guard_.check(lane * 100, velocity, float(double(offset) / clock_.sampleRate()));
        if (verdict == TriggerGuard::kBlocked) {
            zxLogDeferred(kZxLogSequencer, kDoubleTriggerText, current_, lane);
        } else {
            if (verdict == TriggerGuard::kRetrigger)
                sendShort(0x80, uint8_t(note), kNoteOffVelocity);
            ZxExtendedNoteEvent m;
            m.note = uint8_t(note);
            m.velocity = uint8_t(velocity);
            uint8_t bytes[sizeof m];
            std::memcpy(bytes, &m, sizeof m);
            ZxMidiPart::handleMidi(bytes);
            raise(kNoticeLaneHit1 + lane);
        }
    }
    const int lastStep = lapSteps() - 1;
    // The chain may move only after a step from inside the lap has fired, so starting on the last
    // step does not skip straight to the next pattern.
    if (chainingOn_ && step > 0 && step < lastStep)
        chainArmed_ = true;
    // Only the last lane decides, so the chain advances once per lap and not once per lane.
    // current_ changes here, but the lanes are rebuilt when the next entry fires.
    if (running_ && chainingOn_ && chainArmed_ && lane == kLanes - 1 && step == lastStep) {
        const int next = nextChained();
        chainArmed_ = false;
        if (next != current_) {
            current_ = next;
            switchPending_ = true;
        }
    }
    scheduleLaneStep(lane);
}

// Can be called when already stopped, as prepare does. It keeps held_, latch_ and
// startedByCommand_, so a caller that wants the play mode to change must update them first. The
// current pattern also stays selected for the next start.
void SimpleDrumSequencer::stopSequencer() {
    switchPending_ = stopPending_ = running_ = false;
    guard_.clear();
    chainClear();
    std::fill(std::begin(lastFired_), std::end(lastFired_), -1);
    clock_.setPosition(0.0);
    queue_.command(ZxEventQueue::kClear, 0);
    // Clearing the queue removes notes to come; this ends those already sounding.
    sendShort(0xB0, kControlAllNotesOff, 0);
    transport_[1] = 0;
    transport_[3] = latch_ ? 2 : startedByCommand_ ? 1 : 0;
    raise(kNoticeTransport);
    raise(kNoticeSteps);
}

void SimpleDrumSequencer::sendShort(uint8_t status, uint8_t d1, uint8_t d2) {
    const uint8_t m[3] = {status, d1, d2};
    // Calls the base class directly; the override here would treat the message as new input and
    // could consume it as a pad or pattern key.
    ZxMidiPart::handleMidi(m);
}

} // namespace Orb::Zx
