#pragma once
// Non-linear reverb shapes (type "NonLinearReverb"): "Gated", a dense burst of even level that
// stops after the set time (six all-passes into a chain of integrating delay segments), and
// "Reverse", a long all-pass chain whose build-up sounds like a reversed tail. Both run on the
// filtered mono sum in one line of segments laid end to end; a stereo input line gives the
// pre-delay and a separately delayed dry signal.
#include "engine/effects/ReverbCore.h"

#include <atomic>

namespace Orb::Zx {

class NonLinearReverb : public RelayingReverb<NonLinearReverb, ReverbModule<NonLinearReverb>> {
public:
    enum Parameter {
        kDryDelay, kPreDelay, kTime, kDiffusion, kLowCut, kHighCut, kWidth, kShape, kMix, kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static ReverbMixDefault mixDefault;
    static constexpr int kSegments = 18;

    using RelayingReverb::RelayingReverb;
    // [main thread] Lines for the rate, every value applied, glides at their targets, the layout.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] The block (RelayingReverb): a change of layout or of the dry delay waits for
    // its path to fade.
    bool keepsRunning() const { return relayout_ || dryDelayChange_; }
    void startBlock(int frames);
    void run(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [any thread] 'PTCC' makes this instance and later ones fully wet; other codes false.
    bool setData(uint32_t code, const void* data, int size) override;

    // The segment offsets of the current layout (i0..i17 from the line's moving position).
    const int* segmentOffsets() const { return offset_; }
    bool reverse() const { return reverse_; }
    int multiplier() const { return multiplier_; }
    float stretch() const { return stretch_; }
    float dryGain() const { return dry_; }
    float wetGain() const { return wet_; }

private:
    void layout();
    void updateMix();
    template <bool Reverse> void runShape(const float* inL, const float* inR, float* outL, float* outR, int n);

    DelayBuffer input_;  // stereo frames, left and right side by side
    int inputFrames_ = 1, inputPos_ = 0, preDelay_ = 0, dryDelay_ = 0;
    DelayBuffer line_;
    int lineLength_ = 1, pos_ = 0, offset_[kSegments] = {};
    bool reverse_ = false, primed_ = true;
    int primeCountdown_ = 0;
    int multiplier_ = 1;
    float stretch_ = 0.0f;
    float h1_ = 0.0f, h2_ = 0.0f, lo_ = 0.0f, highCut_ = 1.0f, lowCut_ = 0.0f;
    float widthT_ = 0.25f, width_ = 0.25f, dryT_ = 1.0f, dry_ = 1.0f, wetT_ = 0.0f, wet_ = 0.0f;
    float last_[3] = {}; // PreDelay, Time, Shape as last laid out
    bool relayout_ = false, dryDelayChange_ = false;
    int mute_ = 0;
};

} // namespace Orb::Zx
