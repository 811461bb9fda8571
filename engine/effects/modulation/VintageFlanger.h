#pragma once
// Analogue-style flanger: a short stereo delay swept by a triangle LFO through a sluggish (25 Hz)
// smoothing stage, a mono feedback path through a band-pass stage whose negative swing is clipped
// at an adjustable headroom, a DC tracker on the feedback, and input attenuation that grows with
// feedback.
#include "engine/effects/ZxEffectModule.h"

#include <atomic>

namespace Orb::Zx {

class VintageFlangerCore {
public:
    // Sizes and clears the line (15 ms a channel); the sweep restarts at its base. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread); normalised values
    void setRate(float v);
    void setDepth(float v);
    void setFeedback(float v);
    void setHeadroom(float v);
    void setMix(float v);
    // Caps the feedback gain at 0.85 (the 'Zxzz' message). [audio thread]
    void limitFeedback();
    // [audio thread] Held, the feedback gain stays within the 'Zxzz' cap, where the loop dies
    // away; released, it returns to the value set. The module holds it once its input has been
    // silent for a while, so a loop that sustains itself at extreme feedback rings out.
    void holdFeedbackDown(bool held);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A skipped silent block: the sweep runs on, the gains take their targets. [audio thread]
    void settle(int n);

    float delaySamples() const { return delay_; }
    float feedbackGain() const { return feedbackGain_; }
    float inputGainTarget() const { return inputTarget_; }
    float headroomFloor() const { return floor_; }

private:
    void deriveSweep();
    float sweepAt(double phase) const;

    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    DelayBuffer line_;
    int cells_ = 0;
    int write_ = 1;
    float rateValue_ = 0.5f, depthValue_ = 0.5f;
    double phase_ = 0.0, increment_ = 0.0;
    float delay_ = 0.0f, base_ = 0.0f, span_ = 0.0f, k_ = 25.0f / 44100.0f;
    float feedbackGain_ = 0.0f, inputTarget_ = 1.0f, input_ = 1.0f;
    float feedbackSet_ = 0.0f; // the gain the parameter (or 'Zxzz') set
    bool feedbackHeld_ = false;
    float floor_ = -0.1f;
    float mixTarget_ = 0.5f, mix_ = 0.5f;
    float band_ = 0.0f, low_ = 0.0f, p_ = 16000.0f / 44100.0f, dc_ = 0.0f;
};

// Type "VintageFlanger".
class VintageFlanger : public ZxEffectModule<VintageFlanger, VintageFlangerCore> {
public:
    enum Parameter { kRate, kDepth, kFeedback, kHeadroom, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kRingThreshold = 1e-6f;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // [audio thread] Takes a pending 'Zxzz' first; holds the feedback down after a second of
    // silent input.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [main thread] 'Zxzz' caps the feedback gain at 0.85 (true); other codes false.
    bool setData(uint32_t code, const void* data, int size) override;

private:
    // Seconds of silent input after which a self-sustaining feedback loop is held down.
    static constexpr float kRingOutSeconds = 1.0f;
    std::atomic<bool> limitRequest_{false};
    SilentInputCount silentInput_; // flagged silence and unflagged zeros alike
};

} // namespace Orb::Zx
