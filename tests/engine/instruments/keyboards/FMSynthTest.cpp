// The FM synth played in a patch: carrier pitch and level, each modulator's ratio in the
// spectrum, the modulation index against the sidebands across the keyboard, the second
// modulator's decay, release, and the events it ignores.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/instruments/keyboards/FMSynth.h"
#include "tests/support/InstrumentRig.h"
#include "tests/engine/instruments/ChordLevel.h"
#include "tests/support/Signal.h"

namespace {

using namespace lumora::test;
using Orb::Zx::FMSynth;

constexpr float kRate = 48000.0f;

struct FMRig : InstrumentRig<FMSynth> {
    FMRig() : InstrumentRig<FMSynth>("FMSynth", kRate, 256) {}
    // Coarse ratio as its normalised step (0..32).
    void ratios(int coarse1, float fine1, int coarse2, float fine2) {
        set(FMSynth::kM1Ratio, coarse1 / 32.0f);
        set(FMSynth::kM1Fine, fine1);
        set(FMSynth::kM2Ratio, coarse2 / 32.0f);
        set(FMSynth::kM2Fine, fine2);
    }
    std::vector<float> play(int note, int velocity, double seconds) {
        noteOn(note, velocity);
        std::vector<float> left, right;
        render(seconds, &left, &right);
        EXPECT_TRUE(isClean(left));
        EXPECT_EQ(left, right);
        return left;
    }
};

// The strongest tone within +-span Hz of hz (Goertzel scan in 0.05 Hz steps).
double localPeak(const std::vector<float>& x, double hz, double span = 4.0) {
    double best = hz, bestMagnitude = -1.0;
    for (double f = hz - span; f <= hz + span; f += 0.05) {
        const double m = toneMagnitude(x.data(), x.size(), f, kRate);
        if (m > bestMagnitude)
            bestMagnitude = m, best = f;
    }
    return best;
}

// Level in dB of one frequency over n samples from `from` (all: n 0), Hann-windowed so a strong
// neighbour does not leak into a weak sideband.
double dbAt(const std::vector<float>& x, double hz, size_t from = 0, size_t n = 0) {
    if (n == 0)
        n = x.size() - from;
    std::vector<float> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] = x[from + i] * float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
    return toDb(toneMagnitude(w.data(), n, hz, kRate));
}

TEST(FMSynth, UnmodulatedCarrierPitchAndLevel) {
    FMRig r;
    r.ratios(0, 0.0f, 0, 0.0f);
    r.set(FMSynth::kM1Depth, 1.0f);
    r.set(FMSynth::kM2Depth, 1.0f);
    const std::vector<float> full = r.play(69, 127, 1.0);
    EXPECT_NEAR(cents(peakFrequency(magnitudeSpectrum(full.data(), full.size()), kRate), 440.0), 0.0, 1.0);
    // sn(p) = p - 1.5 p^3 + 0.5 p^5 peaks at 0.3280; velocity 127 plays at amplitude 1.
    EXPECT_NEAR(peak(full), 0.3280, 0.001);
    // Ratios 0 at full depth sound as the bare carrier (both depths 0): no sidebands.
    FMRig bare;
    bare.set(FMSynth::kM1Depth, 0.0f);
    bare.set(FMSynth::kM2Depth, 0.0f);
    const std::vector<float> plain = bare.play(69, 127, 1.0);
    ASSERT_EQ(plain.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i)
        ASSERT_NEAR(full[i], plain[i], 1e-6) << i;

    r.noteOff(69);
    r.render(0.05);
    EXPECT_EQ(r.module->ownCount(), 0);
    // Level follows velocity squared.
    const std::vector<float> soft = r.play(69, 64, 0.5);
    EXPECT_NEAR(toDb(rms(soft)) - toDb(rms(full)), 40.0 * std::log10(64.0 / 127.0), 0.05);
}

TEST(FMSynth, EachModulatorSoundsAtItsRatio) {
    // Upper sideband at (1 + ratio) x 440 Hz; ratio = coarse + fine^2.
    struct Case {
        int modulator, coarse;
        float fine;
        double ratio;
    };
    const Case cases[] = {{1, 1, 0.0f, 1.0}, {1, 2, 0.5f, 2.25}, {1, 2, 1.0f, 3.0}, {1, 0, 0.8f, 0.64},
                          {2, 1, 0.0f, 1.0}, {2, 3, 0.5f, 3.25}, {2, 5, 0.0f, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "modulator " << c.modulator << " coarse " << c.coarse << " fine " << c.fine);
        FMRig r;
        if (c.modulator == 1) {
            r.ratios(c.coarse, c.fine, 0, 0.0f);
            r.set(FMSynth::kM1Depth, 0.15f);
            r.set(FMSynth::kM2Depth, 0.0f);
        } else {
            r.ratios(0, 0.0f, c.coarse, c.fine);
            r.set(FMSynth::kM1Depth, 0.0f);
            r.set(FMSynth::kM2Depth, 0.3f);
            r.set(FMSynth::kM2VelSens, 0.0f);
        }
        // The second modulator decays within tens of ms: measure it on the first 4096 samples.
        std::vector<float> x = r.play(69, 127, c.modulator == 1 ? 1.0 : 0.1);
        EXPECT_NEAR(c.modulator == 1 ? r.module->ratio1() : r.module->ratio2(), c.ratio, 1e-5);
        if (c.modulator == 2)
            x.resize(4096);
        const double upper = 440.0 * (1.0 + c.ratio);
        EXPECT_GT(dbAt(x, upper) - dbAt(x, 440.0), -40.0);
        EXPECT_LT(dbAt(x, upper + 137.0) - dbAt(x, upper), -20.0); // off the sideband: little
        if (c.modulator == 1) {
            EXPECT_NEAR(cents(localPeak(x, upper), upper), 0.0, 1.0);
        }
    }
}

TEST(FMSynth, SidebandPatternFollowsDepthAndStaysAcrossTheKeyboard) {
    // Ratio 1: sidebands at k x f. Their levels relative to the carrier grow with the depth and
    // are the same at every key (the index scales with the note).
    auto pattern = [](int note, float depth) {
        FMRig r;
        r.ratios(1, 0.0f, 0, 0.0f);
        r.set(FMSynth::kM1Depth, depth);
        r.set(FMSynth::kM2Depth, 0.0f);
        const std::vector<float> x = r.play(note, 127, 1.0);
        const double f = 440.0 * std::exp2((note - 69) / 12.0);
        std::vector<double> db;
        for (int k = 2; k <= 4; ++k)
            db.push_back(dbAt(x, k * f) - dbAt(x, f));
        return db;
    };
    const std::vector<double> low = pattern(48, 0.1f), high = pattern(72, 0.1f), deeper = pattern(72, 0.15f);
    for (size_t k = 0; k < low.size(); ++k) {
        SCOPED_TRACE(k + 2);
        EXPECT_NEAR(low[k], high[k], 1.0);
        EXPECT_GT(deeper[k], high[k] + 3.0);
    }
    EXPECT_GT(high[0], -30.0);
}

TEST(FMSynth, SecondModulatorDecaysFromTheNoteOn) {
    FMRig r;
    // Ratio 1.5: the upper sideband at 1100 Hz lies clear of the carrier's own harmonics.
    r.ratios(0, 0.0f, 1, std::sqrt(0.5f));
    r.set(FMSynth::kM1Depth, 0.0f);
    r.set(FMSynth::kM2Depth, 0.1f); // small index: the sideband is nearly linear in it
    const std::vector<float> x = r.play(69, 127, 3.0);
    const size_t window = 2048, later = 2048;
    const double drop = dbAt(x, 1100.0, later, window) - dbAt(x, 1100.0, 0, window);
    EXPECT_NEAR(drop, 20.0 * std::log10(std::pow(0.999, double(later))), 1.0);
    // Held, the carrier does not decay; the modulation is gone.
    EXPECT_NEAR(rms(x.data() + x.size() - 4800, 4800), rms(x.data() + 48000, 4800), 1e-4);
    EXPECT_LT(dbAt(x, 1100.0, x.size() - 8192, 8192) - dbAt(x, 440.0, x.size() - 8192, 8192), -90.0);
}

TEST(FMSynth, ReleasesAndIgnoresBendAndSustain) {
    FMRig r;
    r.ratios(0, 0.0f, 0, 0.0f);
    r.midi(0xB0, 64, 127); // sustain pedal down: ignored
    r.noteOn(69, 100);
    r.midi(0xE0, 0, 127); // full bend up: ignored
    std::vector<float> x;
    r.render(0.5, &x);
    EXPECT_NEAR(cents(peakFrequency(magnitudeSpectrum(x.data(), x.size()), kRate), 440.0), 0.0, 1.0);
    r.noteOn(69, 0); // velocity 0 releases, pedal or not
    std::vector<float> tail;
    r.render(0.05, &tail);
    EXPECT_LT(peak(tail.data() + 1500, tail.size() - 1500), 1e-5);
    EXPECT_EQ(r.module->ownCount(), 0);

    // All notes off releases every note.
    r.noteOn(60);
    r.noteOn(64);
    r.render(0.05);
    EXPECT_EQ(r.module->ownCount(), 2);
    r.midi(0xB0, 123, 0);
    r.render(0.05);
    EXPECT_EQ(r.module->ownCount(), 0);
}

// At the defaults a four-note chord at velocity 100 stays below full scale at every rate.
TEST(FMSynth, DefaultChordStaysBelowFullScale) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        InstrumentRig<FMSynth> r("FMSynth", rate, 256);
        const double p4 = chordPeakDb(r, {60, 64, 67, 71});
        EXPECT_LT(p4, 0.0) << rate << " Hz";
    }
}

} // namespace
