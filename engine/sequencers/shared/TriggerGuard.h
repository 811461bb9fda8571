#pragma once
// The double-trigger filter of the sequencers: a ring of recently fired events. An event (its
// key: the event's identity within its pattern) that fires again with the same note within the
// window is blocked; with another note it re-triggers. Audio thread only; no allocation.
#include <cstdint>

namespace Orb::Zx {

class TriggerGuard {
public:
    static constexpr int kEntries = 64;
    static constexpr float kDefaultWindow = 0.05f; // seconds
    enum Result { kFresh = 0, kBlocked = 1, kRetrigger = 2 };

    explicit TriggerGuard(float windowSeconds = kDefaultWindow) : window_(windowSeconds) {}

    // [audio thread] An event with key fires note offsetSeconds into the current block. Each held
    // entry of the key that lies within the window decides: same note -> kBlocked, another note
    // -> kRetrigger (the entry takes the new note); both restart the entry's age. Otherwise a new
    // entry is held and the result is kFresh; with all kEntries held the oldest is dropped.
    // nearestOut (when given) receives the age in seconds of the key's youngest entry, 100 when
    // the key has none.
    int check(int32_t key, int32_t note, float offsetSeconds, float* nearestOut = nullptr);
    // [audio thread] The block of the given length is over: every entry ages, and entries that
    // reached the window are dropped.
    void advance(float seconds);
    // [audio thread]
    void clear() { head_ = count_ = 0; }
    int count() const { return count_; }
    float window() const { return window_; }

private:
    struct Entry {
        int32_t key;
        int32_t note;
        float age;
    };
    Entry entries_[kEntries] = {};
    int head_ = 0;
    int count_ = 0;
    float window_;
};

} // namespace Orb::Zx
