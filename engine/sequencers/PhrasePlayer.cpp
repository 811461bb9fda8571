/*
 * Plays a stored phrase once for each key that transposes it. Keys arrive through handleMidi;
 * scheduleNextEvent queues one phrase event at a time, with an entry per transposing key, and
 * fireScheduledEvent sends an entry on and asks for the next event once the queue is empty. held_
 * lists the keys that are down and transposing_ those that play, which can differ under Latch or
 * without Polyphonic. sounding_ lists the notes sent, and owner_ the key behind each. Starts and
 * jumps go through startAt, the end of playback through stop.
 */
#include "engine/core/ZxLog.h"
#include "engine/sequencers/PhrasePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxMidiPartQueue.h"
#include "engine/sequencers/player/PlayerSupport.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

const kxParameterTypeInt kPhraseIndexType("%d", "", 0, 12);

// A second key this close to the start of the phrase (beats) restarts it with both keys.
constexpr double kRestartWindow = 0.05;
constexpr int32_t kNoOwner = -1;

} // namespace

using P = PhrasePlayer;
// Records must stand in enumerator order, because applyParameter looks up a type by its index.
const kxParameterInfo PhrasePlayer::kParameters[kParameterCount] = {
    {P::kLatch, "Latch", 0, 0.0f, "Latch On/Off", &kxOnOffType, nullptr, 0},
    {P::kCurPhrase, "CurPhrase", 0, 0.0f, "Current Phrase", &kPhraseIndexType, nullptr, 0},
    {P::kPolyphonic, "Polyphonic", 0, 1.0f, "Polyphonic On/Off", &kxOnOffType, nullptr, 0},
    {P::kSwingDepth, "SwingDepth", 0, 0.0f, "Swing", &player::kSwingType, nullptr, 0},
    {P::kSwingMode, "SwingMode", 0, 0.0f, "Swing Mode", &player::kSwingModeType, nullptr, 0},
    ZX_PLAYER_SLOT_RECORDS(P),
};
static_assert(P::kParameterCount == 29);

PhrasePlayer::PhrasePlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : PlayerPart(parent, streamInfo, true) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
}

kxDSP* createPhrasePlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return PhrasePlayer::create(parent, streamInfo);
}

bool PhrasePlayer::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    cursor_.clock.refreshRates(streamInfo, &queue_);
    slots_.adopt();
    slots_.collect();
    queue_.command(ZxEventQueue::kClear, 0);
    held_.clear();
    transposing_.clear();
    sounding_.clear();
    running_ = false;
    fileBent_ = false;
    // Comes last, with running_ already false: applying Latch or CurPhrase then just stores the
    // value and cannot stop or start playback.
    applyAllParameters();
    return true;
}

void PhrasePlayer::applyParameter(int index, float value) {
    const kxParameterType* type = index >= 0 && index < kPublicCount ? kParameters[index].type : nullptr;
    switch (index) {
    case kLatch:
        latch_ = value > 0.5f;
        // Leaving Latch needs work only during playback. The loop below runs backward because
        // endKey takes keys out of transposing_.
        if (!latch_ && running_) {
            if (held_.count == 0) {
                transposing_.clear();
                stop();
            } else {
                // Keys let go under Latch stop transposing; the held ones go on.
                for (int i = transposing_.count - 1; i >= 0; --i)
                    if (!held_.contains(transposing_.notes[i]))
                        player::endKey(*this, queue_, transposing_, sounding_, owner_, transposing_.notes[i]);
            }
        }
        break;
    case kCurPhrase:
        curPhrase_ = std::clamp(type->toIndex(value), 0, kSlots); // item 12 plays nothing
        // The new choice goes on at the current position. If it has no phrase, startAt stops, and
        // a later choice stays silent until a key is struck.
        if (running_)
            startAt(cursor_.positionAt(0), 0);
        break;
    case kPolyphonic:
        polyphonic_ = value > 0.5f;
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

void PhrasePlayer::adoptPhrases() {
    // One bit per slot: 0x08 means slot 3 changed. curPhrase_ can equal kSlots, the silent item,
    // so it is checked before the shift.
    const uint32_t changed = slots_.adopt();
    // The playing phrase was replaced: it goes on at the same position in the new one.
    if (running_ && curPhrase_ < kSlots && (changed >> curPhrase_ & 1u))
        startAt(cursor_.positionAt(0), 0);
}

// ---- keys

bool PhrasePlayer::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    const int high = message[0] & 0xF0;
    if (high == ZxEventQueue::kTuning) {
        std::memcpy(livePitch_, message, sizeof livePitch_);
        liveKnown_ = true;
        return ZxMidiPart::handleMidi(message);
    }
    if (high != 0x90 && high != 0x80 && high != ZxEventQueue::kNote)
        return ZxMidiPart::handleMidi(message);
    const int key = player::keyOf(message);
    if (key < 0)
        return true;
    adoptPhrases(); // a phrase loaded just before the key plays with it
    // A note-on with velocity 0 counts as a release. Neither kind is passed on, since keys only
    // transpose the phrase.
    if (high != 0x80 && (message[2] & 0x7F) > 0)
        keyDown(key);
    else
        keyUp(key);
    return true;
}

void PhrasePlayer::keyDown(int key) {
    // Without Polyphonic the newest key alone transposes, though held_ keeps the older ones. The
    // loop ends because endKey removes notes[0] each time.
    if (!polyphonic_)
        while (transposing_.count > 0)
            player::endKey(*this, queue_, transposing_, sounding_, owner_, transposing_.notes[0]);
    held_.add(key);
    transposing_.add(key);
    cursor_.clock.setNow(0);
    // At 120 beats per minute the window of 0.05 beats is 25 ms, so a loosely struck chord
    // restarts the phrase and begins together. Each restart renews startSample_ and with it the
    // window.
    const double elapsed = double(cursor_.clock.now() - startSample_) * cursor_.clock.effBeatsPerSample();
    if (running_ && elapsed >= kRestartWindow)
        return; // the new key's notes begin with the next event
    running_ = true;
    startSample_ = cursor_.clock.now();
    startAt(0.0, 0);
}

void PhrasePlayer::keyUp(int key) {
    if (!held_.contains(key))
        return;
    held_.remove(key);
    // Under Latch the key leaves held_ but stays in transposing_, so the phrase goes on in its
    // pitch.
    if (latch_)
        return;
    if (held_.count == 0) {
        transposing_.clear();
        stop();
        return;
    }
    player::endKey(*this, queue_, transposing_, sounding_, owner_, key);
}

// ---- playback

void PhrasePlayer::startAt(double position, int offset) {
    const PlayerPhrase* phrase = slots_.phrase(curPhrase_);
    if (!phrase) {
        stop();
        return;
    }
    // Clearing drops queued note-offs, so the notes already sounding must be ended here or they
    // would hang.
    queue_.command(ZxEventQueue::kClear, 0);
    player::endNotes(*this, sounding_);
    cursor_.seek(*phrase, position, offset);
    scheduleNextEvent(offset);
}

void PhrasePlayer::scheduleNextEvent(int offset) {
    if (!running_)
        return;
    const PlayerPhrase* phrase = slots_.phrase(curPhrase_);
    if (!phrase) {
        stop();
        return;
    }
    int32_t wait = 0;
    const PlayerEvent& e = cursor_.next(*phrase, offset, swingDepth_, swingPeriod_, &wait);
    int queued = 0;
    uint8_t r[ZxEventQueue::kEntrySize];
    auto entry = [&](uint8_t type) {
        std::memset(r, 0, sizeof r);
        r[0] = type;
        return r;
    };
    switch (e.kind()) {
    case ZxEventQueue::kNote:
    case 0x80:
        // One entry per key, all with the same wait. A key at kBaseKey plays the phrase as stored;
        // one 3 semitones higher raises its notes by 3.
        for (int i = 0; i < transposing_.count; ++i) {
            const int key = transposing_.notes[i];
            const int note = e.note() + key - kBaseKey;
            if (note < 0 || note > 127)
                continue; // a note moved out of MIDI's range is neither sent nor owned
            if (e.kind() == ZxEventQueue::kNote) {
                std::memcpy(entry(ZxEventQueue::kNote), e.record, 32);
                r[1] = uint8_t(note);
            } else {
                // The MIDI bytes start at r[1], behind the entry type, which is why firing passes
                // e + 1.
                entry(ZxEventQueue::kMidi);
                r[1] = 0x80, r[2] = uint8_t(note), r[3] = e.velocity();
            }
            player::stamp(r, wait, key);
            queue_.queueEvent(r);
            ++queued;
        }
        break;
    case 0xB0:
        entry(ZxEventQueue::kMidi);
        r[1] = 0xB0, r[2] = e.note(), r[3] = e.velocity();
        player::stamp(r, wait, kNoOwner);
        queue_.queueEvent(r);
        ++queued;
        break;
    case ZxEventQueue::kTuning:
        std::memcpy(entry(ZxEventQueue::kTuning), e.record, 12);
        player::stamp(r, wait, kNoOwner);
        queue_.queueEvent(r);
        ++queued;
        break;
    default:
        zxLogDeferred(kZxLogSequencer, "unkown type!");
        break;
    }
    // The next event is scheduled only when a fired entry leaves the queue empty, so queueing
    // nothing would halt the phrase.
    if (queued == 0) {
        // Nothing to play (no key moves this note into MIDI's range): a bare entry keeps the time.
        player::stamp(entry(ZxEventQueue::kCustom), wait, kNoOwner);
        queue_.queueEvent(r);
    }
}

void PhrasePlayer::fireScheduledEvent(int32_t offset) {
    uint8_t e[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(e))
        return;
    switch (e[0]) {
    case ZxEventQueue::kNote: {
        // Calls the base class by name, because this class's own handleMidi would take the note
        // for a played key.
        ZxMidiPart::handleMidi(e);
        sounding_.add(e[1]);
        std::memcpy(&owner_[e[1] & 0x7F], e + 36, 4);
        break;
    }
    case ZxEventQueue::kTuning: {
        // The file's bend adds to the live wheel and takes the live ranges and offset.
        float file = 0.0f, live = 0.0f;
        std::memcpy(&file, e + 4, 4);
        std::memcpy(&live, livePitch_ + 4, 4);
        // Wheel values add up and are limited: 0.7 from the file and 0.5 live give 1.0.
        const float wheel = std::clamp(file + (std::isfinite(live) ? live : 0.0f), -1.0f, 1.0f);
        uint8_t m[12];
        std::memcpy(m, e, sizeof m);
        if (liveKnown_) {
            m[1] = livePitch_[1], m[2] = livePitch_[2];
            std::memcpy(m + 8, livePitch_ + 8, 4);
        }
        std::memcpy(m + 4, &wheel, 4);
        ZxMidiPart::handleMidi(m);
        fileBent_ = true;
        break;
    }
    case ZxEventQueue::kMidi:
        ZxMidiPart::handleMidi(e + 1);
        if ((e[1] & 0xF0) == 0x80)
            sounding_.remove(e[2]);
        break;
    default:
        break;
    }
    // Entries for other keys may still be waiting; the last one moves the phrase on.
    if (running_ && queue_.count() == 0)
        scheduleNextEvent(offset);
}

void PhrasePlayer::stop() {
    running_ = false;
    queue_.command(ZxEventQueue::kClear, 0);
    // Controller 123, all notes off, covers notes whose note-offs went with the queue. held_ and
    // transposing_ are left to the callers.
    const uint8_t allOff[3] = {0xB0, 0x7B, 0x00};
    ZxMidiPart::handleMidi(allOff);
    sounding_.clear();
    // The pitch returns to the live wheel's (to the centre when only the file bent it).
    if (liveKnown_ || fileBent_) {
        uint8_t m[12] = {ZxEventQueue::kTuning, 12, 12};
        if (liveKnown_)
            std::memcpy(m + 1, livePitch_ + 1, 11);
        ZxMidiPart::handleMidi(m);
    }
    fileBent_ = false;
}

void PhrasePlayer::hostInfoChanged(unsigned mask, double) {
    // Rates are refreshed whatever changed; only the host-stopped flag ends playback.
    cursor_.clock.refreshRates(streamInfo, &queue_);
    if (mask & SequencerClock::kHostStopped)
        stop();
}

void PhrasePlayer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0)
        return;
    // Parameters and replaced phrases can call startAt with the cursor's position, so the block is
    // opened before them. endBlock follows once the block's events have been handled.
    cursor_.beginBlock(streamInfo);
    takeParameters();
    adoptPhrases();
    processQueued(inputs, outputs, frames, status, offset);
    cursor_.endBlock(frames);
}

} // namespace Orb::Zx
