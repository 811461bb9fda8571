// BasslineMKII played in a patch: pitch, waveforms with fifth and sub, aliasing, attack shapes,
// sustain, retrigger against glide, the preset name, path and state chunk, and a randomized
// stability sweep, measured on the patch's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/instruments/bass/BasslineMKII.h"
#include "tests/engine/instruments/bass/BassRig.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using namespace lumora::test;
using Orb::Zx::BasslineMKII;
using Orb::Zx::ZxExtendedNoteEvent;
using Rig = basstest::BassRig<BasslineMKII>;

// An open filter without envelope and a sustained amplifier: the oscillator as it is.
void openFilter(Rig& r) {
    r.set(BasslineMKII::kCutoff, 1.0f);
    r.set(BasslineMKII::kReso, 0.0f);
    r.set(BasslineMKII::kEnvMod, 0.5f);
    r.set(BasslineMKII::kAmpDecay, 1.0f);
}

std::vector<double> settledSpectrum(Rig& r, int note) {
    r.noteOn(note, 100);
    r.render(0.2);
    std::vector<float> left;
    r.render(0.7, &left);
    return magnitudeSpectrum(left.data(), left.size());
}

TEST(BasslineMKII, NoteSixtyNineSoundsAHundredAndTenHertzAtEveryRate) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (int note : {45, 69, 81}) {
            Rig r("BasslineMKII", rate);
            const double hz = 110.0 * std::exp2((note - 69) / 12.0);
            r.noteOn(note, 100);
            r.render(0.3);
            std::vector<float> left;
            r.render(0.8, &left);
            EXPECT_NEAR(cents(repeatFrequency(left, rate, hz), hz), 0.0, 1.0) << note << " at " << rate;
        }
}

// Each component of note 69 (110 Hz) against the fundamental, for the wave, sub and fifth.
TEST(BasslineMKII, WaveSubAndFifthShapeTheSpectrum) {
    const struct {
        float wave, sub, fifth;
        double hz, aboveDb, belowDb;
        const char* what;
    } cases[] = {
        {0.375f, 0, 0, 220, -12, 0, "saw: the second harmonic"},
        {0.375f, 0, 0, 330, -15, -3, "saw: the third harmonic"},
        {0.75f, 0, 0, 220, -300, -30, "square: no second harmonic"},
        {0.75f, 0, 0, 440, -300, -30, "square: no fourth harmonic"},
        {0.75f, 0, 0, 330, -15, -3, "square: the third harmonic"},
        {1.0f, 0, 0, 220, -300, -25, "sine: no second harmonic"},
        {1.0f, 0, 0, 330, -300, -25, "sine: no third harmonic"},
        {0.375f, 0, 1, 165, -12, 6, "fifth at 165 Hz"},
        {0.375f, 0, 0, 165, -300, -40, "no fifth when off"},
        {0.375f, 1, 0, 55, -12, 6, "sub an octave below"},
        {0.375f, 0, 0, 55, -300, -40, "no sub when off"},
    };
    for (const auto& c : cases) {
        Rig r("BasslineMKII");
        openFilter(r);
        r.set(BasslineMKII::kWave, c.wave);
        r.set(BasslineMKII::kSub, c.sub);
        r.set(BasslineMKII::kFifth, c.fifth);
        const auto spectrum = settledSpectrum(r, 69);
        const double db = toDb(basstest::bandPeak(spectrum, 48000.0, c.hz, 3.0) /
                               basstest::bandPeak(spectrum, 48000.0, 110.0, 3.0));
        EXPECT_GT(db, c.aboveDb) << c.what;
        EXPECT_LT(db, c.belowDb) << c.what;
    }
}

TEST(BasslineMKII, SawAliasingStaysFiftyDecibelsDown) {
    for (double hz : {2000.0, 5000.0}) {
        Rig r("BasslineMKII");
        openFilter(r);
        r.set(BasslineMKII::kWave, 0.375f);
        r.set(BasslineMKII::kPitchBendRange, 1.0f); // 12 semitones
        const int note = hz < 3000.0 ? 117 : 127;
        const double base = 110.0 * std::exp2((note - 69) / 12.0);
        r.noteOn(note, 100);
        ASSERT_TRUE(r.bend(0, float(std::log2(hz / base))));
        r.render(0.2);
        std::vector<float> left;
        r.render(0.7, &left);
        const auto spectrum = magnitudeSpectrum(left.data(), left.size());
        const double measured = peakFrequency(spectrum, 48000.0, 1000.0);
        EXPECT_NEAR(cents(measured, hz), 0.0, 5.0) << measured;
        const double worst = basstest::worstNonHarmonicDb(spectrum, 48000.0, measured, 12.0);
        EXPECT_LT(worst, -50.0) << hz << " Hz";
        // The saw keeps its level high up: no offset may drive the saturation into its ceiling.
        const double level = toDb(rms(left.data(), left.size()));
        EXPECT_GT(level, -30.0) << hz << " Hz";
        std::printf("saw %.0f Hz: worst non-harmonic %.1f dB, RMS %.1f dBFS\n", hz, worst, level);
    }
}

TEST(BasslineMKII, AttackShapes) {
    {
        Rig r("BasslineMKII");
        r.set(BasslineMKII::kAttack, 1.0f); // hard: 8, back to 1 within a third of a period
        r.noteOn(69, 100);
        EXPECT_FLOAT_EQ(r.bass->ampLevel(), 8.0f);
        EXPECT_FLOAT_EQ(r.bass->attackRamp(), 8.0f);
        r.render(1.0 / (3.0 * 110.0) + 2.0 / 48000.0);
        EXPECT_FLOAT_EQ(r.bass->attackRamp(), 1.0f);
    }
    {
        Rig r("BasslineMKII");
        r.set(BasslineMKII::kAttack, 0.0f); // soft: a linear rise over 50 ms
        r.noteOn(69, 100);
        EXPECT_FLOAT_EQ(r.bass->ampLevel(), 0.0f);
        r.render(0.025);
        EXPECT_NEAR(r.bass->attackRamp(), 0.5f, 0.03f);
        r.render(0.03);
        EXPECT_FLOAT_EQ(r.bass->attackRamp(), 1.0f);
    }
}

TEST(BasslineMKII, AmpDecayAtTheTopSustains) {
    auto fallDb = [](float decay) {
        Rig r("BasslineMKII");
        r.set(BasslineMKII::kAmpDecay, decay);
        r.set(BasslineMKII::kFilterDecay, 1.0f); // the filter holds too
        r.noteOn(69, 100);
        std::vector<float> a, b;
        r.render(0.3);
        r.render(0.2, &a);
        r.render(0.8);
        r.render(0.2, &b);
        return toDb(rms(b) / rms(a));
    };
    EXPECT_NEAR(fallDb(1.0f), 0.0, 0.1);
    EXPECT_LT(fallDb(0.88413f), -1.0);
}

TEST(BasslineMKII, OverlapGlidesUnlessRetriggerRestarts) {
    for (bool retrigger : {false, true}) {
        Rig r("BasslineMKII");
        r.set(BasslineMKII::kRetriggerEnv, retrigger ? 1.0f : 0.0f);
        r.noteOn(57, 100);
        r.render(0.2);
        const float from = r.bass->currentIncrement();
        r.noteOn(69, 100);
        if (retrigger) {
            EXPECT_NEAR(r.bass->currentIncrement() / from, 2.0f, 1e-4f);
        } else {
            EXPECT_FLOAT_EQ(r.bass->currentIncrement(), from);
            r.render(0.3);
            EXPECT_NEAR(r.bass->currentIncrement() / from, 2.0f, 1e-3f);
        }
        // Releasing the second glides back to the held note.
        r.noteOff(69);
        r.render(0.3);
        std::vector<float> left;
        r.render(0.4, &left);
        EXPECT_NEAR(cents(repeatFrequency(left, 48000.0, 55.0), 55.0), 0.0, 1.0) << retrigger;
    }
}

TEST(BasslineMKII, ReleaseEndsTheNoteAndDeadNotesAreForgotten) {
    Rig r("BasslineMKII");
    r.noteOn(45, 100);
    std::vector<float> first;
    r.render(0.1, &first);
    std::printf("default note 45: peak %.1f dBFS, rms %.1f dBFS\n", toDb(peak(first)), toDb(rms(first)));
    EXPECT_GT(toDb(peak(first)), -30.0);
    EXPECT_LT(toDb(peak(first)), 0.0);
    r.noteOff(45);
    std::vector<float> left;
    r.render(1.0, &left);
    // The amplifier is gone within 50 ms; the last output value fades with 50 ms behind it.
    EXPECT_LT(toDb(peak(left.data() + 4800, 4800) / peak(first)), -20.0);
    EXPECT_LT(peak(left.data() + 43200, 4800), 1e-5);

    // A note held until it died is forgotten: the next note is a fresh first note, and releasing
    // the old one later leaves it sounding.
    r.set(BasslineMKII::kAmpDecay, 0.0f);
    r.noteOn(45, 100);
    r.render(3.0);
    r.noteOn(57, 100);
    EXPECT_FLOAT_EQ(r.bass->currentIncrement(), float(55.0 / 48000.0)); // no glide from note 45
    r.noteOff(45);
    r.render(0.05);
    left.clear();
    r.render(0.05, &left);
    EXPECT_GT(rms(left), 1e-3);

    // The sequencers' notes are not taken.
    ZxExtendedNoteEvent e;
    e.note = 69;
    e.velocity = 100;
    EXPECT_FALSE(r.sequencerNote(e));
}

// The text an answer holds (its size counts the terminator).
std::string answerText(BasslineMKII* b, uint32_t code) {
    int size = 0;
    const void* p = b->getData(code, &size);
    return p && size > 0 ? std::string(static_cast<const char*>(p), size_t(size - 1)) : std::string();
}

TEST(BasslineMKII, PresetNamePathAndChunk) {
    Rig r("BasslineMKII");
    BasslineMKII* b = r.bass;
    int size = 0;
    EXPECT_EQ(answerText(b, BasslineMKII::kPresetNameCode), "Default");
    EXPECT_EQ(answerText(b, BasslineMKII::kPresetPathCode), "Default");

    const struct {
        const char* path;
        const char* name;
    } paths[] = {{"C:\\Sounds\\Bass\\Deep One", "Deep One"}, {"/home/a/b/Acid", "Acid"},
                 {"Plain", "Plain"}, {"/Top", "/Top"}, {"", ""}};
    for (const auto& p : paths) {
        ASSERT_TRUE(b->setData(BasslineMKII::kPresetPathCode, p.path, int(std::strlen(p.path) + 1)));
        EXPECT_EQ(b->presetName(), p.name) << p.path;
        const auto* chunk = static_cast<const unsigned char*>(b->getData(BasslineMKII::kChunkCode, &size));
        ASSERT_EQ(size, 260);
        int32_t version = 0;
        std::memcpy(&version, chunk, 4);
        EXPECT_EQ(version, 1089);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk + 4)), p.path);
    }
    EXPECT_EQ(b->getData(BasslineMKII::kPresetPathCode, &size), nullptr);

    // A chunk sets the path and the name; one of the wrong size or version is refused and
    // changes nothing.
    unsigned char chunk[260] = {};
    const int32_t version = 1089;
    std::memcpy(chunk, &version, 4);
    std::strcpy(reinterpret_cast<char*>(chunk + 4), "D:\\Lib\\Rubber");
    EXPECT_TRUE(b->setData(BasslineMKII::kChunkAliasCode, chunk, 260));
    EXPECT_EQ(b->presetName(), "Rubber");
    EXPECT_FALSE(b->setData(BasslineMKII::kChunkCode, chunk, 259));
    EXPECT_FALSE(b->setData(BasslineMKII::kChunkCode, nullptr, 260));
    unsigned char wrong[260];
    std::memcpy(wrong, chunk, 260);
    wrong[0] = 0x42;
    EXPECT_FALSE(b->setData(BasslineMKII::kChunkCode, wrong, 260));
    EXPECT_EQ(b->presetPath(), "D:\\Lib\\Rubber");

    // A path field without terminator keeps 255 characters; texts end at their size.
    std::memset(chunk + 4, 'x', 256);
    EXPECT_TRUE(b->setData(BasslineMKII::kChunkCode, chunk, 260));
    EXPECT_EQ(b->presetPath(), std::string(255, 'x'));
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_TRUE(b->setData(BasslineMKII::kPresetNameCode, unterminated, 3));
    EXPECT_EQ(b->presetName(), "abc");
    EXPECT_TRUE(b->setData(BasslineMKII::kPresetNameCode, "x", 1));
    EXPECT_EQ(b->presetName(), "");
    const std::string longName(600, 'n');
    EXPECT_TRUE(b->setData(BasslineMKII::kPresetNameCode, longName.c_str(), int(longName.size() + 1)));
    EXPECT_EQ(answerText(b, BasslineMKII::kPresetNameCode), std::string(511, 'n'));
    EXPECT_FALSE(b->setData(0x12345678, "a", 2));
}

// Every parameter at random, resonance, boost and drive at their ends included, with notes,
// bends, the mod wheel and every rate: the output stays finite, normal and bounded, and nothing
// is allocated while playing.
TEST(BasslineMKII, RandomSweepStaysCleanAndBounded) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float rate : {22050.0f, 48000.0f, 192000.0f}) {
        Rig r("BasslineMKII", rate, 64);
        std::vector<float> left, right;
        left.reserve(size_t(rate * 0.1f));
        right.reserve(size_t(rate * 0.1f));
        for (int round = 0; round < 40; ++round) {
            for (int p = 0; p < BasslineMKII::kParameterCount; ++p)
                r.set(p, unit(random));
            if (round % 4 == 0) {
                r.set(BasslineMKII::kReso, 1.0f);
                r.set(BasslineMKII::kEQGain, 1.0f);
                r.set(BasslineMKII::kEQFreq, round % 8 ? 1.0f : 0.0f);
                r.set(BasslineMKII::kDrive, 1.0f);
                r.set(BasslineMKII::kCutoff, 1.0f);
                r.set(BasslineMKII::kEnvMod, 1.0f);
            }
            left.clear();
            right.clear();
            const int note = int(random() % 128);
            {
                AudioThreadScope scope;
                r.midi(0xB0, 1, uint8_t(random() % 128));
                r.noteOn(note, int(random() % 128));
                r.noteOn(int(random() % 128), 127);
                r.bend(0, unit(random) * 2.0f - 1.0f);
                r.render(0.05, &left, &right);
                r.noteOff(note);
                r.render(0.02, &left, &right);
                EXPECT_EQ(scope.allocations() + scope.frees(), 0u);
            }
            ASSERT_TRUE(isClean(left, 8.0f)) << "round " << round << " at " << rate;
            ASSERT_TRUE(isClean(right, 8.0f)) << "round " << round << " at " << rate;
        }
    }
}

} // namespace
