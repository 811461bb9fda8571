#pragma once
// Record-player simulation (type "Vinyl"): a wear distortion (an even-order shaping of each
// channel's high band, optionally of opposite polarity on the right) and surface noise made of
// rumble, thumps and crackle clicks. The noise follows the input: it sounds at its level while the
// input is present, holds after the input stops, then fades; the module keeps playing until the
// noise is below 1e-4.
#include "engine/effects/ZxEffectModule.h"
#include "platform/Random.h"

#include <atomic>

namespace Orb::Zx {

class VinylCore {
public:
    // Each instance draws its own noise. [main thread]
    VinylCore() : random_(uint32_t(platform::rand()) * 2654435761u + 1u) {}
    // [main thread] Clears the states and derives every rate-dependent value for the rate; the
    // noise starts silent with its hold run out.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] Controls, normalised 0..1 (the module's parameters).
    void setDrive(float drive, float reso);
    void setFreq(float x);
    void setSaturation(float x) { shape_ = 1.0f - x * x; }
    void setWide(bool on) { wideSign_ = on ? -1.0f : 1.0f; }
    void setNoise(float x);
    void setDensity(float x);
    void setTone(float x);
    void setPops(float x) { pops_ = x; }
    void setHold(float x);
    void setRelease(float x);
    // [audio thread] Hold cut to one second; with Release above its middle the fade takes about
    // 0.14 s (the economy setting).
    void economise();
    // [audio thread] True while the noise is audible (1e-4 or more): silent input is played on.
    bool changing() const { return noiseLevel_ >= kAudible; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float noiseLevel() const { return noiseLevel_; }
    static constexpr float kAudible = 1e-4f;

private:
    float draw() { return random_.nextUnit(); }
    void setClickChance();
    // [audio thread] The click impulses' scale for a click filter at spread x the Tone's coefficient.
    float clickScaleFor(float spread) const;

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    // Drive glides to its target frame by frame (a jump would switch the wear in at once).
    float driveT_ = 0.0f;
    // the stored controls (the rate-dependent ones are derived again in prepare)
    float freqX_ = 0.5f, toneX_ = 1.0f, holdX_ = 0.334f, releaseX_ = 0.667f, noiseX_ = 0.5f;
    bool retrigger_ = false;
    float drive_ = 0.0f, bandCoef_ = 0.0f, damping_ = 0.65f, shape_ = 0.75f, wideSign_ = -1.0f;
    float bandL_[2] = {}, bandR_[2] = {};
    float noiseTarget_ = 0.25f, noiseLevel_ = 0.0f;
    float clickInterval_ = 1.0f, toneCoef_ = 0.0f, clickGain_ = 40.0f, clickThreshold_ = 0.045f;
    // the rate's scaling of the noise (1 at 44.1 kHz): impulses, white noise, the chance of a
    // click per sample and the factor that spreads a draw under that chance over the threshold
    float impulseScale_ = 1.0f, whiteScale_ = 1.0f, clickChance_ = 0.045f, clickSpread_ = 1.0f;
    // the clicks' scale for the current click filter, and the Tone's coefficient at 44.1 kHz
    float clickScale_ = 1.0f, toneCoefReference_ = 0.0f;
    int clickCountdown_ = 0;
    float clickL_[2] = {}, clickR_[2] = {};
    float clickCoef_ = 0.0f, clickDamping_ = 0.7f, toneSpread_ = 0.66f;
    float rumble_[2] = {};
    float rumbleCoef_ = 0.0f, crackle_ = 0.0f;
    int thumpCountdown_ = 0, thumpMarker_ = -1;
    float thump_ = 0.0f, thumpDecay_ = 0.0f;
    int thumpRoute_ = 0;
    int holdLength_ = 0, holdCounter_ = 0;
    float release_ = 1.0f, pops_ = 0.33f;
    platform::RandomStream random_{1};
};

// Module type "Vinyl".
class Vinyl : public ZxEffectModule<Vinyl, VinylCore> {
public:
    enum Parameter { kDrive, kFreq, kReso, kSaturation, kWide, kNoise, kDensity, kTone, kPops, kHold, kRelease,
                     kParameterCount };
    static constexpr int kPublicParameters = kParameterCount;
    static const kxParameterInfo kParameters[kParameterCount];

    Vinyl(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread] The noise keeps sounding over silent input until it falls below 1e-4.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] 'Zxzz' asks for the economy setting (see VinylCore::economise); other codes go
    // to the effect.
    bool setData(uint32_t code, const void* data, int size) override;
    // [audio thread]
    void applyParameter(int index, float value);

private:
    float driveX_ = 0.0f, resoX_ = 0.5f;
    std::atomic<bool> economyRequest_{false};
};

} // namespace Orb::Zx
