#pragma once
// Stereo resonant multimode filter after an analogue four-stage cascade: five responses (LP24,
// LP18, LP12, BP, HP) tapped from one core with saturating resonance feedback and a "Fat" drive,
// run at twice the sample rate (a zero-stuffed second pass) and brought back by a polyphase
// half-band decimator, then a DC blocker and the output gain. An envelope follower and a free or
// song-locked LFO move the cutoff at a control rate of about 2 kHz; a mode change cross-fades
// one mode step at a time.
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The filter's signal path. Controls take normalised values.
class VintageFilterCore {
public:
    enum Control { kMode, kCutoff, kResonance, kFat, kEnvDepth, kAttack, kRelease, kLfoDepth, kLfoRate, kLfoSync, kOutput, kControls };
    static constexpr int kModes = 5;
    static constexpr float kMaxCutoff = 0.4535f; // per-sample cutoff coefficient at most

    // [main thread] States cleared, smoothed values at their targets.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void set(int index, float x);
    // [audio thread] The host's musical time for this block (beats per sample, song beats).
    void setSongTime(double beatsPerSample, double songBeats);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] A skipped silent block: targets taken, the LFO keeps running.
    void settle(int n);

    bool prepared() const { return prepared_; }
    bool synced() const { return sync_; }
    int mode() const { return mode_; }
    float fadePosition() const { return fade_; }
    float cutoff() const { return g_; }
    double lfoPhase() const { return phase_; }

private:
    struct Channel {
        float y4 = 0, y3 = 0, y2 = 0, bp = 0, hp = 0, x = 0, y1 = 0; // taps of modes 0..4, then x
        float a1 = 0, a2 = 0, b1 = 0, b2 = 0, held = 0;               // half-band decimator
        float dc = 0;                                                 // output DC blocker
    };
    void derive(int index);
    void controlTick(double increment);
    void run(const float* inL, const float* inR, float* outL, float* outR, int from, int to, double increment,
             float offset, float fadeStep, float outStep);
    float pass(Channel& ch, float input, float c, float p) const;
    float decimate(Channel& ch, float first, float second) const;
    double syncedTarget() const;

    bool prepared_ = false;
    float x_[kControls] = {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.1f, 0.25f, 0.0f, 0.5f, 0.0f, 1.0f};
    float rate_ = 44100.0f, coef_ = 32.0f / 44100.0f;
    int targetMode_ = 0, mode_ = 0;
    float targetCutoff_ = 0.0f, cutoff_ = 0.0f;
    float targetResonance_ = 0.5f, resonance_ = 0.5f, fat_ = 1.0f; // resonance_ glides to the target
    float g_ = 0.45f, gStep_ = 0.0f;
    float targetOut_ = 1.0f, out_ = 1.0f, fade_ = 0.0f;
    float tracker_ = 0.0f, trackerCoef_ = 0.0f;
    Channel left_, right_;
    float dcCoef_ = 0.0f;
    int countdown_ = 1, tickSamples_ = 22;
    float tickInverse_ = 1.0f / 22.0f;
    float attack_ = 0.0f, release_ = 0.0f, power_ = 0.0001f, envelope_ = 0.0001f, envDepth_ = 0.0f;
    float envDepthNow_ = 0.0f; // the Env Depth in use, gliding to envDepth_
    bool sync_ = false;
    double phase_ = 0.0, lfoDepth_ = 0.0, increment_ = 0.0, syncedRate_ = 2.0;
    double beatsPerSample_ = 0.0, songBeats_ = 0.0;
};

// Module type "VintageFilter".
class VintageFilter : public ZxEffectModule<VintageFilter, VintageFilterCore> {
public:
    enum Parameter { kMode, kCutoff, kResonance, kFat, kEnvDepth, kAttack, kRelease, kLfoDepth, kLfoRate, kLfoSync, kOutput, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    // A ringing core keeps the tail running while its output exceeds this.
    static constexpr float kRingThreshold = 1e-6f;

    using ZxEffectModule::ZxEffectModule;
    bool prepare(kxStreamInfo* info) override;
    // [audio thread]
    void applyParameter(int index, float value) { core_.set(index, value); }
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // LFO Rate shows the note-value list while LFO Sync is on.
    static const kxParameterType* displayType(int index, const float* values);
};

} // namespace Orb::Zx
