#pragma once
// Stereo six-band equaliser: low cut (6 to 24 dB per octave), Low (shelf or bell), Low Mid and
// High Mid bells, High (shelf or bell), high cut and output gain, every change cross-faded. It
// answers its response curve, the curve of the patch's base settings (through a twin that never
// plays) and output peak meters.
#include "engine/effects/eq/ParametricBands.h"

#include "framework/FourCC.h"

#include <atomic>

namespace Orb::Zx {

// Module type "ParametricEQ".
class ParametricEQ : public ParametricEqModule<ParametricEQ> {
public:
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kCodeBaseResponse = 28;
    static constexpr uint32_t kCodeMeterLeft = orb::fourCC("omtl");
    static constexpr uint32_t kCodeMeterRight = orb::fourCC("omtr");

    using ParametricEqModule::ParametricEqModule;

    // [audio thread] The EQ, then the output peaks while an editor reads the meters.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [main thread] 28 the response of the patch's base
    // settings (without modulation), or the left meter when the module is not in a patch;
    // 'omtl' / 'omtr' output meters (reading halves the held peak).
    const void* getData(uint32_t code, int* size) override;
    // [main thread] The twin follows.
    bool prepare(kxStreamInfo* info) override;

private:
    const void* meterAnswer(std::atomic<float>& peak, int* size);

    float meterAnswer_ = 0.0f;
    std::atomic<float> peakLeft_{0.0f}, peakRight_{0.0f};
    std::atomic<bool> metering_{false};
    float twinValues_[kParameterCount] = {};
    bool hasTwin_ = false;
};

} // namespace Orb::Zx
