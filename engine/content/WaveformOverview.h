#pragma once
// A reduced min/max picture of a sample for waveform displays. One entry covers 40 frames of
// all channels; the entries are scaled by a display gain of 1 / sqrt(peak) so that quiet samples
// are drawn larger (a full-scale sample keeps its values, one peaking at 0.25 is drawn at half
// scale). Players hang it on the sample's metadata chain under "WfOv"; it is not persisted.
//
// Editors ask for one min/max pair per display column over a visible part of the sample: from
// the entries when the part holds at least one entry per column, else from the sample data.
// Column j shows the range that ends at the position j / columns of the visible part (column 0
// one frame at its start), so neighbouring columns join without gaps.
#include <cstdint>
#include <vector>

#include "engine/content/Sample.h"

namespace Orb::Zx {

struct OverviewPair {
    int16_t min = 0;
    int16_t max = 0;
};

class WaveformOverview : public Sample::Metadata {
public:
    static constexpr uint32_t kTag = fourCC("WfOv");
    static constexpr int kFramesPerEntry = 40;

    // [main thread] Scans the whole sample (16-bit, packed 24-bit or float data). next is the
    // sample's current metadata head; the caller makes the new entry the head. The sample must
    // outlive the overview (its chain owns it).
    WaveformOverview(const Sample* sample, Metadata* next);

    // [main thread] columns min/max pairs over the part [start, start + width) of the sample
    // (fractions; values outside 0..1 or not a number are clamped into it), scaled by gain in
    // 16.16 fixed point (65536 = 1.0) and clamped to the 16-bit range. Does nothing without
    // entries or with columns < 1.
    void getColumns(float start, float width, int32_t gain, int columns, OverviewPair* out) const;

    int entryCount() const { return int(entries_.size()); }
    const OverviewPair& entry(int i) const { return entries_[size_t(i)]; }
    float displayGain() const { return displayGain_; }

private:
    void build();
    void columnsFromEntries(float start, float width, int32_t gain, int columns, OverviewPair* out) const;
    void columnsFromData(float start, float width, int32_t gain, int columns, OverviewPair* out) const;

    const Sample* sample_;
    std::vector<OverviewPair> entries_;
    float displayGain_ = 1.0f;
};

} // namespace Orb::Zx
