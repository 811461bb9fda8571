// Tube oscillators: band-limited waveforms, pulse and sync edges, noise blend, feedback delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TubeTestSupport.h"
#include "product/dsp/TubeOscillators.h"
#include "tests/support/Signal.h"

using namespace tube;

namespace {

// Renders tube oscillators one sample at a time and checks the result by spectrum, edge position,
// zero crossings or stored delay data. A test resets an oscillator with the shared falling-saw
// table and a delay mode and usually calls prepare before rendering. Sync travels between
// oscillators as one float per lane, where -1 means no event. Most spectral checks use 65536
// samples, so a bin is 48000 / 65536, about 0.732 Hz wide.
constexpr double kRate = 48000.0;

// The arrays hold four entries so that a one-lane or a four-lane oscillator can be passed. By
// default the first 48000 samples, one second at kRate, are rendered but dropped, so start-up
// transients stay out of the measurement.
template <class Osc> std::vector<float> renderOsc(Osc& osc, float increment, int frames, int skip = 48000) {
    std::vector<float> out;
    out.reserve(size_t(frames));
    float inc[4] = {increment, increment, increment, increment};
    float sync[4];
    float noSync[4] = {-1, -1, -1, -1};
    for (int i = 0; i < skip + frames; ++i) {
        const float v = osc.render(inc, 0.0f, noSync, sync);
        if (i >= skip)
            out.push_back(v);
    }
    return out;
}

} // namespace

TEST(TubeOscillator, SawtoothAliasingIsSixtyDecibelsBelowTheFundamental) {
    // Frequencies near 1, 5 and 10 kHz that place the fundamental on a bin of a 65536 FFT.
    for (double bin : {1365.0, 6827.0, 13653.0}) {
        // The block holds a whole number of cycles, so harmonics and their aliases both fall on
        // exact bins. For bin 1365 (999.76 Hz) the 49th harmonic is bin 66885, which folds to bin
        // 1349, 16 bins from the fundamental and therefore separable from it.
        const double f = bin * kRate / 65536.0;
        platform::RandomStream random(1);
        Vto1Oscillator osc;
        osc.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
        const float inc[1] = {float(f / kRate)};
        osc.prepare(inc, 0.0f, 0.0f, 0.0f, 48, DelayOff, true, random);
        // Written after prepare so that rendering starts from these values, whatever prepare left
        // in the fields.
        osc.shapeAmount = 0.0f;
        osc.sawWeight = 1.0f;
        osc.pulseThreshold = 0.5f;
        const auto x = renderOsc(osc, inc[0], 65536);
        const auto power = tubetest::powerSpectrum(x.data(), x.size());
        const double audible = tubetest::aliasedToFundamentalDb(power, f, kRate, 20.0, 20000.0);
        EXPECT_LT(audible, -60.0) << "at " << f << " Hz";
    }
}

// The limit here is -40 dB against -60 dB for the real oscillator, so the measure has to separate
// the two by a clear margin.
TEST(TubeOscillator, NaiveSawtoothFailsTheAliasingMeasure) {
    // Canary: a trivially sampled sawtooth at 5 kHz must not pass the same measurement.
    const double f = 6827.0 * kRate / 65536.0;
    std::vector<float> x(65536);
    double ph = 0.0;
    for (float& v : x) {
        v = float(0.5 - ph);
        ph += f / kRate;
        // Subtracting 1 keeps the fractional overshoot: ten steps of 0.10417 reach 1.0417 and
        // continue from 0.0417. Resetting to zero would change the pitch and move the fundamental
        // off its bin.
        if (ph >= 1.0)
            ph -= 1.0;
    }
    const auto power = tubetest::powerSpectrum(x.data(), x.size());
    EXPECT_GT(tubetest::aliasedToFundamentalDb(power, f, kRate, 20.0, 20000.0), -40.0);
}

TEST(TubeOscillator, SawtoothIsAFallingRampWithUnitJumps) {
    platform::RandomStream random(1);
    Vto1Oscillator osc;
    osc.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
    const float inc = 100.0f / float(kRate);
    osc.prepare(&inc, 0.0f, 0.0f, 0.0f, 48, DelayOff, true, random);
    const auto x = renderOsc(osc, inc, 4800);
    // Mostly falling: the per-sample slope between edges is about -increment.
    int falling = 0;
    // At 100 Hz a cycle is 480 samples, so this covers ten cycles. Requiring more than 4320
    // falling steps leaves about 47 per cycle for the rising edge and its ripple.
    for (size_t i = 1; i < x.size(); ++i)
        falling += x[i] < x[i - 1];
    EXPECT_GT(falling, int(x.size() * 9 / 10));
    // A jump of about 1 (the impulse's zero-frequency gain, 0.975) plus the band-limited
    // overshoot on both sides.
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    EXPECT_GT(*hi - *lo, 0.95f);
    EXPECT_LT(*hi - *lo, 1.25f);
    EXPECT_NEAR(lumora::test::zeroCrossingFrequency(x.data(), x.size(), kRate), 100.0, 0.5);
}

TEST(TubeOscillator, PulseWidthFollowsTheThreshold) {
    // W = 0 is a pulse whose high part lasts the fraction P of the cycle.
    for (float p : {0.5f, 0.75f, 0.9f}) {
        platform::RandomStream random(1);
        Vto1Oscillator osc;
        osc.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
        const float inc = 200.0f / float(kRate);
        osc.prepare(&inc, 0.0f, 0.0f, 0.0f, 48, DelayOff, true, random);
        osc.sawWeight = 0.0f;
        osc.pulseThreshold = p;
        const auto x = renderOsc(osc, inc, 48000);
        double mean = 0.0;
        for (float v : x)
            mean += v;
        mean /= double(x.size());
        int high = 0;
        // Comparing with the mean makes the count independent of any constant offset, since the
        // mean lies between the two pulse levels. With p = 0.75 a 240-sample cycle should have
        // about 180 high samples, and the 0.03 tolerance allows about 7 either way.
        for (float v : x)
            high += v > mean;
        EXPECT_NEAR(double(high) / double(x.size()), p, 0.03) << "threshold " << p;
    }
}

TEST(TubeOscillator, SyncOutMarksWrapSamplesOnly) {
    platform::RandomStream random(1);
    Vto1Oscillator osc;
    osc.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
    const float inc = 0.013f;
    osc.prepare(&inc, 0.0f, 0.0f, 0.0f, 48, DelayOff, true, random);
    int wraps = 0;
    for (int i = 0; i < 10000; ++i) {
        // Zero is neither the -1 marker nor a valid event position, so a render call that left
        // this unwritten would fail the check below.
        float sync = 0.0f;
        osc.render(&inc, 0.0f, nullptr, &sync);
        if (sync != -1.0f) {
            ++wraps;
            EXPECT_GT(sync, 0.0f);
            EXPECT_LE(sync, 1.0f);
        }
    }
    // 10000 steps of 0.013 advance the phase by 130 cycles; the tolerance of one allows for a wrap
    // at either end of the run.
    EXPECT_NEAR(wraps, 130, 1);
}

TEST(TubeOscillator, HardSyncLocksVto2ToTheMasterFrequency) {
    platform::RandomStream random(1);
    Vto1Oscillator master;
    Vto2Oscillator slave;
    master.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
    slave.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
    const float m = 220.0f / float(kRate), s = 537.0f / float(kRate);
    master.prepare(&m, 0.0f, 0.0f, 0.0f, 48, DelayOff, true, random);
    slave.prepare(&s, 0.0f, 0.0f, 20000.0f / float(kRate), 48, DelayOff, true, random);
    slave.startPhase(false, random);
    std::vector<float> x;
    for (int i = 0; i < 48000 + 65536; ++i) {
        float sync;
        // The master must render first, because the slave consumes the sync value of the same
        // sample.
        master.render(&m, 0.0f, nullptr, &sync);
        const float v = slave.render(&s, 0.0f, &sync, nullptr);
        if (i >= 48000)
            x.push_back(v);
    }
    ASSERT_TRUE(lumora::test::isClean(x, 4.0f));
    // The synced wave repeats at the master's period: its spectrum has no line at 537 Hz but
    // lines at multiples of 220 Hz.
    const auto power = tubetest::powerSpectrum(x.data(), x.size());
    const double binHz = kRate / 65536.0;
    // Takes the strongest of seven bins because a frequency seldom falls on a bin centre: 440 Hz
    // is bin 600.75, so bins 598 to 604 are searched.
    auto at = [&](double hz) {
        double best = 0.0;
        for (int b = -3; b <= 3; ++b)
            best = std::max(best, power[size_t(std::lround(hz / binHz) + b)]);
        return best;
    };
    EXPECT_GT(10 * std::log10(at(440.0) / at(537.0)), 20.0);
}

TEST(TubeOscillator, NoiseAmountBlendsHeldNoiseIntoVto2) {
    platform::RandomStream random(7);
    for (float amount : {0.0f, 1.0f}) {
        Vto2Oscillator osc;
        osc.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
        const float inc = 300.0f / float(kRate);
        osc.prepare(&inc, 0.0f, 0.0f, 20000.0f / float(kRate), 48, DelayOff, true, random);
        osc.shapeAmount = amount;
        std::vector<float> x;
        float sync = -1.0f;
        for (int i = 0; i < 48000; ++i) {
            // The scale is 1/32767, so a draw of 0 gives -0.5 and a draw of 32767 gives +0.5.
            const float n = float(random.next()) * 3.0518509e-05f - 0.5f;
            x.push_back(osc.render(&inc, n, &sync, nullptr));
        }
        const double zc = lumora::test::zeroCrossingFrequency(x.data() + 4800, x.size() - 4800, kRate);
        if (amount == 0.0f)
            EXPECT_NEAR(zc, 300.0, 2.0);
        else
            EXPECT_GT(zc, 3000.0); // noise crosses far more often
    }
}

TEST(TubeOscillator, CombFeedbackStaysBoundedAndKeepsThePitch) {
    platform::RandomStream random(1);
    Vto1QuadOscillator osc;
    osc.reset(float(kRate), tubeTables().fallingSaw, DelayComb);
    const float f = 220.0f / float(kRate);
    float inc[4] = {f, f, f, f};
    std::vector<float> x;
    float sync[4];
    for (int i = 0; i < 96000; ++i) {
        // Prepare runs again for each block of 192 samples, with its flag true only for the first
        // block, so delay state has to carry across blocks.
        if (i % 192 == 0)
            osc.prepare(inc, 1.0f, 0.8f, 0.0f, 192, DelayComb, i == 0, random);
        x.push_back(osc.render(inc, 0.0f, nullptr, sync));
    }
    EXPECT_TRUE(lumora::test::isClean(x, 16.0f));
    for (int k = 0; k < 4; ++k) {
        // Checked once after rendering, on what the line then holds; the small margin allows for
        // float rounding.
        const CombLine& loop = osc.delay().comb(k).loop;
        for (int i = 0; i < CombLine::kLength; ++i)
            ASSERT_LE(std::fabs(loop.data[i]), 0.5f + 1e-6f);
    }
    // With Delay Time 1 both lines are one period long, so the sound stays harmonic: nearly all of
    // its energy lies at multiples of 220 Hz.
    const auto power = tubetest::powerSpectrum(x.data() + 30000, 65536);
    const double binHz = kRate / 65536.0;
    double harmonic = 0.0, total = 0.0;
    // Bins 0 to 4 are left out because they round to multiple zero, and a constant offset would
    // then count as harmonic energy.
    for (size_t b = 5; b < power.size(); ++b) {
        total += power[b];
        // Bin 601 is 440.19 Hz, 0.19 Hz from a multiple, and counts; bin 450 is 329.6 Hz, about
        // 110 Hz away, and does not. The accepted bands cover only about 5% of the bins, so evenly
        // spread noise would score near 0.05.
        const double h = double(b) * binHz / 220.0;
        if (std::fabs(h - std::round(h)) * 220.0 < 8 * binHz)
            harmonic += power[b];
    }
    EXPECT_GT(harmonic / total, 0.99);
}

TEST(TubeOscillator, RepitchTableStaysSaturatedAndReadOffsetFollowsDelayTime) {
    platform::RandomStream random(1);
    Vto2QuadOscillator osc;
    osc.reset(float(kRate), tubeTables().fallingSaw, DelayRepitch);
    const float f = 110.0f / float(kRate);
    float inc[4] = {f, f, f, f};
    osc.prepare(inc, 0.25f, 1.0f, 0.4f, 192, DelayRepitch, true, random);
    osc.prepare(inc, 0.5f, 1.0f, 0.4f, 192, DelayRepitch, false, random);
    // Delay time 0.5 gives int(2048 + 4096.5) = 6144, while the earlier 0.25 would give 5120, so
    // this shows the second prepare took effect. The modulo wraps a delay time of 1 from 8192 to
    // 0.
    EXPECT_EQ(osc.delay().readOffset(), int(0.5f * 4096 + 4096.5f) % 8192);
    std::vector<float> x;
    float sync[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 48000; ++i)
        x.push_back(osc.render(inc, 0.0f, sync, nullptr));
    EXPECT_TRUE(lumora::test::isClean(x, 16.0f));
    for (int i = 0; i < 8192; ++i)
        ASSERT_LE(std::fabs(osc.delay().waveTable()[i]), 0.6666671f);
}

// Phase 0 is the top of the falling ramp, hence 0.5. The random start is drawn 50 times, and each
// draw must stay within 0.1 to 0.9, away from the wrap.
TEST(TubeOscillator, StartPhaseSetsTheWaveformValue) {
    platform::RandomStream random(3);
    Vto2Oscillator osc;
    osc.reset(float(kRate), tubeTables().fallingSaw, DelayOff);
    osc.startPhase(false, random);
    EXPECT_EQ(osc.phase(0), 0.0f);
    EXPECT_FLOAT_EQ(osc.waveform(0), 0.5f);
    for (int i = 0; i < 50; ++i) {
        osc.startPhase(true, random);
        EXPECT_GE(osc.phase(0), 0.1f);
        EXPECT_LE(osc.phase(0), 0.9f);
    }
}
