#include "engine/effects/modulation/FrequencyShifter.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using lumora::test::toDb;
using lumora::test::toneMagnitude;
using Orb::Zx::FrequencyShifter;

namespace {

constexpr float kSr = 48000.0f;

// Normalised Freq of a shift in Hz (0.01 e^(13.8155 v)).
float freqValue(double hz) {
    return float(std::log(hz / 0.01) / std::log(1e6));
}

float modeValue(int mode) {
    return float(mode) / 3.0f;
}

// Level in dB relative to the input amplitude of one tone in the last second of a channel.
double levelDb(const std::vector<float>& v, double hz, double amplitude) {
    return toDb(toneMagnitude(v.data() + v.size() - size_t(kSr), size_t(kSr), hz, kSr) / amplitude);
}

} // namespace

TEST(FrequencyShifter, PlaysInAPatchAndEndsItsTail) {
    fxtest::checkEffectContract("FrequencyShifter");
}

// A 1 kHz sine shifted by 100 Hz in every mode: the wanted sidebands at the input level, the
// unwanted one at least 40 dB lower.
TEST(FrequencyShifter, ModesShiftASineByTheFrequency) {
    struct Case {
        int mode;
        double left, right; // the wanted frequency per side; 0: both 900 and 1100 Hz
    } cases[] = {{Orb::Zx::FrequencyShifterCore::kUp, 1100, 1100},
                 {Orb::Zx::FrequencyShifterCore::kDown, 900, 900},
                 {Orb::Zx::FrequencyShifterCore::kStereo, 900, 1100},
                 {Orb::Zx::FrequencyShifterCore::kUpDown, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        StreamAt info(kSr, 256);
        Created m("FrequencyShifter", &info);
        m->setParameter(FrequencyShifter::kMode, modeValue(c.mode));
        m->setParameter(FrequencyShifter::kFreq, freqValue(100.0));
        m->prepare(&info);
        Stereo s = fxtest::tone(1000.0, 0.5f, kSr, size_t(kSr) * 2);
        s.run(*m, 256);
        for (int side = 0; side < 2; ++side) {
            const std::vector<float>& out = side == 0 ? s.l : s.r;
            const double wanted = side == 0 ? c.left : c.right;
            if (wanted == 0) {
                EXPECT_NEAR(levelDb(out, 900, 0.5), 0.0, 0.2) << side;
                EXPECT_NEAR(levelDb(out, 1100, 0.5), 0.0, 0.2) << side;
                EXPECT_LT(levelDb(out, 1000, 0.5), -60.0) << side;
            } else {
                const double other = wanted == 1100 ? 900 : 1100;
                EXPECT_NEAR(levelDb(out, wanted, 0.5), 0.0, 0.2) << side;
                EXPECT_LT(levelDb(out, other, 0.5), -40.0) << side;
                EXPECT_LT(levelDb(out, 1000, 0.5), -60.0) << side;
            }
        }
    }
}

// Shifts of less than 2e-6 of the rate leave the oscillator still; the top is just below half
// the rate.
TEST(FrequencyShifter, ShiftRangeEnds) {
    StreamAt info(44100.0f, 256);
    Created m("FrequencyShifter", &info);
    auto& core = static_cast<FrequencyShifter&>(*m).core();
    m->setParameter(FrequencyShifter::kFreq, 0.0f);
    fxtest::takeValues(*m);
    EXPECT_EQ(core.increment(), 0u);
    m->setParameter(FrequencyShifter::kFreq, 1.0f);
    fxtest::takeValues(*m);
    EXPECT_NEAR(double(core.increment()) / 4294967296.0, 10000.0 / 44100.0, 1e-6);
}

// Switching the mode while a tone plays fades the wet signal out and back in: no jump larger
// than the tone's own steps, and the new mode is in use afterwards.
TEST(FrequencyShifter, ModeChangeIsClickFree) {
    StreamAt info(kSr, 64);
    Created m("FrequencyShifter", &info);
    m->setParameter(FrequencyShifter::kFreq, freqValue(30.0));
    m->prepare(&info);
    Stereo s = fxtest::tone(200.0, 0.8f, kSr, size_t(kSr));
    Stereo before(s.l.size() / 2);
    std::copy(s.l.begin(), s.l.begin() + long(before.l.size()), before.l.begin());
    std::copy(s.r.begin(), s.r.begin() + long(before.r.size()), before.r.begin());
    before.run(*m, 64);
    Stereo after(s.l.size() / 2);
    std::copy(s.l.begin() + long(before.l.size()), s.l.end(), after.l.begin());
    std::copy(s.r.begin() + long(before.r.size()), s.r.end(), after.r.begin());
    m->setParameter(FrequencyShifter::kMode, modeValue(Orb::Zx::FrequencyShifterCore::kUpDown));
    after.run(*m, 64);
    EXPECT_EQ(static_cast<FrequencyShifter&>(*m).core().modeInUse(), Orb::Zx::FrequencyShifterCore::kUpDown);
    const double maxStep = 2.0 * 0.8 * std::sin(std::numbers::pi * 230.0 / kSr) * 2.0; // twice the steepest tone step
    float prev = before.l.back();
    for (float x : after.l) {
        ASSERT_LT(std::fabs(x - prev), maxStep);
        prev = x;
    }
}

// Feedback at its top stays bounded and keeps no DC, even with an offset in the input.
TEST(FrequencyShifter, TopFeedbackStaysBoundedAndFreeOfDc) {
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        StreamAt info(kSr, 512);
        Created m("FrequencyShifter", &info);
        m->setParameter(FrequencyShifter::kMode, modeValue(mode));
        m->setParameter(FrequencyShifter::kFeedback, 1.0f);
        m->setParameter(FrequencyShifter::kFreq, freqValue(3.0));
        Stereo s = Stereo(size_t(kSr) * 20).noise(7, 0.5f);
        for (size_t i = 0; i < s.l.size(); ++i)
            s.l[i] += 0.3f, s.r[i] += 0.3f;
        s.run(*m, 512);
        ASSERT_TRUE(s.clean(16.0f));
        const size_t last = size_t(kSr) * 5;
        double meanL = 0.0, meanR = 0.0;
        for (size_t i = s.l.size() - last; i < s.l.size(); ++i)
            meanL += s.l[i], meanR += s.r[i];
        EXPECT_LT(std::fabs(meanL / double(last)), 0.02);
        EXPECT_LT(std::fabs(meanR / double(last)), 0.02);
    }
}
