#pragma once
// Tremolo in two shapes: a sine LFO through a smoothed gain, or a square LFO whose gain rises and
// falls through separate time constants (an optical-cell tremolo). "Trem" modulates both channels
// alike, "Pan" runs the right channel half a cycle behind. Free or tempo-synced rate; synced, the
// phase follows the song position. Instruments may embed it as their own child node, so its
// constructor is public; such an owner must prepare it before the first process.
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The tremolo signal path; controls take normalised values.
class VintageTremoloCore {
public:
    // Derives the rate-dependent constants; the phase restarts at the cycle end with unity gains.
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread)
    void setDepth(float v);
    void setSync(bool synced);
    void setRate(float v);
    void setSquare(bool square);
    void setSyncPhase(float v);
    void setPanMode(bool pan);
    // Beats per sample for the synced rate (finite, not negative). [audio thread]
    void setBeatsPerSample(double bps);
    // Synced: puts the phase where the song position (in beats) says. [audio thread]
    void lockToSong(double beats);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A skipped silent block: the free LFO runs on, the gains return to unity. [audio thread]
    void settle(int n);

    bool prepared() const { return prepared_; }
    bool synced() const { return sync_; }
    double phase() const { return phase_; }
    double increment() const { return increment_; }

private:
    void deriveRate();
    template <bool Square> void run(const float* inL, const float* inR, float* outL, float* outR, int n);

    bool prepared_ = false;
    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    bool square_ = false, sync_ = false, pan_ = false;
    float depth_ = 0.0f, sineDepth_ = 0.0f;
    float rateValue_ = 0.0f;
    double beatsPerSample_ = 0.0;
    double phase_ = 0.0, increment_ = 0.0, cyclesPerBeat_ = 0.0, syncOffset_ = 0.0;
    float duty_ = 0.0f, rise_ = 0.0f, fall_ = 0.0f;
    float gainL_ = 0.0f, gainR_ = 0.0f;
};

// Type "VintageTremolo".
class VintageTremolo : public ZxEffectModule<VintageTremolo, VintageTremoloCore> {
public:
    enum Parameter { kDepth, kSync, kRate, kShape, kSyncPhase, kMode, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kRingThreshold = 1e-6f;

    // [main thread] Public for instruments that hold a tremolo as their child node.
    using ZxEffectModule::ZxEffectModule;
    // [main thread] Prepares the signal path with the stream's tempo.
    bool prepare(kxStreamInfo* info) override;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // [audio thread] Takes the tempo (and, synced, the song position) at the start of the block. A
    // tremolo never prepared refuses the call: the output keeps the input and
    // processRefusals() counts the call.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // Rate shows the note list while synced.
    static const kxParameterType* displayType(int index, const float* values);

    // Process calls refused because prepare never ran. [any thread]
    int processRefusals() const { return refusals_; }

private:
    int refusals_ = 0;
};

} // namespace Orb::Zx
