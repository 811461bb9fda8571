#pragma once
// Monophonic pitch corrector (type "AutoTune"): follows the pitch of the input's mono sum and
// pulls it to the nearest note of a key and scale, gliding at Retune Time. The output is mono on
// both channels, delayed by the voice's base delay (two longest periods of the range plus 10
// samples) and lifted above 8 kHz by a +3.5 dB shelf. getData 'tune' answers the correction in
// semitones around 0.5.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/pitch/AutoTuneVoice.h"

#include <atomic>

namespace Orb::Zx {

class AutoTuneCore : public AutoTuneVoiceUser {
public:
    AutoTuneCore() = default;
    AutoTuneCore(const AutoTuneCore&) = delete;
    AutoTuneCore& operator=(const AutoTuneCore&) = delete;

    // [main thread] Sizes the histories and the voice for the rate; the correction starts at 0.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] Controls in plain units or list indices (clamped where they index a table).
    void setRetuneTime(float ms) { glide_.setTime(ms); }
    void setDetection(int index) { voice_.setDetection(index); }
    void setRange(int index) { rangeIndex_ = index, rangeChanged_ = true; }
    void setKey(int index) { key_ = ((index % 12) + 12) % 12; }
    void setScale(int index) { scale_ = index; }
    void setReference(float hz) { reference_ = hz > 0.0f ? hz : 440.0f; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread, called by the voice]
    float targetFrequency(int voiceId, bool voiced, float frequency, float elapsedMs) override;

    // [any thread] clamp(correction + 0.5, 0, 1).
    float tune() const { return tune_.load(std::memory_order_relaxed); }
    const AutoTuneVoice& voice() const { return voice_; }

private:
    PitchInput input_;
    AutoTuneVoice voice_;
    PitchGlide glide_;
    float b0_ = 1.0f, b1_ = 0.0f, b2_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f, s1_ = 0.0f, s2_ = 0.0f;
    int rangeIndex_ = 2;
    bool rangeChanged_ = true;
    float reference_ = 440.0f;
    int key_ = 0, scale_ = 1;
    float correction_ = 0.0f, lastWanted_ = kNoWanted, voicedMs_ = 0.0f, shift_ = 0.0f;
    std::atomic<float> tune_{0.5f};
    static constexpr float kNoWanted = -100.0f;
};

class AutoTune : public ZxEffectModule<AutoTune, AutoTuneCore> {
public:
    enum Parameter { kRetuneTime, kDetection, kRange, kKey, kScale, kReference, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kTailSeconds = 0.1f;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
    // [any thread] 'tune': one float, the correction in semitones around 0.5 (0..1).
    const void* getData(uint32_t code, int* size) override;

private:
    float tune_ = 0.5f; // the answer's copy, written on the asking thread
};

} // namespace Orb::Zx
