#pragma once
// Stereo three-band equaliser with a design of its own: a mid peaking band made of a two-state
// resonator added to the signal, then low and high shelves made of one-pole smoothers, then an
// output gain. Changes glide per block toward the targets. For the editor it draws an
// approximate curve (not a computed response) and reports where the three ranges lie on it.
#include "engine/effects/ZxEffectModule.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

// Q shown as 1 / (2 - 1.9 x), 0.5 .. 10; typed values map back through the same law.
class kxParameterTypeQ : public kxParameterTypeFloat {
public:
    kxParameterTypeQ() : kxParameterTypeFloat("%.2f", "", 0.5f, 10.0f) {}
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

// The three-band signal path. Controls take normalised values.
class ThreeBandCore {
public:
    enum Control { kLowGain, kLowFreq, kMidGain, kMidFreq, kMidQ, kHighGain, kHighFreq, kOutput, kControls };

    // [main thread] Targets for the rate, taken at once; states cleared.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] A control's value; its group's targets are derived again and glide.
    void set(int index, float x);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // A glide runs: silent input is still processed.
    bool changing() const { return changed_; }

    static const kxParameterTypeExp kMidFreqType;

private:
    // The glided values, in this order.
    enum Value { kLowCoef, kLowAmount, kMidCoef, kMidAmount, kMidDamping, kHighCoef, kHighAmount, kGain, kValues };
    void derive(int index);
    template <bool Smoothing, bool Mid> void run(const float* const* in, float* const* out, int from, int n,
                                                 const float* step);

    float x_[kControls] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    float rate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    bool prepared_ = false;
    bool changed_ = false;
    float target_[kValues] = {};
    float current_[kValues] = {};
    // Per channel: mid resonator states and previous input, shelf states and previous mid output.
    float s1_[2] = {}, s2_[2] = {}, prevIn_[2] = {};
    float low_[2] = {}, high_[2] = {}, prevMid_[2] = {};
};

// Module type "ThreeBandEQ".
class ThreeBandEQ : public ZxEffectModule<ThreeBandEQ, ThreeBandCore> {
public:
    enum Parameter {
        kLowGain,
        kLowFreq,
        kMidGain,
        kMidFreq,
        kMidQ,
        kHighGain,
        kHighFreq,
        kOutput,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kCodePointCount = 9;
    static constexpr uint32_t kCodeCurve = 10;
    static constexpr uint32_t kCodeMarkers = 11;
    static constexpr int kMaxPoints = 512;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value) { core_.set(index, value); }
    // [main thread] Code 9: an int 1..512, the curve's point count; false otherwise.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] 9 the point count; 10 the curve in dB ((count - 1) x 4 bytes); 11 the six
    // marker indices (the curve positions of 20 Hz, 1 kHz, 40 Hz, 16 kHz, 2 kHz, 20 kHz).
    const void* getData(uint32_t code, int* size) override;

private:
    void drawCurve();

    int32_t pointCount_ = kMaxPoints;
    float curve_[kMaxPoints] = {};
    int32_t markers_[6] = {};
};

} // namespace Orb::Zx
