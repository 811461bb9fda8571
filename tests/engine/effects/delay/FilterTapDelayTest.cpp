// "FilterTapDelay": taps at fractions of the master time, polarity, pan law, the unmodulated
// centre of ModDepth, the cut-off limit, resonant filters at their extremes, the linked feedback
// delay, 'Zxzz' and the random modulation staying inside the line.
#include "engine/effects/delay/FilterTapDelay.h"

#include "tests/engine/effects/ParameterJump.h"
#include "tests/engine/effects/delay/DelayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Orb::Zx;
using delaytest::DelayRig;
using delaytest::echoes;
using fxtest::Stereo;
using F = FilterTapDelay;

namespace {

int tap(int k, int field) {
    return F::kTap1 + FilterTapCore::kTapFields * k + field;
}

const FilterTapCore& coreOf(DelayRig& rig) {
    return static_cast<F&>(*rig.m).core();
}

// Every tap unfiltered at full level; no feedback; master "2" (48000 frames at 120 BPM).
void plainTaps(DelayRig& rig) {
    rig.set(F::kFeedback, 0.0f);
    for (int k = 0; k < 8; ++k) {
        rig.set(tap(k, FilterTapCore::kFilter), 0.0f);
        rig.set(tap(k, FilterTapCore::kLevel), 1.0f);
    }
    rig.warm(48000);
}

} // namespace

TEST(FilterTapDelay, ImpulseGivesTapsAtEighthsOfTheMaster) {
    for (float mode : {0.0f, 0.2f}) { // Off, and Sine with ModDepth 0.5: no modulation
        DelayRig rig("FilterTapDelay");
        rig.set(F::kModMode, mode);
        rig.set(tap(3, FilterTapCore::kPhase), 1.0f); // tap 4 inverted
        plainTaps(rig);
        const double master = coreOf(rig).master();
        EXPECT_NEAR(master, 48000.0, 1e-3);
        EXPECT_EQ(coreOf(rig).depthTarget(), 0.0f);
        const Stereo s = rig.impulse(48000 + 100, 0, 1.0f, 1.0f);
        std::vector<float> sum(s.l.size());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] = s.l[i] + s.r[i];
        const auto at = echoes(sum, 0.1f);
        ASSERT_EQ(at.size(), 8u) << mode; // eight taps after the dry impulse
        // The modulated path writes the line with its sign turned.
        const float sign = mode == 0.0f ? 1.0f : -1.0f;
        for (int k = 1; k <= 8; ++k) {
            EXPECT_EQ(coreOf(rig).tapLength(k - 1), int(float(k) / 8.0f * master));
            EXPECT_EQ(at[size_t(k - 1)], size_t(coreOf(rig).tapLength(k - 1))) << mode << " tap " << k;
            const float expected = k == 4 ? -sign : sign;
            EXPECT_GT(sum[at[size_t(k - 1)]] * expected, 0.0f) << mode << " tap " << k;
        }
    }
}

TEST(FilterTapDelay, TapLevelAndPanLaw) {
    DelayRig rig("FilterTapDelay");
    rig.set(F::kMix, 0.5f);
    rig.set(tap(0, FilterTapCore::kLevel), 1.0f); // tap 1 sits at pan 0
    rig.set(tap(2, FilterTapCore::kLevel), 1.0f); // tap 3 at the centre
    fxtest::takeValues(*rig.m);
    EXPECT_NEAR(coreOf(rig).tapGain(0), 3.0f * 0.7071f, 1e-3f);
    EXPECT_NEAR(coreOf(rig).tapGain(2), 3.0f, 1e-6f);
    rig.set(F::kSync, 0.0f);
    rig.set(tap(0, FilterTapCore::kFilter), 0.0f);
    for (int k = 1; k < 8; ++k)
        rig.set(tap(k, FilterTapCore::kOn), 0.0f);
    rig.set(F::kFeedback, 0.0f);
    rig.warm(48000);
    const Stereo s = rig.impulse(48000, 0, 0.5f, 0.5f);
    EXPECT_GT(lumora::test::peak(s.l.data() + 1, s.l.size() - 1), 1.0); // 2.12 x the impulse sum
    EXPECT_LT(lumora::test::peak(s.r.data() + 1, s.r.size() - 1), 1e-6); // pan 0: left only
}

TEST(FilterTapDelay, CutoffsStayAtFourTenthsOfTheRate) {
    for (float rate : {22050.0f, 48000.0f}) {
        DelayRig rig("FilterTapDelay", rate);
        rig.set(F::kMasterCutoff, 1.0f);
        for (int k = 0; k < 8; ++k)
            rig.set(tap(k, FilterTapCore::kCutoff), 1.0f);
        fxtest::takeValues(*rig.m);
        const double w = 2.0 * std::numbers::pi * 0.4, c = 1.0 - std::cos(w);
        for (int k = 0; k < 8; ++k) {
            EXPECT_GT(coreOf(rig).tapCutoffHz(k), 0.4f * rate);
            // The coefficient is that of 0.4 x rate at the tap's damping (0.5 - 0.95 x 0.5 for
            // tap 1's 0.7, 0.5 - 0.475 held at 0.05 ... as MasterReso 0.5 leaves m = 1).
            const double damping = std::clamp(1.0 - 0.95 * (k == 0 ? 0.7 : 0.5), 0.05, 1.0);
            const double q = damping * 0.5 * c;
            EXPECT_NEAR(coreOf(rig).tapCoef(k), std::sqrt(q * q + 2.0 * c) - q, 1e-5) << rate << " " << k;
        }
    }
}

// A tap's cut-off and the sweep's depth glide: a jump of either leaves no sample step larger
// than twice the steady one (a sine through tap 2 alone, no feedback; the sweep at its slowest).
TEST(FilterTapDelay, CutoffJumpsDoNotClick) {
    struct Jump {
        const char* name;
        int index;
        float from, to;
    };
    const Jump jumps[] = {{"tap 2 cutoff", tap(1, FilterTapCore::kCutoff), 0.3f, 1.0f},
                          {"tap 2 cutoff down", tap(1, FilterTapCore::kCutoff), 1.0f, 0.3f},
                          {"cutoff depth", F::kCutoffDepth, 0.0f, 1.0f}};
    for (const Jump& j : jumps)
        for (float rate : {44100.0f, 96000.0f}) {
            DelayRig rig("FilterTapDelay", rate);
            rig.set(F::kFeedback, 0.0f);
            rig.set(F::kCutoffRate, 0.0f);
            for (int k = 0; k < 8; ++k)
                rig.set(tap(k, FilterTapCore::kOn), k == 1 ? 1.0f : 0.0f);
            rig.set(j.index, j.from);
            fxtest::takeValues(*rig.m);
            const auto steps = fxtest::jumpSteps(*rig.m, rate, j.index, j.to, 2.0);
            EXPECT_GT(steps.steady, 0.001) << j.name;
            EXPECT_LE(steps.after, 2.0 * steps.steady) << j.name << " at " << rate << ": steady " << steps.steady;
        }
}

// A resonance change lowers the filters' stability limit at once: a coefficient still gliding
// from a cut-off jump is held below it (top cut-offs at 22.05 kHz, Resonance from 0.9 to 0).
TEST(FilterTapDelay, ResonanceJumpDuringACutoffGlideStaysBounded) {
    DelayRig rig("FilterTapDelay", 22050.0f, 120.0, 1);
    rig.set(F::kMasterReso, 0.9f);
    for (int k = 0; k < 8; ++k)
        rig.set(tap(k, FilterTapCore::kCutoff), 0.0f);
    Stereo(2205).noise(4, 0.5f).run(*rig.m, 1);
    rig.set(F::kMasterCutoff, 1.0f);
    for (int k = 0; k < 8; ++k)
        rig.set(tap(k, FilterTapCore::kCutoff), 1.0f);
    Stereo(22050).noise(5, 0.5f).run(*rig.m, 1);
    rig.set(F::kMasterReso, 0.0f);
    Stereo s = Stereo(22050).noise(6, 0.5f);
    s.run(*rig.m, 1);
    EXPECT_TRUE(s.clean(16.0f));
}

TEST(FilterTapDelay, EveryFilterAtMaximumResonanceStaysBounded) {
    for (float type : {0.34f, 0.67f, 1.0f}) {
        DelayRig rig("FilterTapDelay", 48000.0f, 120.0, 512);
        rig.set(F::kMasterReso, 1.0f);
        rig.set(F::kCutoffDepth, 1.0f);
        rig.set(F::kCutoffRate, 1.0f);
        rig.set(F::kFeedback, 1.0f);
        for (int k = 0; k < 8; ++k) {
            rig.set(tap(k, FilterTapCore::kFilter), type);
            rig.set(tap(k, FilterTapCore::kReso), 1.0f);
            rig.set(tap(k, FilterTapCore::kLevel), 1.0f);
        }
        EXPECT_LT(delaytest::peakOverNoise(rig, 60), 1e3f) << type;
    }
}

TEST(FilterTapDelay, FeedbackDelayLinksToTheMasterAndZxzzLimitsTheLoop) {
    DelayRig rig("FilterTapDelay");
    fxtest::takeValues(*rig.m);
    EXPECT_EQ(coreOf(rig).feedbackDelay(), int(coreOf(rig).master()));
    rig.set(F::kMasterDelay, 6.0f / 16.0f); // "4": 24000 frames
    fxtest::takeValues(*rig.m);
    EXPECT_NEAR(coreOf(rig).master(), 24000.0, 1e-3);
    EXPECT_EQ(coreOf(rig).feedbackDelay(), int(coreOf(rig).master()));
    rig.set(F::kSync, 0.0f);
    rig.set(F::kFeedbackDelay, 0.0f); // 50 ms
    fxtest::takeValues(*rig.m);
    EXPECT_EQ(coreOf(rig).feedbackDelay(), 2400);
    rig.set(F::kFeedback, 0.95f);
    EXPECT_TRUE(rig.m->setData(orb::fourCC("Zxzz"), nullptr, 0));
    EXPECT_FALSE(rig.m->setData(orb::fourCC("Zxzy"), nullptr, 0));
    fxtest::takeValues(*rig.m);
    EXPECT_FLOAT_EQ(coreOf(rig).feedbackTarget(), 0.9f);
    EXPECT_FLOAT_EQ(rig.m->getParameter(F::kFeedback), 0.95f);
    // The display follows Sync and the mode, per instance.
    char text[kxParameterTextSize];
    rig.m->getParameterInfo(F::kFeedbackDelay)->type->toText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "Linked");
    rig.set(F::kModMode, 1.0f);
    rig.m->getParameterInfo(F::kModDepth)->type->toText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "-12.00");
}

// Every modulation shape at its deepest and fastest, S&H included: the reads stay inside the
// line (the sanitizers watch) and the output stays clean.
TEST(FilterTapDelay, DeepestModulationStaysInsideTheLine) {
    for (float mode : {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
        for (float depth : {0.0f, 1.0f}) {
            DelayRig rig("FilterTapDelay", 22050.0f, 120.0, 256);
            rig.set(F::kModMode, mode);
            rig.set(F::kModDepth, depth);
            rig.set(F::kModRate, 1.0f);
            Stereo s = Stereo(22050 * 3).noise(2, 1.0f);
            s.run(*rig.m, 256);
            EXPECT_TRUE(s.clean(1e3f)) << mode << " " << depth;
        }
    }
}

TEST(FilterTapDelay, MeetsTheEffectContract) {
    // Feedback 0.5 around the linked one-second loop rings about 20 s above 1e-6.
    fxtest::checkEffectContract("FilterTapDelay", 5.0f, 24.0f, 5e-2f);
}
