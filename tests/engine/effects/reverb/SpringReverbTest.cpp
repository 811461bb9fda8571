// The spring reverb: the response tables and their choice by rate, the low cut's boost and cut,
// 'PTCC' and the contract.
#include "engine/effects/ReverbCore.h"
#include "engine/effects/reverb/SpringReverb.h"
#include "framework/FourCC.h"
#include "tests/engine/effects/reverb/ReverbRig.h"
#include "tests/support/Signal.h"

#include <complex>
#include <numbers>

namespace {

using namespace reverbtest;
using SP = Orb::Zx::SpringReverb;

TEST(SpringReverb, TableAndFactorByRate) {
    struct Case {
        float rate;
        int taps, factor;
    };
    for (Case c : {Case{22050.0f, 366, 1}, Case{24000.0f, 399, 1}, Case{32000.0f, 266, 2}, Case{44100.0f, 244, 3}, Case{48000.0f, 266, 3}, Case{88200.0f, 244, 6}, Case{96000.0f, 266, 6},
                   Case{192000.0f, 266, 12}}) {
        Rig rig("SpringReverb", c.rate, 256);
        EXPECT_EQ(static_cast<SP&>(*rig).responseTaps(), c.taps) << c.rate;
        EXPECT_EQ(static_cast<SP&>(*rig).decimation(), c.factor) << c.rate;
    }
}

// Below 42 kHz the decimation keeps the tables near their own rate (at 22.05 kHz every third
// sample played them an octave low and twice as long): the decay matches that of 44.1 or 48 kHz.
TEST(SpringReverb, LowRatesKeepTheDecay) {
    static constexpr double kTones[] = {150.0, 400.0, 900.0, 2000.0, 4000.0};
    const auto measure = [](float rate, double* rt, double* levelDb) {
        Rig rig("SpringReverb", rate, 256, {{SP::kMix, 1.0f}});
        *rt = schroederRt60(rig.impulse(size_t(rate * 6.0f)).l, rate);
        Rig tone("SpringReverb", rate, 256, {{SP::kMix, 1.0f}});
        Stereo x(size_t(rate * 1.5f));
        for (size_t i = 0; i < x.l.size(); ++i) {
            double v = 0.0;
            for (double hz : kTones)
                v += 0.1 * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate);
            x.l[i] = x.r[i] = float(v);
        }
        x.run(*tone, 256);
        const size_t from = size_t(rate * 0.5f);
        double power = 0.0;
        for (double hz : kTones) {
            const double m = lumora::test::toneMagnitude(x.l.data() + from, x.l.size() - from, hz, rate);
            power += m * m;
        }
        *levelDb = 10.0 * std::log10(power);
    };
    // Each low rate against the rate of its table's family.
    for (auto [rate, ref] : {std::pair{22050.0f, 44100.0f}, std::pair{24000.0f, 48000.0f}, std::pair{32000.0f, 48000.0f}}) {
        double rt, level, rtRef, levelRef;
        measure(rate, &rt, &level);
        measure(ref, &rtRef, &levelRef);
        EXPECT_NEAR(rt / rtRef, 1.0, 0.1) << rate << ": " << rt << " s against " << rtRef << " s";
        // The level at full wet: the factor-3 hold of 44.1 and 48 kHz dulls the top tone, which a
        // convolution at (nearly) the full rate keeps (4000 Hz +13 dB at 22.05 kHz): the five tones
        // together within 2.5 dB.
        EXPECT_NEAR(level, levelRef, 2.5) << rate;
    }
}

// Arrival time of the first echo at frequency f (cycles per sample): the peak of the response's
// envelope through a Gaussian band around f, within the first `window` taps.
double arrival(const float* h, int window, double f) {
    const double width = 0.02;
    const int half = 40;
    double best = 0.0, at = 0.0;
    for (int n = 0; n < window; ++n) {
        std::complex<double> acc = 0.0;
        for (int k = -half; k <= half; ++k) {
            const int j = n - k;
            if (j < 0 || j >= window)
                continue;
            const double g = std::exp(-0.5 * std::pow(2.0 * std::numbers::pi * width * k, 2.0));
            acc += g * double(h[j]) * std::polar(1.0, 2.0 * std::numbers::pi * f * k);
        }
        if (std::abs(acc) > best)
            best = std::abs(acc), at = n;
    }
    return at;
}

// The authored responses: the four leading values, the peaks and sums, and a dispersive first
// arrival (its group delay falls as the frequency rises).
TEST(SpringReverb, ResponseTables) {
    struct Case {
        const float* table;
        int taps;
        float lead[4];
        float sum;
    };
    for (Case c : {Case{Orb::Zx::kSpringResponse244, 244, {-0.0526733f, -0.0997300f, -0.1118500f, -0.0559700f}, 0.1265f},
                   Case{Orb::Zx::kSpringResponse266, 266, {-0.0375366f, -0.0834656f, -0.1132510f, -0.0956726f}, 0.1309f}}) {
        SCOPED_TRACE(c.taps);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(c.table[k], c.lead[k]);
        const auto [lo, hi] = std::minmax_element(c.table, c.table + c.taps);
        // The wide table samples the narrow one's chirp more finely: its positive peak is 0.57.
        EXPECT_NEAR(*hi, 0.51f, 0.07f);
        EXPECT_NEAR(*lo, -0.95f, 0.01f);
        double sum = 0.0;
        for (int k = 0; k < c.taps; ++k)
            sum += c.table[k];
        EXPECT_NEAR(sum, c.sum, 1e-4);
        // The highs arrive first: the arrival time falls as the frequency rises.
        double previous = 1e9;
        for (double f : {0.04, 0.08, 0.12, 0.16, 0.2}) {
            const double t = arrival(c.table, c.taps / 3, f);
            EXPECT_LT(t, previous) << f;
            previous = t;
        }
    }
}

// One spring at the two reduced rates: the 266 taps at 16 kHz answer a tone as the 244 taps at
// 14.7 kHz do, in level and in phase (which sets how the wet adds to the dry). Two springs of
// their own left the 48 and 96 kHz multitone 2.3 to 3.1 dB low, its 100 Hz tone by 8 dB.
TEST(SpringReverb, BothTablesGiveTheSameResponseInHz) {
    const auto response = [](const float* h, int taps, double rate, double hz) {
        std::complex<double> acc = 0.0;
        for (int k = 0; k < taps; ++k)
            acc += double(h[k]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(k) / rate);
        return acc;
    };
    struct Case {
        double hz, levelDb, degrees;
    };
    // Up to 4 kHz the bilinear map of the all-passes bends the phase a little.
    for (Case c : {Case{100.0, 0.5, 10.0}, Case{300.0, 0.5, 10.0}, Case{700.0, 0.6, 15.0}, Case{1500.0, 0.8, 15.0},
                   Case{4000.0, 1.5, 45.0}}) {
        const std::complex<double> narrow = response(Orb::Zx::kSpringResponse244, 244, 14700.0, c.hz);
        const std::complex<double> wide = response(Orb::Zx::kSpringResponse266, 266, 16000.0, c.hz);
        EXPECT_NEAR(20.0 * std::log10(std::abs(wide) / std::abs(narrow)), 0.0, c.levelDb) << c.hz;
        EXPECT_NEAR(std::arg(wide / narrow) * 180.0 / std::numbers::pi, 0.0, c.degrees) << c.hz;
    }
}

// LowCut 0 boosts the low band (+3), LowCut 1 cancels it (-1): the wet level of a 80 Hz tone
// against that of a 2 kHz tone.
TEST(SpringReverb, LowCutBoostsOrCancelsTheLows) {
    const float rate = 48000.0f;
    const auto wetRatio = [&](float lowCut) {
        double level[2];
        int k = 0;
        for (double hz : {80.0, 2000.0}) {
            Rig rig("SpringReverb", rate, 256, {{SP::kMix, 1.0f}, {SP::kLowCut, lowCut}});
            Stereo s = fxtest::tone(hz, 0.25f, rate, size_t(rate));
            s.run(*rig, 256);
            level[k++] = lumora::test::rms(s.l.data() + 24000, 24000);
        }
        return lumora::test::toDb(level[0] / level[1]);
    };
    Rig zero("SpringReverb", rate, 256, {{SP::kLowCut, 0.0f}});
    Rig one("SpringReverb", rate, 256, {{SP::kLowCut, 1.0f}});
    EXPECT_FLOAT_EQ(static_cast<SP&>(*zero).lowCutGain(), 3.0f);
    EXPECT_FLOAT_EQ(static_cast<SP&>(*one).lowCutGain(), -1.0f);
    const double boosted = wetRatio(0.0f), cut = wetRatio(1.0f);
    EXPECT_GT(boosted - cut, 15.0) << boosted << " " << cut;
}

TEST(SpringReverb, PtccMakesTheTypeFullyWet) {
    struct Restore {
        ~Restore() { SP::mixDefault.reset(); }
    } restore;
    Rig rig("SpringReverb", 48000.0f, 256, {{SP::kWidth, 1.0f}});
    EXPECT_TRUE(rig->setData(orb::fourCC("PTCC"), nullptr, 0));
    EXPECT_FALSE(rig->setData(orb::fourCC("Zxzz"), nullptr, 0));
    Stereo(24000).run(*rig, 256);
    EXPECT_NEAR(static_cast<SP&>(*rig).dryGain(), 0.0f, 1e-6);
    EXPECT_NEAR(static_cast<SP&>(*rig).wetGain(), 0.2f - 0.035f, 1e-6);
    Rig later("SpringReverb", 48000.0f, 256);
    EXPECT_EQ(later->getParameter(SP::kMix), 1.0f);
    later->resetParameters();
    EXPECT_EQ(later->getParameter(SP::kMix), 1.0f);
}

TEST(SpringReverb, Contract) {
    fxtest::checkEffectContract("SpringReverb", 0.65f, 5.0f);
}

} // namespace
