/*
 * Plays a sliced loop from the keyboard: keys from the split key up run the loop in time, lower
 * keys play single slices. One event at a time waits in the queue: schedule() puts it there,
 * fireScheduledEvent() sounds it and schedules the next, and locate() starts the chain at a
 * position. Editing changes edit_, keeps the loaded state in stored_ and hands a copy to the audio
 * side through published_. Single requests and displayed values cross between the threads as
 * atomics, so the editing methods leave loop_ and clock_ alone.
 */
#include "engine/sequencers/RexPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/content/Sample.h"
#include "engine/content/SampleREX.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxPatch.h"
#include "engine/sequencers/shared/MidiPartEvents.h"
#include "engine/sequencers/slice/SliceRandomize.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {
const kxParameterTypeOnOff kSwitchType;
const kxParameterTypeString kSpeedType("Half|Normal|Double");
const kxParameterTypeString kSplitType(
    "Loop Only|Loop from C0|Loop from C1|Loop from C2|Loop from C3|Loop from C4|Loop from C5|Slices Only");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kSwingType("1/32|1/16|1/8|1/4");
const kxParameterTypeString kVariationType("Variation 1|Variation 2|Variation 3|Variation 4");
const kxParameterTypeString kGridType("1/32|1/32T|1/16|1/16T");
const kxParameterTypeString kHostSyncType("Off|On");
const kxParameterTypeString kLengthType("Original|1 Bar|2 Bar|3 Bar|4 Bar");
// Indexed by the entry number of kSpeedType, so the order here and in that string must stay the
// same; the tables below follow their own type strings likewise.
constexpr double kSpeeds[3] = {0.5, 1.0, 2.0};
// The lowest key that runs the loop. 0 gives every key to the loop; 128 lies above the highest
// key, 127, so no key reaches it and only slices play.
constexpr int32_t kSplitKeys[8] = {0, 24, 36, 48, 60, 72, 84, 128};
// In quarter notes: 1/32 is 0.125 and 1/4 is 1.
constexpr float kSwingPeriods[4] = {0.125f, 0.25f, 0.5f, 1.0f};
constexpr float kGrids[4] = {0.125f, 0.1666667f, 0.25f, 0.3333333f};
constexpr int32_t kText = int32_t(0x74657874); // 'text'
// Byte offsets of the waiting time inside a queue entry, which differ between a note and a plain
// MIDI entry. schedule() writes there, so they have to match the queue's own layout.
constexpr int kQueueTimeNote = 32, kQueueTimeMidi = 8;
} // namespace

// applyParameter() looks rows up by parameter number, so a row's place in the table must equal its
// index. Rows without a type have no list of choices to convert a value with.
const kxParameterInfo RexPlayer::kParameters[kParameterCount] = {
    {.index = kLatch, .id = "Latch", .defaultValue = 0.0f, .name = "Latch On/Off", .type = &kSwitchType},
    {.index = kSpeed, .id = "Speed", .defaultValue = 0.5f, .name = "Speed", .type = &kSpeedType},
    {.index = kSplitMode, .id = "SplitMode", .defaultValue = 0.3f, .name = "Split Mode", .type = &kSplitType},
    {.index = kKeytrack, .id = "Keytrack", .defaultValue = 1.0f, .name = "Keytracking", .type = &kPercentType},
    {.index = kRetrigger, .id = "Retrigger", .defaultValue = 0.0f, .name = "Retrigger", .type = &kSwitchType},
    {.index = kSwingDepth, .id = "SwingDepth", .defaultValue = 0.0f, .name = "Swing", .type = &kPercentType},
    {.index = kSwingMode, .id = "SwingMode", .defaultValue = 0.33f, .name = "Swing Mode", .type = &kSwingType},
    {.index = kCurVariation, .id = "CurVariation", .defaultValue = 0.0f, .name = "Current Variation",
     .type = &kVariationType},
    {.index = kHQDepth, .id = "HQDepth", .defaultValue = 0.0f, .name = "Quantize Depth", .type = &kPercentType},
    {.index = kHQGrid, .id = "HQGrid", .defaultValue = 0.0f, .name = "Quantize Grid", .type = &kGridType},
    {.index = kHostSync, .id = "HostSync", .defaultValue = 0.0f, .name = "Host Sync", .type = &kHostSyncType},
    {.index = kLength, .id = "Length", .defaultValue = 0.4f, .name = "Loop Length", .type = &kLengthType},
    {.index = kVariation1, .id = "VARIATION1", .name = "Variation 1"},
    {.index = kVariation2, .id = "VARIATION2", .name = "Variation 2"},
    {.index = kVariation3, .id = "VARIATION3", .name = "Variation 3"},
    {.index = kVariation4, .id = "VARIATION4", .name = "Variation 4"},
    {.index = kVariationName1, .id = "VARIATIONNAME1", .section = kText, .name = "Variation Name 1"},
    {.index = kVariationName2, .id = "VARIATIONNAME2", .section = kText, .name = "Variation Name 2"},
    {.index = kVariationName3, .id = "VARIATIONNAME3", .section = kText, .name = "Variation Name 3"},
    {.index = kVariationName4, .id = "VARIATIONNAME4", .section = kText, .name = "Variation Name 4"},
    {.index = kImportRexFile, .id = "IMPORT_REXFILE", .section = kText, .name = "Import RexFile"},
};

kxDSP* createRexPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return RexPlayer::create(parent, streamInfo);
}

RexPlayer::RexPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
    for (int i = 0; i < RexPattern::kVariations; ++i) {
        stored_.variations[i] = RexVariation::defaultPattern();
        std::snprintf(names_[i], kNameBytes, "Variation %d", i + 1);
    }
    published_.install(std::make_unique<RexPattern>(edit_));
}

// ---------------------------------------------------------------- audio thread

const RexVariation* RexPlayer::playing() const {
    const RexPattern* p = published_.current();
    // Null as long as no pattern is current, so callers test the result before using it.
    return p ? &p->variations[curVariation_] : nullptr;
}

// The loop depends on the pattern, the variation, the length setting and the bar length. Whoever
// changes one of them calls this before locating or scheduling, or the old length and play count
// stay in force.
void RexPlayer::refreshLoop() {
    const RexPattern* p = published_.current();
    loop_ = p ? RexLoop::of(*p, curVariation_, lengthBars_, clock_.barLength()) : RexLoop{};
}

bool RexPlayer::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    // Rates come before the parameters and the loop, because the loop is worked out from the
    // clock's bar length.
    clock_.refreshRates(streamInfo);
    applyAllParameters();
    // A copy for the editing thread, which reads it in editedLoop() instead of touching the clock.
    barLength_.store(float(clock_.barLength()), std::memory_order_relaxed);
    refreshLoop();
    stop();
    return true;
}

// Cases that return take effect at the next use of the value; cases that break also move a running
// loop, since its queued event was timed with the old setting.
void RexPlayer::applyParameter(int index, float value) {
    // The variation, name and import rows have a null type; the test keeps them from being
    // dereferenced before the switch ignores them.
    const int item = kParameters[index].type ? kParameters[index].type->toIndex(value) : 0;
    bool relocate = false;
    switch (index) {
    case kLatch:
        latch_ = item != 0;
        // With latch on, the loop may be running with no key down. No release will come to end it
        // then, so it ends here.
        if (!latch_ && running_ && heldNotes_.count == 0)
            stop();
        return;
    case kSpeed:
        clock_.setSpeedFactor(kSpeeds[std::clamp(item, 0, 2)]);
        relocate = true;
        break;
    case kSplitMode:
        splitKey_ = kSplitKeys[std::clamp(item, 0, 7)];
        return;
    case kKeytrack:
        keytrack_ = value;
        return;
    case kRetrigger:
        retrigger_ = item != 0;
        return;
    case kSwingDepth:
        // No relocation: schedule() reads the swing for the next event, and the one already queued
        // keeps its time.
        timing_.swingDepth = value;
        return;
    case kSwingMode:
        timing_.swingPeriod = kSwingPeriods[std::clamp(item, 0, 3)];
        return;
    case kCurVariation:
        curVariation_ = std::clamp(item, 0, RexPattern::kVariations - 1);
        // The new variation may have another length and play count, and locate() below relies on
        // both.
        refreshLoop();
        relocate = true;
        break;
    case kHQDepth:
        timing_.quantizeDepth = value;
        relocate = true;
        break;
    case kHQGrid:
        timing_.grid = kGrids[std::clamp(item, 0, 3)];
        relocate = true;
        break;
    case kHostSync:
        hostSync_ = item != 0;
        return;
    case kLength:
        lengthBars_ = std::clamp(item, 0, 4);
        refreshLoop();
        relocate = true;
        break;
    default:
        return;
    }
    if (relocate && running_) {
        clock_.setNow(0);
        locate(clock_.position());
    }
}

// The song position within the current bar, less one loop length if it lies beyond the loop. The
// result may still be negative or outside the loop; locate() folds it.
double RexPlayer::hostStartPosition() const {
    const double song = streamInfo ? streamInfo->getSongPosition() : 0.0;
    if (!std::isfinite(song))
        return 0.0;
    double p = std::fmod(song, clock_.barLength());
    if (p > loop_.length)
        p -= loop_.length;
    return p;
}

// Drops the waiting event and finds the first one due at or after p. While the part is not running
// it only sets the position and index, so running_ must be true beforehand for the chain to start.
void RexPlayer::locate(double p) {
    const RexVariation* v = playing();
    if (!v || !loop_.playable()) { // an empty variation or a loop of no length plays nothing
        stop();
        return;
    }
    queue_.command(ZxEventQueue::kClear, 0);
    const double length = loop_.length;
    if (!std::isfinite(p))
        p = 0.0;
    // fmod keeps the sign of its argument, so a negative remainder is raised by one length: with
    // length 4, -1 becomes 3. A p equal to the length is left for the search below.
    if (p < 0.0 || p > length) {
        p = std::fmod(p, length);
        if (p < 0.0)
            p += length;
    }
    int index = 0;
    // The 0.001 of slack still finds an event that starts exactly at p when rounding has put p
    // slightly past it.
    while (index < loop_.playCount && !(timing_.quantized(v->events[index].start) > p - 0.001))
        ++index;
    // Nothing is left in this pass, so the first event of the next one is due and the position
    // goes negative to count up to it. With length 4, p = 3.9 and the last start at 3.5, p becomes
    // -0.1 and an event at 0 is due 0.1 later.
    if (index == loop_.playCount) {
        p -= length;
        index = 0;
    }
    nextIndex_ = index;
    currentEvent_ = -1;
    clock_.setPosition(p);
    if (running_)
        schedule(clock_.now() >= clock_.blockStart() ? int(clock_.now() - clock_.blockStart()) : 0);
}

// Queues the event at nextIndex_ and keeps a copy in scheduled_, which firing consults for its
// kind and mute flag. The offset is the sample in the block from which the wait is worked out.
void RexPlayer::schedule(int offset) {
    const RexVariation* v = playing();
    if (!v || !loop_.playable()) {
        stop();
        return;
    }
    // The play count may have shrunk since the index was set, so an index out of range starts
    // again at the first event.
    if (nextIndex_ < 0 || nextIndex_ >= loop_.playCount)
        nextIndex_ = 0;
    scheduled_ = v->events[nextIndex_];
    currentEvent_ = nextIndex_;
    clock_.setNow(offset);
    int32_t wait = clock_.delayTo(timing_.played(scheduled_.start));
    // Without this, a loop whose events all fall due at once would fire and reschedule at the same
    // sample without end. With a play count of 4, the sixth firing at one offset brings the
    // counter to 5 and pushes the next event one sample on.
    if (offset == lastFireOffset_ && sameOffsetFires_ > loop_.playCount && wait <= offset)
        wait = offset + 1; // the whole loop already played at this sample: move on
    uint8_t r[ZxEventQueue::kEntrySize] = {};
    if (scheduled_.status == 0x80) {
        r[0] = ZxEventQueue::kMidi;
        r[1] = 0x80;
        r[2] = scheduled_.note;
        midievents::setIntAt(r, kQueueTimeMidi, wait);
    } else {
        // Events of other kinds hold their place in time but sound nothing (see firing).
        midievents::buildNoteOn(r, scheduled_.note, triggerVelocity_, 0, 0,
                                float(transposition_) * keytrack_, 1.0f);
        midievents::setIntAt(r, kQueueTimeNote, wait);
    }
    queue_.queueEvent(r);
}

// Sounds the head of the queue, then queues its successor, which keeps the loop going. With an
// empty queue it does nothing.
void RexPlayer::fireScheduledEvent(int32_t offset) {
    uint8_t e[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(e))
        return;
    // Counts repeats at one sample offset, starting from 0 whenever the offset changes; schedule()
    // uses the count to break out of a standstill.
    sameOffsetFires_ = offset == lastFireOffset_ ? sameOffsetFires_ + 1 : 0;
    lastFireOffset_ = offset;
    clock_.setNow(offset);
    if (e[0] == ZxEventQueue::kNote) {
        // A muted event or one of another kind skips the whole block, including the note off, so
        // the previous slice rings on through it.
        if (scheduled_.status == RexSliceEvent::kSliceNote && !scheduled_.muted() && e[1] <= 127) {
            // The previous slice is released before the next begins, so the loop sounds one slice
            // at a time.
            if (lastNote_ != kNoNote) {
                const uint8_t off[3] = {0x80, lastNote_, 0};
                ZxMidiPart::handleMidi(off);
            }
            ZxMidiPart::handleMidi(e);
            lastNote_ = e[1];
        }
    } else if (e[0] == ZxEventQueue::kMidi && e[2] <= 127) {
        ZxMidiPart::handleMidi(e + 1);
    }
    // Go on only if nothing else is waiting and the loop still runs; scheduling regardless would
    // leave two chains in the queue.
    if (queue_.count() != 0 || !running_)
        return;
    const RexVariation* v = playing();
    if (++nextIndex_ >= loop_.playCount) {
        nextIndex_ = 0;
        // Going back one length makes the first event lie ahead again. If the position has not yet
        // passed its start, it is ahead already, and the shift would delay it by a whole loop. A
        // single event has just fired itself, so its loop shifts every time.
        if (loop_.playCount == 1 || (v && clock_.position() > double(v->events[0].start)))
            clock_.shiftPosition(-loop_.length);
    }
    schedule(offset);
}

// Ends the loop and sends all notes off (controller 123). lastNote_ is cleared so that the next
// start does not release a note that has already ended. heldNotes_ is not touched: keys still down
// remain counted.
void RexPlayer::stop() {
    running_ = false;
    queue_.command(ZxEventQueue::kClear, 0);
    const uint8_t allOff[3] = {0xB0, 123, 0};
    ZxMidiPart::handleMidi(allOff);
    lastNote_ = kNoNote;
    currentEvent_ = -1;
    if (pitchSeen_) // nothing to restore before a pitch message arrived
        ZxMidiPart::handleMidi(pitchMessage_);
}

void RexPlayer::sendSlice(int note, int velocity) {
    uint8_t e[sizeof(ZxNoteEvent)];
    midievents::buildNoteOn(e, note, velocity, 0);
    ZxMidiPart::handleMidi(e);
}

// A stopped host ends playback even without host sync. Otherwise a jump beyond the tolerance
// locates anew, a tempo change that alters the loop locates at the present position, and any other
// tempo change only times the waiting event again.
void RexPlayer::hostInfoChanged(unsigned mask, double value) {
    clock_.setNow(0);
    const bool rateChanged = clock_.refreshRates(streamInfo);
    barLength_.store(float(clock_.barLength()), std::memory_order_relaxed);
    // Taken before the refresh, so that the old length and play count can be compared with the new
    // ones below.
    const RexLoop before = loop_;
    if (rateChanged)
        refreshLoop();
    if (mask & SequencerClock::kHostStopped) {
        hostRunning_ = false;
        stop();
        return;
    }
    if (mask & SequencerClock::kHostStarted)
        hostRunning_ = true;
    if (!running_)
        return;
    if (value > SequencerClock::kJumpTolerance || value < -SequencerClock::kJumpTolerance)
        locate(hostRunning_ && hostSync_ ? hostStartPosition() : clock_.position());
    else if (rateChanged && (loop_.length != before.length || loop_.playCount != before.playCount))
        locate(clock_.position());
    else if (rateChanged)
        reschedule();
}

// A new tempo moves the time of the slice that is due next; the slices that have sounded stay
// sounded (searching the loop again from the position would find the one that just fired).
void RexPlayer::reschedule() {
    queue_.command(ZxEventQueue::kClear, 0);
    schedule(clock_.now() >= clock_.blockStart() ? int(clock_.now() - clock_.blockStart()) : 0);
}

bool RexPlayer::handleMidi(const uint8_t* message) {
    // Settings changed before this message must count for it, for example a new split key, so they
    // are taken even ahead of the null test.
    takeParameters();
    if (!message)
        return true;
    clock_.setNow(0);
    adoptPattern(); // a key plays what was published just before it
    const uint8_t status = message[0], type = status & 0xF0;
    // A note on with velocity 0 is a release in MIDI, so it falls through to the branch below.
    if (status == kEventNote || (type == 0x90 && message[2] > 0)) {
        const int key = message[1] & 0x7F;
        // Remembered per key because the release carries no transposition: key 60 played at -12
        // acts as 48, and its release finds 48 again.
        sliceOffsets_[key] = status == kEventNote ? midievents::transposition(message) : 0;
        const int64_t k = int64_t(key) + sliceOffsets_[key];
        if (k < 0 || k > 127)
            return true;
        const RexVariation* v = playing();
        if (k >= splitKey_) {
            // Entered before the tests that may return, so that a key which starts nothing still
            // counts as held when others are released.
            heldNotes_.add(int32_t(k));
            triggerVelocity_ = message[2];
            transposition_ = int32_t(k) - splitKey_ - 24;
            if (running_ && !retrigger_)
                return true;
            if (!v || v->count == 0 || !loop_.playable())
                return true;
            // Set before locate(), which schedules only while running.
            running_ = true;
            latchRelease_ = false;
            nextIndex_ = 0;
            // Phase follows the song only with host sync on and the host running; otherwise a key
            // starts the loop at its beginning.
            locate(hostRunning_ && hostSync_ ? hostStartPosition() : 0.0);
        } else if (k >= 24 && v && k - 24 < v->count) {
            sendSlice(int(k), message[2]);
        }
        return true;
    }
    if (type == 0x80 || type == 0x90) {
        const int key = message[1] & 0x7F;
        const int64_t k = int64_t(key) + sliceOffsets_[key];
        if (k < 0 || k > 127)
            return true;
        if (k >= splitKey_) {
            heldNotes_.remove(int32_t(k));
            // Latch keeps the loop going after the last release unless latchRelease_ is set, which
            // makes this release end it after all.
            if (heldNotes_.count == 0 && (!latch_ || latchRelease_) && running_)
                stop();
        } else if (const RexVariation* v = playing(); k >= 24 && v && k - 24 < v->count) {
            const uint8_t off[3] = {0x80, uint8_t(k), 0};
            ZxMidiPart::handleMidi(off);
        }
        return true;
    }
    if (status >= 0x30 && status <= 0x3F) {
        // Kept so that stop() can send it again. The low four status bits are dropped and byte 3
        // stays zero; the message itself is still passed on below.
        std::memset(pitchMessage_, 0, sizeof pitchMessage_);
        pitchMessage_[0] = 0x30;
        pitchMessage_[1] = message[1];
        pitchMessage_[2] = message[2];
        std::memcpy(pitchMessage_ + 4, message + 4, 8);
        pitchSeen_ = true;
    }
    ZxMidiPart::handleMidi(message);
    return true;
}

void RexPlayer::adoptPattern() {
    if (!published_.adopt())
        return;
    // Loop length and play count first: a variation loaded into a new part must not be located
    // with the empty part's loop of no length.
    refreshLoop();
    if (running_)
        locate(clock_.position());
}

void RexPlayer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    clock_.setNow(0);
    // Rates are checked in every block as well, so a change that came without hostInfoChanged() is
    // still picked up before anything fires.
    if (clock_.refreshRates(streamInfo)) {
        barLength_.store(float(clock_.barLength()), std::memory_order_relaxed);
        refreshLoop();
        if (running_)
            locate(clock_.position());
    }
    adoptPattern();
    // The exchange consumes the request, so it acts once. With keys held, the loop goes on until
    // the last release, latch or not; with none held, it stops at once.
    if (removing_.exchange(false, std::memory_order_acquire)) {
        if (heldNotes_.count > 0)
            latchRelease_ = true;
        else if (running_)
            stop();
    }
    // Taking the note leaves -1 behind, so it sounds once. Of two requests made between blocks,
    // only the later is heard.
    const int32_t audition = audition_.exchange(-1, std::memory_order_acquire);
    if (audition >= 0) {
        uint8_t e[sizeof(ZxNoteEvent)];
        midievents::buildNoteOn(e, audition, 100, 1);
        ZxMidiPart::handleMidi(e);
    }
    if (frames <= 0)
        return;
    // Offsets count from the start of each block, so one remembered from the previous block must
    // not pass for a repeat; -1 matches no offset.
    lastFireOffset_ = -1;
    processQueued(inputs, outputs, frames, status, offset);
    clock_.endBlock(frames);
    // The displayed position carries an added 8, so 1.5 is stored as 9.5; -1 is stored while the
    // loop is not running.
    shownPosition_.store(running_ ? float(clock_.position()) + 8.0f : -1.0f, std::memory_order_relaxed);
    // nextIndex_ is the event still waiting, so the one before it is shown. In a loop of 8, 3
    // gives 2 and 0 gives 7.
    shownIndex_.store(running_ ? (nextIndex_ == 0 ? loop_.playCount - 1 : nextIndex_ - 1) : -1,
                      std::memory_order_relaxed);
}

// ---------------------------------------------------------------- editing thread

int RexPlayer::editedVariation() {
    // Reads the parameter and not curVariation_, which belongs to the audio thread and follows
    // only when that thread takes its parameters.
    const kxParameterType* type = kParameters[kCurVariation].type;
    return std::clamp(type->toIndex(getParameter(kCurVariation)), 0,
                      RexPattern::kVariations - 1);
}

void RexPlayer::publish() {
    // Copies the whole pattern, so further changes to edit_ cannot reach a record the audio thread
    // is reading.
    published_.publish(std::make_unique<RexPattern>(edit_));
}

// Loads a sliced sample and puts its slices into all four variations, both edited and stored. The
// result is true on every path, so it does not tell whether a loop was loaded.
bool RexPlayer::importLoop(const char* path, int size) {
    ZxContent* store = patch_ ? patch_->content() : nullptr;
    if (!path || size <= 0 || !store)
        return true;
    // The length is bounded by size because the text need not end in a zero.
    const std::string name(path, strnlen(path, size_t(size)));
    ZxContentItem* item = name.empty() ? nullptr : store->load(name.c_str(), true, false);
    // The flag is what permits the cast to Sample below; an item without it is only released.
    if (item && item->sampleFlag) {
        RexVariation v;
        if (v.takeSlices(*static_cast<const Sample*>(item))) {
            for (int i = 0; i < RexPattern::kVariations; ++i)
                edit_.variations[i] = stored_.variations[i] = v;
        }
        publish();
        notifyObservers(kxEventParameter, kLength, getParameter(kLength));
    }
    releaseRexLibrary(store);
    if (item)
        releaseContentItem(item);
    return true;
}

RexLoop RexPlayer::editedLoop() {
    const int bars = std::clamp(kLengthType.toIndex(getParameter(kLength)), 0, 4);
    // Worked out from the edited pattern, the parameters and the shared bar length, because loop_
    // is the audio thread's and may lag behind an edit.
    return RexLoop::of(edit_, editedVariation(), bars, barLength_.load(std::memory_order_relaxed));
}

// The slice randomiser on the played events of the current variation, with the shared ten-row
// cycle and fixed amounts. Its work records carry the note as the slice (24 for slice 0).
void RexPlayer::randomize() {
    struct Work {
        float start;
        int32_t slice;
        RexSliceEvent event;
    };
    const int current = editedVariation();
    RexVariation& v = edit_.variations[current];
    const RexVariation& stored = stored_.variations[current];
    // Only the events inside the loop take part; those beyond the play count keep their state.
    const int count = std::min(editedLoop().playCount, v.count);
    const slices::SliceFields<Work> fields{&Work::start, &Work::slice, 24};
    Work work[RexVariation::kMaxEvents];
    int32_t mutes[RexVariation::kMaxEvents];
    for (int i = 0; i < count; ++i) {
        work[i] = {v.events[i].start, v.events[i].note, v.events[i]};
        mutes[i] = v.events[i].flags & RexSliceEvent::kMuted;
    }
    auto restore = [&] { // from the stored copy, each index keeping its mute flag
        for (int i = 0; i < count; ++i) {
            RexSliceEvent e = stored.events[i];
            e.flags = (e.flags & ~RexSliceEvent::kMuted) | mutes[i];
            work[i] = {e.start, e.note, e};
        }
    };
    auto spacing = [count](auto start, float loopEnd) {
        // The closest distance between starts, counting also the one from the last event to the
        // loop end.
        return count > 0 ? std::fmin(slices::smallestGap(start, count, &Work::start), loopEnd - start[count - 1].start)
                         : 1.0e9f;
    };
    const int cycle = randomCycle_;
    const slices::CycleRow& row = slices::cycleRow(cycle);
    if (slices::restartsFromStart(cycle))
        restore();
    if (row.swapTimes) {
        Work reference[RexVariation::kMaxEvents];
        for (int i = 0; i < count; ++i)
            reference[i] = {stored.events[i].start, stored.events[i].note, stored.events[i]};
        // A try may bring events closer than stored, but only to 70 percent: a smallest gap of
        // 0.25 allows 0.175.
        const float least = 0.7f * spacing(reference, stored.loopEnd);
        // A loop where no try passes keeps the stored state (restored after the last try).
        slices::swapTimes(work, count, v.loopEnd, 1.5f, fields, platform::rand, restore,
                          [&] { return !(spacing(work, v.loopEnd) < least); });
    }
    if (row.repeatSlices) {
        if (!row.swapTimes)
            slices::scramble(work, count, fields, platform::rand);
        slices::repeatSlices(work, count, 0.95f, 0.98f, fields, platform::rand);
    }
    if (row.replaceSlices)
        slices::replaceSlices(work, count, 0.8f, fields, platform::rand);
    for (int i = 0; i < count; ++i) {
        v.events[i] = work[i].event;
        v.events[i].start = work[i].start;
        // The clamp keeps the note within the slice range, 24 for the first slice, before it is
        // narrowed to a byte.
        v.events[i].note = uint8_t(std::clamp(work[i].slice, 24, 24 + RexVariation::kMaxEvents - 1));
    }
    // The next call uses the next row of the cycle, so repeated calls with the same settings do
    // different things.
    randomCycle_ = slices::nextCycle(cycle);
}

bool RexPlayer::setData(uint32_t code, const void* data, int size) {
    const int current = editedVariation();
    RexVariation& v = edit_.variations[current];
    switch (code) {
    case kCodeVariation1:
    case kCodeVariation1 + 1:
    case kCodeVariation1 + 2:
    case kCodeVariation1 + 3: {
        // Read into a local first, so data that fails to parse leaves the edited and stored
        // variations as they were.
        RexVariation read;
        if (!read.read(data, size))
            return false;
        edit_.variations[code - kCodeVariation1] = stored_.variations[code - kCodeVariation1] = read;
        publish();
        notifyObservers(kxEventParameter, kLength, getParameter(kLength));
        return true;
    }
    case kCodeName1:
    case kCodeName1 + 1:
    case kCodeName1 + 2:
    case kCodeName1 + 3: {
        if (!data || size < 0)
            return false;
        const size_t n = strnlen(static_cast<const char*>(data), size_t(size));
        // A name needs room for its closing zero, so one of kNameBytes characters or more is
        // refused, not cut. Names are not part of the pattern and need no publish().
        if (n >= size_t(kNameBytes))
            return false;
        char* name = names_[code - kCodeName1];
        std::memcpy(name, data, n);
        name[n] = 0;
        return true;
    }
    case kCodeImport:
        return importLoop(static_cast<const char*>(data), size);
    case kCodeRandomize:
        randomize();
        publish();
        return true;
    case kCodeRevert:
        // stored_ changes only when a variation or loop is loaded, so this undoes every edit,
        // paste and randomising since then.
        v = stored_.variations[current];
        publish();
        return true;
    case kCodeCopy:
        clipboard_ = v;
        return true;
    case kCodePaste:
        // An empty clipboard leaves the variation alone, yet the request counts as handled.
        if (clipboard_.count >= 1) {
            v = clipboard_;
            publish();
        }
        return true;
    case kCodeEdit: {
        if (!data || size < 16)
            return false;
        int32_t request[3];
        // Copied out because the incoming bytes need not be aligned for int32_t.
        std::memcpy(request, data, sizeof request);
        const int event = request[0], command = request[1], value = request[2];
        if (event < 0 || event >= v.count)
            return false;
        RexSliceEvent& e = v.events[event];
        if (command == kEditSlice) {
            if (value < 0 || value >= RexVariation::kMaxEvents)
                return false;
            // Slices are numbered from 0 and notes from 24, so value 3 becomes note 27.
            e.note = uint8_t(value + 24);
            publish();
        } else if (command == kEditMute) {
            e.flags ^= RexSliceEvent::kMuted;
            publish();
        } else if (command == kEditAudition) {
            if (e.note > 127)
                return false;
            // Nothing is edited, so nothing is published; process() plays the note at its next
            // block. The mute flag is not consulted, so a muted slice can be heard this way.
            audition_.store(e.note, std::memory_order_release);
        } else {
            return false;
        }
        return true;
    }
    case orb::fourCC("Zxzz"):
        // Only leaves a request: stopping touches the queue and held keys, which belong to the
        // audio thread, so process() carries it out.
        removing_.store(true, std::memory_order_release);
        return true;
    default:
        return ZxMidiPartArp::setData(code, data, size);
    }
}

// Answers point into members, so nothing is allocated for the caller and a later request or edit
// can change what the pointer shows.
const void* RexPlayer::getData(uint32_t code, int* size) {
    *size = 0;
    if (code >= kCodeVariation1 && code < kCodeVariation1 + 4) {
        const RexVariation& v = edit_.variations[code - kCodeVariation1];
        *size = v.transferSize();
        return &v;
    }
    if (code >= kCodeName1 && code < kCodeName1 + 4) {
        const char* name = names_[code - kCodeName1];
        *size = int(std::strlen(name)) + 1;
        return name;
    }
    switch (code) {
    case kCodeView: {
        // The view is built from the edited pattern and parameter values, so it shows an edit
        // without waiting for the audio thread to adopt it.
        const int current = editedVariation();
        const RexLoop loop = editedLoop();
        RexTiming timing;
        timing.quantizeDepth = getParameter(kHQDepth);
        timing.grid = kGrids[std::clamp(kGridType.toIndex(getParameter(kHQGrid)), 0, 3)];
        timing.swingDepth = getParameter(kSwingDepth);
        timing.swingPeriod = kSwingPeriods[std::clamp(kSwingType.toIndex(getParameter(kSwingMode)), 0, 3)];
        view_.build(edit_.variations[current], loop, timing);
        *size = int(sizeof view_);
        return &view_;
    }
    case kCodePosition:
        // The atomic is copied into a plain member because the caller is given an address to read
        // from.
        positionAnswer_ = shownPosition_.load(std::memory_order_relaxed);
        *size = 4;
        return &positionAnswer_;
    case kCodeIndex:
        indexAnswer_ = shownIndex_.load(std::memory_order_relaxed);
        *size = 4;
        return &indexAnswer_;
    case orb::fourCC("trig"):
        splitAnswer_ = kSplitKeys[std::clamp(kSplitType.toIndex(getParameter(kSplitMode)), 0, 7)];
        *size = 4;
        return &splitAnswer_;
    default:
        return ZxMidiPartArp::getData(code, size);
    }
}

void RexPlayer::idle() {
    // Done here and not in process(), which only adopts patterns, so this work stays off the audio
    // thread.
    published_.collect();
    ZxModule::idle();
}

} // namespace Orb::Zx
