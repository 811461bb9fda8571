/*
 * Checks phrase records that arrive as raw bytes and finds the event a loop restarts on. read
 * fills and sorts a local record, and loopStartEvent counts on that order when it stops at the
 * first match.
 */
#include "engine/sequencers/pianoroll/MonoPhraseRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

int MonoPhraseRecord::loopStartEvent() const {
    // Loop 0..8: a first event at 7.96 lies past 7.95 and gives -1; later ones start no earlier.
    for (int i = 0; i < eventCount; ++i)
        if (events[i].start >= loopStart)
            return events[i].start < loopEnd - kLoopStartMargin ? i : -1;
    return -1;
}

bool MonoPhraseRecord::read(const void* data, int size, MonoPhraseRecord& out) {
    if (!data || size < kHeaderBytes || size > kFullBytes)
        return false;
    MonoPhraseRecord r;
    std::memcpy(static_cast<void*>(&r), data, size_t(size));
    // The count is bounded first, so byteSize cannot overflow; 2 events need exactly 84 bytes.
    if (r.eventCount < 0 || r.eventCount > kMaxEvents || r.byteSize() != size)
        return false;
    if (!std::isfinite(r.loopStart) || !std::isfinite(r.loopEnd) || r.loopStart < 0.0f ||
        r.loopEnd > kLongestLoop || r.loopStart + kShortestLoop > r.loopEnd)
        return false;
    for (int i = 0; i < r.eventCount; ++i) {
        const MonoPhraseEvent& e = r.events[i];
        const float numbers[] = {e.start, e.length, e.level, e.reserved, e.pan, e.cutoff, e.decay};
        for (float f : numbers)
            if (!std::isfinite(f))
                return false;
        if (e.start < 0.0f || e.start >= kLongestLoop || !(e.length > 0.0f))
            return false;
        if (e.note < -MonoPhraseEvent::kNoteBase || e.note > 127 - MonoPhraseEvent::kNoteBase)
            return false;
    }
    // Stable, so events with equal starts keep their order.
    std::stable_sort(r.events, r.events + r.eventCount,
                     [](const MonoPhraseEvent& a, const MonoPhraseEvent& b) { return a.start < b.start; });
    std::memcpy(static_cast<void*>(&out), &r, sizeof r);
    return true;
}

} // namespace Orb::Zx
