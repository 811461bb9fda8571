#pragma once
// Look-ahead peak limiter: the input driven by the threshold, the low band of the stereo
// difference optionally folded to mono, both channels delayed, and the gain computed from the
// undelayed signal applied to the delayed one, scaled to the ceiling.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/dynamics/GainMeter.h"

#include <atomic>

namespace Orb::Zx {

// The limiter's signal path. Controls take normalised values.
class MaximizerCore {
public:
    static constexpr int kStages = 8;                 // segments between detection and output
    static constexpr float kLookAheadSeconds = 0.02f; // the longest look-ahead
    static constexpr float kFixedLookAhead = 0.35f;   // the look-ahead fixed by the latency query

    // Sizes the two lines (block size + 22 ms), clears them, derives every control for the rate
    // and rests every state at its target. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setThreshold(float x);
    void setCeiling(float x);
    void setLookAhead(float x);
    void setRelease(float x);
    void setKnee(bool soft);
    void setLowMono(float x);
    // A block skipped after the silence tail ran out. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    int latency() const { return lookAhead_; }
    // The look-ahead in samples of a LookAhead value at a rate: 8 segments of at least 1 sample.
    static int lookAheadSamples(float x, float sampleRate);
    bool shortMode() const { return shortMode_; }

    // Meters. [main thread]
    float readInputPeak(int which); // 0 both, 1 left, 2 right; the peak then decays
    float readGainMeter();          // 1 at no reduction, 0 at -40 dB and below; restarts
    float lastGainMeter() const { return gainMeter_; }

private:
    void setDrive();
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    void writeInput(const float* inL, const float* inR, int n);
    void limitShort(float* outL, float* outR, int n);
    void limitLong(float* outL, float* outR, int n);
    void output(int i, float* outL, float* outR);
    int wrap(int pos) const {
        return pos >= lineLength_ ? pos - lineLength_ : (pos < 0 ? pos + lineLength_ : pos);
    }

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    int maxBlock_ = 1;
    float thresholdX_ = 0.5f, ceilingX_ = 0.75f, lookAheadX_ = 0.0f, releaseX_ = 0.5f, lowMonoX_ = 0.0f;
    DelayBuffer line1_, line2_;
    DelayBuffer envelope_; // short mode: the backward envelope per line position
    int lineLength_ = 0;
    float stages_[kStages] = {};
    bool shortMode_ = true;
    float lfCoef_ = 0.0f, s1_ = 0.0f, s2_ = 0.0f;
    int write_ = 0, segmentCount_ = 0, segment_ = 1, lookAhead_ = 8;
    int readA_ = 8, readB_ = 8;
    float current_ = 1.0f, slope_ = 0.0f, smoothed_ = 1.0f;
    float release_ = 0.0f, currentRelease_ = 0.0f;
    float segmentPeak_ = 0.0f, previousMid_ = 0.0f, fade_ = 0.0f;
    float driveT_ = 1.0f, drive_ = 1.0f, ceilingT_ = 1.0f, ceiling_ = 1.0f;
    float driveRatio_ = 1.0f, dCeiling_ = 0.0f; // per sample: the drive's factor, the ceiling's step
    float knee_ = 0.0f;
    float backCoef_ = 0.0f;
    float lowest_ = 1.0f;
    std::atomic<float> lowestShared_{1.0f};
    std::atomic<float> peaks_[3] = {0.0f, 0.0f, 0.0f};
    float gainMeter_ = 1.0f;
};

// Module type "Maximizer".
class Maximizer : public ZxEffectModule<Maximizer, MaximizerCore> {
public:
    enum Parameter { kThreshold, kCeiling, kLookAhead, kRelease, kKnee, kLowMono, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] 'LAH5' fixes the look-ahead at 2.45 ms (once; false after that and for
    // other codes).
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] 4 bytes each: 'ltcy' the latency in samples (int; the first query fixes the
    // look-ahead as 'LAH5' does), 'metr' / 'omtl' / 'omtr' the input peaks, 'met2' the gain meter
    // (restarts it), 'rmtl' 1 minus the gain meter (restarts it), 'rmtr' 1 minus the last one.
    const void* getData(uint32_t code, int* size) override;

private:
    void fixLatency();

    bool latencyFixed_ = false;
    float answer_ = 0.0f;
    int32_t latencyAnswer_ = 0;
};

} // namespace Orb::Zx
