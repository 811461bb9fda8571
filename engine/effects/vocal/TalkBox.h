#pragma once
// Stereo vowel filter (type "TalkBox"): each channel runs through a 20th-order all-pole lattice
// whose gain and reflection coefficients follow a table of 42 vowel frames. The frame is chosen
// once per control interval (about 0.73 ms) from a vowel position made of the Vowel control, an
// LFO (free or synced to the song position) and an envelope follower; the chosen frame's
// coefficients are read stretched by the Formant control and glide towards it. The lattices keep
// three interleaved rows (six above 64 kHz, twelve above 128 kHz), so each row runs near 14.7 or
// 16 kHz; rows near 16 kHz (at 48 and 96 kHz) read a second vowel table analysed at that rate, so
// the vowels keep their formants. Below 32 kHz the lattices run at twice the rate (between
// half-band filters up and down), so that their rows run at 14.7 kHz at 22.05 kHz too. A wet/dry
// Mix blends the filtered and the dry signal.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxStageBank.h"
#include "engine/effects/ControlLfo.h"
#include "engine/effects/ZxEffectModule.h"

#include <atomic>
#include <cstdint>

namespace Orb::Zx {

class TalkBoxCore {
public:
    enum Wave { kSine, kTri, kSaw, kSquare, kSampleHold, kRandom };
    static constexpr int kOrder = 20;

    // [main thread] Sizes the lattices for the rate and clears the state; loads the vowel's frame.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] Controls, normalised 0..1.
    void setVowel(float x);
    void setFormant(float x);
    // Rate: free (x normalised) or, synced, the list entry's cycles per beat at beatsPerSample.
    void setLfo(bool sync, float rateX, int wave, double beatsPerSample);
    void setLfoDepth(float x);
    void setThreshold(float x) { threshold_ = std::exp((x - 1.0f) * 6.9f); }
    void setAttack(float x) { attackX_ = x, attack_ = envelopeCoef(x); }
    void setRelease(float x) { releaseX_ = x, release_ = envelopeCoef(x); }
    void setEnvDepth(float x);
    void setMix(float x) { mixTarget_ = 2.0f * x - x * x; }
    // [audio thread] Synced: the LFO phase follows the song position (beats).
    void lockToSong(double beats);
    // [audio thread] While silent blocks are skipped: the free LFO runs on, the envelope rests.
    void settle(int frames);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float vowelPosition() const { return position_.load(std::memory_order_relaxed); }
    int rows() const { return rows_; }
    bool highRate() const { return highRate_; }
    int controlInterval() const { return interval_; }
    float lfoIncrement() const { return lfo_.increment; }
    const float* coefficients() const { return coefficients_; }
    float gain() const { return gain_; }

private:
    float envelopeCoef(float x) const { return 1.0f - std::exp(-std::exp(10.0f - 9.0f * x) / sampleRate_); }
    void control();
    void runPiece(const float* inL, const float* inR, float* outL, float* outR, int n);

    float sampleRate_ = ZxEffect::kDefaultSampleRate, baseSmoothing_ = 0.0f, smoothing_ = 0.0f;
    int countdown_ = 1, interval_ = 32, rows_ = 3;
    bool highRate_ = false;
    bool doubled_ = false; // the lattices run at twice the rate (below 32 kHz)
    // per channel: the half-band low-pass after the doubling and the one before the halving
    ZxQuadFilter upL_, upR_, downL_, downR_;
    float gain_ = 0.0f;
    float coefficients_[kOrder] = {};
    ZxLatticeFilter left_, right_;
    float vowel_ = 0.3f, formantX_ = 0.5f, formantFactor_ = 1.0f;
    float mixTarget_ = 1.0f, mix_ = 1.0f;
    float threshold_ = 0.03f, attack_ = 0.0f, release_ = 0.0f, attackX_ = 0.33f, releaseX_ = 0.33f;
    float envDepth_ = 1e-8f, peak_ = 0.0f, envelope_ = 0.0f;
    float lfoDepth_ = 0.0f;
    bool sync_ = false;
    float rateX_ = 0.5f;
    double cyclesPerBeat_ = 1.0, beatsPerSample_ = 0.0;
    int wave_ = kSine;
    ControlLfo lfo_;
    uint16_t ditherState_ = 1234;
    std::atomic<float> position_{0.3f};
};

// Module type "TalkBox".
class TalkBox : public ZxEffectModule<TalkBox, TalkBoxCore> {
public:
    enum Parameter {
        kVowel,
        kFormant,
        kLfoSync,
        kLfoRate,
        kLfoWave,
        kLfoDepth,
        kEnvThresh,
        kEnvAttack,
        kEnvRelease,
        kEnvDepth,
        kMix,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    // getData code of the current vowel position (a float 0..1).
    static constexpr uint32_t kDataVowelPosition = 12;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Follows the host's tempo and, synced, its song position.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] A tempo change while synced changes what LFO Rate means: the observers hear of
    // it at the next idle.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread]
    void idle() override;
    // 12: the vowel position; other codes answer no data.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // LFO Rate shows note values while LFO Sync is on (in this instance's own record).
    static const kxParameterType* displayType(int index, const float* values);

private:
    SyncedLfoControls lfoControls_;
    float shownPosition_ = 0.0f;
    std::atomic<bool> tempoNotice_{false};
};

} // namespace Orb::Zx
