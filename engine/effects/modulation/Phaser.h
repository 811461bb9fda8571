#pragma once
// Stereo phaser of 2, 4, 6 or 8 first-order all-pass poles: an exponential sweep set by Center
// and Depth, an LFO morphing from triangle towards sine with a left/right offset, feedback with a
// low cut in the loop, free or tempo-synced rate locked to the song position. The coefficients
// are aimed at a control rate of about 2756 Hz and glide linearly in between.
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

class PhaserCore {
public:
    static constexpr int kMaxPoles = 8;

    // Derives the control block and the sweep, clears every filter, restarts the LFO at 0.
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread); normalised values unless stated
    void setRateHz(float hz);
    void setSynced(bool synced, double doubledCycles, float rateValue);
    void setDepth(float v);
    void setFeedback(float v);
    void setLowCutHz(float hz);
    void setCentre(float v);
    void setLayout(int layout); // 0: 2 poles .. 3: 8 poles
    void setWave(float v);
    void setOffset(float v);
    void setMix(float v);
    // Beats per sample and the song position (beats) for the synced rate. [audio thread]
    void setMusicalTime(double beatsPerSample, double beats);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A skipped silent block: the gains take their targets and the LFO runs on. [audio thread]
    void settle(int n);

    int controlBlock() const { return block_; }
    float coefficient(int channel) const { return ch_[channel].a; }
    float coefficientStep(int channel) const { return ch_[channel].aStep; }
    double phase() const { return phase_; }

private:
    struct Section {
        float x = 0.0f, y = 0.0f;
    };
    struct Channel {
        float a = 0.0f, aStep = 0.0f;
        Section s[kMaxPoles];
        float feedback = 0.0f, lowCut = 0.0f;
    };
    void deriveIncrement();
    void deriveSweep();
    float coefficientAt(double phase) const;
    void controlStep(Channel* ch, double increment);
    double blockIncrement();
    template <int Layout>
    void run(Channel* ch, const float* inL, const float* inR, float* outL, float* outR, int n);
    void runLayout(int layout, Channel* ch, const float* inL, const float* inR, float* outL, float* outR, int n);
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    void crossfadePiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    // A change of the pole count cross-fades from the old chain (run on a copy of the sections)
    // to the new one over fadeLength_ samples.
    static constexpr int kFadeChunk = 64;
    static constexpr double kFadeSeconds = 0.02;

    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    int block_ = 16;
    int countdown_ = 1;
    double phase_ = 0.0, increment_ = 0.0, blockIncrement_ = 0.0;
    bool synced_ = false;
    double doubledCycles_ = 2.0, syncStart_ = 0.0;
    double beatsPerSample_ = 0.0, beats_ = 0.0;
    float rateHz_ = 1.0f;
    float depthValue_ = 0.5f, centreValue_ = 0.5f;
    double depth_ = 0.0, base_ = 0.0, depthTarget_ = 0.0, baseTarget_ = 0.0; // the sweep in use and set
    float wave_ = 0.0f;
    double offsetTarget_ = 2.0, offset_ = 2.0;
    float wetTarget_ = 0.75f, wet_ = 0.75f, dryTarget_ = 0.75f, dry_ = 0.75f;
    float feedbackTarget_ = 0.0f, feedback_ = 0.0f, blendTarget_ = 0.5f, blend_ = 0.5f;
    float lowCutHz_ = 20.0f, lowCutCoef_ = 0.0f;
    int layout_ = 2;
    Channel ch_[2];
    int fadeLayout_ = 2, fadeLeft_ = 0, fadeLength_ = 882;
    Channel fadeCh_[2];
    bool prepared_ = false;
};

// Type "Phaser".
class Phaser : public ZxEffectModule<Phaser, PhaserCore> {
public:
    enum Parameter { kSync, kRate, kDepth, kFeedback, kLowCut, kCentre, kPoles, kLfoWave, kOffset, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // [audio thread] Takes the tempo and the song position at the start of the block.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // Rate shows the note list while synced.
    static const kxParameterType* displayType(int index, const float* values);
};

} // namespace Orb::Zx
