#pragma once
// The parametric EQ on five channels (L, R, C, Ls, Rs): the same controls, bands and response
// curve, one set of coefficients for all five; no meters and no base-settings curve.
#include "engine/effects/eq/ParametricBands.h"

namespace Orb::Zx {

// Module type "SurroundParametricEQ".
class SurroundParametricEQ : public ParametricEqModule<SurroundParametricEQ> {
public:
    static constexpr int kChannels = 5;
    static const kxParameterInfo kParameters[kParameterCount];

    using ParametricEqModule::ParametricEqModule;

    // [audio thread] Five input and five output channels.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [main thread] Notes the stream's channel count: with fewer than five, the first two are
    // equalised.
    bool prepare(kxStreamInfo* info) override;

private:
    int channels_ = 2;
};

} // namespace Orb::Zx
