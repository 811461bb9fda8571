/*
 * Loops one of twelve slice variations in step with the host and sends its events as extended
 * notes to ZxMidiPart. Each block, process takes parameters, adopts newly published variations,
 * acts on requests and then runs the queue. The queue holds one coming event at a time:
 * resyncPlayCursor finds it from the clock position, scheduleNextEvent stores its delay, and
 * fireScheduledEvent sounds it and schedules its successor. A change of position, speed,
 * quantizing or playing variation makes that delay stale, so it has to end in resyncPlayCursor.
 * Stopping goes through resetPlayState, and publishState copies the play state into atomics for
 * other threads.
 */
#include "engine/sequencers/SliceSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxBytes.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxMidiPartQueue.h"
#include "engine/sequencers/shared/ListItem.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

using namespace slices;

namespace {

const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const kxParameterTypeString kSyncType("Bar|Beat|1/16|Off");
const kxParameterTypeString kGrooveModeType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
const kxParameterTypeString kGridType("1/32|1/16T|1/16|1/8T");
const kxParameterTypeString kShowType("Level|Pitch|Filter|Decay|Pan|Reverse");
const kxParameterTypeString kEditGridType("Off|1/64|1/32|1/16|1/32T|1/16T|1/8T");
const kxParameterTypeString kToolType("Smart Tool|Mute Tool|Delete Tool|Zoom Tool");
const kxParameterTypeString kNoteRangeType("Trigger Loop|Transp.Loop|Play Slices");
const kxParameterTypeInt kVariationType("%d", "", 1, 12);
const kxParameterTypeInt kKeyShiftType("%d", "", 0, 42);

constexpr double kSpeedFactors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
// In beats, in the order of kGridType's texts: 1/32 is an eighth of a beat, 1/16T a sixth, 1/16 a
// quarter, 1/8T a third. The list index picks the entry, so both lists must change together.
constexpr float kQuantizeGrids[4] = {0.125f, 0.1666667f, 0.25f, 0.3333333f};
// Byte offsets of three int32 fields inside a queue entry. They lie four bytes apart, and an entry
// must have at least 44 bytes to hold them.
constexpr int kQueueTime = 32, kQueueEvent = 36, kQueueVariation = 40;
constexpr uint8_t kNoteOffVelocity = 128;
constexpr double kLocateMargin = 0.02; // beats an event may lie behind the position and still come
constexpr const char* kDoubleTriggerText = "SliceSeq: double trigger detected and blocked [ patt %d, eve %d ]";


} // namespace

using S = SliceSequencer;
// n counts from 1 while the enum block starts at kVariation1, hence the - 1: VARIATION(3) becomes
// index 31 with the key "VARIATION3".
#define VARIATION(n) {S::kVariation1 + n - 1, "VARIATION" #n, 0, 0.0f, "Variation " #n, nullptr, nullptr, 0}
#define VARNAME(n) {S::kVariationName1 + n - 1, "VARIATIONNAME" #n, int32_t(orb::fourCC("text")), 0.0f, "Variation Name " #n, nullptr, nullptr, 0}
const kxParameterInfo SliceSequencer::kParameters[kParameterCount] = {
    {S::kActive, "Active", 0, 1.0f, "Modul Active", &kxOnOffType, nullptr, 0},
    {S::kLatch, "Latch", 0, 0.0f, "Latch On/Off", &kxOnOffType, nullptr, 0},
    {S::kSpeed, "Speed", 0, 0.5f, "Speed", &kSpeedType, nullptr, 0},
    {S::kSync, "Sync", 0, 0.0f, "Sync Mode", &kSyncType, nullptr, 0},
    {S::kKeytrack, "Keytrack", 0, 1.0f, "Keytracking", &kPercentType, nullptr, 0},
    {S::kGrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", &kPercentType, nullptr, 0},
    {S::kGrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &kGrooveModeType, nullptr, 0},
    {S::kHQDepth, "HQDepth", 0, 0.0f, "Quantize Depth", &kPercentType, nullptr, 0},
    {S::kHQGrid, "HQGrid", 0, 0.67f, "Quantize Grid", &kGridType, nullptr, 0},
    {S::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
    {S::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
    {S::kViewVari, "ViewVari", 0, 0.0f, "Edit Variation", &kVariationType, nullptr, 0},
    {S::kViewShift, "ViewShift", 0, 0.0f, "Display Shift", &kPercentType, nullptr, 0},
    {S::kViewZoom, "ViewZoom", 0, 0.01f, "Display Zoom", &kPercentType, nullptr, 0},
    {S::kViewKey, "ViewKey", 0, 1.0f, "Keyboard Shift", &kKeyShiftType, nullptr, 0},
    {S::kViewParam, "ViewParam", 0, 0.0f, "Show Parameter", &kShowType, nullptr, 0},
    {S::kAutoGrid, "AutoGrid", 0, 0.5f, "Edit Grid", &kEditGridType, nullptr, 0},
    {S::kKeyFollow, "KeyFollow", 0, 1.0f, "KeyFollow", &kxOnOffType, nullptr, 0},
    {S::kPosFollow, "PosFollow", 0, 1.0f, "Position Follow", &kxOnOffType, nullptr, 0},
    {S::kEditTool, "EditTool", 0, 0.0f, "Edit Tool", &kToolType, nullptr, 0},
    {S::kRandDepth, "RandParamDepth", 0, 0.3f, "Q.U.I.L.T Depth", &kPercentType, nullptr, 0},
    {S::kRandReorder, "RandParamReorder", 0, 1.0f, "Q.U.I.L.T Reorder", &kxOnOffType, nullptr, 0},
    {S::kRandLev, "RandParamLev", 0, 0.0f, "Q.U.I.L.T Level", &kxOnOffType, nullptr, 0},
    {S::kRandPit, "RandParamPit", 0, 0.0f, "Q.U.I.L.T Pitch", &kxOnOffType, nullptr, 0},
    {S::kRandFil, "RandParamFil", 0, 0.0f, "Q.U.I.L.T Filter", &kxOnOffType, nullptr, 0},
    {S::kRandDec, "RandParamDec", 0, 0.0f, "Q.U.I.L.T Decay", &kxOnOffType, nullptr, 0},
    {S::kRandPan, "RandParamPan", 0, 0.0f, "Q.U.I.L.T Pan", &kxOnOffType, nullptr, 0},
    {S::kRandRev, "RandParamRev", 0, 0.0f, "Q.U.I.L.T Reverse", &kxOnOffType, nullptr, 0},
    {S::kNoteRange, "NoteRange", 0, 0.0f, "Note Range", &kNoteRangeType, nullptr, 0},
    VARIATION(1), VARIATION(2), VARIATION(3), VARIATION(4), VARIATION(5), VARIATION(6),
    VARIATION(7), VARIATION(8), VARIATION(9), VARIATION(10), VARIATION(11), VARIATION(12),
    {S::kSliceTags, "SLICE_TAGS", 0, 0.0f, "Slice Tags", nullptr, nullptr, 0},
    VARNAME(1), VARNAME(2), VARNAME(3), VARNAME(4), VARNAME(5), VARNAME(6),
    VARNAME(7), VARNAME(8), VARNAME(9), VARNAME(10), VARNAME(11), VARNAME(12),
    {S::kImportRexFile, "IMPORT_REXFILE", int32_t(orb::fourCC("text")), 0.0f, "Import RexFile", nullptr, nullptr, 0},
    {S::kResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0},
};
#undef VARIATION
#undef VARNAME
// Holds the layout in place: 29 rows, twelve variations at 29..40, the slice tags at 41, twelve
// names at 42..53, then the import at 54 and the reset at 55. An array of kParameterCount would
// silently zero-fill missing rows, so table and enum have to be edited together.
static_assert(S::kParameterCount == 56 && S::kVariation1 == 29 && S::kImportRexFile == 54);

// Each variation is cleared before a copy of it is installed in published_, so the audio thread's
// first set equals the editable one. Later edits of vars_ reach playback only by another install.
SliceSequencer::SliceSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
    for (int i = 0; i < kVariations; ++i) {
        vars_[i].clear();
        stored_[i].clear();
        std::snprintf(names_[i], sizeof names_[i], "Variation %d", i + 1);
        undo_[i] = std::make_unique<UndoHistory>(int(sizeof(SliceSeqVariation)));
        published_[i].install(std::make_unique<SliceSeqVariation>(vars_[i]));
    }
    clipboard_.clear();
    randomReference_ = vars_[0];
    model_ = std::make_unique<SliceSequencerPatternModel>(this);
    // -1 stands until publishState first copies transport_ over it.
    for (auto& t : shownTransport_)
        t.store(-1, std::memory_order_relaxed);
}

SliceSequencer::~SliceSequencer() = default;

kxDSP* createSliceSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return SliceSequencer::create(parent, streamInfo);
}

// The installed variations are adopted first, so playing() has its data before parameters or the
// reset touch it. The reset follows the parameters because the play mode it stores depends on
// latch_, and publishing comes last so that readers see the stopped state.
bool SliceSequencer::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    for (auto& p : published_)
        p.adopt();
    clock_.refreshRates(streamInfo, &queue_);
    applyAllParameters();
    resetPlayState();
    publishState();
    return true;
}

// An index outside the set yields the nearest variation instead of reading past the array: -1
// gives the first, kVariations gives the last.
const SliceSeqVariation& SliceSequencer::variation(int index) const { return vars_[std::clamp(index, 0, kVariations - 1)]; }

int SliceSequencer::viewVariation() const { return listItem(values[kViewVari], kVariations); }

// ---- parameters (audio thread)

void SliceSequencer::applyParameter(int index, float value) {
    const bool on = value > 0.5f;
    switch (index) {
    case kActive:
        active_ = on;
        break;
    case kLatch:
        // Switching latch off ends a loop that no key holds. With keys still down it plays on
        // until the last release, which handleActive then turns into a stop.
        if (latch_ && !on && running_) {
            startedByCommand_ = false;
            if (held_.count == 0)
                resetPlayState();
        }
        latch_ = on;
        // Needed even after a reset above, because that reset worked out the play mode while
        // latch_ still had its old value.
        updatePlayMode();
        break;
    case kSpeed:
        speedFactor_ = kSpeedFactors[listItem(value, 5)];
        clock_.setSpeedFactor(speedFactor_);
        // The queued event's delay was computed at the old speed. processRequests rebuilds it, so
        // several speed changes before then cost a single resync.
        if (running_)
            resyncPending_ = true;
        break;
    case kSync:
        syncMode_ = listItem(value, 4);
        break;
    case kGrooveDepth:
        groove_.setDepth(unitValue(value));
        viewChanged_.store(true, std::memory_order_relaxed);
        break;
    case kGrooveMode:
        groove_.setMode(listItem(value, SequencerGroove::kModeCount));
        viewChanged_.store(true, std::memory_order_relaxed);
        break;
    case kHQDepth:
    case kHQGrid:
        if (index == kHQDepth)
            hqDepth_ = unitValue(value);
        else
            hqGrid_ = kQuantizeGrids[listItem(value, 4)];
        // Quantizing moves event times, so the event queued now may have the wrong delay or no
        // longer be the next one.
        if (running_)
            resyncPlayCursor();
        viewChanged_.store(true, std::memory_order_relaxed);
        break;
    case kViewVari: {
        const int v = listItem(value, kVariations);
        // Looking at another variation ends the current edit session. The playing variation
        // follows the view only while stopped; a running loop keeps its own until a variation key
        // switches it.
        if (v != viewVar_)
            sessionClose_.store(true, std::memory_order_relaxed);
        viewVar_ = v;
        if (!running_)
            playVar_ = v;
        viewChanged_.store(true, std::memory_order_relaxed);
        break;
    }
    case kViewParam:
        viewChanged_.store(true, std::memory_order_relaxed);
        break;
    case kKeyFollow:
        keyFollow_ = on;
        break;
    case kNoteRange: {
        const int range = listItem(value, 3);
        if (range != 1)
            transposition_ = 0;
        // In range 2, releases of keys from kBaseKey + 12 up go to ZxMidiPart and no longer reach
        // held_. A loop held by such keys alone could then not be stopped by letting go, so it
        // ends here.
        if (range == 2 && running_ && !latch_ && !startedByCommand_ && held_.count > 0) {
            bool allUpper = true;
            for (int i = 0; i < held_.count; ++i)
                allUpper &= held_.notes[i] >= kBaseKey + 12;
            if (allUpper) {
                held_.clear();
                resetPlayState();
            }
        }
        noteRange_ = range;
        break;
    }
    default:
        break; // stored only, or read by the main thread
    }
}

// ---- audio thread

double SliceSequencer::hostBeats() const {
    return streamInfo ? streamInfo->getSongPosition() - streamInfo->getPositionOffset() : 0.0;
}

// restart is true when startPlaying asks, while keep is true for a variation switch whose note-on
// has status 0x91, that is MIDI channel 2.
double SliceSequencer::syncPosition(bool restart, bool keep) const {
    const SliceSeqVariation& v = playing();
    return clock_.syncPosition(syncMode_, restart, keep, hostBeats(), v.loopStart, v.loopEnd, clock_.position());
}

void SliceSequencer::hostInfoChanged(unsigned mask, double value) {
    clock_.refreshRates(streamInfo, &queue_);
    // The stop is handled before the resync test: it clears running_, so a stopped loop is not
    // located and queued again by the same call.
    if (mask & SequencerClock::kHostStopped) {
        startedByCommand_ = false;
        resetPlayState();
    }
    if (running_ && SequencerClock::wantsResync(mask, value)) {
        clock_.setPosition(syncPosition(false, false));
        resyncPlayCursor();
    }
}

// Variations are adopted before requests so that a start taken in this block plays the newest
// data. The clock's now is set to the block start first, since the last event fired left it at its
// own offset and new delays count from it.
void SliceSequencer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames < 0)
        return;
    takeParameters();
    clock_.refreshRates(streamInfo, &queue_);
    clock_.setNow(0);
    adoptVariations();
    processRequests(-1);
    clock_.setNow(0);
    processQueued(inputs, outputs, frames, status, offset);
    clock_.endBlock(frames);
    if (running_) {
        const SliceSeqVariation& v = playing();
        const double length = double(v.loopEnd) - double(v.loopStart);
        if (wrapPending_ && length > 0.0 && clock_.position() >= v.loopEnd) {
            // Goes back by whole loops until the position lies before loopEnd. For a loop of 0..4,
            // position 4.1 moves to 0.1. The 1e-9 matters at exactly 4.0, where ceil(0) would give
            // no shift at all; with it, one loop is taken off and the position becomes 0.
            clock_.shiftPosition(-length * std::ceil((clock_.position() - v.loopEnd) / length + 1e-9));
            resyncPlayCursor();
        }
        // tranDue_ is raised when the running state differs from the last one stored, so a steady
        // state causes no notice per block.
        if (transport_[1] != 1) {
            transport_[1] = 1;
            tranDue_.store(true, std::memory_order_relaxed);
        }
    } else if (transport_[1] != 0) {
        transport_[1] = 0;
        tranDue_.store(true, std::memory_order_relaxed);
    }
    guard_.advance(float(double(frames) / clock_.sampleRate()));
    publishState();
}

// The stores are relaxed: each value is whole by itself, but a reader may see values from two
// neighbouring blocks side by side.
void SliceSequencer::publishState() {
    shownPlay_.store(playVar_, std::memory_order_relaxed);
    shownRunning_.store(running_, std::memory_order_relaxed);
    shownPlaying_.store(playingEvent_, std::memory_order_relaxed);
    shownPosition_.store(clock_.position(), std::memory_order_relaxed);
    shownSamplesPerBeat_.store(clock_.effSamplesPerBeat(), std::memory_order_relaxed);
    transport_[2] = recording_.load(std::memory_order_relaxed) ? 1 : 0;
    for (int i = 0; i < 7; ++i)
        shownTransport_[i].store(transport_[i], std::memory_order_relaxed);
}

// Order matters. A reset ends the call, leaving the rest of r unused. Stops come before r.start,
// so a stop and a start taken together leave the new variation running, provided it has events and
// nothing is being recorded.
void SliceSequencer::processRequests(int reset) {
    const PlayRequests::Taken r = requests_.take(reset);
    if (r.reset > 0) {
        if (running_ || stopRequest_)
            resetPlayState();
        resyncPending_ = false;
        if (startedByCommand_) {
            startedByCommand_ = false;
            updatePlayMode();
        }
        return;
    }
    if (r.removed) {
        // With keys still down, latchRelease_ lets their last release stop the loop even when
        // latch is on.
        if (held_.count > 0)
            latchRelease_ = true;
        resetPlayState();
    }
    if (r.commandStop || r.commandStart) {
        startedByCommand_ = r.commandStart;
        updatePlayMode();
    }
    if (r.commandStop)
        resetPlayState();
    if (r.clearHeld)
        held_.clear();
    if (resyncPending_) {
        resyncPending_ = false;
        if (running_)
            resyncPlayCursor();
    }
    // A stop asked for by the last key release waits until here, so a key pressed before the next
    // block can withdraw it and the loop carries on without a restart. A requested release handled
    // further down takes effect at the next call.
    if (stopRequest_)
        resetPlayState();
    // While recording, keys record: requested starts and releases are dropped.
    const bool recording = recording_.load(std::memory_order_relaxed);
    if (!recording && r.start >= 0 && r.start < kVariations) {
        // Requests are played as key messages, so they share the key path's rules. The velocity is
        // that of the last variation key; it must stay above 0, or handleActive would read this as
        // a release.
        const uint8_t on[3] = {0x90, uint8_t(kBaseKey + r.start), uint8_t(triggerVelocity_)};
        handleActive(on);
        lastStarted_ = r.start;
    }
    // A loop started by command is not held by a key, so releasing "the last started" becomes -1
    // and does nothing.
    const int32_t release = r.release == PlayRequests::kLastStarted ? (startedByCommand_ ? -1 : lastStarted_) : r.release;
    if (!recording && release >= 0 && release < kVariations) {
        const uint8_t off[3] = {0x80, uint8_t(kBaseKey + release), 0};
        handleActive(off);
    }
    if (auditionPending_.load(std::memory_order_acquire)) {
        // Copied before the flag is cleared: once the flag is false, the other thread may write
        // the next event into audition_.
        const SliceSeqEvent e = audition_;
        auditionPending_.store(false, std::memory_order_release);
        sendSlice(e, int(e.level * 127.0f), 0.0f);
    }
}

bool SliceSequencer::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    if (!active_)
        return ZxMidiPart::handleMidi(message);
    return handleActive(message);
}

// A new set may have fewer or moved events, which would make the queued index and delay wrong, so
// a running loop locates itself again. Changes to other variations leave playback alone.
void SliceSequencer::adoptVariations() {
    for (int i = 0; i < kVariations; ++i)
        if (published_[i].adopt() && i == playVar_ && running_)
            resyncPlayCursor();
}

// Keys below kBaseKey are swallowed. The next kVariations keys choose a variation, and those above
// transpose the loop or, in range 2, pass through to ZxMidiPart. A note-on with velocity 0 counts
// as a release.
bool SliceSequencer::handleActive(const uint8_t* m) {
    const uint8_t type = m[0] & 0xF0;
    adoptVariations(); // a variation loaded since the last block plays from this key on
    const bool noteType = type == 0x90 || type == 0x10;
    const bool on = noteType && m[2] > 0, off = type == 0x80 || (noteType && m[2] == 0);
    if (on) {
        const int k = m[1];
        if (k < kBaseKey)
            return true;
        if (recording_.load(std::memory_order_relaxed) && !requests_.startPending()) {
            recordKey(k);
            return true;
        }
        // An extended note shifts its key by m[4], while the release is looked up by the plain
        // key. The shift is kept per key so the release removes the same held entry: key 60 with
        // shift 3 is held and released as 63. A plain note-on sets it back to 0.
        keyOffset_[k & 0x7F] = type == 0x10 ? m[4] : 0;
        const int key = (k + keyOffset_[k & 0x7F]) & 0xFF;
        if (key < kBaseKey)
            return true;
        if (key < kBaseKey + kVariations) {
            const int v = key - kBaseKey;
            const int old = playVar_;
            playVar_ = v;
            if (keyFollow_)
                followView_.store(v, std::memory_order_relaxed);
            pattDue_.store(true, std::memory_order_relaxed);
            // A loop started by command does not depend on keys, so they are not counted as held
            // and their release cannot stop it.
            if (!startedByCommand_)
                held_.add(key);
            triggerVelocity_ = m[2];
            if (v != old)
                sessionClose_.store(true, std::memory_order_relaxed);
            if (!running_) {
                startPlaying(true);
            } else if (v != old) {
                // Pressing the key of the variation already running leaves its position untouched;
                // only a real switch gets here.
                clock_.setPosition(syncPosition(false, m[0] == 0x91));
                resyncPlayCursor();
            }
            stopRequest_ = false;
            return true;
        }
        if (noteRange_ == 2)
            return ZxMidiPart::handleMidi(m);
        held_.add(key);
        // kBaseKey + 24 is the untransposed key, so the lowest key above the variations, kBaseKey
        // + 12, gives -12 semitones. sendSlice adds this in range 1 alone.
        transposition_ = key - kBaseKey - 24;
        if (!running_)
            startPlaying(false);
        stopRequest_ = false;
        return true;
    }
    if (off) {
        const int k = m[1];
        if (k < kBaseKey)
            return true;
        if (recording_.load(std::memory_order_relaxed) && !requests_.startPending()) {
            if (k == kBaseKey + kVariations - 1)
                eraseMode_.store(false, std::memory_order_relaxed);
            return true;
        }
        const int key = (k + keyOffset_[k & 0x7F]) & 0xFF;
        if (noteRange_ != 2 || key < kBaseKey + kVariations) {
            held_.remove(key);
            // Stops when the last held key goes up, unless a command started the loop or latch
            // holds it.
            if (held_.count == 0 && !startedByCommand_ && (!latch_ || latchRelease_))
                stopRequest_ = true;
            return true;
        }
        return ZxMidiPart::handleMidi(m);
    }
    // Controllers 120 (all sound off) and 123 (all notes off) also stop the loop, as it would
    // otherwise sound the next slice; the message itself is still passed on.
    if (type == 0xB0 && (m[1] == 120 || m[1] == 123))
        resetPlayState();
    return ZxMidiPart::handleMidi(m);
}

// running_ must be set first, since resyncPlayCursor schedules nothing while stopped. For an empty
// variation that call resets again, so running_ can be false on return.
void SliceSequencer::startPlaying(bool) {
    running_ = true;
    clock_.setPosition(syncPosition(true, false));
    resyncPlayCursor();
}

// The topmost variation key is the erase key, in force until its release. Other keys are recorded
// at the loop position and sounded at once.
void SliceSequencer::recordKey(int key) {
    if (key == kBaseKey + kVariations - 1) {
        eraseMode_.store(true, std::memory_order_relaxed);
        return;
    }
    const int slice = key - kNoteBase;
    if (slice < 0)
        return; // no slice below the first
    if (!running_)
        startPlaying(false);
    const SliceSeqVariation& v = playing();
    // An empty variation does not stay running after startPlaying, so its first key is recorded at
    // 0. The clamp below keeps keys just before the loop end: with loopEnd 4 the latest start is
    // 3.95. It needs a loopEnd of at least 0.05.
    double p = running_ ? clock_.position() : 0.0;
    p = std::clamp(p, 0.0, double(v.loopEnd) - 0.05);
    pushRecorded({0, slice, float(p)});
    SliceSeqEvent e{};
    e.slice = slice;
    sendSlice(e, int(e.level * 127.0f), 0.0f);
}

// Ring for one writer and one reader. The counters run freely, and their unsigned difference is
// the fill level even after they wrap; the slot index stays continuous there only if kRingSize is
// a power of two. The release store comes after the entry is written, so a reader that sees the
// new count also sees the data.
void SliceSequencer::pushRecorded(const Recorded& r) {
    const uint32_t w = ringWrite_.load(std::memory_order_relaxed);
    if (w - ringRead_.load(std::memory_order_acquire) >= uint32_t(kRingSize))
        return; // the main thread is behind: the key is dropped
    ring_[w % kRingSize] = r;
    ringWrite_.store(w + 1, std::memory_order_release);
}

// Depth scales the move to the grid: a start of 0.30 with a distance of -0.05 becomes 0.275 at
// depth 0.5 and stays 0.30 at depth 0.
float SliceSequencer::quantized(float start) const { return start + hqDepth_ * quantizeDistance(start, hqGrid_); }

void SliceSequencer::resyncPlayCursor() {
    const SliceSeqVariation& v = playing();
    if (v.count == 0) {
        resetPlayState();
        return;
    }
    queue_.command(ZxEventQueue::kClear, 0);
    const double length = double(v.loopEnd) - double(v.loopStart);
    double p = clock_.position();
    // Brings the position into the loop by whole lengths. For 0..4, position 9 goes back two loops
    // to 1 and position -1 goes forward to 3, while -0.01 stays because it lies within
    // kLocateMargin.
    if (length > 0.0) {
        if (p < v.loopStart - kLocateMargin)
            clock_.shiftPosition(length * std::ceil((v.loopStart - kLocateMargin - p) / length));
        p = clock_.position();
        if (p >= v.loopEnd)
            clock_.shiftPosition(-length * (std::floor((p - v.loopEnd) / length) + 1.0));
        p = clock_.position();
    }
    next_ = -1;
    for (int i = 0; i < v.count; ++i) {
        const double q = quantized(v.events[i].start);
        if (p - kLocateMargin < q && q < v.loopEnd) {
            next_ = i;
            break;
        }
    }
    if (next_ < 0) {
        // Nothing is left before the loop end, so the next event is the first of the following
        // round. Moving the position back one length makes the delay come out right: at 3.9 in a
        // loop of 0..4 it becomes -0.1, and an event at 0 is 0.1 beats away.
        const LoopIndexes x = loopIndexes(v);
        if (p >= 0.0 && x.firstInLoop >= 0) {
            clock_.shiftPosition(-length);
            next_ = x.firstInLoop;
        }
    }
    if (running_)
        scheduleNextEvent();
}

void SliceSequencer::scheduleNextEvent() {
    const SliceSeqVariation& v = playing();
    if (v.count == 0) {
        resetPlayState();
        return;
    }
    if (next_ < 0 || next_ >= v.count) {
        // With no event to queue, nothing would fire and move the loop on, so process watches for
        // the loop end instead.
        wrapPending_ = true;
        return;
    }
    wrapPending_ = false;
    const double bar = clock_.barLength();
    const float q = quantized(v.events[next_].start);
    const double t = double(q) + double(groove_.offsetAt(q, bar, dspParent, audioRandom_)) * groove_.depth();
    float accent = 1.0f;
    if (dspParent) {
        int size = 0;
        const void* answer = dspParent->getData(kCodeAccents, &size);
        if (answer && size == 64) {
            float a[16];
            std::memcpy(a, answer, sizeof a);
            // Sixteen accents span four beats, blended between neighbours. Position 4.3 gives x =
            // 1.2, so 0.8 * a[1] + 0.2 * a[2]. The second fmod handles the negative positions a
            // wrap leaves: -0.1 becomes 3.9, between a[15] and a[0].
            const double x = std::fmod(std::fmod(clock_.position(), 4.0) + 4.0, 4.0) * 4.0;
            const int k = std::clamp(int(x), 0, 15);
            const float f = float(x - double(k));
            accent = (1.0f - f) * a[k] + f * a[(k + 1) % 16];
            if (!std::isfinite(accent))
                accent = 1.0f;
        }
    }
    uint8_t entry[ZxEventQueue::kEntrySize] = {};
    entry[0] = ZxEventQueue::kNote;
    // Holds the accent alone; the event's level is applied on firing. Accent 1 is stored as 127,
    // and level 0.5 then gives velocity 63.
    entry[2] = uint8_t(std::clamp(int(accent * 127.0f), 0, 127));
    storeField<int32_t>(entry + kQueueTime, clock_.delayTo(t));
    storeField<int32_t>(entry + kQueueEvent, next_);
    storeField<int32_t>(entry + kQueueVariation, playVar_);
    queueEvent(entry);
}

// Velocity 0 or less sends a note-off in place of the slice, and a note outside 0..127 is dropped.
// Messages go straight to ZxMidiPart, so slices are not mistaken for keys by this class's own
// handleMidi.
void SliceSequencer::sendSlice(const SliceSeqEvent& e, int velocity, float reverseBeats) {
    const int note = e.slice + kNoteBase;
    if (note < 0 || note > 127)
        return;
    if (velocity <= 0) {
        sendShort(0x80, uint8_t(note), kNoteOffVelocity);
        return;
    }
    ZxExtendedNoteEvent m;
    m.note = uint8_t(note);
    m.velocity = uint8_t(std::min(velocity, 127));
    // A stored pitch far outside the slice range must not overflow the whole-semitone conversion.
    const float semitones = std::clamp(e.pitch * 24.0f + 0.5f, -1.0e6f, 1.0e6f);
    m.pitchOffset = float(int(semitones)) + (noteRange_ == 1 ? float(transposition_) : 0.0f);
    m.gain = 1.0f;
    m.flag = 1;
    m.pan = (e.pan + 1.0f) / 2.0f;
    m.cutoff = e.filter;
    m.decay = e.decay;
    m.beats = reverseBeats;
    m.extra = 1.0f;
    uint8_t bytes[sizeof m];
    std::memcpy(bytes, &m, sizeof m);
    ZxMidiPart::handleMidi(bytes);
}

void SliceSequencer::fireScheduledEvent(int32_t offset) {
    uint8_t entry[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(entry))
        return;
    clock_.setNow(offset);
    const SliceSeqVariation& v = playing();
    const int e = loadField<int32_t>(entry + kQueueEvent);
    // The variation may have changed since the entry was queued, so its index is checked against
    // the current count.
    if (e < 0 || e >= v.count)
        return;
    playingEvent_ = e;
    const SliceSeqEvent& ev = v.events[e];
    // A muted event makes no sound but still moves the cursor on below; returning here would end
    // the chain of events.
    if (entry[0] == ZxEventQueue::kNote && !ev.muted()) {
        if (recording_.load(std::memory_order_relaxed) && eraseMode_.load(std::memory_order_relaxed)) {
            pushRecorded({1, ev.slice, ev.start});
        } else {
            const int velocity = int(float(entry[2]) * ev.level);
            float reverse = 0.0f;
            if (ev.reversed()) {
                // A reversed slice carries the beats left until the next event. The last one looks
                // to the first event of the next round: fired at 3.5 with loopEnd 4 and a first
                // start of 0, it gets 0.5 without groove or quantizing.
                double end = e + 1 < v.count ? v.events[e + 1].start : double(v.events[0].start) + v.loopEnd;
                end += double(groove_.offsetAt(end, clock_.barLength(), dspParent, audioRandom_)) * groove_.depth();
                end += hqDepth_ * quantizeDistance(float(end), hqGrid_);
                reverse = float(end - clock_.position());
            }
            const int note = ev.slice + kNoteBase;
            const int verdict = velocity > 0 && note <= 127
                                    ? guard_.check(e, note, float(double(offset) / clock_.sampleRate()))
                                    : TriggerGuard::kFresh;
            if (verdict == TriggerGuard::kBlocked) {
                zxLogDeferred(kZxLogSequencer, kDoubleTriggerText, playVar_, e);
            } else {
                // The note is ended before it is started again.
                if (verdict == TriggerGuard::kRetrigger)
                    sendShort(0x80, uint8_t(note), kNoteOffVelocity);
                sendSlice(ev, velocity, reverse);
            }
        }
    }
    if (running_) {
        next_ = e + 1;
        if (next_ >= v.count || v.events[next_].start >= v.loopEnd) {
            // Same step back as in resyncPlayCursor: after an event at 3.5 in a loop of 0..4 the
            // position is -0.5, so an event at 0 comes half a beat later.
            clock_.shiftPosition(-(double(v.loopEnd) - double(v.loopStart)));
            next_ = loopIndexes(v).firstInLoop;
        }
        scheduleNextEvent();
    }
    crev_.store(true, std::memory_order_relaxed);
}

// Ends sound and scheduling but leaves held_, latch_ and startedByCommand_ alone. A caller that
// wants the command start forgotten clears it beforehand, so that the play mode set here is right.
void SliceSequencer::resetPlayState() {
    stopRequest_ = false;
    running_ = false;
    wrapPending_ = false;
    guard_.clear();
    queue_.command(ZxEventQueue::kClear, 0);
    sendShort(0xB0, 123, 0);
    crev_.store(true, std::memory_order_relaxed);
    playingEvent_ = -1;
    transport_[1] = 0;
    updatePlayMode();
    tranDue_.store(true, std::memory_order_relaxed);
}

// Latch wins over a command start: 2 for latch, 1 for started by command, 0 for held by keys.
void SliceSequencer::updatePlayMode() { transport_[3] = latch_ ? 2 : startedByCommand_ ? 1 : 0; }

void SliceSequencer::sendShort(uint8_t status, uint8_t d1, uint8_t d2) {
    const uint8_t m[3] = {status, d1, d2};
    ZxMidiPart::handleMidi(m);
}

} // namespace Orb::Zx
