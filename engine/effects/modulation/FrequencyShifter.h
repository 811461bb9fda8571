#pragma once
// Frequency shifter (single-sideband modulation): each channel is split into a quadrature pair by
// an all-pass network and multiplied by a quadrature oscillator. Up, Down, Up & Down (ring
// modulation, both sidebands) and Stereo (down left, up right); feedback through a DC blocker
// gives barber-pole spirals.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/effects/ZxEffectModule.h"

#include <cstdint>

namespace Orb::Zx {

class FrequencyShifterCore {
public:
    enum Mode { kUp, kDown, kUpDown, kStereo };

    // Clears the networks, the oscillator and the loop; the mode and the mix are taken at once.
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread)
    void setMode(int mode);
    void setShiftHz(float hz);
    void setFeedback(float v);
    void setMix(float v);
    // A skipped silent block: mode and mix take their targets. [audio thread]
    void settle();
    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    uint32_t increment() const { return increment_; }
    int modeInUse() const { return mode_; }

private:
    struct Channel {
        ZxAllpassBank network;
        float previous = 0.0f, dc = 0.0f;
    };
    void resetLoop();
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    float shiftHz_ = 0.0f;
    int modeTarget_ = kUp, mode_ = kUp;
    uint32_t phase_ = 0, increment_ = 0;
    float feedbackTarget_ = 0.0f, feedback_ = 0.0f;
    float mixTarget_ = 1.0f, mix_ = 1.0f;
    float dcCoef_ = 250.0f / 44100.0f;
    Channel ch_[2];
};

// Type "FrequencyShifter".
class FrequencyShifter : public ZxEffectModule<FrequencyShifter, FrequencyShifterCore> {
public:
    enum Parameter { kMode, kFreq, kFeedback, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
};

} // namespace Orb::Zx
