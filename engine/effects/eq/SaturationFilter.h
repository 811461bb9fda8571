#pragma once
// Saturation filter: each of the first two channels runs through a "DCF" or "VCF" core (23
// responses, six saturation types, see SaturationFilterStages.h). A change of saturation type or
// of filter family is hidden by a fade out (20 ms), the switch, and a fade in (20 ms, 200 ms into
// Bit Crush). Output gain, drive, resonance and cutoff glide (the cutoff along equal ratios).
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/eq/SaturationFilterStages.h"

namespace Orb::Zx {

class SaturationFilterCore {
public:
    enum Control { kFamily, kTopology, kType, kDrive, kCutoff, kResonance, kOutput, kControls };
    enum Fade { kIdle, kFadingOut, kFadingIn };

    // [main thread] The channels the stream feeds: 1 or 2 (a mono stream never reads a second).
    void setChannels(int inputs) { channels_ = inputs <= 1 ? 1 : 2; }
    // [main thread] Stages fresh for the rate, currents at their targets, no fade.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void set(int index, float x);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] A glide or a fade keeps the module running over silent input.
    bool changing() const { return changed_ || fadeState_ != kIdle; }
    // [audio thread] A skipped silent block: output and drive take their targets.
    void settle();
    // [audio thread] The first sample of each channel through the VCF core's reduced tick.
    void preProcess(float** inputs, float** outputs);

    int channels() const { return channels_; }
    int currentType() const { return currentType_; }
    // [audio thread] A filter family or topology waits for the fade to switch it.
    bool filterPending() const { return family_ != appliedFamily_ || topology_ != appliedTopology_; }
    int fadeState() const { return fadeState_; }
    float fadeGain() const { return fadeGain_; }

private:
    // The per-frame motion of the glides over one piece: steps, and the cutoff's factor.
    struct Glide {
        float out = 0.0f, drive = 0.0f, resonance = 0.0f, cutoff = 1.0f;
        bool active() const { return out != 0.0f || drive != 0.0f || resonance != 0.0f || cutoff != 1.0f; }
        // One frame: the values advanced, the cutoff and resonance written to the stages.
        void advance(SaturationFilterCore& f) const;
    };
    void updateStages(int index);
    void applyCutoff(float cutoff);
    void applyResonance(float resonance);
    Glide smoothingSteps();
    template <class Stage> void run(Stage* stages, const float* const* in, float* const* out, int from, int m,
                                    const Glide& glide);

    float x_[kControls] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.1f, 1.0f};
    bool prepared_ = false;
    bool changed_ = false;
    float outTarget_ = 1.0f, out_ = 0.0f;
    // The family and topology set, and those the stages run: a new filter is taken at the bottom
    // of the fade (see filterPending), not at once.
    int family_ = 0, appliedFamily_ = 0, topology_ = 0, appliedTopology_ = 0, type_ = kSatOverdrive;
    float driveTarget_ = 0.0f, drive_ = 0.0f;
    float cutoffCubed_ = 1.0f, resonance_ = 0.1f;
    // The stages' cutoff and the resonance in use, gliding to cutoffTarget_ and resonance_.
    float cutoffTarget_ = 0.99f, cutoffNow_ = 0.99f, resonanceNow_ = 0.1f;
    float rate_ = 44100.0f, coef_ = 32.0f / 44100.0f;
    int channels_ = 2;
    ZxSaturationFilterB dcf_[2];
    ZxSaturationFilterA vcf_[2];
    int currentType_ = kSatOverdrive, pendingType_ = kSatOverdrive;
    int fadeState_ = kIdle;
    float fadeGain_ = 1.0f, fadeStep_ = 0.0f, fadeOutRate_ = 0.0f, fadeInSlowRate_ = 0.0f;
};

// Module type "SaturationFilter".
class SaturationFilter : public ZxEffectModule<SaturationFilter, SaturationFilterCore> {
public:
    enum Parameter { kFilterType, kFilterAlgorithm, kDistortionMode, kDistortionGain, kCutoffFrequency, kResonanceFactor, kOutputGain, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    bool prepare(kxStreamInfo* info) override;
    // [audio thread]
    void applyParameter(int index, float value) { core_.set(index, value); }
    void preProcess(float** inputs, float** outputs) override;
};

} // namespace Orb::Zx
