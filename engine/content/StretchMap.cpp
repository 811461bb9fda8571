/*
 * Decodes a table of position and value pairs and evaluates it as a piecewise linear curve. set
 * builds a new table and publish swaps it in under a new publication number; the replaced one is
 * kept until acknowledge has reported that number back. StretchMapCursor remembers its segment and
 * slope between lookups and refreshes them when the table changes. Pair 0 is special: its position
 * holds the number of pairs, and its value is the curve's value at position 0.
 */
#include "engine/content/StretchMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

namespace {

// Built from single bytes, so neither the host's byte order nor the alignment of p matters.
uint32_t wordAt(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3])
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

// Decodes count pairs in one byte order into a new table, or null when a value is not finite.
StretchPair* decode(const uint8_t* bytes, int count, bool bigEndian) {
    auto* table = new StretchPair[size_t(count)];
    for (int i = 0; i < count; ++i) {
        const uint32_t position = wordAt(bytes + i * StretchMap::kPairBytes, bigEndian);
        const uint32_t value = wordAt(bytes + i * StretchMap::kPairBytes + 4, bigEndian);
        table[i].position = int32_t(position);
        std::memcpy(&table[i].value, &value, sizeof value);
        if (!std::isfinite(table[i].value)) {
            delete[] table;
            return nullptr;
        }
    }
    return table;
}

} // namespace

StretchMap::StretchMap() { reset(); }

StretchMap::~StretchMap() { free(); }

void StretchMap::reset() {
    defaultValue_ = 0.5f;
    set(nullptr, 0);
}

bool StretchMap::set(const void* data, int length) {
    if (!data || length == 0) {
        // A table of one pair has no segments, so lookup answers defaultValue_ at every position.
        publish(new StretchPair[1]{{1, defaultValue_}});
        return true;
    }
    if (length < kPairBytes || length > kMaxPairs * kPairBytes || length % kPairBytes != 0)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int count = length / kPairBytes;
    for (bool bigEndian : {false, true}) {
        // The first word must equal the pair count, which reveals the byte order: for 3 pairs it
        // is 03 00 00 00 or 00 00 00 03. If neither order fits, the current table stays.
        if (int32_t(wordAt(bytes, bigEndian)) != count)
            continue;
        StretchPair* table = decode(bytes, count, bigEndian);
        if (!table)
            return false;
        publish(table);
        return true;
    }
    return false;
}

void StretchMap::publish(StretchPair* table) {
    const StretchPair* old = current_.exchange(table, std::memory_order_acq_rel);
    const uint32_t at = published_.load(std::memory_order_relaxed) + 1;
    // Stored after the swap, with release: a reader that sees this number also sees the new table
    // or a later one.
    published_.store(at, std::memory_order_release);
    if (old)
        retired_.push_back({const_cast<StretchPair*>(old), at});
    freeAcknowledged();
}

void StretchMap::freeAcknowledged() {
    // With 5 acknowledged, a table replaced at 5 is deleted (difference 0) and one replaced at 6
    // is kept (-1).
    const uint32_t seen = acknowledged_.load(std::memory_order_acquire);
    size_t kept = 0;
    for (const Retired& r : retired_) {
        // Publication numbers wrap after 2^32 sets; the difference keeps the order meaningful.
        if (int32_t(seen - r.replacedAt) >= 0)
            delete[] r.table;
        else
            retired_[kept++] = r;
    }
    retired_.resize(kept);
}

// Tells publish that tables replaced up to this number are no longer read, so the caller must be
// done with them.
void StretchMap::acknowledge() {
    acknowledged_.store(published_.load(std::memory_order_acquire), std::memory_order_release);
}

// Deletes without waiting for an acknowledgement, so no lookup may be running.
void StretchMap::free() {
    for (const Retired& r : retired_)
        delete[] r.table;
    retired_.clear();
    delete[] current_.exchange(nullptr, std::memory_order_acq_rel);
}

void StretchMapCursor::start(const StretchMap& map) {
    map_ = &map;
    publication_ = map.published_.load(std::memory_order_acquire);
    segment_ = 0;
    slope_ = 0.0;
    const StretchPair* p = map.current_.load(std::memory_order_acquire);
    cached_ = p;
    // Segment 0 starts at 0, so its length is simply the position of pair 1.
    if (p && p[0].position >= 2 && p[1].position > 0)
        slope_ = (double(p[1].value) - double(p[0].value)) / double(p[1].position);
}

float StretchMapCursor::lookup(double position) {
    if (!map_)
        return 0.0f;
    // The publication number first: a table loaded after it is at least as new.
    const uint32_t publication = map_->published_.load(std::memory_order_acquire);
    const StretchPair* p = map_->current_.load(std::memory_order_acquire);
    if (!p)
        return 0.0f;
    const bool newTable = publication != publication_ || p != cached_;
    publication_ = publication;
    cached_ = p;
    const int last = p[0].position - 1;
    const auto startOf = [p](int s) { return s == 0 ? 0.0 : double(p[s].position); };
    int s = segment_;
    // A new table may have fewer pairs than the remembered segment needs.
    if (s > last) {
        s = last;
        slope_ = 0.0;
    }
    const int before = s;
    // The walk starts from the last segment used, so positions that move little cost few steps. A
    // position exactly on a boundary stays in the segment it is reached from.
    if (position < startOf(s)) {
        if (position < 0.0)
            position = 0.0;
        while (s > 0 && position < double(p[s].position))
            --s;
    } else {
        while (s < last && position > double(p[s + 1].position))
            ++s;
    }
    if (s != before || newTable) {
        const double distance = s < last ? double(p[s + 1].position) - startOf(s) : 0.0;
        // Segments without length, and the stretch after the last pair, get slope 0 and so hold
        // their pair's value.
        slope_ = distance > 0.0 ? (double(p[s + 1].value) - double(p[s].value)) / distance : 0.0;
    }
    segment_ = s;
    // If pair 0 has value 1 and pair 1 has value 2 at position 100, position 50 gives 50 * 0.01 +
    // 1 = 1.5.
    const double value = (position - startOf(s)) * slope_ + double(p[s].value);
    if (s == last)
        return float(value);
    // A linear piece stays between its ends; the slope's rounding must not carry a value near the
    // float limit past them (to infinity). Differences and slopes are doubles: two finite floats of
    // opposite sign near the limit differ by more than a float holds.
    const double a = p[s].value, b = p[s + 1].value;
    return float(std::clamp(value, std::min(a, b), std::max(a, b)));
}

} // namespace Orb::Zx
