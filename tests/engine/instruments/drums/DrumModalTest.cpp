// The modal tone: its fundamental and partial ratios against the settings, the harmonize
// morph, the stereo width, the attack, and stability over random settings, rates and notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/instruments/drums/DrumModal.h"
#include "platform/Random.h"
#include "tests/support/AllocCounter.h"
#include "tests/engine/instruments/drums/DrumTestSupport.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;
using P = DrumModalSettings;

struct Stereo {
    std::vector<float> l, r;
};

// Each block is framed by beginBlock and endBlock, the last one too when it is cut short: 48000
// samples make 187 full blocks and one of 128. tick writes both channels through its references.
Stereo render(const DrumModalSettings& s, float sr, float ratio, size_t frames, int block = 256) {
    DrumModal m;
    m.start(s, 1.0f / sr, ratio);
    Stereo o;
    o.l.resize(frames);
    o.r.resize(frames);
    for (size_t i = 0; i < frames; i += size_t(block)) {
        m.beginBlock();
        const size_t n = std::min(frames - i, size_t(block));
        for (size_t j = 0; j < n; ++j)
            m.tick(o.l[i + j], o.r[i + j]);
        m.endBlock();
    }
    return o;
}

// A steady tone: no pitch fall, no spike.
DrumModalSettings steady(float sr) {
    DrumModalSettings s;
    s.reset(sr);
    s.set(P::On, 1.0f);
    s.set(P::Pitch, 0.0f);
    s.set(P::Attack, 0.0f);
    return s;
}

// Frequency of the largest bin within ±4 % of around.
double peakNear(const std::vector<double>& spec, double sr, double around) {
    // A spectrum of N / 2 + 1 bins comes from N samples, so 2 * (size - 1) gives N back. For 65536
    // samples at 48 kHz a bin is about 0.73 Hz wide.
    const double bin = sr / double(2 * (spec.size() - 1));
    size_t best = size_t(around * 0.96 / bin);
    // The condition k + 1 < size keeps the right neighbour readable below. The left one needs a
    // search range that starts above bin 0.
    for (size_t k = best; k <= size_t(around * 1.04 / bin) && k + 1 < spec.size(); ++k)
        if (spec[k] > spec[best])
            best = k;
    const double a = spec[best - 1], b = spec[best], c = spec[best + 1];
    // A parabola through the largest bin and its two neighbours places the peak between bins. With
    // a = 1, b = 3, c = 2 the offset is 0.5 * (-1) / (-3) = 0.17 bins, toward the higher
    // neighbour.
    return (double(best) + 0.5 * (a - c) / (a - 2.0 * b + c)) * bin;
}

TEST(DrumModal, FundamentalAndKettlePartials) {
    const float sr = 48000.0f;
    DrumModalSettings s = steady(sr);
    s.set(P::HarmLevel, 1.0f);
    s.set(P::HarmDamp, 1.0f);
    s.set(P::HarmHigh, 0.0f);
    s.set(P::HarmWidth, 0.0f);
    EXPECT_FLOAT_EQ(s.freq, 127.0f);
    const Stereo o = render(s, sr, 1.0f, 65536);
    const auto spec = magnitudeSpectrum(o.l.data(), o.l.size());
    // The search spans 4 % but the result must be within 1 %, so a partial that is slightly off is
    // found and reported rather than missed.
    for (float ratio : DrumModal::kNatural[0])
        EXPECT_NEAR(peakNear(spec, sr, 127.0 * ratio) / 127.0, ratio, ratio * 0.01) << ratio;

    // Conga at note 60 (ratio 2).
    s.set(P::Spectrum, 1.0f);
    const Stereo c = render(s, sr, 2.0f, 65536);
    const auto cs = magnitudeSpectrum(c.l.data(), c.l.size());
    for (float ratio : DrumModal::kNatural[1])
        EXPECT_NEAR(peakNear(cs, sr, 254.0 * ratio) / 254.0, ratio, ratio * 0.01) << ratio;
}

TEST(DrumModal, HarmonizeSpeedMorphsTowardHarmonicRatios) {
    const float sr = 44100.0f;
    // 0.009 sits just under the 0.01 at which the expectation changes, so it must still give the
    // natural ratios, like 0, while 1 must arrive at the harmonic ones.
    for (float speed : {0.0f, 0.009f, 1.0f}) {
        DrumModalSettings s = steady(sr);
        s.set(P::HarmLevel, 1.0f);
        s.set(P::HarmDamp, 1.0f);
        s.set(P::HarmHigh, 0.0f);
        s.set(P::HarmWidth, 0.0f);
        s.set(P::HarmonizeSpeed, speed);
        const Stereo o = render(s, sr, 1.0f, 65536 + 8192);
        // The first 8192 samples, about 0.19 s, are skipped so that the spectrum shows the ratios
        // after the morph and not the partials on their way.
        const auto spec = magnitudeSpectrum(o.l.data() + 8192, 65536);
        const float* expect = speed < 0.01f ? DrumModal::kNatural[0] : DrumModal::kHarmonic[0];
        for (int k = 3; k < 6; ++k)
            EXPECT_NEAR(peakNear(spec, sr, 127.0 * expect[k]) / 127.0, expect[k], 0.005 * expect[k]) << speed;
    }
}

TEST(DrumModal, FrequencyRangeSwitchIsPerRecord) {
    const float sr = 48000.0f;
    DrumModalSettings a = steady(sr), b = steady(sr);
    // Without the harmonics only the fundamental is left, and counting zero crossings gives its
    // frequency directly.
    a.set(P::HarmLevel, 0.0f);
    b.set(P::HarmLevel, 0.0f);
    a.set(P::FreqX10, 1.0f);
    EXPECT_FLOAT_EQ(a.freq, 1270.0f);
    EXPECT_FLOAT_EQ(b.freq, 127.0f); // another instance keeps its range
    // A new sample rate must leave the frequency in Hz untouched, even after another instance has
    // switched its range.
    b.setSampleRate(96000.0f);
    EXPECT_FLOAT_EQ(b.freq, 127.0f);
    const Stereo o = render(a, sr, 1.0f, 48000);
    EXPECT_NEAR(zeroCrossingFrequency(o.l.data(), o.l.size(), sr), 1270.0, 1.0);
    const Stereo p = render(b, sr, 1.0f, 48000);
    EXPECT_NEAR(zeroCrossingFrequency(p.l.data(), p.l.size(), sr), 127.0, 0.2);
}

TEST(DrumModal, PitchFallsFromItsStartFactor) {
    DrumModalSettings s;
    s.reset(48000.0f);
    s.set(P::Pitch, 1.0f); // 8 times the frequency at the start
    DrumModal m;
    m.start(s, 1.0f / 48000.0f, 1.0f);
    // The frequency is right after start, before any tick: 8 * 127 = 1016 Hz.
    EXPECT_NEAR(m.frequency(), 8.0f * 127.0f, 0.01f);
    float l, r, prev = m.frequency();
    for (int i = 0; i < 48000; ++i) {
        if (i % 256 == 0)
            m.beginBlock();
        m.tick(l, r);
        ASSERT_LE(m.frequency(), prev);
        prev = m.frequency();
        if (i % 256 == 255)
            m.endBlock();
    }
    EXPECT_NEAR(m.frequency(), 127.0f, 0.1f);
}

TEST(DrumModal, WidthZeroIsMonoAndWidthDetunesTheRight) {
    DrumModalSettings s;
    s.reset(48000.0f);
    s.set(P::HarmWidth, 0.0f);
    // FM and distortion are turned up so that the equality below also covers these stages. It is
    // exact, so at width 0 both channels must go through the same arithmetic.
    s.set(P::FM, 0.3f);
    s.set(P::Dist, 0.5f);
    const Stereo mono = render(s, 48000.0f, 1.0f, 24000);
    EXPECT_EQ(mono.l, mono.r);
    EXPECT_GT(rms(mono.l), 0.01); // sounds with no samples at all
    s.set(P::HarmWidth, 1.0f);
    const Stereo wide = render(s, 48000.0f, 1.0f, 24000);
    std::vector<float> diff(wide.l.size());
    for (size_t i = 0; i < diff.size(); ++i)
        diff[i] = wide.l[i] - wide.r[i];
    // -30 dB asks for a left-right difference of at least about 3 % of the left channel's level.
    EXPECT_GT(toDb(rms(diff) / rms(wide.l)), -30.0);
}

TEST(DrumModal, AttackLeadInAndFadeIn) {
    const float sr = 48000.0f;
    DrumModalSettings s;
    s.reset(sr);
    s.set(P::Attack, 1.0f); // 0.9 ms rising spike, then a 50 ms fade-in
    s.set(P::Spike, 1.0f);
    const Stereo o = render(s, sr, 1.0f, 9600);
    const float gain = s.level * s.normaliser;
    // The lead-in rises monotonically (from silence) toward the spike start, scaled by the fade.
    const size_t leadIn = size_t(0.0009f * sr);
    for (size_t i = 1; i < leadIn; ++i)
        ASSERT_GE(o.l[i], o.l[i - 1]) << i;
    // A linear fade of 2400 samples has reached about 43 / 2400 = 1.8 % here, just under the 2 %
    // allowed.
    EXPECT_LT(o.l[leadIn - 1], s.spikeStart * gain * 0.02f); // the fade has barely begun
    // After 50 ms the level no longer rises.
    const double early = peak(o.l.data() + 100, 240), full = peak(o.l.data() + 2400, 240);
    EXPECT_GT(toDb(full / early), 10.0);
}

TEST(DrumModal, StableOverRandomSettingsRatesAndNotes) {
    platform::RandomStream rnd(77);
    // The global generator gets a fixed seed as well, so that values drawn from it repeat from run
    // to run, not just those from rnd.
    platform::srand(5);
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int trial = 0; trial < 12; ++trial) {
            DrumModalSettings s;
            s.reset(sr);
            randomizeDrumSettings(s, rnd);
            // These settings come after the random ones, which would otherwise overwrite them.
            // Trials 0, 3, 6 and 9 take this branch, so it never meets the special case of trial
            // 1.
            if (trial % 3 == 0) {
                s.set(P::FM, 1.0f); // the deepest modulation drives increments negative
                s.set(P::FM2, 1.0f);
            }
            if (trial == 1) { // the noise modulator at its highest rate (above half of 22.05 kHz)
                s.set(P::FreqX10, 1.0f);
                s.set(P::Freq, 1.0f);
                s.set(P::FM2ModFreq, 1.0f);
                s.set(P::FM2ModShape, 1.0f);
                s.set(P::FM2, 0.5f);
                s.set(P::HarmWidth, 0.0f);
            }
            const int note = 24 + rnd.next() % 49;
            const float ratio = drumPitchRatio(note);
            DrumModal m;
            // r takes its size from l, which works because l is declared first and already has its
            // length. Both are allocated before the scope starts counting.
            std::vector<float> l(size_t(sr / 4)), r(l.size());
            AudioThreadScope scope;
            m.start(s, 1.0f / sr, ratio);
            inRandomBlocks(rnd, l.size(), [&](size_t i, size_t n) {
                m.beginBlock();
                for (size_t j = 0; j < n; ++j)
                    m.tick(l[i + j], r[i + j]);
                m.endBlock();
            });
            EXPECT_EQ(scope.allocations(), 0u);
            // Both channels have to pass, since the right one can run away on its own when the
            // width detunes it.
            ASSERT_TRUE(isClean(l, 8.0f) && isClean(r, 8.0f)) << sr << " trial " << trial << " note " << note;
        }
}

} // namespace
