#pragma once
// A steady reference tone (type "TuningReference", an instrument): a note of a tunable reference
// pitch (400..480 Hz for A4), with a level and an on/off switch that glide. The tone is added to
// the first two channels; its inputs are not read.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class TuningReference : public ZxModule<TuningReference, ZxEffect> {
public:
    enum Parameter { kReference, kNote, kLevel, kOn, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxModule::ZxModule;
    // [main thread] Every value; the tone starts from silence.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] 'Zxzz' (the patch is being removed): the tone is switched off and fades.
    bool setData(uint32_t code, const void* data, int size) override;
    // [audio thread] Adds the tone while it or its glide is above 1e-8.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    float frequency() const { return phaseStep_ * sampleRate / 2.0f; }
    float amplitude() const { return amplitude_; }

private:
    float phase_ = 0.0f, phaseStep_ = 0.0f, targetAmplitude_ = 0.0f, amplitude_ = 0.0f;
};

} // namespace Orb::Zx
