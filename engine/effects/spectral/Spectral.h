#pragma once
// The FFT effect (type "Spectral"): each channel runs through overlap-add frames of 2048 points.
// Per frame every bin's power is measured; bins outside a frequency range are removed, bins
// outside a level window are gated or compressed with per-bin attack and release, bins may be
// dropped at random (Dissolve, free or on the song's grid) and Harmonize keeps only the bins near
// the harmonics of the last MIDI note. The bins above Stereo LowPass are phase-rotated by random
// phases that differ between the channels. The wet signal trails the input by 2048 samples; the
// dry one is delayed 2048 samples to meet it; 'ltcy' reports 2048.
#include "engine/effects/OverlapFFT.h"
#include "engine/effects/ZxEffectModule.h"
#include "platform/Random.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Orb::Zx {

// One channel's frames with the per-bin gate, dissolve and harmonize applied between the
// transforms.
class SpectralOverlapFFT : public OverlapFFT {
public:
    static constexpr int kBins = kFrameSize / 2;

    explicit SpectralOverlapFFT(uint32_t seed) : random_(seed) {}
    void processFrame(float* frame, int count) override;

    // [main thread] Frames cleared, every bin's (power, gain) at (1, 1), dissolve phase 0.
    void prepare(float sampleRate);
    // Bounds in float-index units (twice the bin number).
    void setRange(int lo, int hi) { lo_ = lo, hi_ = hi; }
    void setLevels(float minPower, float maxPower) { minPower_ = minPower, maxPower_ = maxPower; }
    void setTimes(float attack, float release) { attack_ = attack, release_ = release; }
    void setDissolve(float probability) { dissolve_ = probability; }
    void setDissolveStep(float perFrame) { dissolveStep_ = perFrame; }
    void setDissolvePhase(float phase) { dissolvePhase_ = phase; }
    void setRotation(float amount, int start) { rotationAmount = amount, rotationStart = start; }
    void setPhases(const float* table) { phases = table; }
    void setHarmonize(float width, bool on) { width_ = width, harmonize_ = on; }
    void setBase(float hz) { base_ = hz; }

    float gainOf(int bin) const { return bins_[size_t(bin)].gain; }
    bool dropped(int bin) const { return mask_[size_t(bin)] != 0; }

private:
    struct Bin {
        float power = 1.0f, gain = 1.0f;
    };
    int lo_ = 0, hi_ = 0;
    float minPower_ = 0.0f, maxPower_ = 1.0f, attack_ = 1.0f, release_ = 1.0f;
    float dissolve_ = 0.0f, dissolveStep_ = 1.0f, dissolvePhase_ = 0.0f;
    std::array<Bin, kBins> bins_{};
    std::array<uint8_t, kBins> mask_{};
    float sampleRate_ = 44100.0f, width_ = 1000.0f, base_ = 220.0f;
    bool harmonize_ = false;
    platform::RandomStream random_;
};

class SpectralCore {
public:
    static constexpr int kLatency = OverlapFFT::kFrameSize;
    static constexpr int kChunk = 512; // longer blocks run in pieces of this size

    SpectralCore();
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    void setRange(float minX, float maxX);
    void setLevels(float minX, float maxX);
    void setTimes(float attackX, float releaseX);
    void setDissolve(float x);
    void setDissolveStep(float perFrame);
    void setStereo(float amount, float lowPassX);
    void setHarmonize(float widthX, bool on);
    void setBase(float hz);
    void setMix(float x) { mixT_ = x * x; }
    void setGain(float x) { gainT_ = x >= 0.5f ? 60.0f * (x - 0.5f) * (x - 0.5f) + 1.0f : 3.9375f * x * x + 0.0625f; }
    // With sync the left channel's dissolve follows the grid: phase in 0..1 of the current step.
    void lockDissolve(float phase) { left_.setDissolvePhase(phase); }

    float sampleRate() const { return sampleRate_; }
    const SpectralOverlapFFT& channel(int c) const { return c == 0 ? left_ : right_; }

private:
    int bound(float x) const;
    void runChunk(const float* inL, const float* inR, float* outL, float* outR, int n, float dMix, float dGain);

    SpectralOverlapFFT left_, right_;
    std::array<float, OverlapFFT::kFrameSize> phasesL_{}, phasesR_{};
    std::array<float, OverlapFFT::kFrameSize> dryL_{}, dryR_{};
    int position_ = 0;
    std::array<float, kChunk> copyL_{}, copyR_{}, wetL_{}, wetR_{};
    float sampleRate_ = 44100.0f, smoothing_ = 0.0f;
    float minFreqX_ = 0.0f, maxFreqX_ = 1.0f, lowPassX_ = 0.0f, stereo_ = 0.0f;
    float mixT_ = 1.0f, mix_ = 1.0f, gainT_ = 1.0f, gain_ = 1.0f;
};

class Spectral : public ZxEffectModule<Spectral, SpectralCore> {
public:
    enum Parameter {
        kMinFreq, kMaxFreq, kMinLevel, kMaxLevel, kAttack, kRelease, kDissolve, kSync, kRate, kStereo,
        kStereoLowPass, kHarmonize, kHarmonizeOn, kMix, kGain, kParameterCount
    };
    static constexpr int kPublicParameters = kParameterCount;
    static const kxParameterInfo kParameters[kParameterCount];
    static const float kStepBeats[11];

    Spectral(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Tempo changes re-derive the synced dissolve step; a note-on moves the
    // harmonize base.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] A note-on with velocity (MIDI or the patch's note event) sets the harmonize
    // base (at the next block).
    bool handleMidi(const uint8_t* message) override;
    // In a patch the note-ons reach it as they reach the instruments.
    bool takesPatchMidi() const override { return true; }
    // [main thread] 'ltcy': 4 bytes, the latency in samples (2048).
    const void* getData(uint32_t code, int* size) override;
    static const kxParameterType* displayType(int index, const float* values);

private:
    void applyRate();

    bool sync_ = false;
    float rate_ = 0.0f, stepBeats_ = 1.0f;
    double beatsPerSample_ = 0.0;
    std::atomic<int> note_{-1};
};

} // namespace Orb::Zx
