#pragma once
// Two-input vocoder (types "Vocoder" and "MIDIVocoder", one engine): one input is the modulator (a
// voice), the other the carrier. The modulator's spectral envelope is imposed on the carrier at a
// decimated rate, either by linear prediction ("Digital": 720-sample frames, a 48th-order analysis
// and a lattice resynthesis of the carrier, two half-overlapping frame streams) or by a bank of 4 to
// 24 band filters with envelope followers ("Analog"). At the full rate the vocoded signal is mixed
// with the dry inputs, the modulator's high band and the carrier's high band shaped by the
// modulator's high-band envelope. The result is mono, on both outputs.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxStageBank.h"
#include "engine/effects/ZxEffectModule.h"

// The band filters have an AVX2 build beside the base one (GCC on x86 only; other compilers run
// the base build, which computes the same).
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define LUMORA_WIDE_BANDS 1
#else
#define LUMORA_WIDE_BANDS 0
#endif

namespace Orb::Zx {

class VocoderCore {
public:
    enum Parameter {
        kModulator,
        kMode,
        kBands,
        kLowBand,
        kHighBand,
        kLogLin,
        kResonance,
        kAttack,
        kRelease,
        kFormant,
        kModMix,
        kModHigh,
        kVocMix,
        kVocHigh,
        kCarMix,
        kParameterCount
    };
    static constexpr int kFrame = ZxLatticeFilter::kFrameLength; // decimated samples a frame
    static constexpr int kMaxBands = 24;
    static constexpr int kOrder = kLatticeAnalysisOrder;

    VocoderCore();
    // [main thread] Clears the state and derives the rate-dependent values from the stored controls.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] One control, normalised 0..1.
    void set(int index, float x);
    // [audio thread] outputs may alias the inputs; both outputs get the same mono result.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    int decimation() const { return decimation_; }
    bool digital() const { return digital_; }
    int activeBands() const { return activeBands_; }
    // Centre of band k of the current layout in Hz (after a block has laid the bands out).
    float bandHz(int k) const;

private:
    // The band filters, one array per field so that one loop runs every band side by side: carrier
    // and modulator two-stage band-pass pairs (coefficients c, c2 and m, m2), the modulator's
    // envelope follower, and each band's sign in the alternating output sum. Bands from the active
    // count up to the next multiple of kLanes have zero coefficients and sign and stay silent.
    static constexpr int kLanes = 8;
    struct BandBank {
        static constexpr int kLanes = VocoderCore::kLanes;
        alignas(16) float c[kMaxBands], c2[kMaxBands], m[kMaxBands], m2[kMaxBands], sign[kMaxBands];
        alignas(16) float cBand[kMaxBands], cLow[kMaxBands], cBand2[kMaxBands], cLow2[kMaxBands];
        alignas(16) float mBand[kMaxBands], mLow[kMaxBands], mBand2[kMaxBands], mLow2[kMaxBands];
        alignas(16) float env[kMaxBands];
        float damping, attack, release; // as laid out
        void clear(int k) {
            clearCarrier(k);
            clearModulator(k);
            env[k] = 0.0f;
        }
        void clearCarrier(int k) { cBand[k] = cLow[k] = cBand2[k] = cLow2[k] = 0.0f; }
        void clearModulator(int k) { mBand[k] = mLow[k] = mBand2[k] = mLow2[k] = 0.0f; }
    };
    static_assert(kMaxBands % kLanes == 0);
    // One decimated sample through the bands: the base build and, where it exists, the AVX2 build.
    static float runBandsBase(BandBank& b, int lanes, float xc, float xm);
#if LUMORA_WIDE_BANDS
    [[gnu::target("avx2")]] static float runBandsWide(BandBank& b, int lanes, float xc, float xm);
#endif
    float runBank(BandBank& b, int lanes, float xc, float xm) const; // the build the processor runs
    void derive(int index);
    void layout();
    float digitalStep(float car, float mod);
    float analogStep(float car, float mod);
    template <bool Digital> void run(const float* modIn, const float* carIn, float* outL, float* outR, int n);
    void analyse(float* carrier, const float* modulator);

    float x_[kParameterCount] = {};
    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    bool digital_ = false, dirty_ = true, modRight_ = false;
    int bandSetting_ = 14, activeBands_ = 0, laneBands_ = 0;
    bool wideBands_ = false; // the processor runs AVX2: runBandsWide
    float lowW_ = 0.0f, highW_ = 0.0f, logLin_ = 0.0f, damping_ = 0.0f, attack_ = 0.0f, release_ = 0.0f;
    float formantRatio_ = 1.0f, bandGain_ = 1.0f;
    float modMix_ = 0.0f, modHigh_ = 0.0f, vocMix_ = 0.0f, vocHigh_ = 0.0f, carMix_ = 0.0f;
    // The full-rate output gains (modulator high, modulator, vocoder high, carrier, vocoder) as
    // they glide to the values above, and the per-sample glide coefficient (a 5 ms one-pole).
    static constexpr int kGainCount = 5;
    float gains_[kGainCount] = {}, gainGlide_ = 1.0f;
    float highEnv_ = 0.0f;
    int countdown_ = 1, decimation_ = 1;
    float emphasis_ = 0.0f, emphasisCoef_ = 0.0f;
    float held_ = 0.0f, prevMod_ = 0.0f, prevCar_ = 0.0f, sigma_ = 1e-8f;
    BandBank bank_{};
    // A re-laid bank crossfades from the layout it replaces: the old coefficients keep running on
    // a copy of the bands for 10 ms (the bands' states carry on in the new
    // layout, whose first steps with them would click alone).
    BandBank fadeBank_{};
    int fadeLanes_ = 0, fadeLeft_ = 0, fadeLength_ = 1;
    float fadeGain_ = 0.0f;
    // The bands' last decimated inputs (carrier and modulator, as the analog step takes them), so
    // that a band retuned beyond its width starts its filters as if they had run at the new tuning
    // all along: from rest, their onset rang up at the new tuning and its swell, caught by the fast
    // envelope attack, lifted the band for tens of milliseconds.
    static constexpr int kHistory = 4096; // a power of two above the warm-up at every rate
    float historyC_[kHistory] = {}, historyM_[kHistory] = {};
    int historyAt_ = 0, historyCount_ = 0, warmLength_ = 1;
    void warmUp(const bool* carrier, const bool* modulator);
    float carrierA_[kFrame] = {}, carrierB_[kFrame] = {}, modA_[kFrame] = {}, modB_[kFrame] = {};
    float window_[kFrame] = {};
    float resampled_[2 * kFrame] = {};
    int indexA_ = 0, indexB_ = kFrame / 2;
    int sweepBands_ = 0, sweepFrames_ = 0;
    ZxQuadFilter carrierFilter_, modulatorFilter_, outputFilter_;
    // The modulator's and the carrier's high bands held below 22.05 kHz at rates above 50 kHz.
    ZxQuadFilter highLimitL_, highLimitR_;
    bool limitHighBands_ = false;
    ZxLatticeFilter lattice_;
    float k_[kOrder] = {};
    float latticeGain_ = 0.0f;
};

// The parameter table and its display types, one copy per registered type.
template <int Copy> class VocoderModule : public ZxEffectModule<VocoderModule<Copy>, VocoderCore> {
public:
    using Parameter = VocoderCore::Parameter;
    static constexpr int kParameterCount = VocoderCore::kParameterCount;
    static const kxParameterInfo kParameters[kParameterCount];
    using ZxEffectModule<VocoderModule<Copy>, VocoderCore>::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value) { this->core_.set(index, value); }
};

// Module type "Vocoder".
using Vocoder = VocoderModule<0>;
// Module type "MIDIVocoder": the same engine; its carrier is the second audio input too.
using MIDIVocoder = VocoderModule<1>;

extern template class VocoderModule<0>;
extern template class VocoderModule<1>;

} // namespace Orb::Zx
