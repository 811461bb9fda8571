#pragma once
// Grain cloud (type "GrainCloud"): the stereo input is recorded into a 16-second history from
// which up to eight overlapping grains play: they start at a steady rate with a probability, read
// from a delayed, optionally randomised point, forwards or backwards, at a pitch that can be
// randomised and quantised to a scale, with a random balance. The summed grains pass a high cut
// and a low cut, can be fed back into the history after a delay, and are mixed with the input.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "platform/Random.h"

#include <array>

namespace Orb::Zx {

class GrainCloud : public ZxModule<GrainCloud, ZxEffect> {
public:
    enum Parameter {
        kRateSync, kRate, kLength, kAttack, kDirection, kProbability, kRandomPan, kPitch, kRandomPitch,
        kPitchQuantize, kDelaySync, kDelay, kRandomDelay, kAltDelay, kFeedback, kFeedbackDelay, kLowCut,
        kHighCut, kMix, kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kSlots = 8;
    static constexpr float kHistorySeconds = 16.0f;
    static constexpr float kRingThreshold = 1e-6f; // output above it over silent input restarts the tail
    // Quantised semitone for each input semitone -12..12, by PitchQuantize item.
    static const signed char kQuantize[7][25];

    GrainCloud(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] The 16 s history (allocated here only), slots freed, every parameter applied.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Delays re-derived.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Stereo. Over silent input the tail ends once the output has been quiet for as
    // long as a grain can read back into the history (the grains can reach no sound any more),
    // and at the latest after the whole history.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    // Grains sounding now, and the semitones of the grain started last.
    int sounding() const;
    float lastSemitones() const { return lastSemitones_; }
    long grainsStarted() const { return started_; }
    int historySize() const { return historySize_; }

private:
    struct Slot {
        float envelope = 0.0f, envelopeStep = 0.0f, releaseStep = 0.0f, fraction = 0.0f, speed = 0.0f;
        float gainLeft = 1.0f, gainRight = 1.0f;
        int readIndex = 0;
    };
    void applyTiming();
    void applyDelays();
    void startGrain(Slot& g);
    void moveRead(Slot& g) const;
    // Frames back from the newest sample a grain started now can read, at the current settings.
    float reachFrames() const;
    float random() { return float(random_.next()); } // 0 .. 32767

    DelayBuffer history_;
    int historySize_ = 0, writeIndex_ = 0;
    platform::RandomStream random_;
    std::array<Slot, kSlots> slots_{};

    float grainRate_ = 0.0f, grainLength_ = 0.0f, attackShape_ = 0.5f, probability_ = 1.0f, randomPan_ = 0.0f;
    float pitch_ = 0.0f, randomPitch_ = 0.0f, delaySamples_ = 1.0f, randomDelaySamples_ = 0.0f;
    float altDelaySamples_ = 0.0f, wetGain_ = 1.0f, dryGain_ = 0.0f;
    // The feedback gain and the two cuts' coefficients, as set and as gliding towards that sample
    // by sample (a jump in any of them steps the grains' sum or what is fed back).
    float feedbackGainTarget_ = 0.0f, lowCutTarget_ = 0.0f, highCutTarget_ = 1.0f;
    float feedbackGain_ = 0.0f, lowCut_ = 0.0f, highCut_ = 1.0f;
    int direction_ = 0, quantize_ = 0, feedbackOffset_ = 2;
    int64_t quietFrames_ = 0; // silent input and output below the ring threshold, in a row
    bool rateSync_ = false, delaySync_ = false;

    float lowCutL_ = 0.0f, lowCutR_ = 0.0f, highCutL_ = 0.0f, highCutR_ = 0.0f;
    float grainClock_ = 0.0f, lastSemitones_ = 0.0f;
    int nextSlot_ = 0;
    bool alternate_ = false;
    long started_ = 0;
};

} // namespace Orb::Zx
