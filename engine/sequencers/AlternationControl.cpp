/*
 * Chooses an alternate for each note-on and passes the note down, either with the alternate's
 * number written into the event or to the one child it selects. process advances elapsed_, the
 * samples since the last counted note, and handleMidi compares it with minTime_ and maxTime_ to
 * keep, advance or restart current_. Time moves only in process, so notes arriving between two
 * calls see no time pass. Both entry points take pending parameters first, and some of those
 * restart the cycle.
 */
#include "engine/sequencers/AlternationControl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxPatch.h"
#include "engine/sequencers/shared/MidiPartEvents.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {
const kxParameterTypeExp kMinTimeType("%.3f", "s", 0.001f, 1.0f);
const kxParameterTypeExp kMaxTimeType("%.2f", "s", 0.3f, 30.0f);
const kxParameterTypeString kAlternateType("1|2|3|4|5|6|7|8|Random");
const kxParameterTypeOff123 kResetAfterType("-", 8);
const kxParameterTypeString kResetType("-|RESET");
const kxParameterTypeString kDestType("Zones|Parts");
const kxParameterTypeNote kKeyType(0, 127);
const kxParameterTypeOnOff kSwitchType;
const kxParameterTypeString kTempoType("64|32T|64D|32|16T|32D|16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4");
constexpr int32_t kElapsedCap = 1 << 30; // far beyond any Max Time; keeps the counter from wrapping
} // namespace

// Index for index the beats of the names in kTempoType: entry 0, "64", is a sixteenth of a beat
// and entry 12, "4", is one beat.
const float AlternationControl::kTempoBeats[19] = {0.0625f, 0.0833333f, 0.09375f, 0.125f, 0.1666667f,
                                                   0.1875f, 0.25f,      0.3333333f, 0.375f, 0.5f,
                                                   0.6666667f, 0.75f,   1.0f,       1.3333334f, 1.5f,
                                                   2.0f,   2.6666667f,  3.0f,       4.0f};

const kxParameterInfo AlternationControl::kParameters[kParameterCount] = {
    {.index = kMinTime, .id = "MinTime", .defaultValue = 0.5f, .name = "Min Time", .type = &kMinTimeType,
     .description = "Minimum time between alternation changes"},
    {.index = kMaxTime, .id = "MaxTime", .defaultValue = 0.5f, .name = "Max Time", .type = &kMaxTimeType,
     .description = "Timeout for reverting to first alternation"},
    {.index = kFirstAlt, .id = "FirstAlt", .defaultValue = 0.0f, .name = "First Alternate", .type = &kAlternateType},
    {.index = kNumAlt, .id = "NumAlt", .defaultValue = 0.0f, .name = "Reset After", .type = &kResetAfterType},
    {.index = kReset, .id = "Reset", .defaultValue = 0.0f, .name = "Reset", .type = &kResetType,
     .description = "Manually reset to first alternation"},
    {.index = kDest, .id = "Dest", .defaultValue = 0.0f, .name = "Destination", .type = &kDestType,
     .description = "Alternate between sample layers or parts"},
    {.index = kLoKey, .id = "LoKey", .defaultValue = 0.0f, .name = "Low Key", .type = &kKeyType},
    {.index = kHiKey, .id = "HiKey", .defaultValue = 1.0f, .name = "High Key", .type = &kKeyType},
    {.index = kSyncMinTime, .id = "SyncMinTime", .defaultValue = 0.0f, .name = "Sync Min Time", .type = &kSwitchType,
     .description = "Sync minimum time to host tempo"},
    {.index = kSyncMaxTime, .id = "SyncMaxTime", .defaultValue = 0.0f, .name = "Sync Max Time", .type = &kSwitchType,
     .description = "Sync timeout to host tempo"},
};

kxDSP* createAlternationControl(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return AlternationControl::create(parent, streamInfo);
}

const kxParameterType* AlternationControl::displayType(int index, const float* values) {
    if (index == kMinTime && values[kSyncMinTime] >= 0.5f)
        return &kTempoType;
    if (index == kMaxTime && values[kSyncMaxTime] >= 0.5f)
        return &kTempoType;
    return kParameters[index].type;
}

bool AlternationControl::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    // Starting at the timeout makes the first note restart the cycle and play the first alternate
    // instead of moving past it. It has to follow applyAllParameters, which sets both maxTime_ and
    // firstAlt_.
    reset(maxTime_);
    return true;
}

int32_t AlternationControl::timeInSamples(int index, float value, bool sync) const {
    double samples = 0.0;
    if (sync) {
        // Rounds to one of 19 entries: 0.5 gives int(9.5) = 9, an eighth note or half a beat.
        const int n = std::min(18, int(18.0f * value + 0.5f));
        double perBeat = streamInfo ? streamInfo->getSamplesPerBeat() : 0.0;
        if (!(perBeat > 0.0) || !std::isfinite(perBeat))
            perBeat = (streamInfo ? streamInfo->getSampleRate() : 44100.0) * 0.5; // 120 BPM
        samples = perBeat * kTempoBeats[std::max(n, 0)];
    } else if (index == kMaxTime || value >= 0.01f) {
        // An unsynced Min Time below 0.01 skips this and stays at 0 samples, so no note comes too
        // soon to count.
        const auto* type = static_cast<const kxParameterTypeExp*>(kParameters[index].type);
        samples = double(type->toPlain(value)) * (streamInfo ? streamInfo->getSampleRate() : 44100.0);
    }
    // The limit is the one elapsed_ saturates at, so even the longest Max Time can be reached.
    return int32_t(std::clamp(samples, 0.0, double(kElapsedCap)));
}

void AlternationControl::applyParameter(int index, float value) {
    switch (index) {
    case kMinTime:
        minTime_ = timeInSamples(kMinTime, value, syncMin_);
        break;
    case kMaxTime:
        maxTime_ = timeInSamples(kMaxTime, value, syncMax_);
        break;
    case kFirstAlt:
        firstAlt_ = std::clamp(kAlternateType.toIndex(value), 0, kRandomFirst);
        reset(maxTime_);
        break;
    case kNumAlt:
        numAlt_ = std::clamp(kResetAfterType.toIndex(value), 0, 8);
        reset(maxTime_);
        break;
    case kReset:
        if (kResetType.toIndex(value) != 0)
            reset(maxTime_);
        break;
    case kDest:
        toParts_ = kDestType.toIndex(value) != 0;
        break;
    case kLoKey:
        // Both bounds are stored one step outside the range so that handleMidi can use strict
        // comparisons: a low key of 60 is kept as 59.
        loKeyBelow_ = kKeyType.toIndex(value) - 1;
        break;
    case kHiKey:
        hiKeyAbove_ = kKeyType.toIndex(value) + 1;
        break;
    case kSyncMinTime:
        syncMin_ = value >= 0.5f;
        // Converted again from the stored value, so time and switch may be applied in either
        // order.
        minTime_ = timeInSamples(kMinTime, appliedValue(kMinTime), syncMin_);
        break;
    case kSyncMaxTime:
        syncMax_ = value >= 0.5f;
        maxTime_ = timeInSamples(kMaxTime, appliedValue(kMaxTime), syncMax_);
        break;
    }
}

void AlternationControl::reset(int32_t elapsed) {
    // maxTime_ makes the next in-range note start over; 0 counts the current note as the one that
    // did.
    elapsed_ = elapsed;
    current_ = firstAlt_ == kRandomFirst ? platform::rand() % 11 : firstAlt_;
}

bool AlternationControl::handleMidi(const uint8_t* message) {
    takeParameters();
    if (midievents::passUnlessNoteOn(*this, message))
        return true;
    // The range is tested on the transposed key, and the 64-bit sum cannot overflow whatever the
    // transposition.
    const int64_t p = int64_t(message[1]) + midievents::transposition(message);
    if (p > loKeyBelow_ && p < hiKeyAbove_) {
        // A note sooner than Min Time changes neither the index nor the counter, so a chord shares
        // one alternate and the time still runs from the last counted note. Notes outside the key
        // range are also sent with the current index.
        if (elapsed_ >= maxTime_) {
            reset(0);
        } else if (elapsed_ >= minTime_) {
            ++current_;
            // With a first alternate of 0 and a count of 3 the index runs 0, 1, 2, 0; a count of 0
            // lets it climb until the next reset.
            if (numAlt_ != 0 && current_ >= firstAlt_ + numAlt_)
                current_ = firstAlt_;
            elapsed_ = 0;
        }
    }
    if (!toParts_) {
        uint8_t event[sizeof(ZxNoteEvent)];
        // The message is read-only, so the index goes into a copy. It is written from 1 up: the
        // first alternate is sent as 1.
        std::memcpy(event, message, sizeof event);
        midievents::setIntAt(event, kAlternateAt, current_ + 1);
        ZxMidiPart::handleMidi(event);
        return true;
    }
    if (childCount_ == 0)
        childCount_ = childCount();
    // The index may exceed the number of children: 5 with three children picks child 2. Without
    // children the note is dropped but still reported as handled.
    if (childCount_ > 0)
        sendToNthChild(((current_ % childCount_) + childCount_) % childCount_, message);
    return true;
}

void AlternationControl::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Added in 64 bits and capped, so a long silence stays past Max Time instead of wrapping
    // negative.
    elapsed_ = int32_t(std::min<int64_t>(int64_t(elapsed_) + std::max(frames, 0), kElapsedCap));
    processChildren(inputs, outputs, frames, status, offset);
}

bool AlternationControl::setData(uint32_t code, const void* data, int size) {
    const bool taken = ZxMidiPart::setData(code, data, size);
    // Accepted data may have changed the children, so the cached count is dropped and taken again
    // when next needed.
    if (taken)
        childCount_ = 0;
    return taken;
}

const void* AlternationControl::getData(uint32_t code, int* size) {
    if (code == kCodeCurrent) {
        // Kept in a member because the caller reads it through the returned pointer after this
        // call ends.
        currentAnswer_ = current_;
        *size = int(sizeof currentAnswer_);
        return &currentAnswer_;
    }
    return ZxMidiPart::getData(code, size);
}

} // namespace Orb::Zx
