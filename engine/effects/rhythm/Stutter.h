#pragma once
// Buffer repeater (type "Stutter"): time is cut into intervals (a note value of the tempo, or
// milliseconds) and each interval into equal steps; the first step plays the input, every
// further step jumps back and replays the interval's beginning. Steps can leave gaps, alternate
// between the sides, sweep in pitch from repeat to repeat, and Freeze keeps repeating the last
// captured interval at a decaying level.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/ReadPoint.h"

namespace Orb::Zx {

class Stutter : public ZxModule<Stutter, ZxEffect> {
public:
    enum Parameter {
        kOn, kIntervalLength, kNumSteps, kWidth, kLength, kSweep, kDecay, kFreeze, kFreezeVol, kMix, kSync,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static const float kIntervalBeats[13];
    static const int kStepCounts[19];

    Stutter(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Four histories of 1.1 s, voices reset, every parameter applied.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] The beat length follows the tempo; timing is recomputed at the next interval.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Stereo.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // IntervalLength shows the note values while synced, milliseconds otherwise.
    static const kxParameterType* displayType(int index, const float* values);

    float intervalSamples() const { return intervalSamples_; }
    float stepLength() const { return stepLength_; }

private:
    struct Voice {
        float position = 0.0f, speed = 0.0f, gate = 1.0f, envelope = 1.0f, slope = 0.0f;
        bool done = false, frozen = false;
        float gainLeft = 1.0f, gainRight = 1.0f, freezeLevel = 1.0f, volume = 1.0f;
    };
    void computeInterval(int sampleOffset);
    void applyMix();
    void handOver();
    void checkReach();
    float readVoice(const Voice& v, bool right) const;
    void renderSample(const StereoBlock& block, int s);
    int renderPlainRun(const StereoBlock& block, int start, int frames);

    BackwardHistory liveL_, liveR_, frozenL_, frozenR_;
    int maxLength_ = 0;
    double samplesPerBeat_ = 22050.0;

    float interval_ = 0.25f;
    int numSteps_ = 5;
    float width_ = 0.0f, gapFactor_ = 0.0f, sweep_ = 0.0f, decaySeconds_ = 1.0f, freezeVolume_ = 1.0f;
    bool freezeOn_ = false, synced_ = true, on_ = true, recompute_ = true, rearm_ = false, freezing_ = false;
    ReplayMix mix_;

    float intervalSamples_ = 1000.0f, stepLength_ = 250.0f, gapLength_ = 0.0f, fadeLength_ = 1.0f;
    float crossfadeRate_ = 1.0f, gateRate_ = 1.0f, leftGain_ = 1.0f, rightGain_ = 1.0f, decayPerStep_ = 1.0f;
    float intervalTimer_ = 0.0f, stepTimer_ = 0.0f;
    int stepCount_ = 0;
    Voice current_, previous_;
    float crossfade_ = 1.0f, crossfadeStep_ = 0.0f;
    float highPassStates_[4] = {}; // two low-pass states per channel, left first
    float highPass_ = 0.0f;
};

} // namespace Orb::Zx
