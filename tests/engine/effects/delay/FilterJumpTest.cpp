// Jumps of the delays' tap filters and of the envelope's reach on the wet level glide instead of
// clicking: a one-pole cut-off coefficient, a tap filter's damping and the envelope's mix line
// each move to their new values over the smoothing time.
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

int indexOf(kxDSP& m, const char* name) {
    for (int i = 0; i < m.getParameterCount(true); ++i) {
        const kxParameterInfo* p = m.getParameterInfo(i);
        if (p && p->name && std::strcmp(p->name, name) == 0)
            return i;
    }
    return -1;
}

struct FilterJump {
    const char* type;
    const char* parameter;
    // Set before prepare: the wet echo alone (Mix 100 %, no feedback) bares a filter's step.
    std::vector<std::pair<const char*, float>> settings;
};

const std::vector<std::pair<const char*, float>> kWetEchoOnly = {{"Mix", 1.0f}, {"Feedback", 0.0f}};
// DynamicDelay's as well, with the envelope off the wet level (its reach at the centre).
const std::vector<std::pair<const char*, float>> kWetEchoOnlyUnducked = {
    {"Mix", 1.0f}, {"Feedback", 0.0f}, {"Env > Mix", 0.5f}};

} // namespace

TEST(Delays, TapFilterAndEnvelopeControlsJumpWithoutClicks) {
    constexpr float kRate = 48000.0f;
    const FilterJump jumps[] = {
        {"Delay", "High Cut", kWetEchoOnly},
        {"Delay", "Low Cut", kWetEchoOnly},
        {"DynamicDelay", "High Cut", kWetEchoOnlyUnducked},
        {"DynamicDelay", "Env > Mix", {}},
        {"FilterTapDelay", "Resonance", {}},
        {"FilterTapDelay", "Tap 2 Resonance", {}},
        {"DiffusorDelayMKII", "Low Cut", kWetEchoOnly},
    };
    for (const FilterJump& j : jumps) {
        for (float from : {0.0f, 1.0f}) {
            SCOPED_TRACE(::testing::Message() << j.type << " " << j.parameter << " from " << from);
            fxtest::StreamAt info(kRate, 256);
            fxtest::Created m(j.type, &info);
            for (const auto& [name, x] : j.settings) {
                ASSERT_GE(indexOf(*m, name), 0) << name;
                m->setParameter(indexOf(*m, name), x);
            }
            const int index = indexOf(*m, j.parameter);
            ASSERT_GE(index, 0);
            m->setParameter(index, from);
            m->prepare(&info);
            const fxtest::JumpSteps steps = fxtest::jumpSteps(*m, kRate, index, 1.0f - from);
            EXPECT_LT(steps.after, 2.0 * steps.steady) << "steady step " << steps.steady;
        }
    }
}
