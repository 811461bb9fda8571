// The pitch-correction voice on its own, and the two modules that correct and measure one voice:
// "AutoTune" and "PitchDetector".
#include "engine/effects/pitch/AutoTune.h"
#include "engine/effects/pitch/AutoTuneVoice.h"
#include "engine/effects/pitch/PitchDetector.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/pitch/PitchRig.h"
#include "tests/engine/effects/pitch/SungSignal.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace Orb::Zx;
using fxtest::Created;
using fxtest::StreamAt;
using lumora::test::cents;
using lumora::test::repeatFrequency;

namespace {

std::vector<float> sine(double hz, float amp, float sampleRate, size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amp * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / sampleRate));
    return x;
}

std::vector<float> slice(const std::vector<float>& x, double fromSeconds, double toSeconds, float sampleRate) {
    return {x.begin() + long(fromSeconds * sampleRate), x.begin() + long(toSeconds * sampleRate)};
}

// An owner that answers a fixed multiple of the measured frequency and logs its calls.
struct RatioOwner : AutoTuneVoiceUser {
    float ratio = 1.0f;
    long now = 0;                  // the sample being ticked
    std::vector<long> analyses;    // when each analysis asked
    long firstVoiced = -1;         // index into analyses of the first voiced call
    int voicedCalls = 0;
    float targetFrequency(int, bool voiced, float frequency, float) override {
        analyses.push_back(now);
        if (voiced) {
            if (firstVoiced < 0)
                firstVoiced = long(analyses.size()) - 1;
            ++voicedCalls;
            return frequency * ratio;
        }
        return frequency;
    }
};

// A voice with its owner and input stage, ticked sample by sample as an owner does.
struct VoiceRig {
    PitchInput input;
    AutoTuneVoice voice;
    RatioOwner owner;
    float sampleRate;
    explicit VoiceRig(float sr, int range = 2, int detection = 1) : sampleRate(sr) {
        input.allocate(sr, 0.1f);
        voice.init(sr, true, 0.0f);
        voice.owner = &owner;
        voice.input = &input;
        voice.setDetection(detection);
        voice.setRange(range);
    }
    std::vector<float> run(const std::vector<float>& x) {
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i, ++owner.now) {
            input.push(x[i], x[i]);
            y[i] = voice.tick();
        }
        return y;
    }
};

// The normalised correlation of y[i + lag] with x[i] over the given range of i.
double correlation(const std::vector<float>& x, const std::vector<float>& y, long lag, size_t from, size_t to) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double a = x[i], b = y[i + size_t(lag)];
        xy += a * b, xx += a * a, yy += b * b;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

long bestLag(const std::vector<float>& x, const std::vector<float>& y, long from, long to, size_t a, size_t b) {
    long best = from;
    double top = -2.0;
    for (long lag = from; lag <= to; ++lag)
        if (const double c = correlation(x, y, lag, a, b); c > top)
            top = c, best = lag;
    return best;
}

} // namespace

// ---- the voice ----

// The Range table, and the base delay it gives: two longest periods plus 10 samples.
TEST(AutoTuneVoice, RangeSetsTheLagLimitsAndTheBaseDelay) {
    const float expected[5][2] = {{55, 300}, {72, 400}, {108, 600}, {144, 800}, {205, 1100}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(kPitchRanges[i].lowHz, expected[i][0]);
        EXPECT_EQ(kPitchRanges[i].highHz, expected[i][1]);
    }
    VoiceRig rig(44100.0f);
    EXPECT_NEAR(rig.voice.baseDelay, 2.0f * 44100.0f / 108.0f + 10.0f, 1e-3f); // about 827
    for (int hostile : {-5, 99}) {
        rig.voice.setRange(hostile); // clamped to the table
        EXPECT_TRUE(std::isfinite(rig.voice.baseDelay));
    }
}

// A steady 220 Hz sine in "Mid" turns voiced within 10 analyses of the first one that sees the
// tone over its whole search; with the target equal to the input the output is the input delayed
// by the base delay.
TEST(AutoTuneVoice, SteadySineIsVoicedAndPassesDelayedByTheBaseDelay) {
    for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(sr);
        VoiceRig rig(sr);
        const std::vector<float> x = sine(220.0, 0.5f, sr, size_t(sr));
        const std::vector<float> y = rig.run(x);
        const long seen = long(rig.voice.baseDelay + 4.0f * 2.0f * sr / 108.0f * 0.25f) + 1;
        long analysesBefore = 0;
        for (long t : rig.owner.analyses)
            analysesBefore += t < seen ? 1 : 0;
        ASSERT_GE(rig.owner.firstVoiced, 0);
        EXPECT_LE(rig.owner.firstVoiced - analysesBefore, 10);
        EXPECT_TRUE(rig.voice.stable());
        // The input stage's 25 Hz high-pass leads a 220 Hz tone by about 13 degrees (8 samples
        // at 44.1 kHz): the delay is the base delay less that.
        const long base = long(rig.voice.baseDelay + 0.5f);
        const size_t from = size_t(sr / 2), to = size_t(sr * 0.9f);
        const long lag = bestLag(x, y, base - long(sr / 1000.0f), base + 4, from, to);
        EXPECT_NEAR(double(lag), double(base) - 0.036 * sr / 220.0, 3.0);
        EXPECT_GT(correlation(x, y, lag, from, to), 0.99);
    }
}

// With twice the input frequency as target the output sounds 440 Hz within 5 cents, also from a
// sung-like line (formants, no vibrato).
TEST(AutoTuneVoice, TargetTwiceTheInputSoundsAnOctaveUp) {
    const float sr = 44100.0f;
    lumora::test::SungLine line;
    line.sampleRate = sr;
    const std::vector<std::vector<float>> inputs = {sine(220.0, 0.5f, sr, size_t(sr)), line.render(size_t(sr))};
    for (const auto& x : inputs) {
        VoiceRig rig(sr);
        rig.owner.ratio = 2.0f;
        const std::vector<float> y = rig.run(x);
        EXPECT_NEAR(cents(repeatFrequency(slice(y, 0.4, 0.9, sr), sr, 440.0), 440.0), 0.0, 5.0);
    }
}

// Silence and noise pass through delayed and unvoiced.
TEST(AutoTuneVoice, SilenceAndNoisePassDelayedAndUnvoiced) {
    const float sr = 44100.0f;
    VoiceRig rig(sr);
    const std::vector<float> quiet(size_t(sr / 2), 0.0f);
    const std::vector<float> y0 = rig.run(quiet);
    EXPECT_EQ(lumora::test::peak(y0), 0.0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> noise(static_cast<size_t>(sr));
    for (float& v : noise)
        v = d(rng);
    const std::vector<float> y = rig.run(noise);
    EXPECT_EQ(rig.owner.voicedCalls, 0);
    EXPECT_GT(rig.owner.analyses.size(), 100u);
    // The grains are cut a sample short of the read position, and the fraction of the base delay
    // is interpolated (a gentle low-pass on white noise).
    const long base = long(rig.voice.baseDelay);
    const long lag = bestLag(noise, y, base - 3, base + 3, size_t(sr / 4), size_t(sr * 0.9f));
    EXPECT_NEAR(double(lag), rig.voice.baseDelay - 1.0, 1.0);
    EXPECT_GT(correlation(noise, y, lag, size_t(sr / 4), size_t(sr * 0.9f)), 0.85);
}

// A tone with a weak subharmonic repeats best at twice its period; the octave check takes the
// half lag (within 0.8 of the best). A strong subharmonic is the true period and stays.
TEST(AutoTuneVoice, OctaveCheckTakesTheHalfLag) {
    const float sr = 44100.0f;
    struct Case {
        float subharmonic;
        double expectHz;
    } cases[] = {{0.08f, 300.0}, {0.6f, 150.0}};
    for (const Case& c : cases) {
        std::vector<float> x(static_cast<size_t>(sr));
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = double(i) / sr;
            x[i] = float(0.4 * std::sin(2.0 * std::numbers::pi * 300.0 * t) +
                         c.subharmonic * std::sin(2.0 * std::numbers::pi * 150.0 * t));
        }
        VoiceRig rig(sr);
        rig.run(x);
        ASSERT_TRUE(rig.voice.stable()) << c.subharmonic;
        EXPECT_NEAR(sr / float(rig.voice.period()), c.expectHz, c.expectHz * 0.02) << c.subharmonic;
    }
}

// Table lookups never leave the table, whatever index they are given.
TEST(AutoTuneVoice, ScaleTableLookupsStayInside) {
    EXPECT_EQ(scaleDegreeShift(0, 1), 1);
    EXPECT_EQ(scaleDegreeShift(13, 7), 5);
    EXPECT_EQ(scaleDegreeShift(0, 13), scaleDegreeShift(0, 1));
    EXPECT_EQ(scaleDegreeShift(0, -11), scaleDegreeShift(0, 1));
    EXPECT_EQ(scaleDegreeShift(-4, 1), scaleDegreeShift(0, 1));
    EXPECT_EQ(scaleDegreeShift(99, 7), scaleDegreeShift(13, 7));
    for (int s = 0; s < kScaleCount; ++s)
        for (int d = 0; d < 12; ++d)
            EXPECT_LE(std::abs(scaleDegreeShift(s, d)), 6);
}

// ---- AutoTune ----

namespace {

float normalisedIndex(int index, int count) {
    return float(index) / float(count - 1);
}

struct AutoTuneRig : lumora::test::PitchRig {
    explicit AutoTuneRig(float sr = 44100.0f) : PitchRig("AutoTune", sr, 256) {}
};

} // namespace

TEST(AutoTune, TableAndLists) {
    ASSERT_EQ(AutoTune::kParameterCount, 6);
    const char* ids[] = {"RetuneTime", "Detection", "Range", "Key", "Scale", "Reference"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(AutoTune::kParameters[i].id, ids[i]);
    char text[64];
    AutoTune::kParameters[AutoTune::kDetection].type->toText(text, 64, 0.5f);
    EXPECT_STREQ(text, "Seletive");
    AutoTune::kParameters[AutoTune::kScale].type->toText(text, 64, 0.08f);
    EXPECT_STREQ(text, "Minor");
    EXPECT_NEAR(AutoTune::kParameters[AutoTune::kRetuneTime].type->toPlain(0.5f), 31.6f, 0.1f);
    EXPECT_NEAR(AutoTune::kParameters[AutoTune::kReference].type->toPlain(0.5f), 440.0f, 1e-3f);
}

// In A minor at a short Retune Time, 445 Hz (+19.6 cents) leaves at 440 Hz within 3 cents after
// 200 ms; 5 cents sharp reads 'tune' about 0.45; the output is mono on both channels.
TEST(AutoTune, PullsToTheScaleAndReportsTheCorrection) {
    for (float sr : {44100.0f, 96000.0f}) {
        AutoTuneRig rig(sr);
        rig.set(AutoTune::kRetuneTime, 0.0f);
        const std::vector<float> y = rig.play(sine(445.0, 0.5f, sr, size_t(sr * 0.6f))).l;
        EXPECT_NEAR(cents(repeatFrequency(slice(y, 0.2, 0.6, sr), sr, 440.0), 440.0), 0.0, 3.0) << sr;
        EXPECT_NEAR(rig.tune(), 0.5f - 0.196f, 0.01f) << sr;
    }
    AutoTuneRig rig;
    const double sharp = 440.0 * std::exp2(5.0 / 1200.0);
    fxtest::Stereo s(44100);
    const std::vector<float> x = sine(sharp, 0.5f, 44100.0f, 44100);
    s.l = x;
    s.r = sine(sharp, 0.2f, 44100.0f, 44100);
    s.run(*rig.m, 256);
    EXPECT_NEAR(rig.tune(), 0.45f, 0.005f);
    EXPECT_EQ(s.l, s.r);
}

// "Chromatic" pulls to the nearest semitone, "Root" to the key note of the nearest octave (degrees
// 7..11 up), "Major" in C to its own notes.
TEST(AutoTune, ScalesPullToTheirNotes) {
    struct Case {
        int scale, key;
        double inHz, outHz;
    } cases[] = {
        {9, 0, 452.0, 440.0},   // Chromatic: A + 47 cents -> A
        {9, 0, 458.0, 466.16},  // Chromatic: A + 69 cents -> A#
        {13, 0, 523.25, 440.0}, // Root in A: C -> A below
        {13, 0, 659.26, 880.0}, // Root in A: E (degree 7) -> A above
        {13, 3, 392.0, 523.25}, // Root in C: G -> C above
        {0, 3, 466.16, 493.88}, // Major in C: A# -> B
        {1, 0, 277.18, 261.63}, // Minor in A: C# -> C (its table entry, though D is as near)
    };
    for (const Case& c : cases) {
        AutoTuneRig rig;
        rig.set(AutoTune::kRetuneTime, 0.0f);
        rig.set(AutoTune::kScale, normalisedIndex(c.scale, kScaleCount));
        rig.set(AutoTune::kKey, normalisedIndex(c.key, 12));
        rig.set(AutoTune::kRange, 0.75f); // "High": 144..800 Hz
        const std::vector<float> y = rig.play(sine(c.inHz, 0.5f, 44100.0f, 44100)).l;
        EXPECT_NEAR(cents(repeatFrequency(slice(y, 0.4, 1.0, 44100.0f), 44100.0, c.outHz), c.outHz), 0.0, 5.0)
            << c.scale << " " << c.inHz;
    }
}

namespace {
// The pitch of y in cents from centreHz, measured over windows of `window` samples every `hop`
// samples by the repeat of one period near the expected pitch.
std::vector<double> pitchTrack(const std::vector<float>& y, float sr, double centreHz, size_t from, size_t window,
                               size_t hop) {
    std::vector<double> track;
    for (size_t at = from; at + window < y.size(); at += hop) {
        const std::vector<float> w(y.begin() + long(at), y.begin() + long(at + window));
        const int lo = int(sr / (centreHz * 1.1)), hi = int(sr / (centreHz / 1.1));
        double best = 1e30;
        int lag = lo;
        std::vector<double> score(size_t(hi + 2));
        for (int l = lo - 1; l <= hi + 1; ++l) {
            double s = 0.0;
            for (size_t i = 0; i + size_t(l) < w.size(); ++i) {
                const double d = w[i] - w[i + size_t(l)];
                s += d * d;
            }
            score[size_t(l)] = s;
        }
        for (int l = lo; l <= hi; ++l)
            if (score[size_t(l)] < best)
                best = score[size_t(l)], lag = l;
        const double a = score[size_t(lag - 1)], c = score[size_t(lag + 1)];
        const double den = a - 2.0 * best + c;
        const double exact = lag + (den > 0.0 ? 0.5 * (a - c) / den : 0.0);
        track.push_back(cents(sr / exact, centreHz));
    }
    return track;
}

double largest(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}
} // namespace

// A sung line with a 40-cent vibrato around A4 is held on A at a short Retune Time; at 1000 ms
// the vibrato comes through. A vibrato glide from G4 to A4 comes out on G or A (A minor has no
// G#) at every moment.
TEST(AutoTune, VibratoAndGlideArePulledToTheScale) {
    const float sr = 44100.0f;
    lumora::test::SungLine line;
    line.sampleRate = sr;
    line.startHz = 440.0;
    line.vibratoCents = 40.0;
    const std::vector<float> x = line.render(size_t(sr * 1.5f));
    const std::vector<double> in = pitchTrack(x, sr, 440.0, size_t(sr * 0.3f), 1024, 512);
    EXPECT_GT(largest(in), 30.0);
    double held[2];
    int k = 0;
    for (float retune : {0.0f, 1.0f}) {
        AutoTuneRig rig;
        rig.set(AutoTune::kRetuneTime, retune);
        const std::vector<float> y = rig.play(x).l;
        held[k++] = largest(pitchTrack(y, sr, 440.0, size_t(sr * 0.5f), 1024, 512));
    }
    EXPECT_LT(held[0], 10.0);
    EXPECT_GT(held[1], 25.0);

    line.startHz = 392.0;
    line.glideCents = 200.0;
    line.vibratoCents = 30.0;
    const std::vector<float> glide = line.render(size_t(sr * 2.0f));
    AutoTuneRig rig;
    rig.set(AutoTune::kRetuneTime, 0.0f);
    const std::vector<float> y = rig.play(glide).l;
    const std::vector<double> t = pitchTrack(y, sr, 415.3, size_t(sr * 0.1f), 512, 512);
    size_t onG = 0, onA = 0;
    for (double c : t) {
        onG += std::fabs(c + 100.0) < 12.0;
        onA += std::fabs(c - 100.0) < 12.0;
    }
    EXPECT_GT(onG, 20u);
    EXPECT_GT(onA, 20u);
    EXPECT_GE(onG + onA, t.size() * 7 / 8); // the rest: windows across a jump between the two
}

// A sung note 47 cents sharp of A settles on A in a time the Retune Time sets: about 0.8 of it
// (the shift closes on the note at 2 / Retune Time per ms, from 47 to 10 cents), plus the voice's
// delay and onset.
TEST(AutoTune, SettleTimeFollowsTheRetuneTime) {
    const float sr = 44100.0f;
    lumora::test::SungLine line;
    line.sampleRate = sr;
    line.startHz = 452.0;
    const std::vector<float> x = line.render(size_t(sr * 0.8f));
    for (float ms : {10.0f, 40.0f, 100.0f}) {
        AutoTuneRig rig;
        rig.set(AutoTune::kRetuneTime, std::log(ms) / std::log(1000.0f));
        const std::vector<float> y = rig.play(x).l;
        const size_t hop = 128;
        const std::vector<double> t = pitchTrack(y, sr, 440.0, 0, 512, hop);
        size_t settled = t.size();
        while (settled > 0 && std::fabs(t[settled - 1]) < 10.0)
            --settled;
        ASSERT_LT(settled, t.size() - 10) << ms;
        const double seconds = double(settled * hop + 512) / sr;
        const double onset = 0.0187 + 0.012; // base delay, and ten analyses to turn voiced
        EXPECT_GT(seconds, onset + 0.5 * ms * 0.001) << ms;
        EXPECT_LT(seconds, onset + 1.2 * ms * 0.001 + 0.02) << ms;
    }
}

// More than 0.1 s of silence reports a silent output; every parameter value, in range or not,
// keeps noise and a sung line finite.
TEST(AutoTune, EffectContractAndHostileValues) {
    fxtest::checkEffectContract("AutoTune", 0.1f);
}

// ---- PitchDetector ----

namespace {
struct DetectorRig : lumora::test::PitchRig {
    explicit DetectorRig(float sr = 48000.0f) : PitchRig("PitchDetector", sr, 512) {}
};
} // namespace

TEST(PitchDetector, ReadsTheNoteAndPassesTheInput) {
    struct Case {
        double hz;
        float range;
        const char* prefix;
        float tune;
    } cases[] = {
        {440.0, 0.5f, "A4 +", 0.68f},  {261.63, 0.5f, "C4 +", 0.323f}, {110.0, 0.0f, "A2 +", 0.02f},
        {0.0, 0.5f, "--", 0.5f},       {100.0, 1.0f, "--", 0.5f}, // "Very High" covers 205 Hz up
        {466.16, 0.5f, "A#4 +", 0.732f},
        // Above the range (Mid ends at 600 Hz, Very Low at 300 Hz): no subharmonic is shown.
        {620.0, 0.5f, "--", 0.5f},     {900.0, 0.5f, "--", 0.5f},     {1500.0, 0.5f, "--", 0.5f},
        {440.0, 0.0f, "--", 0.5f},     {2000.0, 1.0f, "--", 0.5f},
    };
    for (float sr : {44100.0f, 48000.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(sr));
            DetectorRig rig(sr);
            rig.m->setParameter(PitchDetector::kRange, c.range);
            fxtest::Stereo s = fxtest::tone(c.hz, 0.5f, sr, size_t(sr / 2));
            const fxtest::Stereo in = s;
            s.run(*rig.m, 512);
            EXPECT_EQ(s.l, in.l);
            EXPECT_EQ(s.r, in.r);
            const std::string text = rig.text();
            EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
            EXPECT_NEAR(rig.tune(), c.tune, 0.0005f);
            if (c.hz > 0.0 && text != "--") { // within a fifth of a cent
                const size_t plus = text.find('+');
                EXPECT_NEAR(std::atof(text.c_str() + plus + 1), 0.0, 0.2) << text;
            }
        }
    }
}

// The note text: octaves change at C, the cents follow a literal plus sign.
TEST(PitchDetector, NoteText) {
    struct Case {
        float hz;
        const char* text;
    } cases[] = {{440.0f, "A4 +0.0 (440.000 Hz)"}, {436.961f, "A4 +-12.0 (436.961 Hz)"},
                 {27.5f, "A0 +0.0 (27.500 Hz)"},   {32.7032f, "C1 +0.0 (32.703 Hz)"},
                 {30.8677f, "B0 +0.0 (30.868 Hz)"}, {1046.5f, "C6 +0.0 (1046.500 Hz)"}};
    for (const Case& c : cases) {
        char text[64];
        PitchDetector::noteText(text, 64, c.hz);
        EXPECT_STREQ(text, c.text);
    }
}

// Silent blocks skipped by the tail leave no stale note behind.
TEST(PitchDetector, ContractAndSilenceForgetsTheNote) {
    fxtest::checkEffectContract("PitchDetector", 0.2f);
    DetectorRig rig;
    fxtest::tone(440.0, 0.5f, 48000.0f, 24000).run(*rig.m, 512);
    EXPECT_EQ(rig.text().rfind("A4", 0), 0u);
    fxtest::framesUntilSilent(*rig.m, 512, 48000);
    EXPECT_EQ(rig.text(), "--");
}
