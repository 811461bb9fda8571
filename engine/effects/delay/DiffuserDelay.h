#pragma once
// A tempo-synced stereo delay whose loop runs through four all-pass diffusers built into the
// delay line itself, so that repeats smear into a wash as Diffusion rises. Two taps placed
// symmetrically around the delay time feed the outputs. A change of time or diffusion is not
// glided: the wet signal fades out, the line is cleared, the new geometry is taken and the wet
// signal fades back in. The core also carries the second version's free time, low cut on the
// wet signal, pan and width ("DiffusorDelayMKII").
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/delay/DelayTime.h"

namespace Orb::Zx {

class DiffuserCore {
public:
    static constexpr int kNotes = 17;
    // "1/64" .. "4/4": the synced Delay list.
    static const kxParameterTypeString kNoteType;

    // Sizes the line (int(1.51 rate) + 100 floats, reallocated only when that changes) and
    // clears it, derives every value and takes the targets at once. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // The second version's output stage (low cut, pan, width). [main thread, at creation]
    void setSecondVersion(bool on) { mk2_ = on; }
    // [audio thread] setters (normalised values unless stated)
    void setMix(float v) { g_ = v; }
    void setDelay(bool synced, float v, double samplesPerBeat);
    void setFeedback(float v) { feedback_ = 0.995f * v; }
    void setHighDamp(float v);
    void setDiffusion(float v);
    void setLowCutHz(float hz);
    void setPan(float v);
    void setWidth(float v) { widthTarget_ = v; }

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] A block skipped in silence: the low cut, pan and width take their targets.
    void settle() { lowCut_ = lowCutTarget_, gainL_ = gainLTarget_, gainR_ = gainRTarget_, width_ = widthTarget_; }

    double delaySamples() const { return e_; }
    int lineLength() const { return N_; }
    bool fading() const { return fadingOut_ || fadingIn_; }
    int shortOffset() const { return a_; }
    int longOffset() const { return b_; }

private:
    void deriveOffsets();

    bool mk2_ = false;
    float sampleRate_ = 44100.0f, step_ = 32.0f / 44100.0f;
    DelayBuffer line_;
    int N_ = 9, p0_ = 0;
    bool synced_ = true;
    float delayX_ = 0.4f;
    double samplesPerBeat_ = 22050.0, e_ = 0.0;
    float g_ = 0.4f, feedback_ = 0.4975f, dampX_ = 0.35f, damp_ = 1.0f, dampS_ = 0.0f;
    int targetA_ = 0, targetB_ = 0, a_ = 0, b_ = 0;
    float diffusionX_ = 0.4f, diffusionT_ = 0.16f, diffusion_ = 0.16f;
    unsigned counter_ = 0, completed_ = 0;
    bool fadingOut_ = false, fadingIn_ = false;
    float fade_ = 0.0f;
    float lowCutHz_ = 20.0f, lowCut_ = 0.0f, lowS_[2] = {}, gainL_ = 1.0f, gainR_ = 1.0f, width_ = 1.0f;
    // the low cut's coefficient, pan and width glide to these
    float lowCutTarget_ = 0.0f, gainLTarget_ = 1.0f, gainRTarget_ = 1.0f, widthTarget_ = 1.0f;
};

// Type "DiffuserDelay".
class DiffuserDelay : public ZxEffectModule<DiffuserDelay, DiffuserCore> {
public:
    enum Parameter { kMix, kDelay, kFdbk, kHiDamp, kDiffusion, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kRingThreshold = 1e-6f;

    using ZxEffectModule::ZxEffectModule;
    void applyParameter(int index, float value);
    // [audio thread] The synced time follows the tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] A stream of fewer than two outputs is left untouched.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

private:
    BeatClock clock_;
};

// Whether a stream has the two outputs the diffuser delays write. [audio thread]
inline bool hasStereoOutput(kxStreamInfo* info) {
    return !info || info->getOutputCount() >= 2;
}

} // namespace Orb::Zx
