// The waveguide string in a patch: pitch and partials, stretch, release speeds, velocity levels,
// delay lines from the cache refilled at idle, exciter replacement, stability, no offset at high
// notes and the level of a default chord.
#include "engine/instruments/sampler/PhysicalModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "tests/engine/instruments/sampler/SamplerRig.h"
#include "tools/physical/ExciterGenerator.h"
#include "tests/support/AllocCounter.h"
#include "tests/engine/instruments/BlockInvariance.h"
#include "tests/engine/instruments/ChordLevel.h"
#include "platform/Random.h"

namespace {

using namespace lumora::test;
using Orb::Zx::PhysicalModel;
using Orb::Zx::PhysicalModelVoice;

// The factory exciter (a pluck and a noise burst), written where the tests read it.
std::string pluckPath() {
    static const std::string path = [] {
        const std::string folder = samplerTempPath("exciters");
        std::filesystem::create_directories(folder);
        std::string error;
        EXPECT_TRUE(lumora::exciter::writeExciter(folder, error)) << error;
        return folder + "/" + lumora::exciter::kFileName;
    }();
    return path;
}

struct StringRig : InstrumentRig<PhysicalModel> {
    explicit StringRig(float rate = 44100.0f, int block = 256) : InstrumentRig<PhysicalModel>("PhysicalModel", rate, block) {
        loadContent(*this, PhysicalModel::kContent, pluckPath());
    }
    PhysicalModelVoice* voice(int i = 0) const {
        Orb::Zx::ZxVoice* v = module->ownVoices();
        while (v && i-- > 0)
            v = v->nextOwn;
        return v ? v->state<PhysicalModelVoice>() : nullptr;
    }
    std::vector<float> play(int key, double seconds, int velocity = 127) {
        noteOn(key, velocity);
        std::vector<float> out;
        render(seconds, &out);
        return out;
    }
};

// Frequencies of the first `count` spectral peaks, each searched near k times the fundamental
// (within +-30 %).
std::vector<double> partials(const std::vector<float>& x, double rate, double f0, int count) {
    const auto spectrum = magnitudeSpectrum(x.data(), x.size());
    const double binHz = rate / double(2 * (spectrum.size() - 1));
    std::vector<double> found;
    double previous = 0.0;
    for (int k = 1; k <= count; ++k) {
        const double centre = k == 1 ? f0 : previous + f0;
        size_t lo = size_t((centre - 0.3 * f0) / binHz), hi = size_t((centre + 0.3 * f0) / binHz);
        size_t best = lo;
        for (size_t b = lo; b <= hi && b + 1 < spectrum.size(); ++b)
            if (spectrum[b] > spectrum[best])
                best = b;
        const double a = spectrum[best - 1], b = spectrum[best], c = spectrum[best + 1];
        const double shift = 0.5 * (a - c) / (a - 2 * b + c);
        previous = (double(best) + shift) * binHz;
        found.push_back(previous);
    }
    return found;
}

// Key 69 at 44.1 kHz: a 99-sample line and the all-pass make 440 Hz; the partials sit on
// whole multiples and decay.
TEST(PhysicalModel, PitchAndHarmonicDecayingPartials) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        StringRig r(rate);
        const auto out = r.play(69, 1.0);
        if (rate == 44100.0f) {
            ASSERT_NE(r.voice(), nullptr);
            EXPECT_EQ((r.voice()->writeIndex - r.voice()->readIndex + 2205) % 2205, 99);
        }
        const std::vector<float> steady(out.begin() + int(0.1 * rate), out.end());
        EXPECT_NEAR(cents(repeatFrequency(steady, rate, 440.0), 440.0), 0.0, 5.0);
        const auto p = partials(steady, rate, 440.0, 5);
        for (int k = 2; k <= 5; ++k)
            EXPECT_NEAR(p[size_t(k - 1)] / p[0], double(k), 0.01 * k) << "partial " << k;
        EXPECT_LT(rms(out.data() + out.size() - 4410, 4410), 0.7 * rms(out.data() + size_t(0.1 * rate), 4410))
            << "decays";
        EXPECT_TRUE(isClean(out));
    }
}

// "Inharmonic" stretches the partials upward; at full stretch the string stays bounded.
TEST(PhysicalModel, InharmonicStretchesAndStaysBounded) {
    StringRig r;
    r.set(PhysicalModel::kInharmonic, 0.5f);
    const auto out = r.play(57, 1.0);
    const std::vector<float> steady(out.begin() + 4410, out.end());
    const double f0 = repeatFrequency(steady, 44100.0, 220.0);
    const auto p = partials(steady, 44100.0, f0 > 0 ? f0 : 220.0, 4);
    EXPECT_GT(p[3] / p[0], 4.02) << "fourth partial not stretched";
    StringRig full;
    full.set(PhysicalModel::kInharmonic, 1.0f);
    const auto loud = full.play(69, 10.0);
    EXPECT_TRUE(isClean(loud, 4.0f)) << "peak " << peak(loud);
    EXPECT_LT(rms(loud.data() + loud.size() - 44100, 44100), rms(loud.data(), 44100));
}

// Levels by velocity (times the zone gain), and the release speeds: a note-off with velocity
// byte 128 decays at 0.99 per sample, any other at 0.999.
TEST(PhysicalModel, VelocityLevelsAndReleaseSpeeds) {
    StringRig r;
    r.noteOn(60, 1);
    r.noteOn(64, 127);
    ASSERT_NE(r.voice(1), nullptr);
    EXPECT_FLOAT_EQ(r.voice(0)->note == 60 ? r.voice(0)->level : r.voice(1)->level, 0.00256f);
    EXPECT_FLOAT_EQ(r.voice(0)->note == 64 ? r.voice(0)->level : r.voice(1)->level, 0.32512f);
    auto releaseTail = [](uint8_t velocity) {
        StringRig s;
        s.play(60, 0.2);
        s.midi(0x80, 60, velocity);
        std::vector<float> out;
        s.render(0.05, &out);
        return rms(out.data() + 1000, 1000);
    };
    const double fast = releaseTail(0x80), slow = releaseTail(64);
    EXPECT_LT(fast, slow * 1e-3);
    EXPECT_GT(slow, 0.0);
}

// Delay lines come from the cache: eight spare after prepare, more asked for while notes take
// them, created only at idle; a voice without a line waits silent until then. Playing allocates
// nothing.
TEST(PhysicalModel, DelayLinesComeFromTheCacheRefilledAtIdle) {
    StringRig r;
    EXPECT_EQ(r.module->bufferCache().bufferSize(), 2205);
    EXPECT_EQ(r.module->bufferCache().freeCount(), PhysicalModel::kSpareLines);
    r.render(0.01);
    {
        AudioThreadScope count;
        for (int k = 40; k < 52; ++k)
            r.noteOn(k, 100);
        r.render(0.05);
        EXPECT_EQ(count.allocations() + count.frees(), 0u);
    }
    int withLine = 0;
    for (int i = 0; r.voice(i); ++i)
        withLine += r.voice(i)->buffer != nullptr;
    EXPECT_EQ(withLine, 8) << "eight lines to start with";
    EXPECT_GT(r.module->bufferCache().wanted(), PhysicalModel::kSpareLines);
    r.rig.instance->idle(); // the host's idle reaches the instrument
    r.render(0.05);
    withLine = 0;
    for (int i = 0; r.voice(i); ++i)
        withLine += r.voice(i)->buffer != nullptr;
    EXPECT_EQ(withLine, 12);
}

// setData 3: a failed load answers false and keeps the exciter; a replaced exciter waits until
// no voice reads it, then goes to the store; no text removes it and notes are ignored.
TEST(PhysicalModel, ExciterReplacement) {
    StringRig r;
    auto* first = r.module->exciter();
    ASSERT_NE(first, nullptr);
    const std::string missing = samplerTempPath("no_exciter.wav");
    std::filesystem::remove(missing);
    EXPECT_FALSE(r.module->setData(PhysicalModel::kContent, missing.c_str(), int(missing.size()) + 1));
    EXPECT_EQ(r.module->exciter(), first);
    r.noteOn(60, 100);
    r.render(0.01);
    const std::string other = writeSineWav("exciter2.wav", 1000.0, 0.01, 44100.0f, 60, false);
    loadContent(r, PhysicalModel::kContent, other);
    r.render(0.05);
    EXPECT_EQ(r.module->releaseList().waiting(), first) << "handed over while a voice reads it";
    r.noteOff(60);
    r.render(0.5);
    EXPECT_EQ(r.voice(), nullptr);
    r.render(0.01);
    EXPECT_EQ(r.module->releaseList().waiting(), nullptr);
    r.module->idle();
    EXPECT_TRUE(r.module->setData(PhysicalModel::kContent, nullptr, 0));
    EXPECT_EQ(r.module->exciter(), nullptr);
    r.noteOn(60, 100);
    EXPECT_EQ(r.voice(), nullptr);
    int size = -1;
    EXPECT_EQ(r.module->getData(PhysicalModel::kContent, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// The string keeps DC without loss and the factory exciter starts with a one-sided push: its DC
// is blocked before it enters the string, so the output has no offset at any pitch (a held note
// above middle C had a mean of its area over the period, +0.57 at key 96), and no pulse at the
// onset either: the blocker's corner follows the pitch, so what passes below the fundamental is
// gone within a few periods (with a fixed 3 Hz corner the first 50 ms had a mean of +0.042 at key
// 72, doubling each octave to +0.66 at key 120, which peaked at +1.8 dBFS).
TEST(PhysicalModel, HighNotesHaveNoOffset) {
    for (float rate : {44100.0f, 48000.0f}) {
        for (int key : {60, 72, 96, 108, 120}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, key " << key);
            StringRig r(rate);
            const auto out = r.play(key, 1.0, 100);
            const auto meanOf = [&](size_t from, size_t to) {
                double sum = 0.0;
                for (size_t i = from; i < to; ++i)
                    sum += out[i];
                return sum / double(to - from);
            };
            const size_t from = size_t(0.3 * rate);
            EXPECT_LT(std::fabs(meanOf(from, out.size())), 2e-3);
            EXPECT_LT(std::fabs(meanOf(0, size_t(0.05 * rate))), 0.01) << "onset pulse";
            EXPECT_LT(peak(out), 0.5); // -6 dBFS
            const size_t ring = size_t(0.05 * rate); // the high strings decay within 0.3 s
            EXPECT_GT(rms(out.data() + ring, ring), 1e-3) << "the string rings";
        }
    }
}

// A chord renders the same samples at every block size: each string draws its excitation noise
// from a stream of its own, seeded when its note starts (drawn from the shared stream while it
// rendered, the strings of a chord took their noise in an order that followed the block size:
// -19.6 dB re peak at block 1).
TEST(PhysicalModel, SameSamplesAtEveryBlockSize) {
    const auto chord = [](int block) {
        platform::srand(7);
        StringRig r(44100.0f, block);
        std::vector<float> out;
        for (int key : {48, 55, 64}) {
            r.noteOn(key, 100);
            r.render(0.1, &out, nullptr, block);
        }
        r.midi(0xB0, 123, 0);
        r.render(0.5, &out, nullptr, block);
        return out;
    };
    expectSameAtEveryBlockSize(chord, -90.0, 44100.0);
}

// With the factory exciter and the defaults a four-note chord at velocity 100 stays below full
// scale (it peaked at +5.3 dBFS).
TEST(PhysicalModel, DefaultChordStaysBelowFullScale) {
    StringRig r;
    EXPECT_LT(chordPeakDb(r, {60, 64, 67, 71}), -1.0);
}

} // namespace
