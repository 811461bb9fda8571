#pragma once
// What the stereo and the five-channel parametric EQ share: the 25 controls (low cut, Low, Low
// Mid, High Mid, High, high cut, output), their band designs on eight cross-faded biquad sections
// behind a cross-faded output gain, and the response curve the editor draws.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/effects/ZxEffectModule.h"
#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

class ParametricBands {
public:
    enum Parameter {
        kLowCutFreq,
        kLowCutType,
        kLowCutIn,
        kLowFreq,
        kLowGain,
        kLowQ,
        kLowType,
        kLowIn,
        kLowMidFreq,
        kLowMidGain,
        kLowMidQ,
        kLowMidIn,
        kHighMidFreq,
        kHighMidGain,
        kHighMidQ,
        kHighMidIn,
        kHighFreq,
        kHighGain,
        kHighQ,
        kHighType,
        kHighIn,
        kHighCutFreq,
        kHighCutType,
        kHighCutIn,
        kGain,
        kParameterCount
    };
    static constexpr int kSections = 8;
    static constexpr int kMaxPoints = 512;
    static constexpr uint32_t kCodePointCount = 26;
    static constexpr uint32_t kCodeResponse = 27;

    // The display types of the table (shared by both modules' tables).
    struct Types {
        kxParameterTypeExp lowCutFreq{nullptr, "Hz", 20.0f, 8000.0f};
        kxParameterTypeString cutType{"6 dB|12 dB|18 dB|24 dB"};
        kxParameterTypeString inOut{"Out|In"};
        kxParameterTypeExp lowFreq{nullptr, "Hz", 20.0f, 1000.0f};
        kxParameterTypeCutBoost shelfGain{"%+.1f", "dB", -12.0f, 12.0f};
        kxParameterTypeCutBoost bellGain{"%+.1f", "dB", -18.0f, 18.0f};
        kxParameterTypeExp shelfQ{"%.2f", "", 0.4f, 2.0f};
        kxParameterTypeExp bellQ{"%.2f", "", 0.4f, 10.0f};
        kxParameterTypeString bandType{"Shelf|Bell"};
        kxParameterTypeExp lowMidFreq{nullptr, "Hz", 40.0f, 8000.0f};
        kxParameterTypeExp highMidFreq{nullptr, "Hz", 120.0f, 16000.0f};
        kxParameterTypeExp highFreq{nullptr, "Hz", 1200.0f, 20000.0f};
        kxParameterTypeExp highCutFreq{nullptr, "Hz", 120.0f, 20000.0f};
        kxParameterTypeCutBoost output{"%+.1f", "dB", -20.0f, 20.0f};
    };
    static const Types kTypes;

    // Gain and Q of the Low and High bands show the shelf or the bell range by their band type.
    static const kxParameterType* displayType(int index, const float* values);

    // [main thread] Sections and gain stage set for the rate; every control applied at once.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] A control's normalised value; its band is redesigned (cross-faded).
    void set(int index, float x);
    // [audio thread] Output gain, then the eight sections, on two / five channels.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    void processSurround(const float* const* in, float* const* out, int n);
    // A design waits or a fade runs: silent input must still be processed.
    bool changing() const;

    // [main thread] The response in dB of the settings `values` at rate on last + 1 (clamped to
    // 11 .. 512) log-spaced points from 20 Hz to min(20 kHz, Nyquist).
    static void response(const float* values, float rate, float* out, int last);

private:
    // The stereo cascade when no section fades, the filtering sections run together (the same
    // values as the cascade's own); false (nothing done) otherwise.
    bool processSteady(float* l, float* r, int n);
    // Designs what control `index` belongs to onto sections and gain from values.
    static void design(ZxBiquad* sections, ZxGainStage& gain, const float* values, int index, float rate);

    float values_[kParameterCount] = {};
    float rate_ = 44100.0f;
    bool prepared_ = false;
    ZxGainStage gain_;
    ZxBiquad sections_[kSections];
};

// A point count message (an int 1..512); false for anything else. [main thread]
bool readPointCount(const void* data, int size, int& count);

} // namespace Orb::Zx

// The table of both modules, flags of the list parameters given (the records differ in that only).
#define LUMORA_PARAMETRIC_EQ_TABLE(P, listFlags)                                                                   \
    {P::kLowCutFreq, "LowCutFreq", 0, 0.0f, "Low Cut Freq", &ParametricBands::kTypes.lowCutFreq, nullptr, 0},                            \
        {P::kLowCutType, "LowCutType", 0, 0.4f, "Low Cut Type", &ParametricBands::kTypes.cutType, nullptr, listFlags},                  \
        {P::kLowCutIn, "LowCutIn", 0, 0.0f, "Low Cut", &ParametricBands::kTypes.inOut, nullptr, 0},                                      \
        {P::kLowFreq, "LowFreq", 0, 0.4114f, "Low Freq", &ParametricBands::kTypes.lowFreq, nullptr, 0},                                  \
        {P::kLowGain, "LowGain", 0, 0.5f, "Low Gain", &ParametricBands::kTypes.shelfGain, nullptr, 0},                                   \
        {P::kLowQ, "LowQ", 0, 0.57f, "Low Q", &ParametricBands::kTypes.shelfQ, nullptr, 0},                                              \
        {P::kLowType, "LowType", 0, 0.0f, "Low Type", &ParametricBands::kTypes.bandType, nullptr, listFlags},                            \
        {P::kLowIn, "LowIn", 0, 1.0f, "Low", &ParametricBands::kTypes.inOut, nullptr, 0},                                                \
        {P::kLowMidFreq, "LowMidFreq", 0, 0.3038f, "Low Mid Freq", &ParametricBands::kTypes.lowMidFreq, nullptr, 0},                    \
        {P::kLowMidGain, "LowMidGain", 0, 0.5f, "Low Mid Gain", &ParametricBands::kTypes.bellGain, nullptr, 0},                          \
        {P::kLowMidQ, "LowMidQ", 0, 0.2839f, "Low Mid Q", &ParametricBands::kTypes.bellQ, nullptr, 0},                                   \
        {P::kLowMidIn, "LowMidIn", 0, 1.0f, "Low Mid", &ParametricBands::kTypes.inOut, nullptr, 0},                                      \
        {P::kHighMidFreq, "HighMidFreq", 0, 0.575f, "High Mid Freq", &ParametricBands::kTypes.highMidFreq, nullptr, 0},                 \
        {P::kHighMidGain, "HighMidGain", 0, 0.5f, "High Mid Gain", &ParametricBands::kTypes.bellGain, nullptr, 0},                       \
        {P::kHighMidQ, "HighMidQ", 0, 0.2839f, "High Mid Q", &ParametricBands::kTypes.bellQ, nullptr, 0},                                \
        {P::kHighMidIn, "HighMidIn", 0, 1.0f, "High Mid", &ParametricBands::kTypes.inOut, nullptr, 0},                                   \
        {P::kHighFreq, "HighFreq", 0, 0.5721f, "High Freq", &ParametricBands::kTypes.highFreq, nullptr, 0},                              \
        {P::kHighGain, "HighGain", 0, 0.5f, "High Gain", &ParametricBands::kTypes.shelfGain, nullptr, 0},                                \
        {P::kHighQ, "HighQ", 0, 0.57f, "High Q", &ParametricBands::kTypes.shelfQ, nullptr, 0},                                           \
        {P::kHighType, "HighType", 0, 0.0f, "High Type", &ParametricBands::kTypes.bandType, nullptr, listFlags},                         \
        {P::kHighIn, "HighIn", 0, 1.0f, "High", &ParametricBands::kTypes.inOut, nullptr, 0},                                             \
        {P::kHighCutFreq, "HighCutFreq", 0, 1.0f, "High Cut Freq", &ParametricBands::kTypes.highCutFreq, nullptr, 0},                   \
        {P::kHighCutType, "HighCutType", 0, 0.4f, "High Cut Type", &ParametricBands::kTypes.cutType, nullptr, listFlags},               \
        {P::kHighCutIn, "HighCutIn", 0, 0.0f, "High Cut", &ParametricBands::kTypes.inOut, nullptr, 0},                                   \
    {                                                                                                              \
        P::kGain, "Gain", 0, 0.5f, "Output", &ParametricBands::kTypes.output, nullptr, 0                                                 \
    }

namespace Orb::Zx {

// What both parametric EQ modules add to the skeleton: the band-type display rule, the control
// hand-over and the point count and response messages.
template <class Module> class ParametricEqModule : public ZxEffectModule<Module, ParametricBands> {
    using Base = ZxEffectModule<Module, ParametricBands>;

public:
    using Parameter = ParametricBands::Parameter;
    static constexpr int kParameterCount = ParametricBands::kParameterCount;

    using Base::Base;

    static const kxParameterType* displayType(int index, const float* values) {
        const kxParameterType* t = ParametricBands::displayType(index, values);
        return t ? t : Module::kParameters[index].type;
    }
    // [audio thread]
    void applyParameter(int index, float value) { this->core_.set(index, value); }
    // [main thread] Code 26: an int 1..512, the response's point count; false otherwise.
    bool setData(uint32_t code, const void* data, int size) override {
        if (code != ParametricBands::kCodePointCount)
            return Base::setData(code, data, size);
        return readPointCount(data, size, pointCount_);
    }
    // [main thread] 26 the point count; 27 the response in dB, (count - 1) x 4 bytes.
    const void* getData(uint32_t code, int* size) override {
        if (code == ParametricBands::kCodePointCount)
            return dataAnswer(size, &pointCount_, int(sizeof pointCount_));
        if (code == ParametricBands::kCodeResponse) {
            float current[Module::kParameterCount];
            for (int i = 0; i < Module::kParameterCount; ++i)
                current[i] = this->values[i];
            return responseAnswer(current, size);
        }
        return Base::getData(code, size);
    }

protected:
    const void* responseAnswer(const float* values, int* size) {
        ParametricBands::response(values, this->sampleRate, response_, pointCount_ - 1);
        return dataAnswer(size, response_, (pointCount_ - 1) * int(sizeof(float)));
    }

private:
    int pointCount_ = ParametricBands::kMaxPoints;
    float response_[ParametricBands::kMaxPoints] = {};
};

} // namespace Orb::Zx
