#pragma once
// Each of the six outputs of the 5.1 bus copies one chosen input channel or silence (type
// "ChannelRouter"). Outputs may share buffers with inputs: swaps work in place.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class ChannelRouter : public ZxModule<ChannelRouter, ZxEffect> {
public:
    enum Parameter { kOutL, kOutR, kOutLs, kOutRs, kOutC, kOutLfe, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kOff = 0; // a source value: silence; 1..6 the input channel + 1

    using ZxModule::ZxModule;
    // [main thread] Every value.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Silent input: the block is left alone and reported silent. Otherwise the
    // copies, of any length (silence is written, never read from a buffer), and the surround
    // status bits as the routing leaves them.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    int source(int output) const { return sources_[output]; }

private:
    int sources_[kParameterCount] = {1, 2, 3, 4, 5, 6};
};

} // namespace Orb::Zx
