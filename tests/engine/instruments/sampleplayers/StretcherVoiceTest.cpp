// The Stretcher's voice on generated voices and drum loops: Monophonic follows the pitch ratio
// and moves the formants apart from the pitch, Polyphonic keeps the transients of a stretched
// loop, and the voice's level, loop and release stay free of clicks; the filter stays bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "engine/content/PitchAnalysis.h"
#include "engine/instruments/sampleplayers/SamplePlayerContent.h"
#include "tests/engine/instruments/sampleplayers/StretcherRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace stretchertest;
using lumora::test::isClean;

// A voice-like pulse train: harmonics of f0 under a resonance at formantHz, with an optional
// vibrato (depth as a ratio, 5 Hz).
TestFile pulseTrain(double f0, double seconds, double formantHz, double vibrato, float rate = 44100.0f) {
    TestFile f;
    f.rate = rate;
    const int n = int(seconds * rate);
    f.frames.resize(size_t(n));
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        const double hz = f0 * (1.0 + vibrato * std::sin(2.0 * M_PI * 5.0 * i / rate));
        phase += 2.0 * M_PI * hz / rate;
        double x = 0.0;
        for (int k = 1; k * f0 < 5000.0; ++k) {
            const double d = (k * hz - formantHz) / 250.0;
            x += std::sin(k * phase) / (1.0 + d * d);
        }
        f.frames[size_t(i)] = float(0.15 * x);
    }
    return f;
}

// The median frequency of the confident points of the pitch analysis of x.
double medianHz(const std::vector<float>& x, size_t from, size_t count, double rate) {
    Orb::Zx::PitchAnalysis a(x.data() + from, int(count), float(rate), nullptr);
    std::vector<double> hz;
    for (int i = 2; i + 2 < a.pointCount(); ++i)
        if (a.point(i).confidence > 0.8f && a.point(i).period > 1.0f)
            hz.push_back(rate / a.point(i).period);
    if (hz.empty())
        return 0.0;
    std::nth_element(hz.begin(), hz.begin() + long(hz.size() / 2), hz.end());
    return hz[hz.size() / 2];
}

// The frequency of the strongest harmonic below 4 kHz.
double strongestHz(const std::vector<float>& x, size_t from, double rate) {
    const auto spectrum = lumora::test::magnitudeSpectrum(x.data() + from, 16384);
    return lumora::test::peakFrequency(spectrum, rate, 100.0);
}

TEST(StretcherVoice, MonophonicFollowsThePitchRatioAndTheFormantStaysApart) {
    for (float hostRate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(hostRate);
        const TestFile voice = pulseTrain(150.0, 2.0, 800.0, 0.03);
        const std::string path = writeFile(voice, "voice");
        const double input = medianHz(voice.frames, 0, voice.frames.size(), voice.rate);
        for (int semitones : {-5, 0, 7}) {
            StretcherRig r(hostRate);
            r.set(Stretcher::kMode, 0.25f);
            r.set(Stretcher::kTempoSync, 0.0f);
            ASSERT_TRUE(r.load(path));
            r.render(0.01);
            r.left.clear();
            r.noteOn(60 + semitones);
            r.render(1.8);
            ASSERT_TRUE(isClean(r.left));
            const double out = medianHz(r.left, size_t(0.1 * hostRate), size_t(1.5 * hostRate), hostRate);
            EXPECT_NEAR(cents(out, input * std::pow(2.0, semitones / 12.0)), 0.0, 5.0) << out << " from " << input;
        }
    }
    // "Formant" +7 moves the spectral peak up a fifth and leaves the pitch alone: the harmonics
    // stay on multiples of 150 Hz, beside the moved peak too.
    const TestFile steady = pulseTrain(150.0, 1.5, 750.0, 0.0);
    const std::string path = writeFile(steady, "steady");
    for (float formant : {0.5f, 0.5f + 7.0f / 24.0f}) {
        SCOPED_TRACE(formant);
        StretcherRig r(48000.0f);
        r.set(Stretcher::kMode, 0.25f);
        r.set(Stretcher::kTempoSync, 0.0f);
        r.set(Stretcher::kFormant, formant);
        ASSERT_TRUE(r.load(path));
        r.render(0.01);
        r.left.clear();
        r.noteOn(60);
        r.render(1.2);
        const double peakHz = strongestHz(r.left, size_t(0.2 * 48000), 48000.0);
        if (formant == 0.5f)
            EXPECT_NEAR(peakHz, 750.0, 40.0);
        else
            EXPECT_GT(peakHz, 1.15 * 750.0); // the envelope's peak moved up
        EXPECT_NEAR(std::remainder(peakHz, 150.0), 0.0, 5.0); // on a harmonic of the unmoved pitch
        const auto line = [&](double hz) {
            return lumora::test::toneMagnitude(r.left.data() + 9600, 32768, hz, 48000.0);
        };
        const double top = line(peakHz);
        for (double hz : {peakHz - 150.0, peakHz + 150.0})
            EXPECT_GT(line(hz), 0.2 * top) << hz;
        for (double hz : {peakHz - 75.0, peakHz + 75.0}) // between the harmonics
            EXPECT_LT(line(hz), 0.05 * top) << hz;
    }
}

// A drum loop: a kick-like burst on every beat and a noise snap on the off-beats, over a tone.
TestFile drumLoop(double bpm, int beats, float rate = 44100.0f) {
    TestFile f;
    f.rate = rate;
    const double beat = 60.0 / bpm * rate;
    const int n = int(beat * beats);
    f.frames.assign(size_t(n), 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int b = 0; b < 2 * beats; ++b) {
        const int at = int(b * beat / 2);
        for (int i = 0; i < int(0.15 * rate) && at + i < n; ++i) {
            const float env = std::exp(-float(i) / (b % 2 ? 0.02f * rate : 0.05f * rate));
            const float x = b % 2 ? 0.5f * noise(rng) : 0.9f * float(std::sin(2.0 * M_PI * 60.0 * i / rate));
            f.frames[size_t(at + i)] += env * x;
        }
    }
    for (int i = 0; i < n; ++i)
        f.frames[size_t(i)] += 0.05f * float(std::sin(2.0 * M_PI * 330.0 * i / rate));
    return f;
}

TEST(StretcherVoice, PolyphonicKeepsTheOnsetsOfAStretchedLoop) {
    if (!haveTool("aubioonset"))
        GTEST_SKIP() << "aubioonset (aubio-tools) is missing";
    const TestFile loop = drumLoop(120.0, 8);
    const std::string path = writeFile(loop, "drums");
    const std::vector<double> original = aubioOnsets(path);
    ASSERT_GE(original.size(), 12u);
    for (double stretch : {1.5, 0.75}) {
        SCOPED_TRACE(stretch);
        StretcherRig r(44100.0f);
        r.set(Stretcher::kTempoSync, 0.0f);
        r.set(Stretcher::kSpeed, float(0.5 / stretch)); // rate 1 / stretch
        r.set(Stretcher::kTransients, 0.75f);
        ASSERT_TRUE(r.load(path));
        r.idle();
        r.render(0.01);
        r.left.clear();
        r.noteOn(60);
        r.render(4.0 * stretch + 0.3);
        ASSERT_TRUE(isClean(r.left));
        const std::vector<double> stretched = aubioOnsets(writeRendered(r.left, 44100.0f, "drums_stretched"));
        const double worst = worstOnsetError(original, stretched, stretch);
        EXPECT_LT(worst, 0.010) << "onsets " << original.size() << " / " << stretched.size();
        RecordProperty("worstOnsetMs" + std::to_string(int(stretch * 100)), std::to_string(worst * 1000.0));
    }
}

// Largest step between neighbouring samples, relative to the largest step of the source tone.
double largestStep(const std::vector<float>& x, size_t from, size_t to) {
    double worst = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        worst = std::max(worst, double(std::fabs(x[i] - x[i - 1])));
    return worst;
}

TEST(StretcherVoice, LevelsAndClickFreeLoopsAndReleases) {
    // A 0.5 amplitude 240 Hz tone looped over whole periods, at its root key: each mode's level
    // against the file's, and no step in the output beyond what the tone itself has (plus a
    // margin) through the note's start, several loop passes and the release.
    const double toneStep = 2.0 * M_PI * 240.0 / 48000.0; // per unit of amplitude
    struct Case {
        float mode;
        double levelDb; // "Level" 0 dB, the level curve at its default 0.5 (a quarter)
    } cases[] = {{0.0f, -12.0}, {0.75f, -12.0}, {1.0f, -12.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        StretcherRig r(48000.0f);
        r.set(Stretcher::kMode, c.mode);
        r.set(Stretcher::kTempoSync, 0.0f);
        TestFile f = sineFile(240.0, 1.0, 48000.0f);
        f.loopStart = 4800;
        f.loopEnd = 43000; // 191 periods
        ASSERT_TRUE(r.load(writeFile(f, "levels")));
        r.idle();
        r.render(0.01);
        r.left.clear();
        r.noteOn(60);
        r.render(3.0);
        r.noteOff(60);
        r.render(0.2);
        ASSERT_TRUE(isClean(r.left));
        const double level = lumora::test::rms(r.left.data() + 4800, 96000) * std::sqrt(2.0);
        EXPECT_NEAR(lumora::test::toDb(level / 0.5), c.levelDb, 1.0);
        EXPECT_LT(largestStep(r.left, 0, r.left.size()), 1.5 * toneStep * level);
        EXPECT_LT(lumora::test::peak(r.left.data() + r.left.size() - 4800, 4800), 1e-4); // released
        RecordProperty("levelDb" + std::to_string(int(c.mode * 4)), std::to_string(lumora::test::toDb(level / 0.5)));
    }
}

TEST(StretcherVoice, TheFilterStaysBoundedAtEveryCutoffModeAndResonance) {
    TestFile noise;
    noise.rate = 48000.0f;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    for (int i = 0; i < 24000; ++i)
        noise.frames.push_back(d(rng));
    const std::string path = writeFile(noise, "noise");
    for (float mode : {0.0f, 1.0f / 3, 2.0f / 3, 1.0f}) {
        for (float reso : {0.0f, 0.5f, 1.0f}) {
            StretcherRig r(48000.0f, 64);
            r.set(Stretcher::kMode, 1.0f);
            r.set(Stretcher::kFiltMode, mode);
            r.set(Stretcher::kReso, reso);
            r.set(Stretcher::kFiltEnvDepth, 1.0f);
            ASSERT_TRUE(r.load(path));
            r.render(0.01);
            for (int k = 0; k <= 20; ++k) {
                r.set(Stretcher::kCutoff, k / 20.0f);
                r.noteOn(36 + 4 * k);
                r.render(0.02);
            }
            EXPECT_TRUE(isClean(r.left, 8.0f)) << mode << " " << reso << " peak " << lumora::test::peak(r.left);
        }
    }
}

TEST(StretcherVoice, ARandomSweepOfThePublicParametersStaysClean) {
    const std::string path = writeFile(drumLoop(120.0, 4), "sweep");
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::uniform_int_distribution<int> index(0, Stretcher::kPublicParameters - 1), key(24, 108);
    for (float rate : {22050.0f, 96000.0f}) {
        StretcherRig r(rate, 128);
        ASSERT_TRUE(r.load(path));
        r.idle();
        for (int step = 0; step < 300; ++step) {
            r.set(index(rng), value(rng));
            if (step % 3 == 0)
                r.noteOn(key(rng), 1 + int(value(rng) * 126));
            if (step % 5 == 0)
                r.noteOff(key(rng));
            if (step % 50 == 0)
                r.idle();
            r.render(0.01);
        }
        EXPECT_TRUE(isClean(r.left)) << rate;
        EXPECT_TRUE(isClean(r.right)) << rate;
    }
}

// A bad pitch analysis (periods of 0) and a loop switched off under a sounding voice: the voice
// plays on to its end instead of spinning on the audio thread.
TEST(StretcherVoice, BadPeriodsAndALoopSwitchedOffEndTheVoiceNormally) {
    StretcherRig r(48000.0f);
    r.set(Stretcher::kMode, 0.25f); // Monophonic
    TestFile f = sineFile(220.0, 0.5, 48000.0f);
    f.loopStart = 100;
    f.loopEnd = 20000;
    ASSERT_TRUE(r.load(writeFile(f, "bad")));
    Sample* s = r.player->sample();
    // A stored curve of zero periods at the head of the chain.
    std::vector<uint8_t> zeros(size_t(s->frames / 256 + 2) * 8, 0);
    auto* bad = Orb::Zx::PitchAnalysis::restore(zeros.data(), int64_t(zeros.size()), s->frames, s->metadata);
    ASSERT_NE(bad, nullptr);
    s->attachMetadata(bad);
    r.render(0.01);
    r.noteOn(60);
    r.render(0.7);
    ASSERT_TRUE(isClean(r.left));
    EXPECT_GT(lumora::test::peak(r.left), 0.01);
    // The loop shrinks to nothing: switched off, the voice plays to the end of the range.
    double block[5] = {1.0, 0.0, 0.0005, 0.0, 0.0005};
    ASSERT_TRUE(r.player->setData(Stretcher::kViewData, block, 104));
    r.render(1.0);
    EXPECT_EQ(r.player->ownVoices(), nullptr);
    ASSERT_TRUE(isClean(r.left));
}

// Every mode releases through its amplitude envelope, whichever way the note ends (a note-off, a
// hard note-off with velocity byte 128, all sound off): after it the output has no step larger
// than the held tone's, and it ends.
TEST(StretcherVoice, EveryModeReleasesWithoutAStep) {
    const uint8_t endings[][3] = {{0x80, 64, 64}, {0x80, 64, 0x80}, {0xB0, 120, 0}};
    for (float rate : {44100.0f, 48000.0f}) {
        for (float mode : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            for (const auto& end : endings) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << mode << ", ending " << int(end[0]) << " "
                                                << int(end[2]));
                StretcherRig r(rate);
                r.set(Stretcher::kMode, mode);
                ASSERT_TRUE(r.load(writeFile(sineFile(240.0, 2.0, rate), "release")));
                r.idle();
                r.render(0.01);
                r.left.clear();
                r.midi(0x90, 64, 100);
                r.render(0.8);
                const size_t off = r.left.size();
                r.midi(end[0], end[1], end[2]);
                r.render(1.0);
                ASSERT_TRUE(isClean(r.left));
                const double held = largestStep(r.left, size_t(0.2 * rate), off);
                EXPECT_LT(largestStep(r.left, off, r.left.size()), 1.2 * held);
                EXPECT_LT(lumora::test::peak(r.left.data() + r.left.size() - 4800, 4800), 1e-4);
            }
        }
    }
}

} // namespace
