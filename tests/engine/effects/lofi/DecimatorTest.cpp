#include "engine/effects/lofi/Decimator.h"

#include "engine/effects/modulation/TempoLock.h"
#include "framework/Observer.h"
#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

struct Crusher {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Crusher(float sr, std::initializer_list<std::pair<int, float>> settings = {}, int block = 256)
        : info(sr, block), m("Decimator", &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    const DecimatorCore& core() { return static_cast<Decimator&>(*m).core(); }
};

// Sample Rate's normalised value for a held rate in Hz.
float heldRate(double hz) { return float(std::log(hz / 500.0) / 4.60517); }
// Bit Depth's normalised value for a number of bits.
float bits(double n) { return float(std::sqrt(n / 23.0)); }

} // namespace

TEST(Decimator, Contract) {
    fxtest::checkEffectContract("Decimator");
}

// Whatever the LFO and envelope ask for, the hold never exceeds rate / 440 and never drops
// below one sample.
TEST(Decimator, HoldPeriodStaysWithinOneSampleAndRateOver440) {
    for (float sr : {22050.0f, 44100.0f, 192000.0f}) {
        for (auto [rate, lfo, env] : {std::tuple{0.0f, 0.0f, 1.0f}, std::tuple{0.0f, 1.0f, 0.0f},
                                      std::tuple{1.0f, 1.0f, 1.0f}, std::tuple{0.3f, 0.0f, 0.0f}}) {
            Crusher c(sr, {{Decimator::kSampleRate, rate}, {Decimator::kLfoDepth, lfo}, {Decimator::kEnvDepth, env},
                           {Decimator::kLfoRate, 1.0f}, {Decimator::kLfoWave, 1.0f / 6.0f}});
            float longest = 0.0f, shortest = 1e9f;
            Stereo in(size_t(sr / 20));
            for (int b = 0; b < 20; ++b) {
                in.noise(unsigned(b), b % 2 ? 0.9f : 0.01f);
                Stereo s = in;
                s.run(*c.m, 64);
                longest = std::max(longest, c.core().period());
                shortest = std::min(shortest, c.core().period());
            }
            EXPECT_LE(longest, sr / 440.0f + 1e-3f) << sr << " " << rate;
            EXPECT_GE(shortest, 1.0f);
        }
    }
}

// Bit Depth sets the number of output levels: a ramp over -1..1 meets 2 x 2^bits held values.
TEST(Decimator, BitDepthSetsTheLevels) {
    for (double n : {2.0, 4.0, 8.0}) {
        Crusher c(48000.0f, {{Decimator::kBitDepth, bits(n)}, {Decimator::kSampleRate, 1.0f},
                             {Decimator::kLfoDepth, 0.5f}, {Decimator::kEnvDepth, 0.5f}});
        std::set<float> values;
        const int steps = 20000;
        for (int i = 0; i < steps; ++i) {
            float l = -1.0f + 2.0f * float(i) / steps, r = l;
            float* out[2] = {&l, &r};
            const float* in[2] = {&l, &r};
            unsigned status = 0;
            c.m->process(in, out, 1, &status, 0);
            values.insert(c.core().held(0));
        }
        EXPECT_NEAR(double(values.size()), 2.0 * std::exp2(n), 1.0) << n;
    }
}

// A 5 kHz sine held at a lower rate: with Anti-Alias the energy that lands away from 5 kHz (the
// aliases and the images of the held steps) is far lower, measured against the input's level.
// Pre and Post at a quarter of the held rate put both filters below its Nyquist frequency (at
// their defaults the pre-filter's resonance sits just above it and lets the tone through).
TEST(Decimator, AntiAliasLowersTheAliases) {
    const float sr = 44100.0f;
    for (double held : {8000.0, 20000.0}) {
        double alias[2];
        for (int aa = 0; aa < 2; ++aa) {
            Crusher c(sr, {{Decimator::kSampleRate, heldRate(held)}, {Decimator::kAntiAlias, float(aa)},
                           {Decimator::kLfoDepth, 0.5f}, {Decimator::kEnvDepth, 0.5f},
                           {Decimator::kPreFilter, 0.25f}, {Decimator::kPostFilter, 0.25f}});
            Stereo s = fxtest::tone(5000.0, 0.5f, sr, 32768);
            s.run(*c.m, 256);
            const std::vector<double> spectrum = lumora::test::magnitudeSpectrum(s.l.data() + 8192, 16384);
            const double binHz = sr / 16384.0;
            double rest = 0.0;
            for (size_t k = 1; k < spectrum.size(); ++k)
                if (std::abs(double(k) * binHz - 5000.0) > 60.0)
                    rest += spectrum[k] * spectrum[k];
            alias[aa] = 10.0 * std::log10(rest / 0.25);
        }
        EXPECT_LT(alias[1], alias[0] - 8.0) << held << ": off " << alias[0] << " dB, on " << alias[1] << " dB";
    }
}

// Synced, every note value gives one LFO cycle per its length in beats, following the song
// position; a tempo of 0, tiny, huge or not finite keeps the LFO finite.
TEST(Decimator, SyncedLfoFollowsTheSongPosition) {
    const float sr = 48000.0f;
    for (int item = 0; item < 16; ++item) {
        const float x = float(item) / 15.0f;
        const double cycles = syncedCyclesPerBeat(x);
        Crusher c(sr, {{Decimator::kLfoSync, 1.0f}, {Decimator::kLfoRate, x}});
        c.info.setTempo(120.0);
        auto phaseAt = [&](double beats) {
            c.info.setSongPosition(beats);
            fxtest::takeValues(*c.m);
            return c.core().lfoPhase();
        };
        const double length = 1.0 / cycles;
        const float start = phaseAt(3.3);
        EXPECT_NEAR(phaseAt(3.3 + length), start, 1e-3) << item;
        EXPECT_NEAR(std::fmod(phaseAt(3.3 + 0.25 * length) - start + 2.0f, 1.0f), 0.25, 1e-3) << item;
    }
    for (double tempo : {0.0, 1e-30, 1e30, double(HUGE_VAL), double(NAN)}) {
        Crusher c(sr, {{Decimator::kLfoSync, 1.0f}, {Decimator::kLfoRate, 1.0f}});
        c.info.setTempo(tempo);
        c.info.setSongPosition(tempo);
        Stereo s(4800);
        s.noise(1, 0.5f).run(*c.m, 256);
        EXPECT_TRUE(s.clean()) << tempo;
        EXPECT_TRUE(std::isfinite(c.core().lfoPhase())) << tempo;
    }
}

// A tempo change tells the observers the synced LFO Rate again (its rate in Hz moved); unsynced
// it tells them nothing.
TEST(Decimator, TempoChangeNotifiesTheSyncedRate) {
    struct RateWatch : kxObserver {
        int told = 0;
        float value = -1.0f;
        void notify(kxDSP*, int event, int index, float v, const void*, int) override {
            if (event == kxEventParameter && index == Decimator::kLfoRate)
                ++told, value = v;
        }
    };
    for (bool synced : {true, false}) {
        Crusher c(48000.0f, {{Decimator::kLfoSync, synced ? 1.0f : 0.0f}, {Decimator::kLfoRate, 0.4f}});
        fxtest::takeValues(*c.m);
        RateWatch watch;
        c.m->ensureObserverChain()->addObserver(&watch);
        c.info.setTempo(90.0);
        c.m->hostInfoChanged(0x20, 0.0);
        c.m->ensureObserverChain()->removeObserver(&watch);
        EXPECT_EQ(watch.told, synced ? 1 : 0);
        if (synced) {
            EXPECT_FLOAT_EQ(watch.value, 0.4f);
        }
    }
}
