#pragma once
// A scratch curve of the turntable instrument: points (t, v, s) over time in beats, where v is
// the record position in beats (a position curve) or the crossfader gain (a fade curve) and s
// bows the segment that ends at the point. Read from and written as text; an editor in the same
// process also sees each curve in its memory layout (an int32 count, count points of three
// floats, 116 spare bytes).
//
// Threads: curves are built and written on the main thread and never change afterwards; the
// audio thread evaluates them.
#include <cstdint>
#include <memory>
#include <string>

namespace Orb::Zx {

struct ScratchPoint {
    float t, v, s;
};

class ScratchCurve {
public:
    static constexpr int kMaxPoints = 10000;
    static constexpr int kSpareBytes = 116;

    // [main thread] Reads a curve text of at most size bytes (up to its first zero; size 0: a C
    // string): the count, then three values per point; missing values read as 0, values that are
    // not finite as 0, values are kept within +-1e20. Null for a count outside 1..10000.
    static std::unique_ptr<ScratchCurve> parse(const char* text, int size);
    // [main thread] Copies a curve from its memory layout; null for a count outside 1..10000.
    static std::unique_ptr<ScratchCurve> fromLayout(const void* layout);
    // [main thread] The text form: "%d\n", then per point "t, v, s" with "%.4f" values trimmed to
    // one decimal at least, points separated by CR LF.
    std::string text() const;

    int count() const { return count_; }
    const ScratchPoint& point(int i) const { return points_[size_t(i)]; }
    // The memory layout an editor reads.
    const void* layout() const { return layout_.get(); }

    // [audio thread] The change of the position curve's value at time x since the last call
    // (lastValue holds it), 0 once the curve has ended or with a single point; segment keeps
    // the search's place between calls.
    float positionDelta(float x, int32_t& segment, float& lastValue) const;
    // [audio thread] The fade curve's value at time x; the last point's value after the end.
    float fadeValue(float x, int32_t& segment) const;

private:
    explicit ScratchCurve(int count);
    void buildLayout();
    // The value inside segment i at x; false past the curve or in a segment of no length.
    bool valueAt(float x, int32_t& segment, float* value) const;

    int count_ = 0;
    std::unique_ptr<ScratchPoint[]> points_;
    std::unique_ptr<unsigned char[]> layout_;
};

} // namespace Orb::Zx
