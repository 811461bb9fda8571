/*
 * Turns held keys into a chord and drives the child part from it in one of two ways. Key messages
 * update the held notes and run the detection; with the sequencer off, the chord's root is queued
 * as one note at the end of the trigger window, and with it on, a looping phrase plays with its
 * notes moved onto the chord. Both ways share one event queue, so starting, changing or stopping
 * either begins by clearing or thinning that queue. Queued events come back through
 * fireScheduledEvent, which passes them to the child and, for a phrase, queues the next one. The
 * detected chord is also packed into one atomic integer for the display.
 */
#include "engine/core/ZxLog.h"
#include "engine/sequencers/ChordDetection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxMidiPartQueue.h"
#include "engine/sequencers/player/PlayerSupport.h"
#include "engine/sequencers/shared/ChordTables.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

const kxParameterTypeString kTriggerModeType("NoteOn|NoteOn/NoteOff");
const kxParameterTypeInt kWindowType("%d", " ms", 0, 200);
const kxParameterTypeInt kPhraseIndexType("%d", "", 0, 12);

constexpr int kTypeNameWidth = 9;  // chord type names are padded to this width in the display
constexpr int kChordTypeByte = 24; // where the triggered note carries its chord type
// Byte offsets in a queue entry where the wait in samples is stored: behind the 32-byte record of
// a note, or at byte 8 for a short MIDI message.
constexpr int kQueueTimeNote = 32, kQueueTimeMidi = 8;

void putInt(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

} // namespace

using C = ChordDetection;
const kxParameterInfo ChordDetection::kParameters[kParameterCount] = {
    {C::kTriggerMode, "TriggerMode", 0, 0.0f, "Trigger Mode", &kTriggerModeType, nullptr, 0},
    {C::kLatency, "Latency", 0, 0.0f, "Trigger Window", &kWindowType, nullptr, 0},
    {C::kSequencerOn, "SequencerOn", 0, 1.0f, "Sequencer On/Off", &kxOnOffType, nullptr, 0},
    {C::kCurPhrase, "CurPhrase", 0, 0.0f, "Current Phrase", &kPhraseIndexType, nullptr, 0},
    {C::kLatch, "Latch", 0, 0.0f, "Latch", &kxOnOffType, nullptr, 0},
    {C::kSwingDepth, "SwingDepth", 0, 0.0f, "Swing", &player::kSwingType, nullptr, 0},
    {C::kSwingMode, "SwingMode", 0, 0.0f, "Swing Mode", &player::kSwingModeType, nullptr, 0},
    ZX_PLAYER_SLOT_RECORDS(C),
};
// 7 public parameters, then 12 phrases and 12 phrase names, make 31.
static_assert(C::kParameterCount == 31);

ChordDetection::ChordDetection(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : PlayerPart(parent, streamInfo, false) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
}

kxDSP* createChordDetection(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return ChordDetection::create(parent, streamInfo);
}

// The sample rate must be known before applyAllParameters, because the trigger window is converted
// from milliseconds to samples there. The playing state is cleared first too, so that applying the
// sequencer and latch values finds nothing to stop or release.
bool ChordDetection::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        sampleRate_ = streamInfo->getSampleRate();
    clock_.refreshRates(streamInfo, &queue_);
    slots_.adopt();
    slots_.collect();
    queue_.command(ZxEventQueue::kClear, 0);
    held_.clear();
    running_ = false;
    lastTriggeredNote_ = -1;
    lastNoteSounding_ = false;
    maxVelocity_ = 0;
    elapsedSamples_ = INT64_MAX / 2;
    applyAllParameters();
    return true;
}

void ChordDetection::applyParameter(int index, float value) {
    zxLogDeferredValues(kZxLogSequencer, "%d %f", {index, double(value)});
    // The type is null for indices outside the public range; only cases below kPublicCount use it.
    const kxParameterType* type = index >= 0 && index < kPublicCount ? kParameters[index].type : nullptr;
    switch (index) {
    case kTriggerMode:
        triggerMode_ = std::clamp(type->toIndex(value), 0, 1);
        break;
    case kLatency:
        // For example, 20 ms at 48000 Hz gives 960 samples.
        windowSamples_ = int64_t(std::clamp(type->toIndex(value), 0, 200) * sampleRate_ * 0.001);
        break;
    case kSequencerOn: {
        const bool on = value > 0.5f;
        sequencerOn_ = on;
        if (!on && running_)
            stopPhrase();
        // A chord note left from the trigger window mode would get no release once phrases take
        // over, so it is ended or cancelled here.
        if (on && lastTriggeredNote_ >= 0) {
            releaseChord();
            lastTriggeredNote_ = -1;
        }
        break;
    }
    case kCurPhrase:
        curPhrase_ = std::clamp(type->toIndex(value), 0, 12);
        if (sequencerOn_ && running_) {
            clock_.setNow(0);
            resyncPhrase(clock_.position(), false, 0);
        }
        break;
    case kLatch:
        latch_ = value > 0.5f;
        // With no key held, only the latch was keeping the phrase alive, so turning it off ends
        // the phrase.
        if (!latch_ && running_ && held_.count == 0)
            stopPhrase();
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

// ---- phrases

const void* ChordDetection::getData(uint32_t code, int* size) {
    // The caller gets a pointer to this buffer, so the text holds until the next display query on
    // the same thread.
    static thread_local char text[16];
    if (code != kCodeDisplay)
        return PlayerPart::getData(code, size);
    const int32_t shown = shown_.load(std::memory_order_acquire);
    if (shown < 0) {
        std::memset(text, 0, sizeof text);
        std::strcpy(text, "Display 1");
    } else {
        // Undoes the packing in detect: type 4 with root 7 is stored as 5 << 8 | 8 = 1288 and
        // comes back as 4 and 7. No held keys are stored as 0, which gives -1 for both.
        displayText((shown >> 8) - 1, (shown & 0xFF) - 1, text);
    }
    if (shown != loggedShown_) {
        loggedShown_ = shown;
        zxLogDeferredValues(kZxLogSequencer, "chordtext = %s", {text});
    }
    if (size)
        *size = 16;
    return text;
}

// The suffix is cut or padded to nine characters. The padding overwrites the terminator that
// strcpy left, so the zeroed buffer has to supply the final one; this leaves room for a root name
// of at most six characters.
void ChordDetection::displayText(int type, int root, char out[16]) {
    std::memset(out, 0, 16);
    const char* rootName = chords::rootName(root);
    std::strcpy(out, rootName ? rootName : " ");
    const char* suffix = type >= 0 && type < chords::kTypeCount ? chords::kChordTypes[type].suffix : "";
    char* at = out + std::strlen(out);
    int written = 0;
    for (; suffix[written] && written < kTypeNameWidth; ++written)
        at[written] = suffix[written];
    for (; written < kTypeNameWidth; ++written)
        at[written] = ' ';
}

const PlayerPhrase* ChordDetection::currentPhrase() const { return slots_.phrase(curPhrase_); }

void ChordDetection::adoptPhrases() {
    const uint32_t changed = slots_.adopt();
    // curPhrase_ can be 12, so the slot limit is tested before its bit is looked up in the mask of
    // changed slots.
    if (running_ && curPhrase_ < kSlots && (changed >> curPhrase_ & 1u)) {
        // The playing phrase was replaced: continue at the same position in the new one.
        clock_.setNow(0);
        resyncPhrase(clock_.position(), true, 0);
    }
}

// ---- detection and triggering

void ChordDetection::detect() {
    // With no keys the shown chord becomes empty, but mapType_ and mapRoot_ keep their values so
    // that a latched phrase stays on the last chord.
    if (held_.count == 0) {
        type_ = root_ = -1;
        octave_ = 0;
    } else {
        const chords::Detection d = chords::detectChord(held_.notes, held_.count, {}, chords::DetectMode::kDetect,
                                                        0, 0, 0, 2);
        type_ = d.chord.type;
        root_ = d.chord.root;
        octave_ = d.octave;
        mapType_ = type_;
        mapRoot_ = root_;
    }
    shown_.store((type_ + 1) << 8 | (root_ + 1), std::memory_order_release);
}

// Calls the base class directly, since this class's own handleMidi would take the message for a
// key release and consume it.
void ChordDetection::sendNoteOff(int note) {
    const uint8_t off[3] = {0x80, uint8_t(note), 0};
    ZxMidiPart::handleMidi(off);
}

// Replaces any pending or sounding chord note with one for the current chord. Each key added
// within the window therefore requeues the note instead of adding another.
void ChordDetection::triggerChord() {
    queue_.command(ZxEventQueue::kClear, 0);
    if (lastTriggeredNote_ >= 0 && lastNoteSounding_)
        sendNoteOff(lastTriggeredNote_);
    lastNoteSounding_ = false;
    lastTriggeredNote_ = -1;
    if (type_ < 0)
        return;
    // Within an open window only the rest of it is waited for: with a window of 960 samples and
    // 300 elapsed, the wait is 660, so later keys do not push the chord back. Otherwise a new
    // window opens and the full length is waited.
    int64_t wait = windowSamples_;
    if (elapsedSamples_ < windowSamples_)
        wait = windowSamples_ - elapsedSamples_;
    else
        elapsedSamples_ = 0;
    // Octave 5 with root 7 gives note 67.
    const int note = octave_ * 12 + root_;
    if (note > 127)
        return; // the root of a chord held at the top of the range has no key
    uint8_t e[ZxEventQueue::kEntrySize] = {};
    e[0] = ZxEventQueue::kNote;
    e[1] = uint8_t(note);
    e[2] = uint8_t(std::clamp(maxVelocity_, 1, 127));
    const float gain = 1.0f;
    std::memcpy(e + 12, &gain, 4);
    e[kChordTypeByte] = uint8_t(type_);
    putInt(e + kQueueTimeNote, int32_t(wait));
    queue_.queueEvent(e);
    // The note is only queued at this point; lastNoteSounding_ turns true when it fires. A release
    // before that just clears the queue and sends no note-off.
    lastTriggeredNote_ = note;
    zxLogDeferred(kZxLogSequencer, "trigger detChord:%d root:%d", type_, note);
}

void ChordDetection::releaseChord() {
    queue_.command(ZxEventQueue::kClear, 0);
    if (lastTriggeredNote_ >= 0 && lastNoteSounding_)
        sendNoteOff(lastTriggeredNote_);
    lastNoteSounding_ = false;
}

bool ChordDetection::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    const uint8_t status = message[0];
    if (status != 0x90 && status != 0x10 && status != 0x80)
        return ZxMidiPart::handleMidi(message);
    const int key = player::keyOf(message);
    if (key < 0)
        return true;
    const int velocity = message[2] & 0x7F;
    clock_.setNow(0);
    adoptPhrases(); // a phrase loaded just before the key plays with it
    // A note-on with velocity 0 falls through to the release handling below.
    if (status != 0x80 && velocity > 0) {
        held_.add(key);
        maxVelocity_ = std::max(maxVelocity_, velocity);
        detect();
        if (!sequencerOn_) {
            running_ = false;
            triggerChord();
        } else {
            // The first key starts the phrase from its beginning; further keys keep the position
            // and only change the chord.
            if (!running_)
                clock_.setPosition(0.0);
            running_ = true;
            resyncPhrase(clock_.position(), true, 0);
        }
        return true;
    }
    if (!held_.contains(key))
        return true;
    held_.remove(key);
    // In mode 0 a release leaves the detected chord as it was; in mode 1 the remaining keys are
    // detected again.
    if (triggerMode_ == 1)
        detect();
    if (held_.count == 0) {
        // With the latch on, the phrase plays on after the last key. lastTriggeredNote_ is -1
        // while the sequencer is on, so the release branch then does nothing.
        if (sequencerOn_ && !latch_)
            stopPhrase();
        else if (lastTriggeredNote_ >= 0)
            releaseChord();
        lastTriggeredNote_ = -1;
        // The chord's velocity is the highest one since all keys were last up, so it is reset only
        // here.
        maxVelocity_ = 0;
    } else if (triggerMode_ == 1) {
        if (sequencerOn_) {
            if (running_)
                resyncPhrase(clock_.position(), true, 0);
        } else {
            triggerChord();
        }
    }
    return true;
}

// ---- phrase playback

int ChordDetection::mapNoteToChord(int note) const {
    static constexpr int8_t kMap[chords::kTypeCount][12] = {
        {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
        {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
        {0, 1, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 9, 9, 10, 11},
        {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 11, 11},
        {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 11}, {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 10},
        {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10},
        {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 11},
        {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
        {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
        {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
        {0, 2, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
        {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 1, 4, 4, 5, 6, 7, 8, 9, 10, 10},
    };
    // Phrases are written over C; notes above 119 have no whole octave to move in.
    if (note > 119 || note < 0)
        return note;
    // A negative type or root is treated as 0, giving the first row and no shift.
    const int type = std::clamp(mapType_, 0, chords::kTypeCount - 1);
    // The result wraps within the note's own octave: note 64 with type 1 and root 9 reads 3 from
    // the table, (3 + 9) % 12 is 0, and the result is 60.
    return note / 12 * 12 + (kMap[type][note % 12] + std::max(mapRoot_, 0)) % 12;
}

void ChordDetection::resyncPhrase(double position, bool keep, int offset) {
    const PlayerPhrase* phrase = currentPhrase();
    if (!phrase) {
        stopPhrase();
        return;
    }
    // With keep set, queued note-offs survive so that notes already sounding still end; otherwise
    // everything pending is dropped.
    queue_.command(keep ? ZxEventQueue::kCancelAllButNoteOffs : ZxEventQueue::kClear, 0);
    cursor_.seek(*phrase, position, offset);
    // The event the search settled on, its time and the phrase position it was found for.
    const double eventTime = double(phrase->events[size_t(cursor_.index)].time);
    zxLogDeferredValues(kZxLogSequencer, "resync check event: %d, p=%f, pos=%f",
                        {cursor_.index, eventTime, cursor_.clock.position()});
    zxLogDeferredValues(kZxLogSequencer, "resync pos = %f, event = %d", {position, cursor_.index});
    scheduleNextEvent(offset);
}

void ChordDetection::scheduleNextEvent(int offset) {
    if (!running_)
        return;
    const PlayerPhrase* phrase = currentPhrase();
    if (!phrase) {
        stopPhrase();
        return;
    }
    int32_t wait = 0;
    const PlayerEvent& e = cursor_.next(*phrase, offset, swingDepth_, swingPeriod_, &wait);
    zxLogDeferred(kZxLogSequencer, "trigger event:%d wait:%d", cursor_.index, wait);
    // The chord is applied when the event is queued, so a chord change reaches a pending event
    // only through resyncPhrase.
    const int note = mapNoteToChord(e.note());
    uint8_t r[ZxEventQueue::kEntrySize] = {};
    if (e.kind() == ZxEventQueue::kNote) {
        std::memcpy(r, e.record, 32);
        r[1] = uint8_t(note);
        putInt(r + kQueueTimeNote, wait);
    } else {
        // Other events become a note-off on the moved key. The message starts at byte 1, where
        // fireScheduledEvent reads it.
        r[0] = ZxEventQueue::kMidi;
        r[1] = 0x80;
        r[2] = uint8_t(note);
        r[3] = e.velocity();
        putInt(r + kQueueTimeMidi, wait);
    }
    queue_.queueEvent(r);
}

// Clearing the queue also discards pending note-offs, so controller 123 (all notes off) is sent to
// end what still sounds.
void ChordDetection::stopPhrase() {
    running_ = false;
    queue_.command(ZxEventQueue::kClear, 0);
    const uint8_t allOff[3] = {0xB0, 0x7B, 0x00};
    ZxMidiPart::handleMidi(allOff);
}

void ChordDetection::fireScheduledEvent(int32_t offset) {
    uint8_t e[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(e))
        return;
    if (e[0] == ZxEventQueue::kNote) {
        ZxMidiPart::handleMidi(e);
        if (!sequencerOn_ && e[1] == lastTriggeredNote_)
            lastNoteSounding_ = true;
    } else if (e[0] == ZxEventQueue::kMidi) {
        ZxMidiPart::handleMidi(e + 1);
    }
    // The next phrase event is fetched only once the queue is empty, so note-offs kept by a resync
    // drain first.
    if (sequencerOn_ && running_ && queue_.count() == 0)
        scheduleNextEvent(offset);
}

void ChordDetection::hostInfoChanged(unsigned mask, double) {
    clock_.refreshRates(streamInfo, &queue_);
    // The held keys are kept, but the phrase restarts only with the next key press, from position
    // 0.
    if (mask & SequencerClock::kHostStopped)
        stopPhrase();
}

void ChordDetection::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0)
        return;
    cursor_.beginBlock(streamInfo);
    takeParameters();
    adoptPhrases();
    processQueued(inputs, outputs, frames, status, offset);
    // The cap keeps the sum from overflowing, as the counter starts at INT64_MAX / 2 and grows
    // with each block.
    elapsedSamples_ = std::min<int64_t>(elapsedSamples_ + frames, INT64_MAX / 2);
    cursor_.endBlock(frames);
}

} // namespace Orb::Zx
