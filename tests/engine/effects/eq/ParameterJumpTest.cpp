// Jumps of the filters' cutoff and resonance glide instead of clicking, over the whole glide and
// not only its first milliseconds.
#include "tests/engine/effects/ParameterJump.h"
#include "tests/support/HostVariation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The largest steady step of the tone through the type with the parameter held at each of 17
// values across its range: what the filter does anywhere along a glide (a resonant peak passing
// the tone raises its level on the way, which is no click).
double steadyStepAlong(const char* type, int index, float rate) {
    double most = 0.0;
    for (int k = 0; k <= 16; ++k) {
        fxtest::StreamAt info(rate, 256);
        fxtest::Created m(type, &info);
        m->setParameter(index, float(k) / 16.0f);
        m->prepare(&info);
        most = std::max(most, fxtest::jumpSteps(*m, rate, index, float(k) / 16.0f, 0.3, 0.01, 0.1).steady);
    }
    return most;
}

} // namespace

// From one end of its range to the other and back, at 44.1 kHz (and 96 kHz outside the
// sanitizer builds): the largest step in the
// 300 ms after the jump (a glide that only starts slowly would push its click past a short
// window) stays within 1.5 times the largest steady step along the way.
TEST(Filters, CutoffAndResonanceJumpsGlideWithoutClicks) {
    const fxtest::NamedJump jumps[] = {{"SaturationFilter", "Cutoff Frequency"},
                                       {"SaturationFilter", "Resonance Factor"},
                                       {"VintageFilter", "Cutoff"},
                                       {"VintageFilter", "Resonance"}};
    for (const float rate : {44100.0f, 96000.0f})
        for (const fxtest::NamedJump& j : jumps) {
            if (lumora::test::kUnderSanitizers && rate != 44100.0f)
                continue;
            SCOPED_TRACE(j.type);
            SCOPED_TRACE(j.parameter);
            SCOPED_TRACE(rate);
            int index = -1;
            {
                fxtest::StreamAt info(rate, 256);
                fxtest::Created probe(j.type, &info);
                index = fxtest::parameterNamed(*probe, j.parameter);
            }
            ASSERT_GE(index, 0) << "no parameter of that name";
            const double along = steadyStepAlong(j.type, index, rate);
            for (const float from : {0.0f, 1.0f}) {
                SCOPED_TRACE(from);
                fxtest::StreamAt info(rate, 256);
                fxtest::Created m(j.type, &info);
                m->setParameter(index, from);
                m->prepare(&info);
                const fxtest::JumpSteps steps = fxtest::jumpSteps(*m, rate, index, 1.0f - from, 0.3, 0.3);
                EXPECT_LT(steps.after, 1.5 * along) << "steady step along the way " << along;
            }
        }
}

// After a glide of the resonance the filter sounds as one set to the new value from the start:
// the glide lands on its target, its last stretch (too short to step) reaching the stages too.
// (A cutoff glide lands on its target as well, but the stages' own cutoff smoother rounds to a
// value that depends on the side it approaches from.)
TEST(Filters, ResonanceGlidesLandOnTheirTargets) {
    const float rate = 44100.0f;
    const fxtest::NamedJump jumps[] = {{"SaturationFilter", "Resonance Factor"}, {"VintageFilter", "Resonance"}};
    for (const fxtest::NamedJump& j : jumps)
        for (const float to : {0.3f, 0.9f}) {
            SCOPED_TRACE(j.type);
            SCOPED_TRACE(to);
            fxtest::StreamAt info(rate, 256);
            fxtest::Created glided(j.type, &info), set(j.type, &info);
            const int index = fxtest::parameterNamed(*glided, j.parameter);
            ASSERT_GE(index, 0) << "no parameter of that name";
            set->setParameter(index, to);
            set->prepare(&info);
            glided->setParameter(index, to);
            fxtest::Stereo a = fxtest::tone(220.0, 0.25f, rate, size_t(rate)), b = a;
            a.run(*glided, 256);
            b.run(*set, 256);
            double most = 0.0;
            for (size_t i = a.l.size() - size_t(rate / 10); i < a.l.size(); ++i)
                most = std::max({most, double(std::fabs(a.l[i] - b.l[i])), double(std::fabs(a.r[i] - b.r[i]))});
            EXPECT_LT(most, 1e-6) << "largest difference over the last 100 ms";
        }
}
