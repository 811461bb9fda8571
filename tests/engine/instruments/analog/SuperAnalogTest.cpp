// The detuned-stack instrument in a patch: pitch, harmonic and square spectra, aliasing, the
// resonant filter's stability, the impulse table's shape and the edge insertion at its limits.
#include "engine/instruments/analog/SuperAnalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "platform/Random.h"
#include "tests/engine/instruments/AliasMeasure.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace lumora::test;
using Orb::Zx::SuperAnalog;
using Orb::Zx::SuperAnalogVoice;
using Orb::Zx::ZxSynth;

struct AnalogRig : InstrumentRig<SuperAnalog> {
    explicit AnalogRig(float rate = 48000.0f) : InstrumentRig<SuperAnalog>("SuperAnalog", rate, 256) {
        set(module->synthBase() + ZxSynth::Cutoff, 1.0f);
        set(module->synthBase() + ZxSynth::Resonance, 0.0f);
    }
    std::vector<float> play(int key, double seconds) {
        platform::srand(7); // the streams' start times come from rand: one draw for every run
        noteOn(key, 100);
        render(0.1);
        std::vector<float> out;
        render(seconds, &out);
        return out;
    }
};

double binDb(const std::vector<double>& s, double rate, double hz) {
    const double binHz = rate / double(2 * (s.size() - 1));
    const size_t k = size_t(std::lround(hz / binHz));
    double best = 0.0;
    for (size_t b = k > 2 ? k - 2 : 0; b <= k + 2 && b < s.size(); ++b)
        best = std::max(best, s[b]);
    return toDb(best);
}

// Note 69 sounds 440 Hz (a period spans two master cycles) and an octave up doubles it, at
// several rates.
TEST(SuperAnalog, PitchFollowsTheKey) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (int key : {57, 69, 81}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, key " << key);
            AnalogRig r(rate);
            r.set(SuperAnalog::kDetune, 0.0f);
            const auto out = r.play(key, 0.5);
            const double hz = 440.0 * std::exp2((key - 69) / 12.0);
            EXPECT_NEAR(cents(repeatFrequency(out, rate, hz), hz), 0.0, 1.0);
            EXPECT_TRUE(isClean(out));
        }
}

// Detune 0 and Shape 0: energy only on the harmonics; Shape 1: odd harmonics dominate.
TEST(SuperAnalog, HarmonicAndSquareSpectra) {
    auto spectrum = [](float shape) {
        AnalogRig r;
        r.set(SuperAnalog::kDetune, 0.0f);
        r.set(SuperAnalog::kShape, shape);
        const auto out = r.play(57, 1.0); // 220 Hz
        return magnitudeSpectrum(out.data(), out.size());
    };
    // The seven streams start at random times, so harmonic levels vary with the draw; what
    // holds for any draw is where the energy lies.
    const auto saw = spectrum(0.0f);
    const double top = std::max({binDb(saw, 48000.0, 220.0), binDb(saw, 48000.0, 440.0), binDb(saw, 48000.0, 660.0)});
    for (double between : {110.0, 330.0, 550.0, 770.0})
        EXPECT_LT(binDb(saw, 48000.0, between) - top, -40.0) << "energy between harmonics at " << between;
    const auto square = spectrum(1.0f);
    const double odd = std::max({binDb(square, 48000.0, 220.0), binDb(square, 48000.0, 660.0), binDb(square, 48000.0, 1100.0)});
    for (double even : {440.0, 880.0, 1320.0})
        EXPECT_LT(binDb(square, 48000.0, even) - odd, -30.0) << "even harmonic " << even;
}

// Notes around 2 kHz at Detune 0 keep their non-harmonic energy (aliases and any floor) 50 dB
// below the harmonics in the audible band: the total, and the loudest single bin against the
// loudest harmonic. Keys 91..100 put the harmonics at non-integer ratios of either rate, so
// aliases fall between them.
TEST(SuperAnalog, AliasingOfHighNotes) {
    for (float rate : {44100.0f, 48000.0f})
        for (int key = 91; key <= 100; ++key) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, key " << key);
            AnalogRig r(rate);
            r.set(SuperAnalog::kDetune, 0.0f);
            const auto out = r.play(key, 1.5);
            const auto a = measureAliasing(out, rate, 440.0 * std::exp2((key - 69) / 12.0));
            EXPECT_LT(a.totalDb, -50.0);
            EXPECT_LT(a.worstDb, -50.0) << "at " << a.worstHz << " Hz";
        }
}

// Resonance 1 at a low cutoff stays finite and bounded for ten seconds.
TEST(SuperAnalog, FullResonanceStaysBounded) {
    AnalogRig r;
    r.set(r.module->synthBase() + ZxSynth::Cutoff, 0.05f);
    r.set(r.module->synthBase() + ZxSynth::Resonance, 1.0f);
    r.noteOn(36, 127);
    r.noteOn(48, 127);
    std::vector<float> out;
    r.render(10.0, &out);
    EXPECT_TRUE(isClean(out, 8.0f)) << peak(out);
    EXPECT_GT(rms(out), 1e-4);
}

// The impulse table: rows sum to 1, the main lobe sits at tap 3 for phases 0..36 and tap 2 for
// 37..63, at least 97 % of each phase's energy lies in taps 0..10, and the listed first taps
// of phases 0 and 32 hold.
TEST(SuperAnalog, ImpulseTableShape) {
    const float* t = Orb::Zx::superAnalogImpulseTable();
    auto at = [t](int tap, int phase) { return double(t[tap * Orb::Zx::SuperAnalogImpulse::kPhases + phase]); };
    for (int p = 0; p < 64; ++p) {
        double sum = 0.0, energy = 0.0, head = 0.0;
        int lobe = 0;
        for (int j = 0; j < 32; ++j) {
            sum += at(j, p);
            energy += at(j, p) * at(j, p);
            if (j <= 10)
                head += at(j, p) * at(j, p);
            if (at(j, p) > at(lobe, p))
                lobe = j;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
        EXPECT_EQ(lobe, p <= 36 ? 3 : 2) << p;
        EXPECT_GE(head / energy, 0.97) << p;
    }
    const double phase0[] = {-0.0000001, 0.0082, 0.2383, 0.7953, 0.1084, -0.3116, 0.2929, -0.2306};
    const double phase32[] = {0.0003, 0.0624, 0.5487, 0.6579, -0.3765, 0.1244, 0.0073, -0.0659};
    for (int j = 0; j < 8; ++j) {
        EXPECT_NEAR(at(j, 0), phase0[j], 1e-3) << j;
        EXPECT_NEAR(at(j, 32), phase32[j], 1e-3) << j;
    }
}

// An edge at position 1 (the first master wrap) reads the last phase, and positions outside
// 0..1 are held to it: nothing is read beyond the table (the sanitizers watch).
TEST(SuperAnalog, ImpulseInsertionAtItsLimits) {
    const float* t = Orb::Zx::superAnalogImpulseTable();
    for (double position : {1.0, 1.7, -0.5, std::nan("")}) {
        SuperAnalogVoice v{};
        SuperAnalog::insertImpulse(&v, position, 2.0f);
        const int phase = position > 0.5 ? 63 : 0;
        for (int j = 0; j < 32; ++j) {
            const int at = j * 64 + phase;
            const float expected = phase == 63 ? t[at] : (at > 0 ? t[at - 1] : 0.0f);
            EXPECT_FLOAT_EQ(v.ring[j], 2.0f * expected) << position << " tap " << j;
        }
    }
}

} // namespace
