#pragma once
// Fuzz and wah in either order: a mono fuzz (treble-boosted drive into the anti-aliased hard
// clipper, a two-pole tone filter and a cubic soft clip) and a stereo wah (a state-variable filter
// whose frequency and damping follow a pedal moved by a tempo-synced LFO or an envelope follower).
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/drive/AntiAliasedClip.h"

namespace Orb::Zx {

// The fuzz and wah signal path. Controls take normalised values or plain frequencies.
class FuzzWahCore {
public:
    // Rate constants, states cleared, every value at its target. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setMix(float x) { mixT_ = x; }
    void setFuzzFirst(bool on) { fuzzFirst_ = on; }
    void setFuzz(bool on) { fuzzOn_ = on; }
    void setFuzzMix(float x) { fuzzMixT_ = x; }
    void setDrive(float x);
    void setTone(float hz);
    void setOutput(float x) { outputT_ = x * x; }
    void setWah(bool on) { wahOn_ = on; }
    void setWahMix(float x) { wahMixT_ = x; }
    void setPedal(float x) { pedal_ = x; }
    // The sweep's ends: frequencies in Hz with their normalised values (the band-pass gain table
    // is read at the latter).
    void setRange(float minHz, float maxHz, float minX, float maxX);
    void setReso(float minX, float maxX);
    void setFilterMode(int mode); // 0 low-pass, 1 band-pass, 2 high-pass
    void setEnvelopeMode(bool on) { envelopeMode_ = on; }
    // Rate (normalised): note value of the LFO or speed of the envelope.
    void setRate(float x);
    void setDepth(float x) { depth_ = 6.0f * (x - 0.5f) * std::fabs(x - 0.5f); }
    // The host's beats per sample and song position (beats); the LFO restarts from the latter.
    void setMusicalTime(double beatsPerSample, double songBeats);
    // The state the module restarts from after silence. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    // Runs the fuzz's clipper eight frames at a time (on) or frame by frame; on is refused where
    // the processor lacks AVX2, and is the default wherever it has it. Answers the path now
    // taken. [main thread]
    bool setWideFuzz(bool on);
    // Whether this processor runs the eight-frame clipper (AVX2). [any thread]
    static bool wideFuzzAvailable();

    float lfoPhase() const { return phase_; }
    float wahFrequency() const { return freq2_; }

private:
    struct WahChannel {
        float previous = 0.0f, bp = 0.0f, lp = 0.0f, lf = 0.0f;
    };
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A piece's per-sample glide steps of the fuzz's values.
    struct FuzzSteps {
        float drive = 0.0f, tone = 0.0f, fuzzMix = 0.0f, output = 0.0f;
    };
    // Answers the output gain after the last frame.
    template <bool gliding>
    [[gnu::target("avx2")]] float fuzzPassWide(float* l, float* r, int m, FuzzSteps steps);
    void control();
    float restFrequency() const;
    float restDamping() const { return minDamp_ + (maxDamp_ - minDamp_) * pedal_; }
    // The weight of the input's first difference in the wah's output, from the glided mode
    // weights (see differenceScale_).
    float differenceGain() const { return 0.5f * modeWeight_[2] + differenceScale_ * freq2_ * freq2_ * modeWeight_[1]; }
    void clearFuzz();
    void clearWah();

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    // The band-pass output adds 2 f^2 times the input's first difference at 44.1 kHz. A first
    // difference is a derivative times the sample period and f a frequency times it, so that term
    // is 2 (2 pi fc)^2 T0^3 d/dt: at the period T the same sound takes 2 f^2 (T0 / T)^3.
    float differenceScale_ = 2.0f;
    bool fuzzOn_ = false, fuzzActive_ = false, fuzzFirst_ = true, wahOn_ = true, wahActive_ = true;
    bool envelopeMode_ = false;
    float mixT_ = 1.0f, mix_ = 1.0f, driveT_ = 0.0f, drive_ = 0.0f, toneT_ = 0.5f, tone_ = 0.5f;
    float toneHz_ = 3162.0f, outputT_ = 1.0f, output_ = 1.0f, fuzzMixT_ = 1.0f, fuzzMix_ = 0.0f, wahMixT_ = 1.0f, wahMix_ = 1.0f;
    float bias_ = -0.125f;
    // fuzz states
    float C_ = 0.0f, B_ = 0.0f, F_ = 0.0f, E_ = 0.0f, D_ = 0.0f;
    AntiAliasedClip clip_{0.375f};
    float trebleCoef_ = 0.0f, levelCoef_ = 0.0f, detectorCoef_ = 0.0f, gainCoef_ = 0.0f;
    // wah control
    float pedal_ = 0.5f, depth_ = 0.0f, minCoef_ = 0.05f, logRatio_ = 1.0f, minDamp_ = 0.5f, maxDamp_ = 0.3f;
    float minX_ = 0.49f, maxX_ = 0.85f;
    float modeCoef_ = 0.0f;
    // The weights of the low-, band- and high-pass outputs, 0 or 1 once settled; they glide on a
    // change of Filter Mode, so that the switch is a short cross-fade rather than a click.
    float modeWeight_[3] = {0.0f, 1.0f, 0.0f};
    int filterMode_ = 1;
    int countdown_ = 0;
    float rateX_ = 0.75f, cyclesPerBeat_ = 1.0f, phase_ = 0.0f, increment_ = 0.0f;
    float controlCoef_ = 0.0f, release_ = 0.0f, rateComplement_ = 0.25f;
    float ds1_ = 0.0f, ds2_ = 0.0f, peak_ = 0.0f, env_ = 0.0f, slow_ = 0.0f;
    float freq1_ = 0.0f, freq2_ = 0.0f;
    float dampControl_ = 0.5f, damp_ = 0.5f, dampStep_ = 0.0f;
    float bpGainT_ = 1e-8f, bpGain_ = 1e-8f, bpStep_ = 0.0f, U_ = 0.0f;
    WahChannel wah_[2];
    bool wideFuzz_ = wideFuzzAvailable(); // the fuzz's clipper runs eight frames at a time
};

// Module type "FuzzWah".
class FuzzWah : public ZxEffectModule<FuzzWah, FuzzWahCore> {
public:
    enum Parameter {
        kMix,
        kOrder,
        kFuzz,
        kFuzzMix,
        kDrive,
        kTone,
        kOutput,
        kWah,
        kWahMix,
        kPedal,
        kMinFreq,
        kMaxFreq,
        kMinReso,
        kMaxReso,
        kFilterMode,
        kModMode,
        kModRate,
        kModDepth,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    // The message that switches the modulation to the envelope follower (no payload).
    static constexpr uint32_t kEnvelopeModeCode = 0x50544343; // 'PTCC'

    using ZxEffectModule::ZxEffectModule;
    // [main thread] 'PTCC' sets Mod Mode to "Env" (with notification); other codes go to the base.
    bool setData(uint32_t code, const void* data, int size) override;
    // [audio thread] Takes the host's tempo and song position at every block.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // Rate shows a percentage in envelope mode and the note-value list otherwise (per instance).
    static const kxParameterType* displayType(int index, const float* values);

private:
    float minFreq_ = 0.49f, maxFreq_ = 0.85f, minReso_ = 0.55f, maxReso_ = 0.33f, rate_ = 0.75f;
};

} // namespace Orb::Zx
