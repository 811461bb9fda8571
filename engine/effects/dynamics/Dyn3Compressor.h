#pragma once
// Stereo-linked compressor in the log domain: a peak envelope becomes octaves through a table,
// a three-segment gain computer (below, in and above a quadratic knee) gives the gain in octaves,
// and the gain is applied as a power of two.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/dynamics/Compressor.h"
#include "engine/effects/dynamics/GainMeter.h"

namespace Orb::Zx {

// Ratio 1 .. 100 ":1", always printed with one decimal; typed text as the Compressor's ratio.
class kxParameterTypeRatioDyn3 : public kxParameterTypeCompressorRatio {
public:
    void toText(char* out, int size, float x) const override;
};

// The log-domain compressor's signal path. Controls take normalised values (Attack and Release
// their plain seconds).
class Dyn3CompressorCore {
public:
    static constexpr int kLogTableSize = 4096;

    Dyn3CompressorCore();
    // Rate constants and every control derived again; the smoothed values at their targets, the
    // envelope at 0.1, the peaks and meters at rest. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setThreshold(float x);
    void setRatio(float x);
    void setKnee(float x);
    void setAttack(float seconds);
    void setRelease(float seconds);
    void setOutput(float x);
    // A block skipped after the silence tail ran out. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    // Level in octaves (log2) of an envelope through the table. [any thread]
    float levelOctaves(float envelope) const;
    // The gain change in octaves for a level in octaves, from the target coefficients. [any thread]
    float gainChange(float level) const;
    float makeupTarget() const { return makeupT_; }
    float envelope() const { return envelope_; }

    // Meters. [main thread]
    float readReductionLeft();
    float readReductionRight() const { return 1.0f - lastReduction_; }
    float readOutputPeak(int channel);
    LowestGainMeter& gainMeter() { return gainMeter_; }

private:
    struct Segments {
        float c[9] = {}; // (a, b, c) below the knee, in the knee, above the knee
        float lo = 0.0f, width = 0.0f;
    };
    void rebuild();

    float sampleRate_ = 44100.0f;
    float smoothing_ = 265.0f / 44100.0f;
    int countdown_ = 1;
    float outputX_ = 0.5f, thresholdX_ = 0.8f, ratioX_ = 0.75f, kneeX_ = 0.5f;
    float attackSeconds_ = 0.001f, releaseSeconds_ = 0.1f;
    float ratio_ = 1.0f, threshold_ = 0.0f, knee_ = 0.0f;
    float attackT_ = 1.0f, attack_ = 1.0f, release_ = 1.0f; // attack_ glides to attackT_
    float makeupT_ = 0.0f, makeup_ = 0.0f;
    Segments target_, smoothed_;
    float envelope_ = 0.1f;
    float logTable_[kLogTableSize + 1];
    std::atomic<float> reductionMin_{1.0f};
    float lastReduction_ = 1.0f;
    std::atomic<float> peak_[2] = {0.0f, 0.0f};
    LowestGainMeter gainMeter_;
};

// Module type "Dyn3Compressor".
class Dyn3Compressor : public ZxEffectModule<Dyn3Compressor, Dyn3CompressorCore> {
public:
    enum Parameter { kThreshold, kRatio, kKnee, kAttack, kRelease, kOutput, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] 4-byte floats: 'rmtl' and 'rmtr' the reduction meter (0 none, 1 at 40 dB;
    // 'rmtl' relaxes the running minimum toward none), 'omtl' and 'omtr' the output peaks on a
    // 100 dB scale, 'metr' the lowest linear gain the computer applied (before makeup) since the
    // previous 'metr' read, as the Compressor's 'metr' (1 = no reduction).
    const void* getData(uint32_t code, int* size) override;

private:
    float answer_ = 0.0f;
};

} // namespace Orb::Zx
