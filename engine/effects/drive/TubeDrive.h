#pragma once
// Stereo tube-style saturator: treble pre-emphasis, the tube curve with a bias offset, DC removal
// and a partial de-emphasis.
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

// The saturator's signal path. Controls take normalised values; targets glide at the smoothing
// coefficient given to prepare.
class TubeDriveCore {
public:
    // The curve's value for the bias alone: the resting level of the DC trackers.
    static constexpr float kRestingLevel = -0.21891f;

    // Clears the filters, rests the DC trackers and takes every target at once. [main thread]
    void prepare(float sampleRate, float smoothingCoef);
    // Drive, Headroom and Output together give the drive and output gains. [any thread]
    void setGains(float drive, float headroom, float output);
    // Pre-emphasis corner and the matching de-emphasis. [any thread]
    void setSaturation(float x);
    // Targets taken at once and the DC trackers rested (after silence). [audio thread]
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

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    float dcCoef_ = 250.0f / 44100.0f;
    Channel ch_[2];
    float emphT_ = 0.0f, emph_ = 0.0f, deemphT_ = 0.0f, deemph_ = 0.0f;
    float driveT_ = 0.0f, drive_ = 0.0f, outputT_ = 0.0f, output_ = 0.0f;
    float headroom_ = 0.0f, companion_ = 0.0f;
};

// Module type "TubeDrive".
class TubeDrive : public ZxEffect {
public:
    enum Parameter { kDrive, kHeadroom, kSaturation, kOutput, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread]
    TubeDrive(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Rests the filters and takes every target at once.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Headroom and Output store and notify Drive again, which derives the gains.
    void setParameter(int index, float value) override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    const TubeDriveCore& core() const { return core_; }

private:
    TubeDriveCore core_;
};

// [main thread] Create function of the registry type "TubeDrive".
kxDSP* createTubeDrive(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
