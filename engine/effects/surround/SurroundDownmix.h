#pragma once
// Trims the six channels of the 5.1 bus, narrows or widens the front and the rear pair, and on
// request folds the rears, the centre and the LFE into L and R (type "SurroundDownmix"). Every
// level includes the output gain; level changes glide.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class SurroundDownmix : public ZxModule<SurroundDownmix, ZxEffect> {
public:
    enum Parameter {
        kLevelL, kLevelR, kWidthLR, kLevelLs, kLevelRs, kWidthLsRs, kDownmixLsRs, kLevelC, kDownmixC, kLevelLfe,
        kDownmixLfe, kOutput, kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    // The gliding values, in this order.
    enum Value { kValueL, kValueR, kValueWidthFront, kValueLs, kValueRs, kValueWidthRear, kValueC, kValueLfe, kValues };

    using ZxModule::ZxModule;
    // [main thread] Every value, the glides at their targets.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Six channels in bus order (as many as the stream's channel count holds).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    float current(int value) const { return current_[value]; }
    float target(int value) const { return target_[value]; }

private:
    void setLevelTarget(int parameter);

    bool changed_ = false;
    bool downmixRears_ = true, downmixCentre_ = true, downmixLfe_ = true;
    float target_[kValues] = {}, current_[kValues] = {};
    float outputGain_ = 1.0f;
};

} // namespace Orb::Zx
