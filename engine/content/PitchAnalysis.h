#pragma once
// The pitch curve of a sample and the autocorrelation period detector behind it.
//
// PitchAnalysis holds one point every 256 sample frames: the period of the signal in frames (at
// the sample's own rate) and a confidence. Players create it from the sample's mono mix
// (mixDownToMono) and hang it on the sample's metadata chain under "PitA"; the whole curve is
// persisted, and an audio file's maker chunk can carry it back (restore).
//
// PeriodDetector is reusable on its own (the harmonizer runs it on live input): a Hann-windowed
// autocorrelation whose first strong peak after the correlation has gone negative gives the period.
#include <cstdint>
#include <vector>

#include "engine/content/Sample.h"

namespace Orb::Zx {

class PeriodDetector {
public:
    // [main thread] (Re)allocates the window and work arrays of windowLength values and the
    // correlation array of maxLag + 1 values. Call before analyse.
    void setup(int windowLength, int maxLag);
    // [any thread, after setup] Best period in samples, or lagLimit when no peak qualifies;
    // *strength (when given) gets the peak's normalised correlation (0 when none). input holds
    // windowLength + lagLimit - 1 samples; lagLimit is clamped to the maxLag of setup.
    float analyse(const float* input, int lagLimit, float* strength = nullptr);
    // [main thread] The shortest lag correlated (at least 1). With the default 3 a negative
    // correlation counts only above lag 3, so a period below about 5.5 samples is read an octave
    // low; from lag 1 on, periods down to 3 samples (a third of the rate) are read right.
    void setShortestLag(int lag);

    int windowLength() const { return int(window_.size()); }

private:
    int firstLag_ = 3;   // the first lag correlated
    int searchAfter_ = 3; // a negative correlation starts the peak search above this lag
    std::vector<float> work_;        // windowed input of the last analysis
    std::vector<float> window_;      // Hann window
    std::vector<float> correlation_; // normalised correlation by lag
};

// One point of a pitch curve, also the persisted form (two little-endian floats).
struct PitchPoint {
    float period = 0.0f;     // sample frames at the sample's rate
    float confidence = 0.0f; // normalised correlation; negative marks a jump to the next point
};

class PitchAnalysis : public Sample::Metadata {
public:
    static constexpr uint32_t kTag = fourCC("PitA");
    static constexpr int kHop = 256; // frames per point

    // [main thread] Analyses frames values of mono at rate (Hz). next is the sample's current
    // metadata head; the caller makes the new entry the head.
    PitchAnalysis(const float* mono, int frames, float rate, Metadata* next);

    // [main thread] Rebuilds a curve from a persisted record (pointCount + 1 points of 8 bytes,
    // little-endian). Null when the record does not fit a sample of `frames` frames (it must hold
    // exactly frames / 256 + 2 points) or holds a value that is not a finite number.
    static PitchAnalysis* restore(const uint8_t* payload, int64_t bytes, int frames, Metadata* next);

    // [any thread] Period at a frame position: interpolated between the two points around it,
    // or the point's own period when its confidence marks a jump. Positions outside the curve
    // answer point 0 (toward point 1); the result never lies beyond two neighbouring points.
    float pitchAt(double position) const;

    // Persisted form: tag "PitA", (pointCount + 1) x 8 bytes.
    const void* storedData(uint32_t* tag, int32_t* size) const override;

    int pointCount() const { return pointCount_; }
    const PitchPoint& point(int i) const { return points_[size_t(i)]; }

private:
    PitchAnalysis(int pointCount, Metadata* next);
    void analyseDecimated(const float* mono, int frames, float rate);
    void analyseDirect(const float* mono, int frames, float rate);
    // Marks the point before index as a jump when period moves away from it by more than the
    // jump ratios.
    void markJump(int index, float period);
    // Whether the point before index stands out between the one before it and period.
    bool standsOut(int index, float period, float above) const;
    // Fills the points after the last computed one with copies of it.
    void fillFrom(int computed);

    std::vector<PitchPoint> points_; // pointCount + 1 points
    int pointCount_ = 0;             // sample frames / 256 + 1
};

} // namespace Orb::Zx
