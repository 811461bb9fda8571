#pragma once
// A spring tank (type "SpringReverb"): the pre-delayed mono sum, low-passed and decimated,
// convolved at the reduced rate with a spring's dispersive impulse response, brought back up,
// shaped by a low cut, diffused by four all-passes and sent through a four-line feedback delay
// network whose taps give the stereo output.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/effects/ReverbCore.h"

namespace Orb::Zx {

class SpringReverb : public RelayingReverb<SpringReverb, ReverbModule<SpringReverb>> {
public:
    enum Parameter { kPreDelay, kTime, kLowCut, kDiffusion, kWidth, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static ReverbMixDefault mixDefault;
    static constexpr int kHistory = 1000;

    using RelayingReverb::RelayingReverb;
    // [main thread] Lines for the rate, the decimation factor and response, every value applied,
    // glides at their targets, the layout.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] The block (RelayingReverb): a change of layout waits for the wet path to fade.
    bool keepsRunning() const { return relayout_; }
    void startBlock(int frames);
    void run(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [any thread] 'PTCC' makes this instance and later ones fully wet; other codes false.
    bool setData(uint32_t code, const void* data, int size) override;

    int decimation() const { return factor_; }
    int responseTaps() const { return taps_; }
    float lowCutGain() const { return target_[kLowGain]; }
    float dryGain() const { return current_[kDry]; }
    float wetGain() const { return current_[kWet]; }

private:
    // The gliding values.
    enum Glide { kG1, kG2, kFeedback, kLowCoef, kLowGain, kWidthGain, kDry, kWet, kGlides };
    void layout();
    void prepareLowRate();
    void updateDiffusion();
    void updateMix();

    DelayBuffer input_;
    int inputLength_ = 1, write_ = 0;
    DelayBuffer lines_[4];
    int lineLength_ = 1, net_ = 0;
    float d_[4] = {};
    int factor_ = 3, countdown_ = 1, historyAt_ = 1;
    float history_[kHistory] = {};
    const float* response_ = kSpringResponse244;
    int taps_ = 244;
    float resampled_[kHistory] = {}; // the response resampled for a rate below 42 kHz
    float held_ = 0.0f;
    ZxQuadFilter before_, after_;
    float lowState_ = 0.0f, damping_ = 0.0f;
    float target_[kGlides] = {}, current_[kGlides] = {};
    int preDelay_ = 0;
    float lastPreDelay_ = 0.0f;
    bool relayout_ = false;
    int mute_ = 0;
};

} // namespace Orb::Zx
