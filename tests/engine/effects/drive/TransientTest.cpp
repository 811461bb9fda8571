#include "engine/effects/drive/Transient.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/drive/DriveMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
Stereo render(const Stereo& in, drivetest::Settings settings, float sr = 48000.0f) {
    return drivetest::render("Transient", in, settings, sr);
}

// Four hits of a 220 Hz tone with an instant onset and a 150 ms decay, one every 0.5 s.
Stereo hits(float sr) {
    Stereo s(size_t(2.0f * sr));
    const size_t period = size_t(sr / 2);
    for (size_t i = 0; i < s.l.size(); ++i) {
        const double t = double(i % period) / sr;
        s.l[i] = s.r[i] = float(0.5 * std::exp(-t / 0.15) * std::sin(2.0 * std::numbers::pi * 220.0 * t));
    }
    return s;
}

// Peak of the attack (first 5 ms) and RMS of the sustain (150 .. 450 ms) of the last hit.
std::pair<double, double> attackAndSustain(const Stereo& s, float sr) {
    const size_t start = size_t(1.5f * sr);
    return {lumora::test::peak(s.l.data() + start, size_t(0.005f * sr)),
            lumora::test::rms(s.l.data() + start + size_t(0.15f * sr), size_t(0.3f * sr))};
}
} // namespace

TEST(Transient, Contract) {
    fxtest::checkEffectContract("Transient", 1.0f);
}

// Attack and Sustain at 0 % leave the input times the Output gain, whatever the detector does.
TEST(Transient, NeutralShapeIsTheOutputGain) {
    Stereo in(24000);
    in.noise(4, 0.05f);
    for (float output : {0.0f, 0.5f, 0.8f, 1.0f}) {
        const Stereo out = render(in, {{Transient::kOutput, output}, {Transient::kLimit, 0.0f}});
        const float gain = std::exp(4.60517f * (output - 0.5f));
        for (size_t i = 0; i < in.l.size(); i += 7) {
            ASSERT_NEAR(out.l[i], in.l[i] * gain, 1e-5f * gain) << output << " " << i;
            ASSERT_NEAR(out.r[i], in.r[i] * gain, 1e-5f * gain) << output << " " << i;
        }
    }
}

// Limit on caps each sample at magnitude 1; off, the samples pass.
TEST(Transient, LimitCapsAtOne) {
    Stereo in(4800);
    for (size_t i = 0; i < in.l.size(); ++i)
        in.l[i] = 1.5f, in.r[i] = -3.0f;
    const Stereo limited = render(in, {});
    const Stereo open = render(in, {{Transient::kLimit, 0.0f}});
    for (size_t i : {size_t(0), size_t(100), size_t(4799)}) {
        EXPECT_EQ(limited.l[i], 1.0f) << i;
        EXPECT_EQ(limited.r[i], -1.0f) << i;
        EXPECT_NEAR(open.l[i], 1.5f, 1e-4f) << i;
        EXPECT_NEAR(open.r[i], -3.0f, 1e-4f) << i;
    }
}

// Attack +100 % lifts the onset of a hit and -100 % lowers it; Sustain does the same to the
// decay, at two rates.
TEST(Transient, AttackAndSustainShapeAHit) {
    for (float sr : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(sr);
        const Stereo in = hits(sr);
        const auto [a0, s0] = attackAndSustain(render(in, {}, sr), sr);
        const auto [aUp, sUp0] = attackAndSustain(render(in, {{Transient::kAttack, 1.0f}}, sr), sr);
        const auto [aDown, sDown0] = attackAndSustain(render(in, {{Transient::kAttack, 0.0f}}, sr), sr);
        const auto [aUp1, sUp] = attackAndSustain(render(in, {{Transient::kSustain, 1.0f}}, sr), sr);
        const auto [aDown1, sDown] = attackAndSustain(render(in, {{Transient::kSustain, 0.0f}}, sr), sr);
        const double db = 20.0;
        EXPECT_GT(db * std::log10(aUp / a0), 1.5);
        EXPECT_LT(db * std::log10(aDown / a0), -1.5);
        EXPECT_GT(db * std::log10(sUp / s0), 3.0);
        EXPECT_LT(db * std::log10(sDown / s0), -3.0);
        std::printf("%.0f Hz: attack %+.1f / %+.1f dB, sustain %+.1f / %+.1f dB\n", sr, db * std::log10(aUp / a0),
                    db * std::log10(aDown / a0), db * std::log10(sUp / s0), db * std::log10(sDown / s0));
        (void)sUp0, (void)sDown0, (void)aUp1, (void)aDown1;
    }
}
