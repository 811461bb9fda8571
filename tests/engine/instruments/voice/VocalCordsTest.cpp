// VocalCords played in a patch: pitch at every octave and rate, the scoop into and out of a note,
// the mono legato glide, the sustain pedal, the hard stop, level and stability at the extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/ZxEvent.h"
#include "engine/instruments/voice/VocalCords.h"
#include "platform/Random.h"
#include "tests/engine/instruments/BlockInvariance.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace lumora::test;
using Orb::Zx::VocalCords;
using Orb::Zx::ZxVoice;
using Rig = InstrumentRig<VocalCords>;

// A steady tone: no vibrato, jitter or noise.
void steady(Rig& r) {
    r.set(VocalCords::kJitter, 0.0f);
    r.set(VocalCords::kVibDepth, 0.0f);
    r.set(VocalCords::kBreath, 0.0f);
    r.set(VocalCords::kBuzz, 0.0f);
}

bool sendBend(Rig& r, float wheel, float offset = 0.0f) {
    Orb::Zx::ZxTuningEvent e;
    e.bendRangeUp = 12;
    e.wheel = wheel;
    e.tuningOffset = offset;
    uint8_t bytes[sizeof e];
    std::memcpy(bytes, &e, sizeof e);
    return r.module->handleMidi(bytes);
}

bool send(Rig& r, uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t m[3] = {a, b, c};
    return r.module->handleMidi(m);
}

TEST(VocalCords, PitchAtEveryOctaveAndRate) {
    const struct {
        float octave;
        int note;
        double hz;
    } cases[] = {{0.5f, 60, 261.6256}, {0.5f, 69, 440.0}, {1.0f, 60, 1046.502}, {0.0f, 60, 65.4064}, {0.75f, 57, 440.0}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (const auto& c : cases) {
            Rig r("VocalCords", rate, 256);
            steady(r);
            r.set(VocalCords::kOctave, c.octave);
            r.noteOn(c.note, 100);
            r.render(0.6); // the scoop's spring settles
            std::vector<float> left;
            r.render(0.6, &left);
            EXPECT_TRUE(isClean(left));
            EXPECT_NEAR(cents(repeatFrequency(left, rate, c.hz), c.hz), 0.0, 1.0)
                << "note " << c.note << " octave " << c.octave << " at " << rate;
        }
}

// "Scoop" 1 starts exp(-0.06) low (1.04 semitones) and springs up; the note-off falls by the same
// interval. "Scoop" 0 starts and ends at the pitch.
TEST(VocalCords, ScoopIntoAndOutOfTheNote) {
    for (float scoop : {0.0f, 1.0f}) {
        Rig r("VocalCords", 48000.0f, 32);
        steady(r);
        r.set(VocalCords::kScoop, scoop);
        r.noteOn(60, 100);
        r.render(32.0 / 48000.0);
        const double startCents = cents(r.module->firstVoiceHz(), 261.6256);
        EXPECT_NEAR(startCents, scoop * -103.9, 1.0) << scoop;
        r.render(0.5);
        EXPECT_NEAR(cents(r.module->firstVoiceHz(), 261.6256), 0.0, 1.0) << scoop;
        r.noteOff(60);
        r.render(0.06);
        // The fade at the attack rate (10 ms) still sounds while the pitch springs down by half
        // the scoop's interval (exp(-0.03)).
        ASSERT_EQ(r.module->ownCount(), 1);
        const double endCents = cents(r.module->firstVoiceHz(), 261.6256);
        if (scoop > 0.0f)
            EXPECT_LT(endCents, -25.0);
        else
            EXPECT_NEAR(endCents, 0.0, 1.0);
    }
}

TEST(VocalCords, MonoModeGlidesOneVoiceThroughTheNoteStack) {
    Rig r("VocalCords", 48000.0f, 64);
    steady(r);
    r.set(VocalCords::kMono, 1.0f);
    r.set(VocalCords::kScoop, 0.0f);
    r.set(VocalCords::kVelLevel, 1.0f); // the level follows the velocity
    r.noteOn(60, 127);
    r.render(0.5);
    r.noteOn(67, 20);
    EXPECT_EQ(r.module->ownCount(), 1);
    r.render(0.03);
    const double early = r.module->firstVoiceHz();
    EXPECT_GT(early, 262.0);
    EXPECT_LT(early, 390.0); // still on its way through the spring
    r.render(0.8);
    EXPECT_NEAR(cents(r.module->firstVoiceHz(), 391.9954), 0.0, 1.0);
    std::vector<float> soft;
    r.render(0.2, &soft);

    r.noteOff(67); // back to the held note, with its velocity
    EXPECT_EQ(r.module->ownCount(), 1);
    r.render(0.8);
    EXPECT_NEAR(cents(r.module->firstVoiceHz(), 261.6256), 0.0, 1.0);
    std::vector<float> loud;
    r.render(0.2, &loud);
    EXPECT_GT(toDb(rms(loud) / rms(soft)), 1.0);

    r.noteOff(60);
    r.render(0.1);
    EXPECT_EQ(r.module->ownCount(), 0);
}

// The pedal holds released notes, its release stops them at 0.01 per sample (gone within 30 ms,
// where a 10 ms fade would still sound); a raw note-off of velocity 128 stops at once the same way.
TEST(VocalCords, PedalHoldsAndHardStopCuts) {
    const double stopSeconds = std::log(0.5 / 1e-6) / 0.01 / 48000.0 + 0.002; // about 29 ms
    {
        Rig r("VocalCords", 48000.0f, 64);
        r.noteOn(60, 100);
        r.noteOn(64, 100);
        r.render(0.2);
        EXPECT_TRUE(send(r, 0xB0, 64, 127));
        r.noteOff(60);
        r.noteOff(64);
        r.render(0.5);
        ASSERT_EQ(r.module->ownCount(), 2);
        for (ZxVoice* v = r.module->ownVoices(); v; v = v->nextOwn)
            EXPECT_EQ(v->voiceState, VocalCords::kPedalHeld);
        std::vector<float> held;
        r.render(0.1, &held);
        EXPECT_GT(toDb(rms(held)), -40.0);
        EXPECT_TRUE(send(r, 0xB0, 64, 0));
        r.render(stopSeconds);
        EXPECT_EQ(r.module->ownCount(), 0);
    }
    for (bool hard : {false, true}) {
        Rig r("VocalCords", 48000.0f, 64);
        r.noteOn(60, 100);
        r.render(0.2);
        EXPECT_TRUE(send(r, 0x80, 60, hard ? 128 : 0));
        r.render(stopSeconds);
        EXPECT_EQ(r.module->ownCount(), hard ? 0 : 1) << hard;
    }
}

TEST(VocalCords, DefaultLevelAndControllers) {
    Rig r("VocalCords", 48000.0f, 256);
    r.noteOn(60, 100);
    std::vector<float> left, right;
    r.render(1.0, &left, &right);
    EXPECT_EQ(left, right);
    const double level = toDb(rms(left.data() + 4800, left.size() - 4800));
    std::printf("note 60 velocity 100: RMS %.1f dBFS, peak %.1f dBFS\n", level, toDb(peak(left)));
    EXPECT_GT(level, -40.0);
    EXPECT_LT(peak(left), 1.0);

    // Channel pressure raises the vibrato towards "AT>Vib"; a bend moves the pitch.
    EXPECT_TRUE(send(r, 0xD0, 127, 0));
    EXPECT_TRUE(sendBend(r, 1.0f));
    r.render(0.5);
    EXPECT_NEAR(r.module->firstVoiceHz(), 523.25, 523.25 * 0.1);
    EXPECT_FALSE(sendBend(r, NAN));
    EXPECT_FALSE(send(r, 0x60, 60, 100)); // sequencer notes are not taken
    EXPECT_TRUE(send(r, 0xB0, 123, 0));
    r.render(0.05);
    EXPECT_EQ(r.module->ownCount(), 0);
}

// The top keys an octave up, bent and offset to the end, with every value at random at the lowest
// and highest rates: finite, free of subnormals, bounded, and nothing allocated while playing.
TEST(VocalCords, RandomSweepStaysClean) {
    std::mt19937 random(20261218u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float rate : {22050.0f, 192000.0f}) {
        Rig r("VocalCords", rate, 128);
        for (int round = 0; round < 12; ++round) {
            std::vector<float> left;
            left.reserve(size_t(0.2 * rate) + 1024);
            AudioThreadScope counter;
            for (int p = 0; p < VocalCords::kParameterCount; ++p)
                r.set(p, unit(random) < 0.3f ? float(random() % 2) : unit(random));
            sendBend(r, unit(random) * 2.0f - 1.0f, round % 3 == 0 ? 96.0f : 0.0f);
            send(r, 0xD0, uint8_t(random() % 128), 0);
            r.noteOn(int(random() % 128), int(random() % 127) + 1);
            r.noteOn(127, 127);
            r.render(0.1, &left);
            r.noteOff(127);
            r.render(0.05, &left);
            EXPECT_EQ(counter.allocations() + counter.frees(), 0u) << rate;
            EXPECT_TRUE(isClean(left, 4.0f)) << rate << " round " << round;
        }
    }
}

// A chord with the default breath, buzz and jitter: every voice draws its noise from its own
// stream, so the voices' noise does not change with how the blocks split the run.
TEST(VocalCords, ChordNoiseSameAtEveryBlockSize) {
    const auto run = [](int block) {
        platform::srand(7);
        Rig r("VocalCords", 48000.0f, block);
        std::vector<float> out;
        for (int note : {48, 55, 64}) {
            r.noteOn(note, 100);
            r.render(0.05, &out, nullptr, block);
        }
        r.render(0.2, &out, nullptr, block);
        for (int note : {48, 55, 64})
            r.noteOff(note);
        r.render(0.3, &out, nullptr, block);
        return out;
    };
    expectSameAtEveryBlockSize(run, -90.0, 48000.0);
}

} // namespace
