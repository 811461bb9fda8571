#pragma once
// Waveshaping distortion: a tone-shaping pre-filter, drive and an asymmetry offset into a hard
// clipper at a fixed level with first-order antiderivative anti-aliasing, then a softening or
// folding curve chosen by Mode, DC removal, a one-pole high cut, output gain and dry/wet mix. In
// mono the mid signal feeds both outputs.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/drive/AntiAliasedClip.h"

namespace Orb::Zx {

// The distortion's signal path. Controls take normalised values.
class DistortionCore {
public:
    // Rate constants, states cleared, every value at its target. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setMode(float x);
    void setPreShape(float x);
    void setBias(float x);
    void setHighCut(float hz, float x);
    void setStereo(bool on) { stereo_ = on; }
    void setMix(float x);
    // Drive, Threshold and Output make the drive and output gains together.
    void setGains(float drive, float threshold, float output);
    // True while a value still ramps towards its target. [audio thread]
    bool changing() const { return changed_; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

private:
    enum Value { kMix, kPreShape, kBias, kDrive, kModeValue, kOutput, kHighCut, kValues };
    struct Channel {
        AntiAliasedClip clip;
        float s1 = 0.0f, s2 = 0.0f, slew = 0.0f, previousP = 0.0f, dc = 0.0f, z = 0.0f;
        void clear(float bias) {
            s1 = s2 = slew = previousP = z = 0.0f;
            clip.reset();
            dc = bias;
        }
    };
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    float shape(float q, float m) const;
    float runChannel(Channel& c, float x, const float* v) const;

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    float target_[kValues] = {1.0f, 0.5f, 1e-8f, 1.0f, 0.0f, 1.0f, 1.5f};
    float value_[kValues] = {1.0f, 0.5f, 1e-8f, 1.0f, 0.0f, 1.0f, 1.5f};
    bool changed_ = false, resetPending_ = true, stereo_ = false;
    float preCoef_ = 0.0f, slewCoef_ = 0.0f, slewScale_ = 0.0f, dcCoef_ = 0.0f;
    Channel ch_[2];
};

// Module type "Distortion".
class Distortion : public ZxEffectModule<Distortion, DistortionCore> {
public:
    enum Parameter { kMode, kPreShape, kDrive, kHeadroom, kBias, kHighCut, kOutput, kStereo, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);

private:
    float drive_ = 0.5f, headroom_ = 0.5f, output_ = 1.0f;
};

} // namespace Orb::Zx
