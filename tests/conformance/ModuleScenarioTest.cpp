// The module-level scenario: every registered module type that can be created walks through the
// rates and block patterns (reduced set; all of them with LUMORA_CONFORMANCE_FULL=1), each block
// judged by the suite's own check, under the real-time sanitizer with scripts/rtsan.sh.
#include "tests/conformance/Conformance.h"
#include "tests/support/ModuleWalk.h"

#include <limits>

#include "engine/core/ZxPart.h"

using namespace lumora::conformance;

namespace {

::testing::AssertionResult conformanceCheck(const lumora::test::BlockRender& render, int frames) {
    std::vector<std::vector<float>> outputs(2);
    return isGood(renderChecked([&](float* const* out, int n) { render(out, n); }, outputs, frames));
}

class ModuleScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(ModuleScenario, WalksCleanThroughRatesBlocksParametersAndTail) {
    ++totals().scenarios;
    const lumora::test::ModuleWalkMatrix matrix =
        fullMatrix() ? lumora::test::fullModuleMatrix() : lumora::test::reducedModuleMatrix();
    EXPECT_TRUE(lumora::test::walkModule(GetParam(), matrix, seed(), conformanceCheck)) << "seed " << seed();
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleScenario, ::testing::ValuesIn(lumora::test::creatableModuleTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A module that writes NaN into its last frame.
class NaNEffect : public Orb::Zx::ZxEffect {
public:
    using ZxEffect::ZxEffect;
    void process(const float**, float** outputs, int frames, unsigned*, int) override {
        outputs[0][frames - 1] = std::numeric_limits<float>::quiet_NaN();
    }
};
kxDSP* createNaNEffect(kxDSP_Parent* parent, kxStreamInfo* info) {
    return new NaNEffect(parent, info);
}

TEST(ConformanceCanary, AModuleThatWritesNaNFailsTheModuleScenario) {
    const Totals before = totals();
    const ::testing::AssertionResult r = lumora::test::walkModule("NaNCanary", {{48000.0}, {64}}, seed(),
                                                                  conformanceCheck, createNaNEffect);
    totals() = before;
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("NaN"), std::string::npos) << r.message();
}

} // namespace
