/*
 * Holds timed event records in a fixed ring whose head is the earliest entry. Times are sample
 * counts from the current block's start, stored at an offset that depends on the record type, so
 * reading, ageing and rescaling all go through timeOffset. Whatever can change the order must end
 * in sortRing. Cancelling only marks an entry, which keeps its place and time until it is popped
 * or the ring is cleared. A separate triangle function closes the file.
 */
#include "engine/core/ZxMidiPartQueue.h"

#include "engine/core/ZxBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

namespace {

int32_t readInt(const uint8_t* p) {
    return loadField<int32_t>(p);
}
void writeInt(uint8_t* p, int32_t v) {
    storeField(p, v);
}

bool isNoteOff(const uint8_t* e) {
    // Masking the status byte accepts each MIDI channel; a note-on with velocity 0 does not count
    // as a note-off here.
    return e[0] == ZxEventQueue::kMidi && (e[1] & 0xF0) == 0x80;
}
bool isNoteOrControl(const uint8_t* e) {
    return e[0] == ZxEventQueue::kNote || e[0] == ZxEventQueue::kTuning || e[0] == ZxEventQueue::kCustom;
}

} // namespace

// Zero also means a type that cannot be queued or cancelled, and cancelled entries fall under it.
int ZxEventQueue::recordSize(uint8_t type) {
    switch (type) {
    case kNote:
        return 44;
    case kTuning:
        return 20;
    case kMidi:
        return 16;
    case kCustom:
        return 24;
    default:
        return 0;
    }
}

int ZxEventQueue::timeOffset(uint8_t type) {
    switch (type) {
    case kCancelled:
        return 4;
    case kNote:
        return 32;
    case kTuning:
        return 12;
    case kMidi:
        return 8;
    case kCustom:
        return 4;
    default:
        return -1;
    }
}

int ZxEventQueue::tagOffset(uint8_t type) {
    switch (type) {
    case kNote:
        return 36;
    case kTuning:
        return 16;
    case kMidi:
        return 12;
    case kCustom:
        return 8;
    default:
        return -1;
    }
}

int32_t ZxEventQueue::timeOf(const uint8_t* entry) {
    int offset = timeOffset(entry[0]);
    return offset < 0 ? 0 : readInt(entry + offset);
}

void ZxEventQueue::queueEvent(const uint8_t* record) {
    if (!record)
        return;
    const int size = recordSize(record[0]);
    if (size == 0)
        return;
    uint8_t* slot = ring_[(head_ + count_) % kEntries];
    std::memcpy(slot, record, size_t(size));
    if (count_ < kEntries)
        ++count_;
    // With a full ring the slot written was the head's: the earliest entry is lost.
    if (record[0] == kNote)
        lastNoteEventTime_ = timeOf(record);
    sortRing();
}

void ZxEventQueue::sortRing() {
    // Insertion sort over the ring positions: linear for the usual case of one new entry in an
    // already ordered ring, and it restores the order after times were rewritten.
    uint8_t tmp[kEntrySize];
    for (int i = 1; i < count_; ++i) {
        int32_t t = timeOf(entryAt(i));
        int j = i;
        // Accepting equal times keeps events of the same sample in the order they were queued.
        if (timeOf(entryAt(j - 1)) <= t)
            continue;
        std::memcpy(tmp, entryAt(i), kEntrySize);
        while (j > 0 && timeOf(entryAt(j - 1)) > t) {
            std::memcpy(entryAt(j), entryAt(j - 1), kEntrySize);
            --j;
        }
        std::memcpy(entryAt(j), tmp, kEntrySize);
    }
}

void ZxEventQueue::popHead() {
    if (count_ == 0)
        return;
    head_ = (head_ + 1) % kEntries;
    --count_;
    ++pops_;
}

void ZxEventQueue::advance(int frames) {
    // Every time drops by the same amount, so the order holds without sorting: after a 128-frame
    // block, 300 becomes 172.
    for (int i = 0; i < count_; ++i) {
        uint8_t* e = entryAt(i);
        int offset = timeOffset(e[0]);
        if (offset >= 0)
            writeInt(e + offset, readInt(e + offset) - frames);
    }
    if (lastNoteEventTime_ > 0)
        lastNoteEventTime_ -= frames;
}

void ZxEventQueue::followRate(double samplesPerBeat) {
    if (!std::isfinite(samplesPerBeat) || samplesPerBeat <= 0.0 || samplesPerBeat == samplesPerBeat_)
        return;
    // The first valid rate has nothing to compare with, so it is stored and no time moves.
    const double ratio = samplesPerBeat_ > 0.0 ? samplesPerBeat / samplesPerBeat_ : 1.0;
    samplesPerBeat_ = samplesPerBeat;
    if (ratio == 1.0)
        return;
    // Only real waits are scaled: due times and the no-event mark pass through, and the cap keeps
    // a long wait from turning into that mark. Halving the samples per beat turns 1000 into 500.
    // Rounding never swaps two times, so no sort follows.
    auto moved = [ratio](int32_t wait) {
        if (wait <= 0 || wait >= kNoEvent)
            return wait;
        return int32_t(std::min(std::floor(double(wait) * ratio + 0.5), double(kNoEvent - 1)));
    };
    for (int i = 0; i < count_; ++i) {
        uint8_t* e = entryAt(i);
        const int offset = timeOffset(e[0]);
        if (offset >= 0)
            writeInt(e + offset, moved(readInt(e + offset)));
    }
    lastNoteEventTime_ = moved(lastNoteEventTime_);
}

void ZxEventQueue::cancel(uint8_t* e) {
    // The time must be read before the type byte changes, because each type stores it elsewhere;
    // it is then written where a cancelled entry is expected to hold it, which keeps the ring
    // sorted.
    int32_t t = timeOf(e);
    e[0] = kCancelled;
    writeInt(e + 4, t);
}

template <class Pred> void ZxEventQueue::cancelIf(Pred&& pred) {
    for (int i = 0; i < count_; ++i) {
        uint8_t* e = entryAt(i);
        if (e[0] != kCancelled && recordSize(e[0]) && pred(e))
            cancel(e);
    }
}

void ZxEventQueue::command(int subCode, int argument) {
    auto tagIs = [argument](const uint8_t* e) { return readInt(e + tagOffset(e[0])) == argument; };
    // Makes the waiting note-offs due at once. Rewriting times breaks the order, hence the sort.
    auto noteOffsDue = [this]() {
        for (int i = 0; i < count_; ++i)
            if (isNoteOff(entryAt(i)))
                writeInt(entryAt(i) + timeOffset(kMidi), 0);
        sortRing();
    };
    switch (subCode) {
    case kClear:
        head_ = 0;
        count_ = 0;
        break;
    case kCancelTag:
        cancelIf(tagIs);
        break;
    case kCancelAllButNoteOffs:
    case kFlushNoteOffs:
        cancelIf([](const uint8_t* e) { return !isNoteOff(e); });
        if (subCode == kFlushNoteOffs)
            noteOffsDue();
        break;
    case kCancelNoteOffsOfKey:
    case kCancelLaterNoteOffsOfKey:
        // Here the argument is a key, not a tag. With the last note event at 480, the later-only
        // code spares a note-off at 200 and cancels one at 480.
        cancelIf([&](const uint8_t* e) {
            return isNoteOff(e) && e[2] == argument &&
                   (subCode == kCancelNoteOffsOfKey || timeOf(e) >= lastNoteEventTime_);
        });
        break;
    case kCancelNotesAndControls:
    case kFlushAllNoteOffs:
        // MIDI records of every kind survive this, not only note-offs.
        cancelIf(isNoteOrControl);
        if (subCode == kFlushAllNoteOffs)
            noteOffsDue();
        break;
    case kCancelMidiTag:
        cancelIf([&](const uint8_t* e) { return e[0] == kMidi && tagIs(e); });
        break;
    default:
        break;
    }
}

float triangleWave(float position, float stepLength) {
    // Written as a negated test so that a NaN length also gives 0.
    if (!(stepLength > 0.0f))
        return 0.0f;
    // One period is two steps, rising to about a third of stepLength and falling back. With a step
    // of 3, position 1.5 gives about 0.5, and position 4 lies one into the fall and gives about
    // 0.67.
    float p = std::fmod(position, 2.0f * stepLength);
    int k = int(p * (1.0f / stepLength));
    if (k == 0)
        return 0.333333f * p;
    if (k == 1)
        return (1.0f - (p - stepLength) / stepLength) * 0.333333f * stepLength;
    return 0.0f;
}

} // namespace Orb::Zx
