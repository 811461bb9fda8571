#include "engine/effects/eq/SurroundParametricEQ.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>

namespace Orb::Zx {

namespace {
// Status bits of output channel groups 2-3 and 4, which a five-channel module fills.
constexpr unsigned kSurroundChannelBits = 0x100000u | 0x200000u;
} // namespace

const kxParameterInfo SurroundParametricEQ::kParameters[kParameterCount] = {
    LUMORA_PARAMETRIC_EQ_TABLE(ParametricBands, 0)};

void SurroundParametricEQ::process(const float** inputs, float** outputs, int frames, unsigned* status,
                                   int offset) {
    takeParameters();
    const bool inputSilent = (*status & orbPlugin::kStatusInputSilent) != 0;
    if (!runSilenceTail(frames, status)) {
        if (!core_.changing())
            return;
        *status &= ~orbPlugin::kStatusOutputSilent; // a fade still runs: the output is written
    }
    if (inputSilent)
        *status |= kSurroundChannelBits;
    if (channels_ < kChannels) { // a stream narrower than five channels: its first two
        StereoBlock block(inputs, outputs, offset);
        block.scrubNonFiniteInput(frames);
        core_.process(block.inL, block.inR, block.outL, block.outR, frames);
        return;
    }
    const float* in[kChannels];
    float* out[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    scrubNonFiniteInput(in, out, kChannels, frames);
    core_.processSurround(in, out, frames);
}

bool SurroundParametricEQ::prepare(kxStreamInfo* info) {
    ParametricEqModule::prepare(info);
    channels_ = streamInfo ? std::min(streamInfo->getInputCount(), streamInfo->getOutputCount()) : 2;
    return true;
}

} // namespace Orb::Zx
