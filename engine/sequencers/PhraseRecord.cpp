/*
 * Converts a phrase between its byte form and a record, and keeps the events in start order.
 * Reading checks the whole input first, then fills the record, leaving out unwanted notes and
 * sorting only if the kept events are out of order. Writing copies the same fields back in the
 * same layout.
 */
#include "engine/sequencers/PhraseRecord.h"

#include <cmath>
#include <cstring>

namespace Orb::Zx {

namespace {

bool finite(float x) {
    return std::isfinite(x);
}

bool eventReadable(const PhraseEvent& e) {
    return finite(e.start) && finite(e.length) && finite(e.level) && finite(e.pan) && finite(e.cutoff) &&
           finite(e.decay) && e.start >= 0.0f && e.length >= 0.0f;
}

} // namespace

bool PhraseRecord::read(const void* data, int size, PhraseRecord& out) {
    if (!data || size < kHeaderBytes)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t count;
    float end, start;
    std::memcpy(&count, bytes, 4);
    std::memcpy(&end, bytes + 4, 4);
    std::memcpy(&start, bytes + 8, 4);
    // The count is bounded before it is multiplied, so the product cannot overflow. Two events
    // need exactly 12 + 64 = 76 bytes.
    if (count < 0 || count > kMaxEvents || size != kHeaderBytes + kEventBytes * count)
        return false;
    if (!finite(start) || !finite(end) || start < 0.0f || end > kLongestLoop || end - start < kShortestLoop)
        return false;
    // Checked whole before anything is written, so a refused record changes nothing.
    for (int i = 0; i < count; ++i) {
        PhraseEvent e;
        std::memcpy(&e, bytes + kHeaderBytes + kEventBytes * i, sizeof e);
        if (!eventReadable(e))
            return false;
    }
    out.loopEnd = end;
    out.loopStart = start;
    int kept = 0;
    bool sorted = true;
    for (int i = 0; i < count; ++i) {
        PhraseEvent e;
        std::memcpy(&e, bytes + kHeaderBytes + kEventBytes * i, sizeof e);
        // Drops the controller pseudo-events 128 to 130 as well as values outside 0..127. From
        // then on kept lags behind i, which closes the gap.
        if (e.note < 0 || e.note >= PhraseEvent::kModWheel)
            continue;
        if (kept > 0 && e.start < out.events[kept - 1].start)
            sorted = false;
        out.events[kept++] = e;
    }
    out.eventCount = kept;
    if (!sorted)
        out.sortByStart();
    return true;
}

void PhraseRecord::write(void* out) const {
    auto* bytes = static_cast<uint8_t*>(out);
    std::memcpy(bytes, &eventCount, 4);
    std::memcpy(bytes + 4, &loopEnd, 4);
    std::memcpy(bytes + 8, &loopStart, 4);
    if (eventCount > 0)
        std::memcpy(bytes + kHeaderBytes, events, size_t(kEventBytes) * size_t(eventCount));
}

int PhraseRecord::loopStartEvent() const {
    for (int i = 0; i < eventCount; ++i)
        if (events[i].start >= loopStart && events[i].start < loopEnd - kLoopStartMargin)
            return i;
    return -1;
}

void PhraseRecord::sortByStart() {
    // Insertion sort: stable, allocation-free (the audio thread sorts derived phrases), and
    // linear on the nearly ordered lists it meets.
    for (int i = 1; i < eventCount; ++i) {
        const PhraseEvent e = events[i];
        int j = i;
        // Strictly greater, so events with equal starts are not moved past each other.
        for (; j > 0 && events[j - 1].start > e.start; --j)
            events[j] = events[j - 1];
        events[j] = e;
    }
}

} // namespace Orb::Zx
