/*
 * Routes the 5.1 bus by plain copying: a parameter value becomes a source number for one output,
 * and the audio goes through a scratch array segment by segment. prepare derives the source
 * numbers once, and process calls takeParameters before it looks at the silence bit. After the
 * copies the status word is rebuilt, so its surround bits describe the routed channels, not the
 * incoming ones.
 */
#include "engine/effects/surround/ChannelRouter.h"

#include "engine/effects/surround/SurroundCommon.h"

namespace Orb::Zx {

namespace {
// The order is the source numbering: item 0 is silence and item i reads bus channel i - 1.
const kxParameterTypeString kSourceType("Off|Left|Right|Ls|Rs|Center|LFE");
} // namespace

const kxParameterInfo ChannelRouter::kParameters[kParameterCount] = {
    {kOutL, "OutL", 0, 0.166667f, "Left", &kSourceType, nullptr, 0},
    {kOutR, "OutR", 0, 0.333333f, "Right", &kSourceType, nullptr, 0},
    {kOutLs, "OutLs", 0, 0.5f, "Left Surround", &kSourceType, nullptr, 0},
    {kOutRs, "OutRs", 0, 0.666667f, "Right Surround", &kSourceType, nullptr, 0},
    {kOutC, "OutC", 0, 0.833333f, "Center", &kSourceType, nullptr, 0},
    {kOutLfe, "OutLFE", 0, 1.0f, "LFE", &kSourceType, nullptr, 0},
};

bool ChannelRouter::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    applyAllParameters();
    return true;
}

// Rounds to the nearest of seven items: OutC's default 0.833333 gives int(5.499998) = 5, the
// centre.
void ChannelRouter::applyParameter(int index, float x) {
    if (index >= 0 && index < kParameterCount)
        sources_[index] = std::min(6, int(6.0f * x + 0.5f));
}

void ChannelRouter::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (*status & orbPlugin::kStatusInputSilent) {
        *status |= orbPlugin::kStatusOutputSilent;
        return;
    }
    // Every source is copied aside before any output is written: outputs may be inputs.
    const SurroundBlock block(inputs, outputs, offset, streamInfo);
    for (int at = 0; at < frames; at += SurroundBlock::kMaxSegment) {
        const int n = std::min(SurroundBlock::kMaxSegment, frames - at);
        float y[SurroundBlock::kChannels][SurroundBlock::kMaxSegment];
        for (int o = 0; o < SurroundBlock::kChannels; ++o) {
            // A channel the stream does not hold is null in the block and gives silence, just like
            // Off.
            const float* x = sources_[o] == kOff ? nullptr : block.in[sources_[o] - 1];
            if (x)
                std::copy(x + at, x + at + n, y[o]);
            else
                std::fill(y[o], y[o] + n, 0.0f); // silence is written, never read from a buffer
        }
        block.write(at, n, y);
    }
    // Which sources carry content: L and R always, the others as their bits came.
    const unsigned in = *status;
    auto carries = [in](int source) {
        switch (source) {
        case 1:
        case 2: return true;
        case 3:
        case 4: return (in & kStatusRears) != 0;
        case 5: return (in & kStatusCentre) != 0;
        case 6: return (in & kStatusLfe) != 0;
        default: return false;
        }
    };
    // The extra pair's bit is dropped too, since only six channels are written.
    unsigned out = in & ~(kStatus51 | kStatusExtraPair | orbPlugin::kStatusOutputSilent);
    if (carries(sources_[kOutLs]) || carries(sources_[kOutRs]))
        out |= kStatusRears;
    // With OutC set to Left the centre bit is raised even if the input came without it.
    if (carries(sources_[kOutC]))
        out |= kStatusCentre;
    if (carries(sources_[kOutLfe]))
        out |= kStatusLfe;
    *status = out;
}

} // namespace Orb::Zx
