#pragma once
// "MidiTransformer": maps one kind of value (note pitch, note velocity, pitch bend, channel
// pressure or a controller) through a four-point curve with an optional random offset and
// smoothing, and either rewrites the event or sends an event of another kind instead.
#include <atomic>
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"

namespace Orb::Zx {

class MidiTransformer : public ZxModule<MidiTransformer, ZxMidiPart> {
public:
    enum Parameter { kInput, kRandom, kSmooth, kConvert, kOutput, kX0, kY0, kX1, kY1, kX2, kY2, kX3, kY3, kParameterCount };
    enum Code : int32_t { kNotePitch = 200, kNoteVelocity = 201, kPitchBend = 202, kPressure = 203 };
    enum ConvertMode : int32_t { kConvertOff, kConvertOn, kReplace, kOffset };
    static constexpr uint32_t kCodeValues = 14; // getData: last input and output (2 floats)
    static constexpr uint32_t kCodeText = 15;   // getData: text of the last event
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxModule::ZxModule;
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // [audio thread] Always true.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Renders the children, then moves a smoothed value one block on.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    const void* getData(uint32_t code, int* size) override;

private:
    float curveAt(float f, bool* dropped) const;
    void writeValue(uint8_t* event, int32_t code, float e);
    void sendNew(int32_t code, float v);

    int32_t inputCode_ = kNoteVelocity;
    int32_t outputCode_ = 1;
    int32_t convertMode_ = kConvertOff;
    bool smoothing_ = false;
    float randomAmount_ = 0.0f;
    float smoothStep_ = 1.0f;
    float targetValue_ = 0.0f;
    float currentValue_ = 0.0f;
    std::atomic<float> lastInput_{0.0f}, lastOutput_{0.0f};
    std::atomic<float> lastBend_{0.5f};
    uint32_t lastBendWord_ = 0;
    float curve_[4][2] = {{0, 0}, {0.3f, 0.3f}, {0.7f, 0.7f}, {1, 1}};
    std::atomic<int32_t> lastStatus_{-1}, lastData1_{0}, lastData2_{0};
    char eventText_[48] = {};
    uint8_t lastBendBytes_[2] = {2, 2};
    float valuesAnswer_[2] = {};
};

kxDSP* createMidiTransformer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
