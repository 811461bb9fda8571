// The pitch shifter: the shared box read, the shifted pitch of sines, sawtooths and a voice-like
// tone, the unshifted wet signal, the mode change through the idle call and its hand-over, and
// the effect contract.
#include "engine/effects/ReadPoint.h"
#include "engine/effects/pitch/PitchShifter.h"
#include "tests/engine/effects/BufferEffectRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <numbers>
#include <thread>

namespace {

using namespace fxtest;
using Orb::Zx::PitchShifter;
using Orb::Zx::readBoxInterpolated;

float shiftValue(float semitones) {
    return (semitones + 48.0f) / 96.0f;
}

// Waves at f0: a sine, a naive sawtooth and a voice-like tone (harmonics under two formants,
// with a slight vibrato of ±10 cents).
enum class Wave { Sine, Saw, Voice };
Stereo wave(Wave w, double f0, float sr, size_t n) {
    Stereo s(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / sr;
        const double f = w == Wave::Voice ? f0 * std::exp2(10.0 / 1200.0 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) : f0;
        phase += f / sr;
        phase -= std::floor(phase);
        double v = 0.0;
        switch (w) {
        case Wave::Sine:
            v = std::sin(2.0 * std::numbers::pi * phase);
            break;
        case Wave::Saw:
            v = 2.0 * phase - 1.0;
            break;
        case Wave::Voice:
            for (int h = 1; h <= 12; ++h) {
                const double hz = h * f0;
                const double formants = std::exp(-std::pow((hz - 500.0) / 250.0, 2.0)) +
                                        0.5 * std::exp(-std::pow((hz - 1500.0) / 400.0, 2.0)) + 0.6 / h;
                v += formants * std::sin(2.0 * std::numbers::pi * h * phase);
            }
            v *= 0.3;
            break;
        }
        s.l[i] = s.r[i] = float(0.4 * v);
    }
    return s;
}

} // namespace

// The weights of the box read add up to 2 and average the span [position, position + width] of a
// history written backwards; reads across the wrap use the guard samples.
TEST(ReadBoxInterpolated, AveragesTheSpanBehindTheNewestSample) {
    // A ramp written backwards: data[i] holds the value "age" (samples behind base).
    const int last = 9, base = 7;
    float data[last + 3];
    for (int age = 0; age <= last; ++age)
        data[(base + age) % (last + 1)] = float(age);
    data[last + 1] = data[0];
    data[last + 2] = data[1];
    struct Case {
        float position, width;
    };
    for (Case c : {Case{0.0f, 0.5f}, Case{2.25f, 0.5f}, Case{3.6f, 0.5f}, Case{4.5f, 1.0f}, Case{1.9f, 0.2f},
                   Case{0.3f, 0.9f}, Case{2.0f, 0.0f}}) {
        // On a ramp the average over the span is its middle.
        EXPECT_NEAR(readBoxInterpolated(c.position, c.width, base, data, last), 2.0f * (c.position + 0.5f * c.width), 1e-5f)
            << c.position << " " << c.width;
    }
    // Constant data reads 2 whatever the span.
    float ones[last + 3];
    std::fill(ones, ones + last + 3, 1.0f);
    for (float p : {0.0f, 4.3f, 8.99f, 9.0f})
        for (float w : {0.0f, 0.5f, 1.0f, 1.5f, 3.0f})
            EXPECT_NEAR(readBoxInterpolated(p, w, 3, ones, last), 2.0f, 1e-5f);
}

// +12 doubles and -12 halves the frequency (within 5 cents) of a sine, a sawtooth and a
// voice-like tone, in the vocal and the instrument modes; nothing of the input pitch remains.
TEST(PitchShifter, ShiftsByTheSetInterval) {
    const float sr = 44100.0f;
    struct Case {
        Wave wave;
        float semitones;
        float mode;
    };
    for (Case c : {Case{Wave::Sine, 12.0f, 0.0f}, Case{Wave::Sine, -12.0f, 0.0f}, Case{Wave::Saw, 12.0f, 0.0f},
                   Case{Wave::Saw, -12.0f, 0.0f}, Case{Wave::Voice, 12.0f, 0.0f}, Case{Wave::Voice, -12.0f, 0.0f},
                   Case{Wave::Sine, 7.0f, 1.0f / 6.0f}, Case{Wave::Saw, -5.0f, 1.0f / 6.0f}}) {
        SCOPED_TRACE(int(c.wave));
        SCOPED_TRACE(c.semitones);
        PatchRig rig("PitchShifter", sr, 512);
        rig.set(PitchShifter::kMode, c.mode);
        rig.set(PitchShifter::kShift, shiftValue(c.semitones));
        const size_t n = size_t(sr * 2);
        Stereo s = wave(c.wave, 220.0, sr, n);
        rig.play(s, true);
        ASSERT_TRUE(s.clean());
        const std::vector<float> tail(s.l.begin() + long(sr / 2), s.l.end());
        const double expected = 220.0 * std::exp2(c.semitones / 12.0);
        EXPECT_NEAR(lumora::test::cents(peakNear(tail, sr, expected), expected), 0.0, 5.0);
        const double shifted = lumora::test::toneMagnitude(tail.data(), tail.size(), expected, sr);
        const double original = lumora::test::toneMagnitude(tail.data(), tail.size(), 220.0, sr);
        if (c.semitones > 0.0f) {
            EXPECT_LT(original, 0.1 * shifted);
        }
        EXPECT_GT(lumora::test::rms(tail), 0.3 * lumora::test::rms(wave(c.wave, 220.0, sr, n).l));
    }
}

// Every mode lands on the interval: +12, +7 and -12 from a 220 Hz sine come out within 5 cents
// (Beats, whose history is shorter than three periods here, gave 415 Hz for +12). A tone whose
// period fits the history's jump less evenly (196 Hz) and a second rate check the same.
TEST(PitchShifter, EveryModeLandsOnTheInterval) {
    for (auto [sr, hz] : {std::pair{44100.0f, 220.0}, std::pair{48000.0f, 196.0}})
        for (int mode = 0; mode < PitchShifter::kModeCount; ++mode)
            for (float semitones : {12.0f, 7.0f, -12.0f}) {
                SCOPED_TRACE(testing::Message() << sr << " Hz, " << hz << " Hz tone, mode " << mode << ", " << semitones);
                PatchRig rig("PitchShifter", sr, 512);
                rig.set(PitchShifter::kMode, float(mode) / float(PitchShifter::kModeCount - 1));
                rig.set(PitchShifter::kShift, shiftValue(semitones));
                Stereo s = wave(Wave::Sine, hz, sr, size_t(sr * 2));
                rig.play(s, true);
                ASSERT_TRUE(s.clean());
                const std::vector<float> tail(s.l.begin() + long(sr / 2), s.l.end());
                const double expected = hz * std::exp2(semitones / 12.0);
                EXPECT_NEAR(lumora::test::cents(peakNear(tail, sr, expected), expected), 0.0, 5.0);
            }
}

// The duration does not change: a burst comes out as long as it went in, ending within one
// history of its end.
TEST(PitchShifter, KeepsTheDuration) {
    const float sr = 48000.0f;
    for (float semitones : {12.0f, -12.0f, 24.0f}) {
        PatchRig rig("PitchShifter", sr, 256);
        rig.set(PitchShifter::kShift, shiftValue(semitones));
        Stereo s = wave(Wave::Saw, 220.0, sr, size_t(sr));
        const size_t burst = size_t(0.5 * sr);
        std::fill(s.l.begin() + long(burst), s.l.end(), 0.0f);
        std::fill(s.r.begin() + long(burst), s.r.end(), 0.0f);
        rig.play(s);
        const size_t history = size_t(0.04 * sr);
        EXPECT_GT(lumora::test::rms(s.l.data() + burst - history, history), 0.05) << semitones;
        EXPECT_LT(lumora::test::peak(s.l.data() + burst + history + 2, s.l.size() - burst - history - 2), 1e-6)
            << semitones;
    }
}

// Shift 0: the read points settle on the newest samples and the wet signal is
// 0.75 x[n] + 0.25 x[n - 1] at twice the wet gain, mixed with the dry signal by Mix.
TEST(PitchShifter, UnshiftedWetIsTheNewestSamplesBlend) {
    const float sr = 44100.0f;
    for (float mix : {1.0f, 0.5f, 0.0f}) {
        PatchRig rig("PitchShifter", sr, 128);
        rig.set(PitchShifter::kMix, mix);
        Stereo in{size_t(sr)};
        in.noise(4, 0.5f);
        Stereo s = in;
        rig.play(s);
        const float wet = mix - 0.5f * mix * mix, dry = 1.0f - mix * mix;
        for (size_t i = size_t(sr / 2); i < in.l.size(); ++i) { // the mix has glided to its value
            const float want = dry * in.l[i] + wet * 2.0f * (0.75f * in.l[i] + 0.25f * in.l[i - 1]);
            ASSERT_NEAR(s.l[i], want, 1e-5f) << mix << " at " << i;
        }
    }
}

// A Mode change: 10 ms fade-out, silence until the third idle call rebuilds the histories for the
// new mode, a 10 ms fade-in, then the new mode's history length and silence tail.
TEST(PitchShifter, ModeChangeFadesRebuildsAtTheThirdIdleAndFadesIn) {
    const float sr = 48000.0f;
    const int block = 64;
    PatchRig rig("PitchShifter", sr, block);
    auto& shifter = static_cast<PitchShifter&>(rig.module());
    rig.set(PitchShifter::kShift, shiftValue(0.0f));
    Stereo warm = wave(Wave::Sine, 300.0, sr, size_t(sr / 10));
    rig.play(warm, true);
    ASSERT_EQ(shifter.state(), PitchShifter::kRunning);
    EXPECT_EQ(shifter.historyLength(), int(0.04f * sr));

    rig.set(PitchShifter::kMode, 5.0f / 6.0f); // "Textures": 120 ms
    const size_t faded = size_t(0.0105 * sr);
    Stereo fading = wave(Wave::Sine, 300.0, sr, faded + 2 * block);
    rig.play(fading); // no idle call yet
    EXPECT_EQ(shifter.state(), PitchShifter::kSilent);
    EXPECT_GT(lumora::test::peak(fading.l.data(), size_t(block)), 0.3);
    EXPECT_EQ(lumora::test::peak(fading.l.data() + faded, fading.l.size() - faded), 0.0);

    for (int call = 1; call <= 3; ++call) {
        Stereo s = wave(Wave::Sine, 300.0, sr, size_t(block));
        rig.play(s);
        EXPECT_EQ(lumora::test::peak(s.l), 0.0) << "before idle call " << call;
        EXPECT_EQ(shifter.historyLength(), int(0.04f * sr)) << call;
        rig.patch->idle();
    }
    EXPECT_EQ(shifter.state(), PitchShifter::kRebuilt);
    EXPECT_EQ(shifter.historyLength(), int(0.12f * sr));

    Stereo back = wave(Wave::Sine, 300.0, sr, size_t(sr / 10));
    rig.play(back, true);
    EXPECT_EQ(shifter.state(), PitchShifter::kRunning);
    const size_t ramp = size_t(0.01 * sr);
    EXPECT_LT(lumora::test::peak(back.l.data(), 32), 0.1); // starts from silence
    EXPECT_GT(lumora::test::peak(back.l.data() + ramp, size_t(sr / 20)), 0.35);
    EXPECT_EQ(shifter.tailFrames, int(0.12f * sr));
}

// Mode changes while an audio block may run at any moment: blocks on one thread, parameter
// changes and idle calls on the main thread, and no block ever outputs anything but finite audio (under the sanitizers,
// a rebuild that touched a history in use would show as a bad access).
TEST(PitchShifter, RebuildRacesNoBlock) {
    const float sr = 44100.0f;
    PatchRig rig("PitchShifter", sr, 64);
    rig.set(PitchShifter::kShift, shiftValue(5.0f));
    std::atomic<bool> stop{false}, dirty{false};
    std::thread audio([&] {
        Stereo s = wave(Wave::Saw, 150.0, sr, 64 * 8);
        while (!stop.load()) {
            Stereo t = s;
            rig.play(t);
            if (!t.clean())
                dirty.store(true);
        }
    });
    for (int round = 0; round < 200; ++round) {
        rig.set(PitchShifter::kMode, float(round % 7) / 6.0f);
        for (int call = 0; call < 4; ++call) {
            rig.patch->idle();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    stop.store(true);
    audio.join();
    EXPECT_FALSE(dirty.load());
}

// Moving the shift through zero (+3 to -3) passes through the dry signal and lands on the new
// interval.
TEST(PitchShifter, DirectionChangeLandsOnTheNewInterval) {
    const float sr = 44100.0f;
    PatchRig rig("PitchShifter", sr, 256);
    rig.set(PitchShifter::kShift, shiftValue(3.0f));
    Stereo a = wave(Wave::Sine, 220.0, sr, size_t(sr / 2));
    rig.play(a);
    rig.set(PitchShifter::kShift, shiftValue(-3.0f));
    Stereo b = wave(Wave::Sine, 220.0, sr, size_t(sr * 1.5));
    rig.play(b);
    ASSERT_TRUE(b.clean());
    EXPECT_GT(lumora::test::rms(b.l.data(), size_t(0.06 * sr)), 0.15); // no hole in the passage
    const std::vector<float> tail(b.l.begin() + long(sr / 2), b.l.end());
    const double expected = 220.0 * std::exp2(-3.0 / 12.0);
    EXPECT_NEAR(lumora::test::cents(peakNear(tail, sr, expected), expected), 0.0, 5.0);
}

TEST(PitchShifter, MeetsTheEffectContract) {
    checkEffectContract("PitchShifter", 0.04f);
    sweepParametersWithNoise("PitchShifter", PitchShifter::kParameterCount);
    for (float sr : {22050.0f, 192000.0f}) {
        for (float mode = 0.0f; mode <= 1.0f; mode += 1.0f / 6.0f) {
            PatchRig rig("PitchShifter", sr, 300);
            rig.set(PitchShifter::kMode, mode);
            rig.set(PitchShifter::kShift, 1.0f);
            Stereo s(size_t(sr / 4));
            s.noise(2, 1.0f);
            rig.play(s, true);
            EXPECT_TRUE(s.clean()) << sr << " " << mode;
        }
    }
}

// A tone that starts with the stream comes out at the same times at every rate: the first read
// points, placed before the period tracker has seen a crossing, jump by a start period of the same
// length in time. Counted in frames it moved the shifted burst's onset and centre of energy by up
// to 8.5 ms (22.05 kHz, +5) and 6.7 ms (96 kHz, +12) from where they lie at 44.1 kHz.
TEST(PitchShifter, FirstReadPointsLandAtTheSameTimesAtEveryRate) {
    struct Timing {
        double onsetMs, centreMs;
    };
    const auto timing = [](float rate, float mode, float semitones) {
        StreamAt info(rate, 64);
        Created m("PitchShifter", &info);
        m->setParameter(PitchShifter::kMode, mode);
        m->setParameter(PitchShifter::kShift, shiftValue(semitones));
        m->prepare(&info);
        // 50 ms of 220 Hz from the first frame, then silence, 100 ms in all.
        Stereo s(size_t(0.1 * rate));
        for (size_t i = 0; i < size_t(0.05 * rate); ++i)
            s.l[i] = s.r[i] = 0.4f * float(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / rate));
        s.run(*m, 64);
        EXPECT_TRUE(s.clean());
        float peak = 0.0f;
        double energy = 0.0, moment = 0.0;
        for (size_t i = 0; i < s.l.size(); ++i) {
            peak = std::max(peak, std::fabs(s.l[i]));
            const double e = double(s.l[i]) * s.l[i];
            energy += e;
            moment += e * double(i) / rate;
        }
        size_t onset = 0;
        while (onset < s.l.size() && std::fabs(s.l[onset]) <= 0.1f * peak)
            ++onset;
        return Timing{1000.0 * double(onset) / rate, 1000.0 * moment / std::max(energy, 1e-30)};
    };
    struct Case {
        float mode, semitones;
    };
    for (Case c : {Case{0.0f, 12.0f}, Case{0.0f, 5.0f}, Case{4.0f / 6.0f, 5.0f}}) {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.semitones);
        const Timing reference = timing(44100.0f, c.mode, c.semitones);
        for (float rate : {22050.0f, 48000.0f, 96000.0f}) {
            const Timing t = timing(rate, c.mode, c.semitones);
            EXPECT_NEAR(t.onsetMs, reference.onsetMs, 0.5) << rate;
            EXPECT_NEAR(t.centreMs, reference.centreMs, 0.5) << rate;
        }
    }
}
