#pragma once
// The product's DSP rendering a short performance in a context: values set on its host
// parameters, then a chord held, a second chord over it, their releases and a lone note, at 48 kHz in blocks
// of 512 with the engine's random stream seeded alike, so that two renders of the same settings
// are the same samples.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/kxStreamInfo.h"
#include "product/plugin/LumoraDSP.h"

namespace productcontrols {

// The left and right output of a render, one after the other.
using Render = std::vector<float>;

// A product DSP made as the host makes it.
struct Product {
    struct Release {
        void operator()(LumoraDSP* dsp) const { dsp->release(); }
    };
    kxStreamInfo info;
    kxDSP_Parent host;
    std::unique_ptr<LumoraDSP, Release> dsp;
    Product();
};

// Host parameter values (host index, normalised value) that put a section to work.
struct Context {
    const char* name;
    std::vector<std::pair<int, float>> values;
};
extern const std::vector<Context> kContexts;
inline constexpr int kEverySection = 0; // the context with every section of both parts at work

// The performance in the context, with host parameter `index` (when not negative) set to `value`
// after the context's values.
Render render(const Context& context, int index, float value);

float peakOf(const Render& r);

} // namespace productcontrols
