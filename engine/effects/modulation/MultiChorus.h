#pragma once
// Stereo chorus of 3, 4 or 6 voices read from two short lines (one per input channel). The voices
// are steered: every 32 samples each one's read speed is chosen to reach its LFO target by the
// next control step. A second-order low cut keeps the lows out of the lines (they pass at unity),
// an over-unity one-pole shelf restores the highs the reads lose, and Width folds the voice sums
// towards mono. The six-voice triangle mode chains two voices into the four output voices.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/modulation/SteeredTap.h"

namespace Orb::Zx {

class MultiChorusCore {
public:
    static constexpr int kVoices = 6;
    enum Voices { k3Voices, k4Voices, k6Voices };

    // Sizes and clears the lines (55 ms each); the voices start about 100 samples back and glide
    // to their targets, the line input fades in. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (in prepare: main thread); plain units where stated
    void setRateHz(float hz);
    void setDepthMs(float ms);
    void setPreDelayMs(float ms);
    void setWidth(float v);
    void setLowCutHz(float hz);
    void setVoices(int voices);
    void setSine(bool sine);
    void setMix(float v);

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A skipped silent block: the LFO runs on. [audio thread]
    void settle(int n);
    bool changing() const { return moving_; }

    // Delay of a voice behind the write index in samples (twice-scaled reads: see the source).
    float voiceDelay(int voice) const { return taps_[voice].delay(write_, cells_, true); }
    float wetTarget() const { return wetTarget_; }
    float dryTarget() const { return dryTarget_; }
    double phase() const { return phase_; }

private:
    void deriveVoiceConstants();
    void controlStep();
    float read(const float* line, SteeredTap& t) const;
    template <bool Chained> void run(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f, smoothing32_ = 1.0f;
    DelayBuffer left_, right_;
    int last_ = 0, cells_ = 1, write_ = 0;
    SteeredTap taps_[kVoices];
    double phase_ = 0.0, increment_ = 0.0;
    int countdown_ = 1;
    float rateHz_ = 1.0f, depthMs_ = 6.0f, preDelayMs_ = 6.0f, widthValue_ = 1.0f, lowCutHz_ = 5.0f, mixValue_ = 0.5f;
    int voicesTarget_ = k4Voices, voices_ = k4Voices;
    bool sineTarget_ = true, sine_ = true;
    float pairGain_ = 1.0f, offset_ = 0.4f;
    float depthTarget_ = 0.0f, depth_ = 0.0f, preDelayTarget_ = 1.01f, preDelay_ = 1.01f;
    float lowCutTarget_ = 0.0f, lowCut_ = 0.0f;
    float widthTarget_ = 0.0f, width_ = 0.0f, dryTarget_ = 1.0f, dry_ = 1.0f, wetTarget_ = 0.0f, wet_ = 0.0f;
    float inputGain_ = 0.0f;
    float lc1_[2] = {}, lc2_[2] = {}, shelf_[2] = {};
    bool moving_ = true;
    bool switching_ = false; // a new routing waits for the wet signal to glide out
};

// Type "MultiChorus".
class MultiChorus : public ZxEffectModule<MultiChorus, MultiChorusCore> {
public:
    enum Parameter { kRate, kDepth, kPreDelay, kWidth, kLowCut, kMode, kLfoWave, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
};

} // namespace Orb::Zx
