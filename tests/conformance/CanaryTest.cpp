// The suite tests its own checks: modules broken on purpose must make the matching check fail.
#include "tests/conformance/Conformance.h"

#include <cmath>
#include <limits>
#include <memory>

using namespace lumora::conformance;

namespace {

// The canaries' blocks stay out of the suite's totals: the closing line counts the scenarios.
BlockReport renderWith(const Renderer& r) {
    std::vector<std::vector<float>> out(2);
    const Totals before = totals();
    BlockReport report = renderChecked(r, out, 64);
    totals() = before;
    return report;
}

} // namespace

TEST(ConformanceCanary, AModuleThatAllocatesInProcessFails) {
    const BlockReport report = renderWith([](float* const* o, int n) {
        auto scratch = std::make_unique<float[]>(size_t(n));
        o[0][0] = scratch[0] * 0.0f;
    });
    EXPECT_GE(report.allocations, 1u);
    EXPECT_GE(report.frees, 1u);
    EXPECT_FALSE(isGood(report));
}

TEST(ConformanceCanary, AModuleThatEmitsBadSamplesFails) {
    const struct {
        const char* name;
        float value;
        const char* found;
    } cases[] = {{"NaN", std::numeric_limits<float>::quiet_NaN(), "NaN"},
                 {"infinity", -std::numeric_limits<float>::infinity(), "infinity"},
                 {"subnormal", std::numeric_limits<float>::denorm_min() * 3.0f, "subnormal"},
                 {"too loud", 16.5f, "above 16"}};
    for (const auto& c : cases) {
        const BlockReport report = renderWith([&c](float* const* o, int n) { o[1][n - 1] = c.value; });
        EXPECT_FALSE(isGood(report)) << c.name;
        EXPECT_NE(report.dirt.find(c.found), std::string::npos) << report.dirt;
        EXPECT_NE(report.dirt.find("channel 1"), std::string::npos) << report.dirt;
    }
    // The edges that are still clean.
    const BlockReport fine = renderWith([](float* const* o, int) {
        o[0][0] = 16.0f;
        o[0][1] = -std::numeric_limits<float>::min();
    });
    EXPECT_TRUE(isGood(fine));
}
