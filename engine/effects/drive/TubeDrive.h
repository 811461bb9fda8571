#pragma once
// Stereo tube-style saturator: treble pre-emphasis, the tube curve with a bias offset, DC removal
// and a partial de-emphasis.
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The saturator's signal path. Controls take normalised values; targets glide at the smoothing
// coefficient given to prepare.
class TubeDriveCore {
public:
    // The curve's value for the bias alone: the resting level of the DC trackers.
    static constexpr float kRestingLevel = -0.21891f;

    // Clears the filters, derives every control for the rate and takes every target at once.
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // Drive, Headroom and Output together give the drive and output gains. [audio thread]
    void setDrive(float x);
    void setHeadroom(float x);
    void setOutput(float x);
    // Pre-emphasis corner and the matching de-emphasis. [audio thread]
    void setSaturation(float x);
    // Targets taken at once and the DC trackers rested (while silent blocks are skipped).
    // [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float driveGainTarget() const { return driveT_; }
    float outputGainTarget() const { return outputT_; }
    float headroomGain() const { return headroom_; }

private:
    struct Channel {
        float lp = 0.0f, dc = kRestingLevel, z = 0.0f;
    };
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    void deriveGains();

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    float dcCoef_ = 250.0f / 44100.0f;
    Channel ch_[2];
    float emphT_ = 0.0f, emph_ = 0.0f, deemphT_ = 0.0f, deemph_ = 0.0f;
    float driveT_ = 0.0f, drive_ = 0.0f, outputT_ = 0.0f, output_ = 0.0f;
    float headroom_ = 0.0f, companion_ = 0.0f;
    float driveX_ = 0.0f, headroomX_ = 0.5f, outputX_ = 0.5f, saturationX_ = 0.5f;
};

// Module type "TubeDrive".
class TubeDrive : public ZxEffectModule<TubeDrive, TubeDriveCore> {
public:
    enum Parameter { kDrive, kHeadroom, kSaturation, kOutput, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [any thread] Headroom and Output notify Drive again: they change what it derives.
    void setParameter(int index, float value) override;
    // [audio thread]
    void applyParameter(int index, float value);
};

} // namespace Orb::Zx
