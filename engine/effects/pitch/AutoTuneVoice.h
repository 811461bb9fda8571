#pragma once
// The monophonic pitch-correction engine the pitch family shares: the input stage that fills a
// full-rate and a decimated history, the period search over the decimated history, and
// AutoTuneVoice, which follows the period of a sung line, asks its owner which frequency that
// period should sound at, and resynthesises the delayed input from one-period grains.
//
// Calling order: construct; the owner wires the fields; init in the owner's prepare; setDetection
// and setRange from parameters; then per sample PitchInput::push and AutoTuneVoice::tick.
// Everything is allocated in init / allocate, nothing in push, tick or the search.
#include "engine/core/ZxPart.h"
#include "framework/kxParameterType.h"

#include <cstdint>
#include <memory>

namespace Orb::Zx {

// Lowest and highest fundamental (Hz) of the "Range" list "Very Low|Low|Mid|High|Very High".
struct PitchRange {
    float lowHz, highHz;
};
inline constexpr int kPitchRangeCount = 5;
extern const PitchRange kPitchRanges[kPitchRangeCount];

// Confidence thresholds of the "Detection" list "Unworried|Default|Seletive|Picky|Blind".
struct PitchDetection {
    float threshold, strongThreshold;
};
inline constexpr int kPitchDetectionCount = 5;
extern const PitchDetection kPitchDetections[kPitchDetectionCount];

// Scale-degree correction: row = scale, column = semitones of a note above the key; the entry is
// the semitones to add to reach the scale note it is corrected to (0 marks a scale note).
inline constexpr int kScaleCount = 14;
extern const int8_t kScaleDegrees[kScaleCount][12];
// The entry for a scale index and a degree, both taken into range (a degree modulo 12, a scale
// index clamped), so that no value indexes outside the table. [any thread]
int scaleDegreeShift(int scale, int degree);

// The display lists "Very Low|Low|Mid|High|Very High", "A|A#|B|C|C#|D|D#|E|F|F#|G|G#" (index 0 = A)
// and the 14 scales, one object each for every module of the family.
extern const kxParameterTypeString kPitchRangeType;
extern const kxParameterTypeString kPitchKeyType;
extern const kxParameterTypeString kPitchScaleType;

// Semitones per natural-log unit of a frequency ratio (12 / ln 2) and the semitone ratio.
inline constexpr float kSemitonesPerLn = 17.312326f;
inline constexpr float kSemitoneRatio = 1.0594631f;

// The glide by which an owner moves its current shift (semitones) towards a wanted one: at the
// glide time at a note's onset, sliding to the slower form over the first 200 ms of voiced time,
// never past the wanted shift and at most maxStep semitones per analysis. [audio thread]
struct PitchGlide {
    float fastMs = 31.6f, slowMs = 80.0f, maxStep = 2.0f;
    // The glide time in ms; the slow form follows from it.
    void setTime(float ms);
    // Moves shift towards want after a period of elapsedMs; voicedMs is the voiced time so far,
    // advanced by elapsedMs.
    void step(float& shift, float want, float& voicedMs, float elapsedMs) const;
};

// The input stage: the mono sum is high-passed at 25 Hz and written backwards into the full-rate
// history; every four samples their mean, low-passed at 1200 Hz, goes into the decimated history.
// The sample d samples ago is at (index + d) mod length.
class PitchInput {
public:
    // [main thread] Sizes both histories for `seconds` at the rate (the decimated one a quarter of
    // the full one) and clears everything.
    void allocate(float sampleRate, float seconds);
    // [main thread] Clears the histories, indices, accumulator and filter states.
    void clear();
    // [audio thread] One stereo input sample.
    void push(float left, float right);

    const float* history() const { return full_.data; }
    const float* decimated() const { return decimated_.data; }
    int historyLength() const { return full_.length; }
    int decimatedLength() const { return decimated_.length; }
    int historyIndex() const { return fullIndex_; }
    int decimatedIndex() const { return decimatedIndex_; }

private:
    DelayBuffer full_, decimated_;
    int fullIndex_ = 0, decimatedIndex_ = 0, count_ = 0;
    float sum_ = 0.0f;
    float s1_ = 0.0f, s2_ = 0.0f, t1_ = 0.0f, t2_ = 0.0f;
    float highPass_ = 0.0f, lowPass_ = 0.0f;
};

// The period search on a decimated history: a coarse scan of the search window with a
// lag-dependent step, a fine scan around each local peak, an octave check and a three-point
// interpolation. Lags are in decimated samples.
class PeriodSearch {
public:
    struct Result {
        int lag = 0;         // the chosen integer lag (0: none)
        float value = 0.0f;  // its similarity (0..1)
        float offset = 0.0f; // three-point offset, -1..1
    };

    // [main thread] Sizes the scratch for the rate and derives the lag steps.
    void allocate(float sampleRate);
    // [audio thread] The range limits from a Range index (clamped), the longest lag `reach` times
    // the lowest pitch's period; the window restarts wide.
    void setRange(int index, float sampleRate, float reach = 1.0f);
    // [audio thread] The window back to the full range.
    void widen() { searchMin = minLag, searchMax = maxLag; }
    // [audio thread] Searches the decimated history at `position` full-rate samples behind its
    // newest sample; `expected` (decimated, -1 for none) penalises lags far from it; a coarse
    // entry above peakMark counts as a local peak.
    Result find(const float* data, int length, int index, float position, int expected, float peakMark);
    // [audio thread] Moves the window towards a found period (full-rate samples), or towards the
    // full range when period <= 0.
    void adapt(float period);

    float minLag = 1.0f, maxLag = 2.0f, searchMin = 1.0f, searchMax = 2.0f;

private:
    // 1 for a perfect repeat at lag, 0 for none; dense compares every sample, else a stride
    // that grows with the lag.
    float similarity(int lag, int expected, float position, bool dense = false) const;
    float& entry(int lag) { return similarity_[size_t(lag + kMargin)]; }
    bool& peak(int lag) { return peak_[size_t(lag + kMargin)]; }

    static constexpr int kMargin = 16; // room below lag 0 for the coarse scan's first step
    std::unique_ptr<float[]> similarity_;
    std::unique_ptr<bool[]> peak_;
    int entries_ = 0;
    int lagStep12_ = 0, lagStep9_ = 0, lagStep6_ = 0, lagStep3_ = 0, lagStep2_ = 0;
    // The history being searched (valid during find).
    const float* data_ = nullptr;
    int length_ = 1, index_ = 0;
};

// The full-rate refinement of a period found on the decimated history: the average magnitude
// difference at `position` over the period and the 4 lags on each side, its minimum located to a
// fraction of a sample. Answers the best whole lag (-1 when none) and sets factor to that lag over
// the fractional one. [audio thread]
int refinePeriod(const PitchInput& input, int period, float position, float& factor);

// The owner's side of a voice: once per analysis, the frequency a period should sound at.
class AutoTuneVoiceUser {
public:
    // voiced: the track is stable and frequency is the measured fundamental (Hz); the answer is
    // the frequency to resynthesise at. Not voiced: frequency is -1 and the answer is ignored.
    // elapsedMs is the length of the new period in ms.
    virtual float targetFrequency(int voiceId, bool voiced, float frequency, float elapsedMs) = 0;

protected:
    ~AutoTuneVoiceUser() = default;
};

class AutoTuneVoice {
public:
    AutoTuneVoice() = default;
    virtual ~AutoTuneVoice() = default;
    AutoTuneVoice(const AutoTuneVoice&) = delete;
    AutoTuneVoice& operator=(const AutoTuneVoice&) = delete;

    // [main thread] With allocate, sizes the grains and the search for the rate; either way the
    // resynthesis starts silent. lfoPeriodSeconds sets the humanize modulator (0: still).
    void init(float sampleRate, bool allocate, float lfoPeriodSeconds);
    // [audio thread] A Detection index; outside 0..4 changes nothing.
    void setDetection(int index);
    // [audio thread] A Range index (clamped): the lag limits and the base delay.
    void setRange(int index);
    // [audio thread] One output sample; the owner has pushed the current input sample into its
    // history, which the voice reads through `input`.
    float tick();

    // Owner-set fields.
    int voiceId = 0;
    AutoTuneVoiceUser* owner = nullptr;
    const PitchInput* input = nullptr;
    bool formantMode = false;
    float fadeFraction = 0.5f;
    float formantRatio = 1.0f;
    bool refine = true;
    // The search's longest lag as a factor of the range's lowest pitch's period, read at the next
    // setRange. A found period is taken while below 0.9 x that lag, so 1 refuses leads within
    // 11 % of the lowest pitch, and above 1 / 0.9 every lead down to it is taken.
    float lowestPitchReach = 1.0f;
    float delayHumanize = 0.0f, pitchHumanize = 0.0f;
    int stableLimit = 10;

    // What the tests and displays read.
    float baseDelay = 0.0f;
    float readDelay = 0.0f;
    int period() const { return grains_[current_].length; }
    bool stable() const { return stableCount_ == stableLimit; }
    float lastConfidence() const { return confidence_; }

private:
    struct Grain {
        DelayBuffer buffer;
        int length = 0, capacity = 0, fadeLength = 0;
        float position = 0.0f, ratio = 1.0f, rate = 1.0f, sourceFrequency = 0.0f;
        bool voiced = false, wrapped = false;
        float read();
    };

    void analyse();
    float historyAt(int d) const;
    float shapedRate(float ratio) const;

    Grain grains_[2];
    PeriodSearch search_;
    float sampleRate_ = 44100.0f;
    int stableCount_ = 0;
    int guardSamples_ = 44;
    float targetDelay_ = 0.0f, delayModRange_ = 4410.0f;
    int current_ = 0, previous_ = 1;
    float fade_ = 1.0f, fadeStep_ = 0.0f;
    int countdown_ = 0, interval_ = 0;
    float late_ = 0.0f; // how far past its due moment the current grain was cut (samples)
    float refineFactor_ = 1.0f;
    float threshold_ = 0.7f, strongThreshold_ = 1.1f;
    float lfoPhase_ = 0.0f, lfoStep_ = 0.0f;
    float confidence_ = 0.0f;
};

} // namespace Orb::Zx
