#pragma once
// Stereo echo on an interleaved four-second line with a resonant loop: near the centre ratio the
// two halves of the line are cross-coupled so every echo changes sides (ping-pong); away from it
// the taps get different lengths and the longer one feeds both channels. The loop runs through a
// damping low-pass, a resonant peak (its gain raises the resonance and lowers the feedback to
// match) and a level limiter; a low cut acts on the wet output. Code 11 or All Sound Off on
// channel 1 clears the line.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/delay/DelayTime.h"

#include <atomic>

namespace Orb::Zx {

class FinalDelayCore {
public:
    // Allocates and clears the line, derives every value and takes the targets; the input fades
    // in. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (normalised values unless stated)
    void setRatio(float x);
    void setTime(bool synced, float x, double beats, double samplesPerBeat);
    void setFeedback(float x);
    void setDampHz(float hz);
    void setResonance(float x);
    void setResonanceHz(float hz);
    void setLowCutHz(float hz);
    void setWidth(float x);
    void setMix(float x);
    // Empties the line at the start of the next block. [any thread]
    void requestClear() { clear_.store(true, std::memory_order_release); }

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    bool changing() const { return counter_ != snapshot_ || pos_ != 0.0f; }
    // [audio thread] A block skipped in silence: the side gains, the damping, the low cut and the
    // resonant peak take their targets.
    void settle();

    int leftOffset() const { return targetL_; }
    int rightOffset() const { return targetR_; }
    bool ratioActive() const { return ratioActive_; }
    float gainLeft() const { return gainL_; }
    float gainRight() const { return gainR_; }
    float feedbackTarget() const { return compensation_ * feedbackX_; }
    float limiterLevel() const { return level_; }

private:
    template <bool Fade> void run(const float* inL, const float* inR, float* outL, float* outR, int n);
    void deriveLengths();
    void deriveSideGains();
    // Both peak filters from the gliding gain and frequency; reset clears their states.
    void designPeaks(bool reset);
    // One frame of the peak's glide, redesigning the filters while it moves.
    void glidePeaks();

    float sampleRate_ = 44100.0f, coef_ = 32.0f / 44100.0f;
    DelayBuffer line_;
    int L_ = 0, w_ = 0;
    bool synced_ = true, ratioActive_ = false;
    float ratio_ = 0.5f, timeX_ = 0.44f, feedbackX_ = 0.4f, dampHz_ = 20000.0f, resoX_ = 0.0f, resoHz_ = 1000.0f;
    float lowCutHz_ = 20.0f, widthX_ = 1.0f, mixX_ = 0.5f;
    double beats_ = 1.0, samplesPerBeat_ = 22050.0;
    int targetL_ = 1, targetR_ = 1, newL_ = 1, newR_ = 1, oldL_ = 1, oldR_ = 1;
    unsigned counter_ = 0, snapshot_ = 0;
    float pos_ = 0.0f;
    float wetT_ = 1, wet_ = 1, dryT_ = 1, dry_ = 1, fb_ = 0, widthT_ = 0, width_ = 0, P_ = 0;
    float gainL_ = 1.0f, gainR_ = 1.0f;
    float gainLNow_ = 1.0f, gainRNow_ = 1.0f, dampNow_ = 1.0f; // glide to gainL_, gainR_, damp_
    ZxShelfFilter peak_[2];
    float peakGain_ = 1.0f, peakHz_ = 1000.0f;       // the peak's targets
    float peakGainNow_ = 1.0f, peakHzNow_ = 1000.0f; // glide to them
    float compensation_ = 1.0f;
    float damp_ = 1.0f, dampS_[2] = {}, lowCut_ = 0.0f, lowCutNow_ = 0.0f, lowS_[2] = {};
    float level_ = 0.0f, attack_ = 0.0f, release_ = 0.0f;
    std::atomic<bool> clear_{false};
};

// Type "FinalDelay".
class FinalDelay : public ZxEffectModule<FinalDelay, FinalDelayCore> {
public:
    enum Parameter {
        kRatio, kSync, kTime, kFeedback, kFdbkFilterFreq, kFdbkFilterReso, kFdbkResoFreq, kLowCut, kWidth, kMix,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kTailSeconds = 4.0f;
    static constexpr float kRingThreshold = 1e-6f;
    static constexpr uint32_t kClearCode = 11;

    using ZxEffectModule::ZxEffectModule;
    void applyParameter(int index, float value);
    // [audio thread] A synced time follows the tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // All Sound Off on channel 1 (B0 78) clears the line; every message answers true.
    bool handleMidi(const uint8_t* message) override;
    // [any thread] Code 11 clears the line (true); other codes false.
    bool setData(uint32_t code, const void* data, int size) override;
    // Time shows note list C while synced, half its plain time otherwise.
    static const kxParameterType* displayType(int index, const float* values);

private:
    void applyTime();
    BeatClock clock_;
};

} // namespace Orb::Zx
