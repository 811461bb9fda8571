#pragma once
// A low-cost stereo reverb (type "EconomyReverb"): the filtered mono sum through six all-pass
// diffusers and a pre-delay laid end to end in one line, into a four-line feedback delay network
// with a Householder mixing and one-pole damping; two output taps per side.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/ReverbCore.h"

namespace Orb::Zx {

class EconomyReverb : public RelayingReverb<EconomyReverb, ZxModule<EconomyReverb, ZxEffect>> {
public:
    enum Parameter { kPreDelay, kTime, kLowCut, kHighCut, kDamping, kSize, kWidth, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kTailSeconds = 0.5f;

    using RelayingReverb::RelayingReverb;
    // [main thread] Lines for the rate, every value applied, glides at their targets, the layout.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] The block (RelayingReverb): a change of layout waits for the wet path to fade.
    bool keepsRunning() const { return relayout_; }
    void startBlock(int frames);
    void run(const float* inL, const float* inR, float* outL, float* outR, int n);

    // The network's delay length (samples) and the diffuser offsets of the current layout.
    float networkSize() const { return size_; }
    const int* diffuserOffsets() const { return offset_; }
    float wetGain() const { return wet_; }

private:
    void layout();
    void updateMix();

    DelayBuffer diffuser_;
    int diffuserLength_ = 1, pos_ = 0;
    int offset_[8] = {}; // i0..i7 as distances from the line's moving position
    DelayBuffer lines_[4];
    int lineLength_ = 1, write_ = 0;
    float d_[4] = {};
    float h_ = 0.0f, l_ = 0.0f;
    float lowCut_ = 0.0f, highCut_ = 1.0f, damping_ = 1.0f;
    // Feedback and the last two diffusers' gains glide to their targets as width, dry and wet do
    // (taken at once, a jumped Time stepped the diffused signal: a click).
    float fbT_ = 0.0f, fb_ = 0.0f, g1T_ = 0.0f, g1_ = 0.0f, g2T_ = 0.0f, g2_ = 0.0f, size_ = 1.0f;
    float widthT_ = 0.25f, width_ = 0.25f, dryT_ = 1.0f, dry_ = 1.0f, wetT_ = 0.0f, wet_ = 0.0f;
    float preDelay_ = 0.0f, sizeValue_ = 1.0f;
    bool relayout_ = false;
    int mute_ = 0;
};

} // namespace Orb::Zx
