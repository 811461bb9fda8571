/*
 * Decides whether a fired event is new, a repeat or a note change by comparing its age with the
 * window; check adds or renews entries, and advance ages them once per block.
 */
#include "engine/sequencers/shared/TriggerGuard.h"

#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kNoNearest = 100.0f;
}

int TriggerGuard::check(int32_t key, int32_t note, float offsetSeconds, float* nearestOut) {
    if (!std::isfinite(offsetSeconds))
        offsetSeconds = 0.0f;
    if (nearestOut)
        *nearestOut = kNoNearest;
    for (int i = 0; i < count_; ++i) {
        Entry& e = entries_[(head_ + i) % kEntries];
        if (e.key != key)
            continue;
        // Ages count from the current block's start: an event fired at 0.01 s is stored as -0.01,
        // and after a 0.02 s block it reads 0.01.
        const float since = offsetSeconds + e.age;
        if (nearestOut && since < *nearestOut)
            *nearestOut = since;
        if (since < window_) {
            const bool same = e.note == note;
            e.note = note;
            e.age = -offsetSeconds;
            return same ? kBlocked : kRetrigger;
        }
    }
    if (count_ == kEntries) {
        // Full: the oldest entry makes room.
        head_ = (head_ + 1) % kEntries;
        --count_;
    }
    entries_[(head_ + count_) % kEntries] = {key, note, -offsetSeconds};
    ++count_;
    return kFresh;
}

void TriggerGuard::advance(float seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0f)
        return;
    for (int i = 0; i < count_; ++i)
        entries_[(head_ + i) % kEntries].age += seconds;
    // Only the head is tested, so an expired entry behind a renewed one stays until the head
    // leaves.
    while (count_ > 0 && entries_[head_].age >= window_) {
        head_ = (head_ + 1) % kEntries;
        --count_;
    }
}

} // namespace Orb::Zx
