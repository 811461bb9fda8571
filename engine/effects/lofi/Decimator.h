#pragma once
// Sample-rate and bit-depth reducer (type "Decimator"): the input is held for a variable period,
// optionally noise-modulated and clipped, quantised with a DC bias, partly rectified and mixed
// with the dry signal. The hold period follows Sample Rate, an LFO (seven waves, free or synced to
// the song position) and an envelope follower, once per control interval; it never exceeds
// rate / 440. With Anti-Alias on the signal is band-limited before and after the hold and the
// held signal's steps are rebuilt from band-limited impulses.
#include "engine/core/ZxBandLimitedSteps.h"
#include "engine/effects/ControlLfo.h"
#include "engine/effects/ZxEffectModule.h"
#include "platform/Random.h"

namespace Orb::Zx {

class DecimatorCore {
public:
    enum Wave { kSine, kTri, kSaw, kSquare, kMorse, kSampleHold, kRandom };

    DecimatorCore();
    // [main thread] Clears every state and derives the rate-dependent values.
    void prepare(const ZxEffectSetup& setup);
    // [main thread] The vector paths eight frames wide (where the processor has AVX2, the default
    // there) or in their base build; both give the same values.
    void setVex(bool on);
    // [audio thread] Controls, normalised 0..1.
    void setBitDepth(float x);
    void setClip(float x) { driveT_ = std::exp(4.605f * x); }
    void setRectify(float x) { rectifyT_ = (x * x - x) * 0.66667f + x; }
    void setNoise(float x) { noise_ = x * x; }
    void setSampleRate(float x);
    // A switch while playing crossfades from the path it leaves to the other over kFadeSeconds.
    void setAntiAlias(bool on);
    void setPreFilter(float x) { preFactor_ = filterFactor(x); }
    void setPostFilter(float x) { postFactor_ = filterFactor(x); }
    // Rate: free in Hz (x normalised) or, synced, cycles per beat at the stream's beats per sample.
    void setLfo(bool sync, float rateX, int wave, double beatsPerSample);
    void setLfoDepth(float x);
    void setEnvAttack(float x) { attackX_ = x, attack_ = envelopeCoef(x); }
    void setEnvRelease(float x) { releaseX_ = x, release_ = envelopeCoef(x); }
    void setEnvDepth(float x);
    void setMix(float x) { mixT_ = x; }
    void setDcBias(float plain) { bias_ = plain + 100.0f; }
    // [audio thread] Synced: the LFO follows the song position (beats since the start).
    void lockToSong(double beats);
    // [audio thread] The LFO runs on while silent blocks are skipped.
    void settle(int frames);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float period() const { return period_; }
    float maximumPeriod() const { return maxPeriod_; }
    float lfoPhase() const { return lfo_.phase; }
    int controlInterval() const { return interval_; }
    float held(int channel) const { return ch_[channel & 1].held; }
    float levels() const { return levels_; }
    float step() const { return step_; }

private:
    struct Filter {
        float s1 = 0.0f, s2 = 0.0f, a = 0.0f, b = 0.0f, prev = 0.0f;
        float tick(float x, float coef);
    };
    struct Channel {
        float held = 0.0f, prevB = 0.0f, dc = 0.0f, prevQ = 0.0f;
        Filter pre, post;
        BandLimitedStepBuffer steps;
    };
    static float filterFactor(float x) { return 3.2f * std::exp((x - 0.5f) * 2.7726f); }
    float envelopeCoef(float x) const { return 1.0f - std::exp(-std::exp(10.0f - 9.0f * x) / sampleRate_); }
    void control();
    struct Quantiser {
        float scale, levels, bias, step, noise;
        float take(float v, float r, float rectify, float drive, float clip, bool shaped) const;
        void takeRun(const float* l, const float* r, float* heldL, float* heldR, int n, float rectify, bool vex) const;
    };
    void runPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    void crossfadePiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    struct Glides {
        float mix, drive, clip, rectify; // per-frame steps
    };
    template <bool Shaped>
    void runHeld(const float* inL, const float* inR, float* outL, float* outR, int n, const Glides& g);

    float sampleRate_ = ZxEffect::kDefaultSampleRate, smoothing_ = 0.0f;
    int countdown_ = 1, interval_ = 32;
    float attack_ = 0.0f, release_ = 0.0f, attackX_ = 0.33f, releaseX_ = 0.33f, envDepth_ = 0.0f;
    float peak_ = 0.0f, envelope_ = 0.0f, lfoDepth_ = 0.0f;
    double cyclesPerBeat_ = 0.0;
    bool sync_ = false;
    float rateX_ = 0.5f;
    int wave_ = kSine;
    double beatsPerSample_ = 0.0;
    float mixT_ = 1.0f, mix_ = 1.0f, bias_ = 100.5f, levels_ = 1.0f, step_ = 0.25f;
    float rectifyT_ = 0.0f, rectify_ = 0.0f, driveT_ = 1.0f, drive_ = 1.0f, clip_ = 0.5f, noise_ = 0.0f;
    float hold_ = 0.5f, sampleRateX_ = 1.0f, logPeriodT_ = 0.0f, period_ = 1.0f, maxPeriod_ = 1.0f;
    float dcCoef_ = 0.0f, preFactor_ = 3.2f, postFactor_ = 3.2f, preCoef_ = 1.0f, postCoef_ = 1.0f;
    float lastLogPeriod_ = 0.0f, lastPeriod_ = 1.0f; // the last exponential control() took
    bool antiAlias_ = false, vex_ = false, prepared_ = false;
    Channel ch_[2];
    // The Anti-Alias crossfade: the path left behind runs on on its own channels (the other
    // setting of antiAlias_) for fadeLeft_ more frames of fadeLength_.
    static constexpr int kFadeChunk = 64;
    static constexpr float kFadeSeconds = 0.005f;
    Channel fadeCh_[2];
    int fadeLeft_ = 0, fadeLength_ = 1;
    ControlLfo lfo_;
    platform::RandomStream random_;
};

// Module type "Decimator".
class Decimator : public ZxEffectModule<Decimator, DecimatorCore> {
public:
    enum Parameter {
        kBitDepth, kClip, kRectify, kNoise, kSampleRate, kAntiAlias, kPreFilter, kPostFilter, kLfoSync,
        kLfoRate, kLfoWave, kLfoDepth, kEnvAttack, kEnvRelease, kEnvDepth, kMix, kDcBias, kParameterCount
    };
    static constexpr int kPublicParameters = 16;
    static const kxParameterInfo kParameters[kParameterCount];

    Decimator(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread] Follows the host's tempo and, synced, its song position.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Synced, whatever changed: the observers hear the LFO Rate value again (its
    // text in Hz follows the tempo) and the rate follows the stream's beats per sample.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // LFO Rate shows note values while LFO Sync is on.
    static const kxParameterType* displayType(int index, const float* values);

private:
    SyncedLfoControls lfoControls_;
};

} // namespace Orb::Zx
