#include "engine/sequencers/ChordDetection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxMidiPartQueue.h"
#include "engine/sequencers/shared/ChordTables.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

const kxParameterTypeString kTriggerModeType("NoteOn|NoteOn/NoteOff");
const kxParameterTypeInt kWindowType("%d", " ms", 0, 200);
const kxParameterTypeInt kPhraseIndexType("%d", "", 0, 12);
const kxParameterTypePercent kSwingType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kSwingModeType("1/32|1/16/|1/8|1/4");
constexpr float kSwingPeriods[4] = {0.125f, 0.25f, 0.5f, 1.0f};

constexpr int kTypeNameWidth = 9;  // chord type names are padded to this width in the display
constexpr int kChordTypeByte = 24; // where the triggered note carries its chord type
constexpr int kQueueTimeNote = 32, kQueueTimeMidi = 8;
// An event this close before the position still counts as ahead of it when a phrase re-syncs.
constexpr double kResyncTolerance = 0.001;

void putInt(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

} // namespace

using C = ChordDetection;
#define PHRASE(n) {C::kPhrase1 + n - 1, "Phrase" #n, 0, 0.0f, "Phrase " #n, nullptr, nullptr, 0}
#define PHRASE_NAME(n) {C::kPhraseName1 + n - 1, "PhraseName" #n, 0, 0.0f, "PhraseName " #n, nullptr, nullptr, 0}
const kxParameterInfo ChordDetection::kParameters[kParameterCount] = {
    {C::kTriggerMode, "TriggerMode", 0, 0.0f, "Trigger Mode", &kTriggerModeType, nullptr, 0},
    {C::kLatency, "Latency", 0, 0.0f, "Trigger Window", &kWindowType, nullptr, 0},
    {C::kSequencerOn, "SequencerOn", 0, 1.0f, "Sequencer On/Off", &kxOnOffType, nullptr, 0},
    {C::kCurPhrase, "CurPhrase", 0, 0.0f, "Current Phrase", &kPhraseIndexType, nullptr, 0},
    {C::kLatch, "Latch", 0, 0.0f, "Latch", &kxOnOffType, nullptr, 0},
    {C::kSwingDepth, "SwingDepth", 0, 0.0f, "Swing", &kSwingType, nullptr, 0},
    {C::kSwingMode, "SwingMode", 0, 0.0f, "Swing Mode", &kSwingModeType, nullptr, 0},
    PHRASE(1), PHRASE(2), PHRASE(3), PHRASE(4), PHRASE(5), PHRASE(6),
    PHRASE(7), PHRASE(8), PHRASE(9), PHRASE(10), PHRASE(11), PHRASE(12),
    PHRASE_NAME(1), PHRASE_NAME(2), PHRASE_NAME(3), PHRASE_NAME(4), PHRASE_NAME(5), PHRASE_NAME(6),
    PHRASE_NAME(7), PHRASE_NAME(8), PHRASE_NAME(9), PHRASE_NAME(10), PHRASE_NAME(11), PHRASE_NAME(12),
};
#undef PHRASE
#undef PHRASE_NAME
static_assert(C::kParameterCount == 31);

ChordDetection::ChordDetection(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
}

kxDSP* createChordDetection(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return ChordDetection::create(parent, streamInfo);
}

bool ChordDetection::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        sampleRate_ = streamInfo->getSampleRate();
    clock_.refreshRates(streamInfo);
    for (auto& slot : slots_) {
        slot.adopt();
        slot.collect();
    }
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
    const kxParameterType* type = index >= 0 && index < kPublicCount ? kParameters[index].type : nullptr;
    switch (index) {
    case kTriggerMode:
        triggerMode_ = std::clamp(type->toIndex(value), 0, 1);
        break;
    case kLatency:
        windowSamples_ = int64_t(std::clamp(type->toIndex(value), 0, 200) * sampleRate_ * 0.001);
        break;
    case kSequencerOn: {
        const bool on = value > 0.5f;
        sequencerOn_ = on;
        if (!on && running_)
            stopPhrase();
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
        if (!latch_ && running_ && held_.count == 0)
            stopPhrase();
        break;
    case kSwingDepth:
        swingDepth_ = std::clamp(value, 0.0f, 1.0f);
        break;
    case kSwingMode:
        swingPeriod_ = kSwingPeriods[std::clamp(type->toIndex(value), 0, 3)];
        break;
    default:
        break; // the data parameters are stored only
    }
}

// ---- phrases

bool ChordDetection::setData(uint32_t code, const void* data, int size) {
    if (code >= kCodePhrase1 && code < kCodePhrase1 + kSlots) {
        const double bar = SequencerClock::foldBarLength(streamInfo ? streamInfo->getBarLength() : 4.0);
        std::unique_ptr<PlayerPhrase> phrase =
            buildPlayerPhrase(static_cast<const uint8_t*>(data), size, bar);
        if (!phrase)
            return false;
        PublishedRecord<PlayerPhrase>& slot = slots_[code - kCodePhrase1];
        slot.collect();
        slot.publish(std::move(phrase));
        return true;
    }
    if (code >= kCodePhraseName1 && code < kCodePhraseName1 + kSlots) {
        const char* text = static_cast<const char*>(data);
        if (!text || size < 0 || size > kNameLength)
            return false;
        const size_t length = strnlen(text, size_t(size));
        char* name = names_[code - kCodePhraseName1];
        std::memcpy(name, text, length);
        name[length] = 0;
        return true;
    }
    return ZxModule::setData(code, data, size);
}

const void* ChordDetection::getData(uint32_t code, int* size) {
    static thread_local char text[16];
    if (code != kCodeDisplay) {
        if (size)
            *size = 0;
        return nullptr;
    }
    const int32_t shown = shown_.load(std::memory_order_acquire);
    if (shown < 0) {
        std::memset(text, 0, sizeof text);
        std::strcpy(text, "Display 1");
    } else {
        displayText((shown >> 8) - 1, (shown & 0xFF) - 1, text);
    }
    if (size)
        *size = 16;
    return text;
}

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

void ChordDetection::idle() {
    for (auto& slot : slots_)
        slot.collect();
    ZxModule::idle();
}

const PlayerPhrase* ChordDetection::currentPhrase() const {
    if (curPhrase_ < 0 || curPhrase_ >= kSlots)
        return nullptr;
    const PlayerPhrase* phrase = slots_[curPhrase_].current();
    return phrase && !phrase->events.empty() && phrase->length > 0.0 ? phrase : nullptr;
}

void ChordDetection::adoptPhrases() {
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i].adopt() || i != curPhrase_ || !running_)
            continue;
        // The playing phrase was replaced: continue at the same position in the new one.
        clock_.setNow(0);
        resyncPhrase(clock_.position(), true, 0);
    }
}

// ---- detection and triggering

void ChordDetection::detect() {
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

void ChordDetection::sendNoteOff(int note) {
    const uint8_t off[3] = {0x80, uint8_t(note), 0};
    ZxMidiPart::handleMidi(off);
}

void ChordDetection::triggerChord() {
    queue_.command(ZxEventQueue::kClear, 0);
    if (lastTriggeredNote_ >= 0 && lastNoteSounding_)
        sendNoteOff(lastTriggeredNote_);
    lastNoteSounding_ = false;
    lastTriggeredNote_ = -1;
    if (type_ < 0)
        return;
    int64_t wait = windowSamples_;
    if (elapsedSamples_ < windowSamples_)
        wait = windowSamples_ - elapsedSamples_;
    else
        elapsedSamples_ = 0;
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
    lastTriggeredNote_ = note;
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
    int key = message[1];
    if (status == 0x10) {
        int32_t offset = 0;
        std::memcpy(&offset, message + 4, 4);
        key = offset > -256 && offset < 256 ? key + offset : -1;
    }
    if (key < 0 || key > 127)
        return true;
    const int velocity = message[2] & 0x7F;
    clock_.setNow(0);
    adoptPhrases(); // a phrase loaded just before the key plays with it
    if (status != 0x80 && velocity > 0) {
        held_.add(key);
        maxVelocity_ = std::max(maxVelocity_, velocity);
        detect();
        if (!sequencerOn_) {
            running_ = false;
            triggerChord();
        } else {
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
    if (triggerMode_ == 1)
        detect();
    if (held_.count == 0) {
        if (sequencerOn_ && !latch_)
            stopPhrase();
        else if (lastTriggeredNote_ >= 0)
            releaseChord();
        lastTriggeredNote_ = -1;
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
    const int type = std::clamp(mapType_, 0, chords::kTypeCount - 1);
    return note / 12 * 12 + (kMap[type][note % 12] + std::max(mapRoot_, 0)) % 12;
}

void ChordDetection::resyncPhrase(double position, bool keep, int offset) {
    const PlayerPhrase* phrase = currentPhrase();
    if (!phrase) {
        stopPhrase();
        return;
    }
    queue_.command(keep ? ZxEventQueue::kCancelAllButNoteOffs : ZxEventQueue::kClear, 0);
    const double length = phrase->length;
    double p = std::isfinite(position) ? std::fmod(position, length) : 0.0;
    if (p < 0.0)
        p += length;
    const auto& events = phrase->events;
    int index = 0;
    while (index < int(events.size()) && !(events[size_t(index)].time > p - kResyncTolerance))
        ++index;
    if (index == int(events.size())) {
        p -= length;
        index = 0;
    }
    eventIndex_ = index;
    clock_.setNow(offset);
    clock_.setPosition(p);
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
    const int count = int(phrase->events.size());
    if (eventIndex_ < 0 || eventIndex_ >= count)
        eventIndex_ = 0;
    const PlayerEvent& e = phrase->events[size_t(eventIndex_)];
    clock_.setNow(offset);
    const double t = double(e.time) + double(triangleWave(e.time, swingPeriod_) * swingDepth_);
    if (t < clock_.position() - 1e-9)
        clock_.shiftPosition(-phrase->length); // the event belongs to the next pass
    int32_t wait = clock_.delayTo(t);
    if (offset == lastFireOffset_ && sameOffsetFires_ > count && wait <= offset)
        wait = offset + 1; // the whole phrase already played at this sample: always move on
    const int note = mapNoteToChord(e.note());
    eventIndex_ = (eventIndex_ + 1) % count;
    uint8_t r[ZxEventQueue::kEntrySize] = {};
    if (e.kind() == ZxEventQueue::kNote) {
        std::memcpy(r, e.record, 32);
        r[1] = uint8_t(note);
        putInt(r + kQueueTimeNote, wait);
    } else {
        r[0] = ZxEventQueue::kMidi;
        r[1] = 0x80;
        r[2] = uint8_t(note);
        r[3] = e.velocity();
        putInt(r + kQueueTimeMidi, wait);
    }
    queue_.queueEvent(r);
}

void ChordDetection::stopPhrase() {
    running_ = false;
    queue_.command(ZxEventQueue::kClear, 0);
    const uint8_t allOff[3] = {0xB0, 0x7B, 0x00};
    ZxMidiPart::handleMidi(allOff);
}

void ChordDetection::fireScheduledEvent(int32_t offset) {
    uint8_t* head = queue_.head();
    if (!head)
        return;
    uint8_t e[ZxEventQueue::kEntrySize];
    std::memcpy(e, head, sizeof e);
    queue_.popHead();
    sameOffsetFires_ = offset == lastFireOffset_ ? sameOffsetFires_ + 1 : 0;
    lastFireOffset_ = offset;
    if (e[0] == ZxEventQueue::kNote) {
        ZxMidiPart::handleMidi(e);
        if (!sequencerOn_ && e[1] == lastTriggeredNote_)
            lastNoteSounding_ = true;
    } else if (e[0] == ZxEventQueue::kMidi) {
        ZxMidiPart::handleMidi(e + 1);
    }
    if (sequencerOn_ && running_ && queue_.count() == 0)
        scheduleNextEvent(offset);
}

void ChordDetection::hostInfoChanged(unsigned mask, double) {
    clock_.refreshRates(streamInfo);
    if (mask & SequencerClock::kHostStopped)
        stopPhrase();
}

void ChordDetection::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0)
        return;
    takeParameters();
    adoptPhrases();
    lastFireOffset_ = -1;
    processQueued(inputs, outputs, frames, status, offset);
    elapsedSamples_ = std::min<int64_t>(elapsedSamples_ + frames, INT64_MAX / 2);
    clock_.endBlock(frames);
}

} // namespace Orb::Zx
