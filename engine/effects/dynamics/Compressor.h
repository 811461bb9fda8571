#pragma once
// Stereo-linked compressor with three detector characters (Peak, RMS, Opto), a static curve of
// five knee shapes blended by Knee, a tilted side chain and programme-dependent release.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/dynamics/GainMeter.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

// Ratio 1 .. 100 ":1" shown as 1 / (1 - 0.99 x); typed ratios below 1 give 0, above 100 give 1.
class kxParameterTypeCompressorRatio : public kxParameterTypeFloat {
public:
    kxParameterTypeCompressorRatio() : kxParameterTypeFloat("%.1f:1", nullptr, 1.0f, 100.0f) {}
    // Whole ratios from 10.6:1 (x above 0.906) on.
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override { return 1.0f / (1.0f - 0.99f * x); }
};

// The compressor's signal path. Controls take normalised values.
class CompressorCore {
public:
    static constexpr int kCurvePoints = 17; // inputs -18, -15, .. +30 dB relative to the threshold
    static constexpr int kGainEntries = 32; // one per octave of detector power from 2 on
    enum Mode { kPeak, kRms, kOpto };

    CompressorCore();
    // Sample-rate constants and smoothing, every control derived again; the detector chain and
    // the meter rest. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // Mode's own settings (detector and opto feedback); the threshold follows. [audio thread]
    void setMode(int mode);
    void setThreshold(float x);
    // Rebuild the curve and the gain table. [audio thread]
    void setKnee(float x);
    void setRatio(float x);
    void setAttack(float x);
    void setRelease(float x);
    void setLowSens(float x);
    void setHighSens(float x);
    void setOutput(float x);
    void setPunch(float x);
    void setAdapt(float x);
    void setAdaptRate(float x);
    // A block skipped after the silence tail ran out: the detector empties, the gain releases as
    // if the block had run. [audio thread]
    void settle(int frames);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    // The static gain for a detector level (power times the threshold factor). [any thread]
    float staticGain(float level) const;
    const float* curve() const { return curve_; }
    LowestGainMeter& meter() { return meter_; }
    float gain() const { return gain_; }
    float thresholdFactor() const { return thresholdFactor_; }

private:
    void buildCurve();

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    int mode_ = kPeak;
    float kneeX_ = 0.5f, ratioX_ = 0.505f, attackX_ = 0.5f, releaseX_ = 0.5f, lowX_ = 0.5f, highX_ = 0.5f;
    float outputX_ = 0.5f, punchX_ = 0.5f, adaptRateX_ = 0.33f;
    bool opto_ = false;
    bool sideChain_ = false;
    float gainTable_[kGainEntries] = {};
    float curve_[kCurvePoints] = {};
    float lowL_ = 0.0f, lowR_ = 0.0f, lowCoef_ = 0.0f, lowGain_ = 0.0f;
    float highL_ = 0.0f, highR_ = 0.0f, highCoef_ = 0.0f, highGain_ = 0.0f;
    float thresholdX_ = 0.5f;
    float thresholdFactor_ = 1.0f;
    float power_ = 0.0f, detectorCoef_ = 1.0f;
    float follower_ = 0.0f, punchCoef_ = 0.0f;
    float attack_ = 1.0f, release_ = 0.0f;
    float adapt_ = 0.0f, adaptCoef_ = 0.0f, floor_ = 0.0f;
    float gain_ = 1.0f;
    float outputT_ = 1.0f, output_ = 1.0f;
    LowestGainMeter meter_;
};

// Module type "Compressor".
class Compressor : public ZxEffectModule<Compressor, CompressorCore> {
public:
    enum Parameter {
        kMode,
        kKnee,
        kThreshold,
        kRatio,
        kAttack,
        kRelease,
        kLowSens,
        kHighSens,
        kOutput,
        kPunch,
        kAdapt,
        kAdaptRate,
        kParameterCount
    };
    static constexpr int kPublicCount = kPunch; // Punch and Adapt are set by the Mode presets
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kCurveCode = 13;

    // [main thread] Shows the public parameters only.
    Compressor(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Mode stores its Punch and Adapt presets again, then every value is applied.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Mode stores and notifies its Punch and Adapt presets.
    void setParameter(int index, float value) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] 'KNEE' (or 13): the 17 curve levels in dB; 'metr': the lowest gain since the
    // previous read (the same again when no block ran between).
    const void* getData(uint32_t code, int* size) override;
};

} // namespace Orb::Zx
