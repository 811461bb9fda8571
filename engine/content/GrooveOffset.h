#pragma once
// Per-sixteenth timing offsets that let a tempo-synced module follow the groove of the sequencer
// that holds it. The table is fetched from the module's parent with getData('grve') on the main
// thread's idle and read on the audio thread at grid points; a sequence counter hands it over so
// that a reader never mixes entries of two tables.
#include <atomic>
#include <cstdint>

#include "framework/DSPInterfaces.h"

namespace Orb::Zx {

class GrooveOffset {
public:
    static constexpr int kSteps = 16;          // sixteenths in the table
    static constexpr int kRefreshInterval = 10; // idle calls between two fetches

    GrooveOffset();
    virtual ~GrooveOffset() = default;
    GrooveOffset(const GrooveOffset&) = delete;
    GrooveOffset& operator=(const GrooveOffset&) = delete;

    // [main thread] Sixteenths per bar from the bar length in beats: trunc(barLength * 4 + 0.1),
    // at least 1 (a bar shorter than a sixteenth, or not finite, would leave nothing to wrap by).
    void setLength(double barLength);
    int length() const { return length_.load(std::memory_order_relaxed); }

    // [main thread] Counts the idle call down; when the countdown runs out it is reloaded with 10
    // and the parent is asked for 'grve'. A 64-byte answer (16 floats) replaces the table; no
    // answer, or a shorter one, leaves it as it was. Non-finite offsets are taken as 0.
    void refresh(orbPlugin::IDSPParentInterface* parent, int32_t& countdown);

    // [audio thread] The offset in beats at p sixteenths from the bar reference position,
    // interpolated between the two neighbouring sixteenths.
    double offsetAt(double p) const;

    // [main thread] Replaces the table (16 offsets in beats); entry 16 repeats entry 0.
    void setOffsets(const float* offsets);

    // [main thread] The stored offset of step 0..15 (0 before the first table), and the wrap
    // entry that interpolation past the last step reads (always equal to step 0).
    float stepOffset(int step) const { return offsets_[step & (kSteps - 1)].load(std::memory_order_relaxed); }
    float wrapOffset() const { return offsets_[kSteps].load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> length_{kSteps};
    std::atomic<uint32_t> sequence_{0}; // odd while the table is being written
    std::atomic<float> offsets_[kSteps + 1];
};

} // namespace Orb::Zx
