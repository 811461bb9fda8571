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
    // One band: carrier and modulator two-stage band-pass pairs and the envelope follower.
    struct Band {
        float c = 0.0f, c2 = 0.0f, cBand = 0.0f, cLow = 0.0f, cBand2 = 0.0f, cLow2 = 0.0f, damping = 0.0f;
        float m = 0.0f, m2 = 0.0f, mBand = 0.0f, mLow = 0.0f, mBand2 = 0.0f, mLow2 = 0.0f;
        float env = 0.0f, attack = 0.0f, release = 0.0f;
        void clearState() { cBand = cLow = cBand2 = cLow2 = mBand = mLow = mBand2 = mLow2 = env = 0.0f; }
    };
    void derive(int index);
    void layout();
    float digitalStep(float car, float mod);
    float analogStep(float car, float mod);
    void analyse(float* carrier, const float* modulator);

    float x_[kParameterCount] = {};
    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    bool digital_ = false, dirty_ = true, modRight_ = false;
    int bandSetting_ = 14, activeBands_ = 0;
    float lowW_ = 0.0f, highW_ = 0.0f, logLin_ = 0.0f, damping_ = 0.0f, attack_ = 0.0f, release_ = 0.0f;
    float formantRatio_ = 1.0f, bandGain_ = 1.0f;
    float modMix_ = 0.0f, modHigh_ = 0.0f, vocMix_ = 0.0f, vocHigh_ = 0.0f, carMix_ = 0.0f;
    float highEnv_ = 0.0f;
    int countdown_ = 1, decimation_ = 1;
    float emphasis_ = 0.0f, emphasisCoef_ = 0.0f;
    float held_ = 0.0f, prevMod_ = 0.0f, prevCar_ = 0.0f, sigma_ = 1e-8f;
    Band bands_[kMaxBands];
    float carrierA_[kFrame] = {}, carrierB_[kFrame] = {}, modA_[kFrame] = {}, modB_[kFrame] = {};
    float window_[kFrame] = {};
    float resampled_[2 * kFrame] = {};
    int indexA_ = 0, indexB_ = kFrame / 2;
    int sweepBands_ = 0, sweepFrames_ = 0;
    ZxQuadFilter carrierFilter_, modulatorFilter_, outputFilter_;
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
