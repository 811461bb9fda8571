/*
 * Plays up to twelve looping phrases side by side through one shared event queue. A trigger key
 * starts or stops its slot in handleMidi, and a playing slot keeps a single pending event in the
 * queue, tagged with the slot number. When that event falls due, fireScheduledEvent sends it to
 * the children, records which notes sound, and asks the slot's cursor for the next one, so the
 * chain runs until the slot stops. Phrases replaced by new data are picked up by adoptPhrases,
 * both before a key is handled and at the start of a block.
 */
#include "engine/core/ZxLog.h"
#include "engine/sequencers/DrumPlayer.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ZxMidiPartQueue.h"
#include "engine/sequencers/player/PlayerSupport.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

const kxParameterTypeString kOctaveType("C-2|C-1|C0|C1|C2|C3|C4|C5|6|C7");

} // namespace

using D = DrumPlayer;
const kxParameterInfo DrumPlayer::kParameters[kParameterCount] = {
    {D::kLatch, "Latch", 0, 1.0f, "Latch On/Off", &kxOnOffType, nullptr, 0},
    {D::kTriggerOctave, "TriggerOctave", 0, 0.3f, "Trigger Octave", &kOctaveType, nullptr, 0},
    {D::kSwingDepth, "SwingDepth", 0, 0.0f, "Swing", &player::kSwingType, nullptr, 0},
    {D::kSwingMode, "SwingMode", 0, 0.0f, "Swing Mode", &player::kSwingModeType, nullptr, 0},
    ZX_PLAYER_SLOT_RECORDS(D),
};
static_assert(D::kParameterCount == 28);

DrumPlayer::DrumPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : PlayerPart(parent, streamInfo, false) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
}

kxDSP* createDrumPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return DrumPlayer::create(parent, streamInfo);
}

bool DrumPlayer::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    for (PhraseCursor& cursor : cursors_)
        cursor.clock.refreshRates(streamInfo, &queue_);
    slots_.adopt();
    slots_.collect();
    queue_.command(ZxEventQueue::kClear, 0);
    held_.clear();
    for (int k = 0; k < kSlots; ++k) {
        sounding_[k].clear();
        playing_[k] = false;
    }
    // This comes after the slots are marked idle, so a Latch that is off finds nothing playing and
    // does not run stopAll.
    applyAllParameters();
    return true;
}

void DrumPlayer::applyParameter(int index, float value) {
    const kxParameterType* type = index >= 0 && index < kPublicCount ? kParameters[index].type : nullptr;
    switch (index) {
    case kLatch:
        latch_ = value > 0.5f;
        if (!latch_ && held_.count == 0 && std::find(playing_, playing_ + kSlots, true) != playing_ + kSlots)
            stopAll();
        break;
    case kTriggerOctave:
        // Index 3 gives base 36 and trigger keys 36 to 47; the highest index, 9, gives 108 to 119,
        // still inside the MIDI note range.
        triggerBase_ = std::clamp(type->toIndex(value), 0, 9) * 12;
        break;
    case kSwingDepth:
        swingDepth_ = std::clamp(value, 0.0f, 1.0f);
        break;
    case kSwingMode:
        swingPeriod_ = player::swingPeriod(type->toIndex(value));
        break;
    default:
        break; // the data parameters are stored only
    }
}

void DrumPlayer::adoptPhrases() {
    const uint32_t changed = slots_.adopt();
    for (int k = 0; k < kSlots; ++k) {
        // An idle slot needs no work here, because start reads the phrase from the slot when its
        // key is pressed.
        if (!(changed >> k & 1u) || !playing_[k])
            continue;
        // A phrase replaced while it plays goes on at the same position in the new one.
        const PlayerPhrase* phrase = slots_.phrase(k);
        if (!phrase) {
            stopPhrase(k);
            continue;
        }
        // The pending event and the sounding notes belong to the old phrase. The new one may hold
        // no matching releases, so both are dealt with before the cursor moves over.
        queue_.command(ZxEventQueue::kCancelTag, k);
        player::endNotes(*this, sounding_[k]);
        cursors_[k].seek(*phrase, cursors_[k].positionAt(0), 0);
        scheduleNextEvent(k, 0);
    }
}

// ---- keys

bool DrumPlayer::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    const int high = message[0] & 0xF0;
    // Anything that is not a note gets key -1. As triggerBase_ is at least 0, it fails the range
    // test and goes to the children.
    const int key = high == 0x90 || high == 0x80 || high == ZxEventQueue::kNote ? player::keyOf(message) : -1;
    if (key < triggerBase_ || key >= triggerBase_ + kSlots)
        return ZxMidiPart::handleMidi(message);
    const int k = key - triggerBase_;
    adoptPhrases(); // a phrase loaded just before the key plays with it
    // A note-on with velocity 0 counts as a release, as MIDI defines it.
    if (high != 0x80 && (message[2] & 0x7F) > 0) {
        held_.add(key);
        if (!playing_[k])
            start(k);
    } else {
        held_.remove(key);
        if (!latch_ && playing_[k])
            stopPhrase(k);
    }
    return true;
}

// ---- playback

void DrumPlayer::start(int k) {
    const PlayerPhrase* phrase = slots_.phrase(k);
    if (!phrase)
        return; // an empty slot: the key is taken, nothing sounds
    playing_[k] = true;
    cursors_[k].seek(*phrase, 0.0, 0);
    scheduleNextEvent(k, 0);
}

void DrumPlayer::scheduleNextEvent(int k, int offset) {
    const PlayerPhrase* phrase = slots_.phrase(k);
    if (!phrase) {
        stopPhrase(k);
        return;
    }
    int32_t wait = 0;
    PhraseCursor& cursor = cursors_[k];
    const double now = cursor.positionAt(offset);
    const PlayerEvent& e = cursor.next(*phrase, offset, swingDepth_, swingPeriod_, &wait);
    zxLogDeferredValues(kZxLogSequencer, "id%d pos=%f play %f", {k, now, double(e.time)});
    zxLogDeferred(kZxLogSequencer, "trigger event:%d wait:%d id%d", cursor.index, wait, k);
    uint8_t r[ZxEventQueue::kEntrySize] = {};
    if (e.kind() == ZxEventQueue::kNote) {
        std::memcpy(r, e.record, 32);
    } else {
        // The MIDI bytes start at r[1], after the kind byte. That is why fireScheduledEvent sends
        // e + 1 and reads the note from e[2].
        r[0] = ZxEventQueue::kMidi;
        r[1] = 0x80, r[2] = e.note(), r[3] = e.velocity();
    }
    player::stamp(r, wait, k);
    queue_.queueEvent(r);
}

void DrumPlayer::fireScheduledEvent(int32_t offset) {
    uint8_t e[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(e))
        return;
    const int tag = ZxEventQueue::tagOffset(e[0]);
    int32_t k = -1;
    if (tag >= 0)
        std::memcpy(&k, e + tag, 4);
    if (k < 0 || k >= kSlots)
        return; // a dropped entry
    if (e[0] == ZxEventQueue::kNote) {
        sounding_[k].add(e[1]);
        ZxMidiPart::handleMidi(e);
    } else if (e[0] == ZxEventQueue::kMidi) {
        ZxMidiPart::handleMidi(e + 1);
        sounding_[k].remove(e[2]);
    }
    // The next event is timed from this event's place in the block, not from the block start.
    // Without this call the slot would fall silent, since nothing else continues its chain.
    if (playing_[k])
        scheduleNextEvent(k, offset);
}

void DrumPlayer::stopPhrase(int k) {
    playing_[k] = false;
    queue_.command(ZxEventQueue::kCancelTag, k);
    player::endNotes(*this, sounding_[k]);
}

// One All Notes Off replaces the single releases, so the sounding lists are just emptied. It also
// ends notes played through from keys outside the trigger octave. held_ stays as it is, because
// the keys may still be down.
void DrumPlayer::stopAll() {
    queue_.command(ZxEventQueue::kClear, 0);
    for (int k = 0; k < kSlots; ++k) {
        playing_[k] = false;
        sounding_[k].clear();
    }
    const uint8_t allOff[3] = {0xB0, 0x7B, 0x00};
    ZxMidiPart::handleMidi(allOff);
}

void DrumPlayer::hostInfoChanged(unsigned mask, double) {
    for (PhraseCursor& cursor : cursors_)
        cursor.clock.refreshRates(streamInfo, &queue_);
    if (mask & SequencerClock::kHostStopped)
        stopAll();
}

void DrumPlayer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0)
        return;
    // The order matters: cursors open the block, then new parameters and phrases are taken, so the
    // events run by the queue already use them, and endBlock closes the block with the frames
    // done.
    for (PhraseCursor& cursor : cursors_)
        cursor.beginBlock(streamInfo);
    takeParameters();
    adoptPhrases();
    processQueued(inputs, outputs, frames, status, offset);
    for (PhraseCursor& cursor : cursors_)
        cursor.endBlock(frames);
}

} // namespace Orb::Zx
