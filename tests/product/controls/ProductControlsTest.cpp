// Every control the host offers changes the sound somewhere: each host parameter of the product
// is set to its ends (and the middle of a list) in a series of contexts (every section of both
// parts at work, the defaults, Part B on, the arpeggiator on, the modulation and the delay
// mixed in, monophonic) until the render of a short performance differs from the context's own render. A
// parameter that changes nothing in any context fails, unless the design makes it inert (tabled
// with the design's words).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"
#include "product/dsp/LumoraMaxParameters.h"
#include "product/plugin/LumoraDSP.h"
#include "tests/product/controls/ProductControls.h"

namespace {

using productcontrols::Context;
using productcontrols::kContexts;
using productcontrols::Render;
using productcontrols::render;

#ifdef __SANITIZE_ADDRESS__
constexpr int kStride = 17; // the sanitizer build samples every seventeenth parameter
#else
constexpr int kStride = 1;
#endif

// Parameters the design leaves without an effect on the sound the host renders.
struct Inert {
    const char* id;
    const char* why; // the design's words
};
const std::vector<Inert> kInert = {
#include "tests/product/controls/InertControls.inc"
};

const Inert* inertOf(const std::string& id) {
    for (const Inert& i : kInert)
        if (id == i.id)
            return &i;
    return nullptr;
}

// The values a parameter is tried at in a context: its ends, and the middle entry of a list,
// each unless the context already has it.
std::vector<float> triedValues(const Context& context, int index, const kxParameterInfo* info) {
    const kxParameterType* type = info ? info->type : nullptr;
    float current = info ? info->defaultValue : -1.0f;
    for (const auto& [i, v] : context.values)
        if (i == index)
            current = v;
    std::vector<float> tried;
    std::vector<float> v = {0.0f, 1.0f};
    if (type && type->getStepCount() > 1)
        v.push_back(type->fromIndex(type->offset + type->getStepCount() / 2));
    for (float x : v)
        if (std::fabs(x - current) > 1e-6f)
            tried.push_back(x);
    return tried;
}

// The first context from `first` on in which a value of the parameter changes the render, or -1.
int actingContext(int index, const kxParameterInfo* info, std::map<int, Render>& baselines, int first = 0) {
    for (int c = first; c < int(kContexts.size()); ++c) {
        auto found = baselines.find(c);
        if (found == baselines.end())
            found = baselines.emplace(c, render(kContexts[size_t(c)], -1, 0.0f)).first;
        for (float value : triedValues(kContexts[size_t(c)], index, info))
            if (render(kContexts[size_t(c)], index, value) != found->second)
                return c;
    }
    return -1;
}

std::string hostId(productcontrols::Product& product, int index) {
    const kxParameterInfo* info = product.dsp->getParameterInfo(index);
    const char* id = info ? info->id : nullptr;
    return id ? std::string(id) : "#" + std::to_string(index);
}

TEST(ProductControls, TheRenderIsRepeatable) {
    const Render a = render(kContexts[1], -1, 0.0f), b = render(kContexts[1], -1, 0.0f);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_GT(productcontrols::peakOf(a), 0.01f);
}

// The host parameters in ranges of kRange, each range a test of its own (so that they run side
// by side).
constexpr int kRange = 20;
class ProductControlRange : public ::testing::TestWithParam<int> {};

TEST_P(ProductControlRange, EveryHostParameterChangesTheSoundInItsContext) {
    std::map<int, Render> baselines;
    productcontrols::Product product;
    const int count = product.dsp->getParameterCount(false);
    const int end = std::min(count, GetParam() + kRange);
    for (int index = GetParam(); index < end; index += kStride) {
        const kxParameterInfo* info = product.dsp->getParameterInfo(index);
        ASSERT_NE(info, nullptr) << index;
        const std::string id = hostId(product, index);
        const Inert* inert = inertOf(id);
        // A control the design leaves inert is tried where every section works.
        const int context = actingContext(index, info, baselines, inert ? productcontrols::kEverySection : 0);
        if (inert) {
            EXPECT_LT(context, 0) << id << " acts in \"" << (context >= 0 ? kContexts[size_t(context)].name : "")
                                  << "\": remove it from the inert table";
        } else {
            EXPECT_GE(context, 0) << id << " (host " << index << ") never changes the sound";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Host, ProductControlRange, ::testing::Range(0, LumoraDSPParam::kPublicCount, kRange),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "From" + std::to_string(info.param);
                         });

// The check's canary: a parameter the product does not route (an index past the host's) and a
// value the render ignores (the current value set again) change nothing; the volume trim does.
TEST(ProductControlsCanary, AControlThatDoesNothingIsCaught) {
    std::map<int, Render> baselines;
    productcontrols::Product product;
    const int unrouted = product.dsp->getParameterCount(true); // past the last record
    EXPECT_LT(actingContext(unrouted, nullptr, baselines), 0);
    const Context& defaults = kContexts[1];
    ASSERT_TRUE(defaults.values.empty());
    const float level = product.dsp->getParameterInfo(LumoraDSPParam::kLevel)->defaultValue;
    EXPECT_EQ(render(defaults, LumoraDSPParam::kLevel, level), baselines.at(1));
    EXPECT_GE(actingContext(LumoraDSPParam::kLevel, nullptr, baselines), 0);
}

} // namespace
