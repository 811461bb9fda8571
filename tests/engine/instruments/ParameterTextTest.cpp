// Every public parameter of every registered instrument type: the text shown with its unit,
// typed back, gives a value that shows the same text (times in "ms" and "s", levels at "-Inf",
// the named shapes and mixes), at a sweep of values.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/ZxEnvelope.h"
#include "framework/kxDSP.h"
#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/InstrumentWalk.h"

namespace {

class InstrumentParameterTexts : public ::testing::TestWithParam<std::string> {};

TEST_P(InstrumentParameterTexts, TypedBackAsShown) {
    zxtest::EngineRig rig(2, 64, 48000.0f);
    Orb::Zx::ZxPatch* patch = rig.addPatch({GetParam().c_str()});
    kxDSP* part = patch ? patch->part(0) : nullptr;
    ASSERT_TRUE(part);
    int failures = 0;
    for (int i = 0; i < part->getParameterCount(false); ++i) {
        const kxParameterInfo* info = part->getParameterInfo(i);
        if (!info || !info->type || (info->flags & kxParamInternal) == kxParamInternal)
            continue;
        const kxParameterType& type = *info->type;
        for (int step = 0; step <= 100; ++step) {
            const float x = float(step) / 100.0f;
            char text[64] = {}, unit[32] = {}, again[64] = {}, unitAgain[32] = {};
            type.toText(text, sizeof text, x);
            type.getUnit(unit, sizeof unit, x);
            const std::string typed = unit[0] ? std::string(text) + " " + unit : std::string(text);
            // Typed while the parameter stands at the other end, so a text that is not read at
            // all shows.
            const float back = type.fromText(typed.c_str(), x < 0.5f ? 1.0f : 0.0f);
            type.toText(again, sizeof again, back);
            type.getUnit(unitAgain, sizeof unitAgain, back);
            if (std::string(again) + unitAgain != std::string(text) + unit && ++failures <= 12)
                ADD_FAILURE() << info->id << ": \"" << typed << "\" typed back shows \"" << again << " "
                              << unitAgain << "\"";
        }
    }
    EXPECT_EQ(failures, 0);
}

// The shared envelope time reads a bare number in seconds and a number with "ms" or "s" in that
// unit ("10.0 ms" was read as 10 s).
TEST(EnvelopeTimeText, ReadsTheUnitTyped) {
    const Orb::Zx::ZxEnvelopeTime type;
    const float current = 0.3f;
    const struct {
        const char* typed;
        double seconds;
    } cases[] = {
        {"10.0 ms", 0.010}, {"2.5ms", 0.0025}, {"2.5 MS", 0.0025}, {"2.50 s", 2.5},
        {"2.5", 2.5},       {" 0.8", 0.8},     {"800 ms", 0.8},    {"0 ms", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(type.toPlain(type.fromText(c.typed, current)), c.seconds, 1e-4 * c.seconds + 1e-6) << c.typed;
    EXPECT_NEAR(type.fromText("fast", current), current, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Registry, InstrumentParameterTexts,
                         ::testing::ValuesIn(lumora::test::creatableInstrumentTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
