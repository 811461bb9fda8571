#include "engine/effects/spectral/Spectral.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

struct Player {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Player(float sr, std::initializer_list<std::pair<int, float>> settings = {})
        : info(sr, 256), m("Spectral", &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
};

// The normalised value of a frequency on the 20 Hz .. 20 kHz exponential scale.
float freqX(double hz) { return float(std::log(hz / 20.0) / std::log(1000.0)); }

double dB(double x) { return 20.0 * std::log10(std::max(x, 1e-12)); }

// RMS of the left output after the frames have filled, for a sine of amplitude amp.
double toneLevel(Player& p, double hz, float amp = 0.03f) {
    const float sr = p.info.getSampleRate();
    Stereo s = fxtest::tone(hz, amp, sr, size_t(sr));
    s.run(*p.m, 256);
    const size_t skip = size_t(sr / 2);
    return lumora::test::rms(s.l.data() + skip, s.l.size() - skip);
}

} // namespace

TEST(Spectral, Contract) {
    fxtest::checkEffectContract("Spectral", 0.2f);
}

// Mix 0 gives the input 2048 samples late (with the wet path), whatever else is set; the latency
// always reads 2048.
TEST(Spectral, DryPathIsDelayedByTheLatencyOf2048) {
    for (int block : {1, 300, 4096}) {
        fxtest::StreamAt info(48000.0f, block);
        fxtest::Created m("Spectral", &info);
        m->setParameter(Spectral::kMix, 0.0f);
        m->setParameter(Spectral::kDissolve, 1.0f);
        m->setParameter(Spectral::kStereo, 1.0f);
        m->prepare(&info);
        Stereo in(12000);
        in.noise(7, 0.5f);
        Stereo out = in;
        out.run(*m, block);
        for (size_t i = 0; i < in.l.size(); ++i) {
            const float l = i < 2048 ? 0.0f : in.l[i - 2048], r = i < 2048 ? 0.0f : in.r[i - 2048];
            ASSERT_EQ(out.l[i], l) << block << " @" << i;
            ASSERT_EQ(out.r[i], r) << block << " @" << i;
        }
        int size = 0;
        const void* latency = m->getData(orb::fourCC("ltcy"), &size);
        ASSERT_EQ(size, 4);
        EXPECT_EQ(*static_cast<const int32_t*>(latency), 2048);
        EXPECT_EQ(m->getData(orb::fourCC("none"), &size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

// Dry and wet are aligned, so no Mix combs the top octave: a high tone keeps the level of a 1 kHz
// one at every Mix (up to 18 kHz: the frequency range's top bound of 20 kHz trims a tone at it).
TEST(Spectral, ResponseIsFlatAtEveryMix) {
    for (float mix : {0.0f, 0.3f, 0.5f, 0.71f, 0.85f, 1.0f}) {
        Player p(48000.0f, {{Spectral::kMix, mix}});
        const double ref = toneLevel(p, 1000.0);
        for (double hz : {8000.0, 12000.0, 15000.0, 18000.0}) {
            Player q(48000.0f, {{Spectral::kMix, mix}});
            EXPECT_NEAR(dB(toneLevel(q, hz) / ref), 0.0, 0.3) << "Mix " << mix << " at " << hz << " Hz";
        }
    }
}

// The frequency range passes or removes bins; Min above Max stops the band between them. Wet at
// unit gain plays the frames' overlap gain (2.25 x 0.5).
TEST(Spectral, FrequencyRangeKeepsOrRemovesTheBand) {
    struct Case {
        double minHz, maxHz, toneHz;
        bool passes;
    };
    const Case cases[] = {
        {20, 20000, 1000, true},   {300, 4000, 1000, true},  {300, 4000, 100, false},
        {300, 4000, 10000, false}, {4000, 300, 1000, false}, {4000, 300, 100, true},
        {4000, 300, 10000, true},
    };
    const double pass = 1.125 * 0.03 / std::sqrt(2.0);
    for (float sr : {44100.0f, 96000.0f})
        for (const Case& c : cases) {
            Player p(sr, {{Spectral::kMinFreq, freqX(c.minHz)}, {Spectral::kMaxFreq, freqX(c.maxHz)}});
            const double level = dB(toneLevel(p, c.toneHz) / pass);
            if (c.passes)
                EXPECT_NEAR(level, 0.0, 0.5) << sr << " " << c.minHz << ".." << c.maxHz << " at " << c.toneHz;
            else
                EXPECT_LT(level, -30.0) << sr << " " << c.minHz << ".." << c.maxHz << " at " << c.toneHz;
        }
}

// Min Level gates quiet bins; Max Level pulls loud bins down to it; the bottom setting disables
// the gate.
TEST(Spectral, LevelWindowGatesAndCompresses) {
    const double pass = 1.125 * 0.03 / std::sqrt(2.0);
    {
        Player p(48000.0f, {{Spectral::kMinLevel, 0.98f}}); // bin power 0.63, the tone peaks at 0.23
        EXPECT_LT(dB(toneLevel(p, 1000.0) / pass), -60.0);
    }
    {
        Player p(48000.0f, {{Spectral::kMinLevel, 0.005f}});
        EXPECT_NEAR(dB(toneLevel(p, 1000.0) / pass), 0.0, 0.5);
    }
    {
        // A full-scale sine's peak bin holds power ~256; Max Level at -20 dB pulls it far down.
        Player loud(48000.0f, {{Spectral::kMaxLevel, 0.8f}});
        Player open(48000.0f);
        EXPECT_LT(toneLevel(loud, 1000.0, 1.0f), 0.1 * toneLevel(open, 1000.0, 0.03f) / 0.03);
    }
}

// Dissolve drops bins at random (and never below 1 %); Harmonize keeps the harmonics of the last
// note-on and removes what lies between them; a note-off or velocity 0 changes nothing.
TEST(Spectral, DissolveAndHarmonizeRemoveBins) {
    const double pass = 1.125 * 0.03 / std::sqrt(2.0);
    {
        Player none(48000.0f, {{Spectral::kDissolve, 0.005f}});
        EXPECT_NEAR(dB(toneLevel(none, 1000.0) / pass), 0.0, 0.5);
        Player all(48000.0f, {{Spectral::kDissolve, 1.0f}});
        EXPECT_LT(dB(toneLevel(all, 1000.0) / pass), -20.0);
    }
    const uint8_t noteOn[3] = {0x90, 57, 100}, silentOn[3] = {0x90, 69, 0}, noteOff[3] = {0x80, 69, 100};
    for (double hz : {440.0, 660.0, 880.0, 550.0, 770.0}) {
        Player p(48000.0f, {{Spectral::kHarmonize, 0.6f}, {Spectral::kHarmonizeOn, 1.0f}});
        EXPECT_TRUE(p.m->handleMidi(noteOn)); // A3, 220 Hz
        EXPECT_FALSE(p.m->handleMidi(silentOn));
        EXPECT_FALSE(p.m->handleMidi(noteOff));
        const double level = dB(toneLevel(p, hz) / pass);
        const double r = hz / 220.0;
        if (std::abs(r - std::round(r)) < 0.01)
            EXPECT_GT(level, -3.0) << hz;
        else
            EXPECT_LT(level, -30.0) << hz;
    }
}

// Stereo rotates the phases above Stereo LowPass, differently per channel: the channels part
// there, stay equal below, and keep their level.
TEST(Spectral, StereoSpreadsOnlyAboveItsLowPass) {
    for (double hz : {200.0, 5000.0}) {
        Player p(48000.0f, {{Spectral::kStereo, 1.0f}, {Spectral::kStereoLowPass, freqX(1000.0)}});
        Stereo s = fxtest::tone(hz, 0.03f, 48000.0f, 48000);
        s.run(*p.m, 256);
        double diff = 0.0;
        for (size_t i = 24000; i < s.l.size(); ++i)
            diff = std::max(diff, double(std::abs(s.l[i] - s.r[i])));
        const double level = lumora::test::rms(s.l.data() + 24000, 24000);
        if (hz < 1000.0)
            EXPECT_LT(diff, 1e-4) << hz;
        else
            EXPECT_GT(diff, 0.01) << hz;
        EXPECT_GT(level, 0.3 * 1.125 * 0.03 / std::sqrt(2.0)) << hz;
    }
}

// Synced dissolve under hostile tempos and positions stays finite and keeps the audio thread
// moving.
TEST(Spectral, SyncedDissolveSurvivesHostileTime) {
    for (double tempo : {0.0, 1e-30, 1e30, double(INFINITY), double(NAN)}) {
        Player p(48000.0f, {{Spectral::kSync, 1.0f}, {Spectral::kDissolve, 0.7f}, {Spectral::kRate, 1.0f}});
        p.info.setBarLength(0.0);
        p.info.setSongPosition(-1e12);
        p.info.setTempo(tempo);
        Stereo s(24000);
        s.noise(2, 0.5f).run(*p.m, 512);
        EXPECT_TRUE(s.clean()) << tempo;
    }
}
