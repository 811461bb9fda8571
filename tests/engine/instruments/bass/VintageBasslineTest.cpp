// VintageBassline played in a patch: pitch, waveforms and aliasing, glide, accent, the amplifier's
// decay, sequencer notes and pan, the display frame and a randomized stability sweep, measured on
// the patch's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/instruments/bass/VintageBassline.h"
#include "tests/engine/instruments/bass/BassRig.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using namespace lumora::test;
using Orb::Zx::VintageBassline;
using Orb::Zx::ZxExtendedNoteEvent;
using Rig = basstest::BassRig<VintageBassline>;

// An open filter without envelope, so the oscillator is heard as it is.
void openFilter(Rig& r) {
    r.set(VintageBassline::kCutoff, 1.0f);
    r.set(VintageBassline::kReso, 0.0f);
    r.set(VintageBassline::kEnvMod, 0.0f);
}

// Copies the four bytes with memcpy, so the answer's buffer needs no int32_t alignment. The size
// starts at 0: an answer that never sets it fails the check.
int32_t displayFrame(VintageBassline* b) {
    int size = 0;
    const void* p = b->getData(VintageBassline::kDisplayStateCode, &size);
    EXPECT_EQ(size, 4);
    int32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// The pitch follows 55 Hz * 2^((note - 69) / 12): note 81 is one octave up at 110 Hz, note 57 one
// octave down at 27.5 Hz. One cent is about 0.06 %, or 0.03 Hz at 55 Hz, so a phase increment that
// ignored the sample rate would miss by far.
TEST(VintageBassline, OscillatorSoundsHalfTheNotesPitchAtEveryRate) {
    const struct {
        int note;
        double hz;
    } cases[] = {{69, 55.0}, {81, 110.0}, {57, 27.5}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (const auto& c : cases) {
            Rig r("VintageBassline", rate);
            r.noteOn(c.note, 64);
            r.render(0.3);
            std::vector<float> left;
            r.render(0.8, &left);
            EXPECT_NEAR(cents(repeatFrequency(left, rate, c.hz), c.hz), 0.0, 1.0) << c.note << " at " << rate;
        }
}

TEST(VintageBassline, WaveMorphsFromSawToSquare) {
    // The ratio must lie above evenBelowDb and below evenAboveDb. An ideal saw has its second
    // harmonic at half the fundamental, -6 dB, while a square has no even harmonics; the -300
    // there stands for no lower limit.
    const struct {
        float wave;
        double evenBelowDb; // the second and fourth harmonics against the fundamental
        double evenAboveDb;
    } cases[] = {{0.5f, -12.0, 6.0}, {1.0f, -300.0, -30.0}};
    for (const auto& c : cases) {
        Rig r("VintageBassline");
        openFilter(r);
        r.set(VintageBassline::kWave, c.wave);
        r.noteOn(69, 64);
        r.render(0.2);
        std::vector<float> left;
        r.render(0.7, &left);
        const auto spectrum = magnitudeSpectrum(left.data(), left.size());
        const double f1 = basstest::bandPeak(spectrum, 48000.0, 55.0, 4.0);
        for (int h : {2, 4}) {
            const double db = toDb(basstest::bandPeak(spectrum, 48000.0, 55.0 * h, 4.0) / f1);
            EXPECT_GT(db, c.evenBelowDb) << "wave " << c.wave << " harmonic " << h;
            EXPECT_LT(db, c.evenAboveDb) << "wave " << c.wave << " harmonic " << h;
        }
    }
}

TEST(VintageBassline, SubOctaveAddsTheOctaveBelow) {
    // The oscillator's own harmonics begin at 55 Hz for note 69, so energy at 27.5 Hz can come
    // only from the sub. Dividing by the 55 Hz peak makes the result independent of the output
    // level.
    auto octaveBelow = [](float sub) {
        Rig r("VintageBassline");
        openFilter(r);
        r.set(VintageBassline::kSub, sub);
        r.noteOn(69, 64);
        r.render(0.2);
        std::vector<float> left;
        r.render(0.7, &left);
        const auto spectrum = magnitudeSpectrum(left.data(), left.size());
        return toDb(basstest::bandPeak(spectrum, 48000.0, 27.5, 3.0) / basstest::bandPeak(spectrum, 48000.0, 55.0, 3.0));
    };
    EXPECT_LT(octaveBelow(0.0f), -40.0);
    EXPECT_GT(octaveBelow(1.0f), -12.0);
}

// A saw of 2 and 5 kHz (the top notes, bent up for 5 kHz) keeps everything that is no harmonic
// at least 50 dB below its fundamental.
TEST(VintageBassline, SawAliasingStaysFiftyDecibelsDown) {
    for (double hz : {2000.0, 5000.0}) {
        Rig r("VintageBassline");
        openFilter(r);
        const double top = 110.0 * std::exp2((127 - 69) / 12.0) / 2.0; // the top note sounds 1568 Hz
        r.noteOn(127, 64);
        // The bend is a fraction of 24 semitones. From 1568 Hz, 2 kHz lies 4.2 semitones up, a
        // bend of 0.18, and 5 kHz lies 20.1 semitones up, a bend of 0.84; both stay within the
        // range of 1.
        ASSERT_TRUE(r.bend(24, float(12.0 * std::log2(hz / top) / 24.0)));
        r.render(0.2);
        std::vector<float> left;
        r.render(0.7, &left);
        const auto spectrum = magnitudeSpectrum(left.data(), left.size());
        const double measured = peakFrequency(spectrum, 48000.0, 1000.0);
        EXPECT_NEAR(cents(measured, hz), 0.0, 5.0);
        // Harmonics are counted from the measured frequency, not from hz. The 5 cents allowed
        // above are 14 Hz at 5 kHz and grow with the harmonic's number, so a nominal grid could
        // take true harmonics for aliases.
        const double worst = basstest::worstNonHarmonicDb(spectrum, 48000.0, measured, 12.0);
        EXPECT_LT(worst, -50.0) << hz << " Hz";
        std::printf("saw %.0f Hz: worst non-harmonic %.1f dB\n", hz, worst);
    }
}

TEST(VintageBassline, OverlappingNotesGlideThereAndBack) {
    Rig r("VintageBassline");
    r.noteOn(45, 64);
    r.render(0.1);
    const float from = r.bass->currentIncrement();
    r.noteOn(57, 64);
    const float to = r.bass->targetIncrement();
    EXPECT_NEAR(to / from, 2.0f, 1e-4f);
    // A note that starts the amplifier sets this to exactly 1 without accent. After 0.1 s of decay
    // it is near 0.94, so a value below 1 shows that the overlapping note let the envelope run on.
    const float env = r.bass->ampEnvelope();
    EXPECT_LT(env, 1.0f); // no restart
    // Rate 33 per second at the default "Glide": e^-1 of the way left after 1/33 s.
    r.render(1.0 / 33.0);
    EXPECT_NEAR((to - r.bass->currentIncrement()) / (to - from), std::exp(-1.0f), 0.02f);
    // Ten more time constants leave less than 1e-4 of the way, so the glide no longer disturbs the
    // measurement that follows.
    r.render(0.3);
    std::vector<float> left;
    r.render(0.4, &left);
    EXPECT_NEAR(cents(repeatFrequency(left, 48000.0, 55.0), 55.0), 0.0, 1.0);
    r.noteOff(57);
    // The target goes back to the held note at the release itself, before anything is rendered;
    // only the current increment takes time to follow.
    EXPECT_NEAR(r.bass->targetIncrement(), from, 1e-9f);
    r.render(0.3);
    left.clear();
    r.render(0.5, &left);
    EXPECT_NEAR(cents(repeatFrequency(left, 48000.0, 27.5), 27.5), 0.0, 1.0);
    // Releasing the upper key must not release the amplifier while the lower key is still down.
    EXPECT_GT(rms(left), 1e-3);
}

TEST(VintageBassline, AccentRestartsLouderAndSoftVelocitiesSoftenTheAttack) {
    // The accent begins between velocities 100 and 101, and both sides of that edge are played.
    // Velocity 20 stands for the soft notes, which are no quieter once settled but rise more
    // slowly.
    const struct {
        int velocity;
        bool accent;
    } cases[] = {{20, false}, {64, false}, {100, false}, {101, true}, {127, true}};
    // Plays one note in a fresh rig, so that no envelope or phase carries over between velocities,
    // and returns whether it was accented. The start level is read before rendering: 4 with an
    // accent, 1 without.
    auto play = [](int velocity, std::vector<float>* left) {
        Rig r("VintageBassline");
        r.set(VintageBassline::kAccentLevel, 1.0f);
        r.noteOn(69, velocity);
        const bool accent = r.bass->accented();
        EXPECT_FLOAT_EQ(r.bass->ampEnvelope(), accent ? 4.0f : 1.0f) << velocity;
        r.render(0.3, left);
        return accent;
    };
    std::vector<float> plain;
    // Velocity 64 is the reference that ratio divides by, so it has to be rendered before the loop
    // below.
    play(64, &plain);
    // The same oscillator and filter sound at every velocity below the accent: the ratio of two
    // renders is the ratio of their amplifiers.
    auto ratio = [&](const std::vector<float>& x, size_t from, size_t length) {
        return rms(x.data() + from, length) / rms(plain.data() + from, length);
    };
    for (const auto& c : cases) {
        std::vector<float> left;
        EXPECT_EQ(play(c.velocity, &left), c.accent) << c.velocity;
        // The windows at 48 kHz are the first 5 ms and 20 ms taken 0.1 s in. They need no whole
        // periods, because both renders have the same waveform at the same samples.
        const double early = ratio(left, 0, 240), settled = ratio(left, 4800, 960);
        if (c.velocity < 50) {
            // The early part is compared with the note's own settled level, which separates a slow
            // rise from a note that is merely quieter.
            EXPECT_LT(early, 0.5 * settled) << "a soft note rises over several milliseconds";
            EXPECT_NEAR(settled, 1.0, 0.05);
        } else if (!c.accent) {
            EXPECT_NEAR(early, 1.0, 0.01) << c.velocity;
            EXPECT_NEAR(settled, 1.0, 0.01) << c.velocity;
        } else {
            // The ratio of amplifiers holds only below the accent, so an accented note is judged
            // by its peak alone.
            EXPECT_GT(peak(left), 1.5 * peak(plain)) << c.velocity;
        }
    }
}

TEST(VintageBassline, PortamentoControllerGlidesFromItsNote) {
    Rig r("VintageBassline");
    // Controller 84 names the note to glide from and has to arrive before the note it applies to.
    r.midi(0xB0, 84, 40);
    r.noteOn(52, 64);
    // Increments count 110 Hz for note 69, twice the frequency that is heard. Note 40 gives 20.6
    // Hz, an increment of 4.29e-4 at 48 kHz.
    const float from = 110.0f * std::exp2((40 - 69) / 12.0f) / 48000.0f;
    EXPECT_NEAR(r.bass->currentIncrement(), from, from * 1e-4f);
    r.render(0.005);
    // Note 52 is an octave above note 40, so the whole glide doubles the increment. At 33 per
    // second, 5 ms cover 1 - e^-0.165, about 15 % of the way: a factor of 1.15 against the 1.05
    // asked for.
    EXPECT_GT(r.bass->currentIncrement(), from * 1.05f);
    r.render(0.4);
    EXPECT_NEAR(r.bass->currentIncrement(), r.bass->targetIncrement(), from * 1e-3f);
    // The next note without the controller starts at its own pitch.
    r.noteOff(52);
    r.render(0.1);
    // No key is held any more, so an overlap cannot cause a glide here; only a controller note
    // kept past its first use could.
    r.noteOn(64, 64);
    EXPECT_EQ(r.bass->currentIncrement(), r.bass->targetIncrement());
}

TEST(VintageBassline, AmplifierDecaysWithItsTimeConstantAtEveryRate) {
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        Rig r("VintageBassline", rate);
        r.noteOn(69, 64); // 55 Hz: the windows hold whole periods
        r.render(0.5);
        std::vector<float> a, b;
        // The windows start at 0.5 s and 1.5 s, exactly one second apart, and hold 11 periods
        // each. Their ratio is therefore the decay over one second, e^-0.583 or -5.06 dB, whatever
        // the rate.
        r.render(0.2, &a);
        r.render(0.8);
        r.render(0.2, &b);
        // 1.7 s: e^-0.583 per second.
        EXPECT_NEAR(toDb(rms(b) / rms(a)), toDb(std::exp(-0.583)), 0.15) << rate;
    }
}

TEST(VintageBassline, ReleaseIsFastAndTheDisplayGoesBlank) {
    Rig r("VintageBassline");
    EXPECT_EQ(displayFrame(r.bass), 0);
    r.noteOn(45, 64);
    std::vector<float> first;
    r.render(0.1, &first);
    // The default sound's level.
    std::printf("default note 45: peak %.1f dBFS, rms %.1f dBFS\n", toDb(peak(first)), toDb(rms(first)));
    EXPECT_GT(toDb(peak(first)), -30.0);
    EXPECT_LT(toDb(peak(first)), 0.0);
    const int32_t playing = displayFrame(r.bass);
    EXPECT_GE(playing, 17); // the middle wave zone
    EXPECT_LE(playing, 32);
    r.noteOff(45);
    std::vector<float> left;
    r.render(0.1, &left);
    // From 50 to 100 ms after the release the output must be below -100 dBFS.
    EXPECT_LT(peak(left.data() + 2400, 2400), 1e-5);
    // The display outlasts the sound: it still shows a frame 0.1 s after the release and is blank
    // by 0.55 s.
    EXPECT_NE(displayFrame(r.bass), 0);
    r.render(0.45);
    EXPECT_EQ(displayFrame(r.bass), 0);

    int size = 0;
    const auto* info = static_cast<const int32_t*>(r.bass->getData(VintageBassline::kDisplayInfoCode, &size));
    // Five 32-bit values make 20 bytes. The size is asserted first, because info[4] below reads
    // the last of them.
    ASSERT_EQ(size, 20);
    EXPECT_EQ(info[4], 4);
    EXPECT_NE(r.bass->getData(0x72616E64 /* 'rand': the sound randomizer */, &size), nullptr);
    EXPECT_GT(size, 0);
}

TEST(VintageBassline, SequencerNotesCarryPanLevelDecayAndTheirEnd) {
    Rig r("VintageBassline");
    ZxExtendedNoteEvent e;
    e.note = 69;
    e.velocity = 80;
    e.pan = 1.0f; // right
    ASSERT_TRUE(r.sequencerNote(e));
    std::vector<float> left, right;
    r.render(0.1);
    r.render(0.2, &left, &right);
    EXPECT_GT(rms(right), 1e-3);
    // Hard right leaves the left channel at least 40 dB down. The check on the right channel
    // before it keeps silence on both sides from passing.
    EXPECT_LT(rms(left), 0.01 * rms(right));

    // Velocity 1 with the flag ends the note.
    ZxExtendedNoteEvent end = e;
    end.velocity = 1;
    end.flag = 1;
    ASSERT_TRUE(r.sequencerNote(end));
    right.clear();
    r.render(0.1, nullptr, &right);
    EXPECT_LT(peak(right.data() + 2400, 2400), 1e-5);

    // A note that began before the window is not played; a short decay shortens the note.
    ZxExtendedNoteEvent late = e;
    late.beats = -0.5f;
    EXPECT_FALSE(r.sequencerNote(late));
    // Measures the fall between two windows that start 0.4 s apart, in a fresh rig for each decay.
    // Only the right channel is recorded, since the copied event is panned there.
    auto decayDb = [&](float decay) {
        Rig s("VintageBassline");
        ZxExtendedNoteEvent n = e;
        n.decay = decay;
        s.sequencerNote(n);
        std::vector<float> a, b; // whole periods of 55 Hz
        s.render(0.2);
        s.render(0.2, nullptr, &a);
        s.render(0.2);
        s.render(0.2, nullptr, &b);
        return toDb(rms(b) / rms(a));
    };
    // A decay of 1 leaves the patch's own time constant: e^-0.233 over 0.4 s, or -2.03 dB. At 0.5
    // the fall must be at least 3 dB more, to about -5 dB or lower.
    EXPECT_NEAR(decayDb(1.0f), toDb(std::exp(-0.583 * 0.4)), 0.15);
    EXPECT_LT(decayDb(0.5f), decayDb(1.0f) - 3.0);
}

// Every parameter at random, resonance and drive at their ends included, with notes, slides,
// bends and hostile sequencer fields: the output stays finite, normal and bounded, and nothing
// is allocated while playing.
TEST(VintageBassline, RandomSweepStaysCleanAndBounded) {
    // The fixed seed repeats the same sequence in every run, so the round and rate in a failure
    // message are enough to find the case again.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float rate : {22050.0f, 48000.0f, 192000.0f}) {
        Rig r("VintageBassline", rate, 64);
        std::vector<float> left, right;
        // Room for 0.1 s covers the 0.07 s of one round, and clear() keeps the capacity. Without
        // this, growing the vectors inside the counted scope would show up as allocations of the
        // instrument.
        left.reserve(size_t(rate * 0.1f));
        right.reserve(size_t(rate * 0.1f));
        for (int round = 0; round < 40; ++round) {
            for (int p = 0; p < VintageBassline::kParameterCount; ++p)
                r.set(p, unit(random));
            // Random values hardly ever hit the exact ends, so every fourth round sets them. The
            // drive alternates: 0 in rounds 0, 8, 16 and 1 in rounds 4, 12, 20.
            if (round % 4 == 0) {
                r.set(VintageBassline::kReso, 1.0f);
                r.set(VintageBassline::kDrive, round % 8 ? 1.0f : 0.0f);
                r.set(VintageBassline::kCutoff, 1.0f);
            }
            left.clear();
            right.clear();
            const int note = int(random() % 128);
            {
                // Counting covers notes, bends and rendering. The parameter changes and the
                // clearing of the buffers stay outside it.
                AudioThreadScope scope;
                r.noteOn(note, int(random() % 128));
                r.noteOn(int(random() % 128), 127);
                if (round % 3 == 0) {
                    ZxExtendedNoteEvent e;
                    e.note = uint8_t(random() % 128);
                    e.velocity = 127;
                    // Rounds 0, 3, 6 and so on alternate between even and odd, so both signs of
                    // the transpose and both pans, not a number and far too large, are played. The
                    // result of the call is ignored: refusing the event is as good as playing it.
                    e.transpose = round % 2 ? 1 << 30 : -(1 << 30);
                    e.pitchOffset = std::nanf("");
                    e.pan = round % 2 ? 1e30f : std::nanf("");
                    e.cutoff = 1e30f;
                    e.decay = -1e30f;
                    r.sequencerNote(e);
                }
                r.bend(24, unit(random) * 2.0f - 1.0f);
                r.render(0.05, &left, &right);
                // Only the first note is released. The second stays held into the next round
                // unless both numbers are equal, so later rounds also start with keys down.
                r.noteOff(note);
                r.render(0.02, &left, &right);
                EXPECT_EQ(scope.allocations() + scope.frees(), 0u);
            }
            // An assertion, not an expectation: a value that is not finite can stay in the
            // filter's state and would make every later round fail too.
            ASSERT_TRUE(isClean(left, 8.0f)) << "round " << round << " at " << rate;
            ASSERT_TRUE(isClean(right, 8.0f)) << "round " << round << " at " << rate;
        }
    }
}

} // namespace
