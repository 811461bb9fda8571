#pragma once
// A breakpoint curve over the sample position that the stretch player receives as a data message
// and its voices read through cursors.
//
// Message and table: 8-byte pairs {int32 position, float value}, little-endian (the big-endian
// form is accepted too). Pair 0 is a header: its position holds the number of pairs (header
// included), its value the curve's value at position 0. Pairs 1 .. count-1 hold increasing
// positions in sample frames. At most 1000 pairs.
//
// Hand-over: the main thread builds a complete table and publishes it with a release store; the
// audio thread loads it with acquire. A replaced table is retired, not freed: it is freed only
// once the audio side has acknowledged a publication at or after its replacement (acknowledge at
// the start of each block), so any number of replacements within one block is safe.
#include <atomic>
#include <cstdint>
#include <vector>

namespace Orb::Zx {

struct StretchPair {
    int32_t position = 0; // sample frames; the header's holds the pair count
    float value = 0.0f;
};

class StretchMap {
public:
    static constexpr int kMaxPairs = 1000;
    static constexpr int kPairBytes = 8;

    StretchMap();
    ~StretchMap();
    StretchMap(const StretchMap&) = delete;
    StretchMap& operator=(const StretchMap&) = delete;

    // [main thread] defaultValue 0.5 and the flat table {1, 0.5}.
    void reset();
    // [main thread] Replaces the table from a message. No data or length 0 gives the flat table
    // {1, defaultValue}. Refused (false, the current table stays): a length that is not a
    // multiple of 8 or lies outside 8..8000, a header count that matches length / 8 in neither
    // byte order, a value that is not a finite number.
    bool set(const void* data, int length);
    // [main thread] Frees every table; the audio side must no longer read the map. The map then
    // holds no table until the next reset or set.
    void free();

    // [audio thread] Marks that the audio side has let go of every table it loaded before: call
    // at the start of a block, before the first lookup of the block.
    void acknowledge();

    // [any thread] The current table (count in pair 0's position), or null after free.
    const StretchPair* table() const { return current_.load(std::memory_order_acquire); }
    float defaultValue() const { return defaultValue_; }
    // [main thread] Replaced tables not yet freed (waiting for the audio side's acknowledgement).
    int retiredCount() const { return int(retired_.size()); }

private:
    friend class StretchMapCursor;
    void publish(StretchPair* table);
    void freeAcknowledged();

    struct Retired {
        StretchPair* table;
        uint32_t replacedAt; // publication that replaced it
    };
    std::atomic<const StretchPair*> current_{nullptr};
    std::atomic<uint32_t> published_{0};    // publications so far
    std::atomic<uint32_t> acknowledged_{0}; // the latest publication the audio side has seen
    std::vector<Retired> retired_;
    float defaultValue_ = 0.5f;
};

// One reader's position on a map: follows the map's latest table and remembers its segment.
class StretchMapCursor {
public:
    // [audio thread] Follows map from segment 0.
    void start(const StretchMap& map);
    // [audio thread] The curve's value at a sample position: linear between the pairs, the last
    // value beyond the last pair, segment 0 from the header value (at position 0) before the first.
    // After a new table arrives the cursor keeps its segment index (clamped to the new table) and
    // takes that segment's slope from the new table. A cursor never started, or on a freed map,
    // answers 0.
    float lookup(double position);

    int segment() const { return segment_; }

private:
    const StretchMap* map_ = nullptr;
    // The table and publication the cached slope belongs to: a table is new when either differs
    // (the pointer alone could be reused, the number alone can lag the pointer by one store).
    const StretchPair* cached_ = nullptr;
    uint32_t publication_ = 0;
    int segment_ = 0;
    double slope_ = 0.0;
};

} // namespace Orb::Zx
