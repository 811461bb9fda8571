// AnaloguePoly's band-limited oscillators measured alone: aliasing of the sawtooth, the square's
// missing even harmonics, the triangle and noise blends, hard sync.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/instruments/BlepOscillator.h"
#include "tests/engine/instruments/AliasMeasure.h"
#include "tests/support/Signal.h"

namespace {

using namespace lumora::test;
using Orb::Zx::BlepMaster;
using Orb::Zx::BlepNoise;
using Orb::Zx::BlepOscillator;
using Orb::Zx::BlepSlave;

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 65536;
constexpr size_t kSettle = 4096;

std::vector<float> renderMaster(float u, double hz, double rate = kRate) {
    BlepMaster m;
    const Orb::Zx::BlepShape shape = BlepOscillator::shapeOf(u);
    std::vector<float> out;
    float wrap = 0.0f;
    for (size_t i = 0; i < kFrames + kSettle; ++i) {
        const float y = BlepOscillator::renderMaster(m, shape, float(hz / rate), &wrap);
        if (i >= kSettle)
            out.push_back(y);
    }
    return out;
}

double binOf(double hz, size_t n) {
    return hz * double(n) / kRate;
}

// The strongest magnitude within `bins` of a frequency, in dB.
double levelNear(const std::vector<double>& spectrum, double hz, int bins = 3) {
    const int centre = int(std::lround(binOf(hz, (spectrum.size() - 1) * 2)));
    double best = 0.0;
    for (int k = std::max(1, centre - bins); k <= std::min(int(spectrum.size()) - 1, centre + bins); ++k)
        best = std::max(best, spectrum[size_t(k)]);
    return toDb(best);
}

// The sawtooth keeps its non-harmonic energy 50 dB below the harmonics: the total and the loudest
// bin. Notes 84..105 (1047..3520 Hz, non-integer ratios of either rate, so aliases fall between
// the harmonics) count the audible band up to 20 kHz; a 5 kHz tone at 48 kHz counts the whole
// band to the Nyquist frequency, so its 25 kHz harmonic's image at 23 kHz counts too.
TEST(BlepOscillator, SawtoothKeepsNonHarmonicEnergy50dBDown) {
    struct Case {
        double rate, hz, topHz;
    };
    std::vector<Case> cases = {{48000.0, 5000.0, 24000.0}};
    for (double rate : {44100.0, 48000.0})
        for (int note = 84; note <= 105; ++note)
            cases.push_back({rate, 440.0 * std::exp2((note - 69) / 12.0), 20000.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, tone " << c.hz << " Hz");
        const auto a = measureAliasing(renderMaster(0.0f, c.hz, c.rate), c.rate, c.hz, c.topHz);
        EXPECT_LT(a.totalDb, -50.0);
        EXPECT_LT(a.worstDb, -50.0) << "at " << a.worstHz << " Hz";
    }
    // The measure's canary: a naive sawtooth of note 97 at 44.1 kHz aliases far above the bound.
    std::vector<float> naive(kFrames);
    const double hz = 440.0 * std::exp2(28 / 12.0);
    for (size_t i = 0; i < naive.size(); ++i)
        naive[i] = float(2.0 * std::fmod(double(i) * hz / 44100.0, 1.0) - 1.0);
    EXPECT_GT(measureAliasing(naive, 44100.0, hz).totalDb, -40.0);
}

TEST(BlepOscillator, SquareAndTriangleHarmonics) {
    const double hz = 440.0;
    const std::vector<float> square = renderMaster(1.0f, hz);
    const std::vector<double> s = magnitudeSpectrum(square.data(), square.size());
    const double f = levelNear(s, hz);
    for (int h : {2, 4, 6})
        EXPECT_LT(levelNear(s, h * hz) - f, -30.0) << "square harmonic " << h;
    EXPECT_NEAR(levelNear(s, 3 * hz) - f, toDb(1.0 / 3.0), 1.0);

    const std::vector<float> triangle = renderMaster(-1.0f, hz);
    const std::vector<double> t = magnitudeSpectrum(triangle.data(), triangle.size());
    const double ft = levelNear(t, hz);
    EXPECT_NEAR(levelNear(t, 3 * hz) - ft, toDb(1.0 / 9.0), 1.5);
    EXPECT_LT(levelNear(t, 2 * hz) - ft, -30.0);
    EXPECT_TRUE(isClean(triangle, 4.0f));
}

// The slave at shape -1 is interpolated noise: it no longer repeats with its period.
TEST(BlepOscillator, SlaveBlendsIntoNoise) {
    const int period = 120;
    auto repeatError = [&](float u) {
        BlepSlave s;
        BlepNoise noise;
        noise.rate = float(20000.0 / kRate);
        const Orb::Zx::BlepShape shape = BlepOscillator::shapeOf(u);
        unsigned seed = 1;
        std::vector<float> x;
        for (size_t i = 0; i < 24000; ++i) {
            seed = seed * 1103515245u + 12345u;
            const float n = BlepOscillator::renderNoise(noise, float((seed >> 16) & 0x7fff) / 32767.0f - 0.5f);
            x.push_back(BlepOscillator::renderSlave(s, shape, 1.0f / float(period), BlepOscillator::kNoWrap, n));
        }
        double diff = 0.0, power = 0.0;
        for (size_t i = 4000; i + period < x.size(); ++i) {
            diff += (x[i + period] - x[i]) * (x[i + period] - x[i]);
            power += x[i] * x[i];
        }
        EXPECT_GT(power, 1.0) << u;
        return std::sqrt(diff / power);
    };
    EXPECT_LT(repeatError(0.0f), 0.01);
    EXPECT_GT(repeatError(-1.0f), 0.5);
}

// A synced slave restarts at each master wrap: it repeats with the master's period.
TEST(BlepOscillator, HardSyncRepeatsWithTheMasterPeriod) {
    const int period = 120; // master at 400 Hz
    for (bool synced : {true, false}) {
        BlepMaster m;
        BlepSlave s;
        const Orb::Zx::BlepShape saw = BlepOscillator::shapeOf(0.0f);
        std::vector<float> x;
        for (int i = 0; i < 24000; ++i) {
            float wrap = 0.0f;
            BlepOscillator::renderMaster(m, saw, 1.0f / float(period), &wrap);
            x.push_back(BlepOscillator::renderSlave(s, saw, 1.7f / float(period), synced ? wrap : BlepOscillator::kNoWrap, 0.0f));
        }
        double diff = 0.0, power = 0.0;
        for (size_t i = 12000; i + period < x.size(); ++i) {
            diff += (x[i + period] - x[i]) * (x[i + period] - x[i]);
            power += x[i] * x[i];
        }
        const double error = std::sqrt(diff / power);
        if (synced)
            EXPECT_LT(error, 0.01);
        else
            EXPECT_GT(error, 0.3);
        EXPECT_TRUE(isClean(x, 4.0f));
    }
}

// Shape values map to sawtooth level, pulse width and blend; the ends are clamped.
TEST(BlepOscillator, ShapeControls) {
    const struct {
        float u, level, width, blend;
    } cases[] = {{-1.5f, 1.0f, 0.5f, 1.0f}, {-0.5f, 1.0f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.5f, 0.0f},
                 {0.25f, 0.75f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.5f, 0.0f}, {1.99f, 0.0f, 0.995f, 0.0f},
                 {5.0f, 0.0f, 0.995f, 0.0f}, {std::nanf(""), 1.0f, 0.5f, 1.0f}};
    for (const auto& c : cases) {
        const Orb::Zx::BlepShape s = BlepOscillator::shapeOf(c.u);
        EXPECT_FLOAT_EQ(s.level, c.level) << c.u;
        EXPECT_FLOAT_EQ(s.width, c.width) << c.u;
        EXPECT_FLOAT_EQ(s.blend, c.blend) << c.u;
    }
}

} // namespace
