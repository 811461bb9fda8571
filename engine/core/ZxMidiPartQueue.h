#pragma once
// The time-sorted queue of future engine events that sequencers and players keep, and the block
// splitting that lets each event take effect at its exact sample. Audio thread only; the ring is
// part of its owner (no allocation).
#include <cstdint>
#include <cstring>

namespace Orb::Zx {

class ZxEventQueue {
public:
    static constexpr int kEntries = 512;
    static constexpr int kEntrySize = 128;
    static constexpr int32_t kNoEvent = 99999999;

    enum Type : uint8_t { kCancelled = 0x00, kNote = 0x10, kTuning = 0x30, kMidi = 0x80, kCustom = 0xA0 };
    enum Command : uint8_t {
        kClear = 0,
        kCancelTag = 1,
        kCancelAllButNoteOffs = 2,
        kCancelNoteOffsOfKey = 3,
        kFlushNoteOffs = 4,
        kCancelLaterNoteOffsOfKey = 5,
        kCancelNotesAndControls = 6,
        kFlushAllNoteOffs = 7,
        kCancelMidiTag = 8,
    };

    // Bytes copied for a type (0 for types the queue does not take).
    static int recordSize(uint8_t type);
    // Offset of the time field of a type (-1: no time, sorts as 0).
    static int timeOffset(uint8_t type);
    static int tagOffset(uint8_t type);

    // [audio thread] Copies a record in (as many bytes as its type says) and keeps the ring
    // sorted by time. A full ring overwrites its earliest entry. Other types are ignored.
    void queueEvent(const uint8_t* record);
    // [audio thread] A queue command (sub-code, argument).
    void command(int subCode, int argument);
    // [audio thread] Time of the head entry, kNoEvent when empty.
    int32_t nextEventTime() const { return count_ ? timeOf(entryAt(0)) : kNoEvent; }
    // [audio thread] The earliest entry (null when empty) and its removal.
    uint8_t* head() { return count_ ? entryAt(0) : nullptr; }
    void popHead();
    // [audio thread] Copies the earliest entry out and removes it; false when empty. A part fires
    // from the copy, so what it queues while firing cannot overwrite the entry it reads.
    bool takeHead(uint8_t (&out)[kEntrySize]) {
        const uint8_t* first = head();
        if (!first)
            return false;
        std::memcpy(out, first, kEntrySize);
        popHead();
        return true;
    }
    // [audio thread] All entries lose frames from their time; lastNoteEventTime too when positive.
    void advance(int frames);
    // [audio thread] The entries wait in samples timed at the samples per beat last given here:
    // another value moves every entry (cancelled ones and note-offs too) to the same beat at the
    // new rate, its wait times new / old rounded to a sample, so their order holds. The first
    // value, or one that is not positive and finite, moves nothing.
    void followRate(double samplesPerBeat);

    int count() const { return count_; }
    int32_t lastNoteEventTime() const { return lastNoteEventTime_; }
    // The i-th entry in time order.
    uint8_t* entryAt(int i) { return ring_[(head_ + i) % kEntries]; }
    const uint8_t* entryAt(int i) const { return ring_[(head_ + i) % kEntries]; }
    static int32_t timeOf(const uint8_t* entry);

    // Splits a block of frames at the queued times: render(start, count) for each stretch,
    // fire(offset) when the head is due (fire must pop at least the head and may queue new
    // entries; if it pops nothing, the head is dropped so a faulty module cannot stall the
    // audio thread). Events at or beyond
    // frames wait for the next block; the rest move back by frames. Returns lastNoteEventTime.
    template <class Render, class Fire> int32_t run(int frames, Render&& render, Fire&& fire);

private:
    void sortRing();
    void cancel(uint8_t* entry);
    template <class Pred> void cancelIf(Pred&& pred);

    uint8_t ring_[kEntries][kEntrySize] = {};
    int32_t head_ = 0;
    int32_t count_ = 0;
    int32_t lastNoteEventTime_ = -1;
    uint32_t pops_ = 0;
    double samplesPerBeat_ = 0.0; // the rate the waits are timed at, 0 before any
};

template <class Render, class Fire> int32_t ZxEventQueue::run(int frames, Render&& render, Fire&& fire) {
    if (count_ == 0) {
        render(0, frames);
    } else {
        int done = 0;
        int32_t next = nextEventTime();
        for (;;) {
            int end = next < frames ? int(next) : frames;
            if (done < end) {
                render(done, end - done);
                done = end;
            }
            if (next >= frames)
                break;
            const uint32_t popsBefore = pops_;
            fire(done);
            // A fire that queued new entries may hold more than before: only the pop count
            // tells whether it took its head.
            if (pops_ == popsBefore && count_ > 0)
                popHead();
            next = nextEventTime();
        }
    }
    advance(frames);
    return lastNoteEventTime_;
}

// The swing curve shared by the players: rises to a third of stepLength at stepLength and
// falls back to 0 at twice stepLength.
float triangleWave(float position, float stepLength);

} // namespace Orb::Zx
