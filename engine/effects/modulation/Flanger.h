#pragma once
// Stereo flanger: a short modulated delay per channel in one interleaved line, saturating positive
// or negative feedback, an LFO morphing from triangle towards sine with a left/right offset, free
// or tempo-synced rate locked to the song position, and a momentary Trigger that restarts the
// sweep at half mix, gliding back to Mix over two beats once released.
#include "engine/effects/ZxEffectModule.h"

#include <atomic>

namespace Orb::Zx {

class FlangerCore {
public:
    // Sizes and clears the line (40 ms a channel); the LFO restarts at 0, the values in use take
    // their targets, the trigger is forgotten. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread); normalised values unless stated
    void setTrigger(bool held);
    void setRateHz(float hz);
    void setSynced(bool synced, double cyclesPerBeat);
    void setDepthMs(float ms);
    void setPreDelayMs(float ms);
    void setFeedback(float v);
    void setInvert(bool invert);
    void setLowCutHz(float hz);
    void setWave(float v);
    void setOffset(float v);
    void setMix(float v);
    // Limits the feedback to -3..+3 (the 'Zxzz' message). [audio thread]
    void limitFeedback();
    // [audio thread] Held, the feedback stays within the 'Zxzz' limit, where the loop dies away;
    // released, it returns to the value set. The module holds it once its input has been silent
    // for a while, so a loop that sustains itself at extreme feedback rings out instead of
    // running on for good.
    void holdFeedbackDown(bool held);
    // Beats per sample and the song position (beats) for the synced rate and the trigger's glide.
    // [audio thread]
    void setMusicalTime(double beatsPerSample, double beats);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A skipped silent block: the LFO runs on (or follows the song position). [audio thread]
    void settle(int n);
    // True while a value still glides. [audio thread]
    bool changing() const { return moving_; }

    double phase() const { return phase_; }
    float wetTarget() const { return wet_.target; }
    float dryTarget() const { return dry_.target; }
    float feedbackTarget() const { return feedback_.target; }

private:
    struct Ramp {
        float target = 0.0f, value = 0.0f, step = 0.0f;
    };
    void deriveIncrement();
    void updateMix(float m);
    void updateMix() { updateMix(trigger_ ? 0.5f : mix_); }
    float shape(double p) const;
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    DelayBuffer line_;
    int cells_ = 0; // N: two cells a frame
    int write_ = 2;
    double phase_ = 0.0, increment_ = 0.0, blockIncrement_ = 0.0;
    float rateHz_ = 1.0f;
    bool synced_ = false;
    double cycles_ = 1.0, beatsPerSample_ = 0.0, beats_ = 0.0;
    float depthMs_ = 3.0f, preDelayMs_ = 0.75f, lowCutHz_ = 20.0f;
    Ramp preDelay_, depth_, feedback_, offset_, wave_, wet_, dry_;
    float lowCutCoef_ = 0.0f;
    float mix_ = 0.5f;
    bool invert_ = false;
    bool trigger_ = false, triggered_ = false;
    float envelope_ = 0.0f;
    // The sweep restarted by the trigger fades in over the one it cut short, which runs on from
    // restartPhase_ for the fade.
    double restartPhase_ = 0.0;
    int restartFrames_ = 1, restartLeft_ = 0;
    bool moving_ = true;
    float lowCut_[2] = {}, state_[2] = {};
    float feedbackSet_ = 0.0f; // the feedback the parameter (or 'Zxzz') set
    bool feedbackHeld_ = false;
    float limitedFeedback() const;
};

// Type "Flanger".
class Flanger : public ZxEffectModule<Flanger, FlangerCore> {
public:
    enum Parameter {
        kTrigger, kSync, kRate, kDepth, kPreDelay, kFeedback, kInvert, kLowCut, kLfoWave, kLfoPhase, kMix,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kRingThreshold = 1e-6f;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // [audio thread] Takes the tempo, the song position and a pending 'Zxzz' first; holds the
    // feedback down after a second of silent input.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [main thread] 'Zxzz' limits the feedback to -3..+3 (true); other codes false.
    bool setData(uint32_t code, const void* data, int size) override;
    // Rate shows the note list while synced.
    static const kxParameterType* displayType(int index, const float* values);

private:
    // Seconds of silent input after which a self-sustaining feedback loop is held down.
    static constexpr float kRingOutSeconds = 1.0f;
    std::atomic<bool> limitRequest_{false};
    SilentInputCount silentInput_; // flagged silence and unflagged zeros alike
};

} // namespace Orb::Zx
