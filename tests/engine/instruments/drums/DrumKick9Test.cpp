// The analogue kick: the attack curves of its four flavours, the sweep to the note's base
// frequency and the glide, the noise path, and stability over random settings, rates and notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/instruments/drums/DrumKick9.h"
#include "tests/engine/instruments/drums/DrumTestSupport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;
using P = DrumKick9Settings;

// Plays one hit on a fresh DrumKick9, so no state carries over from an earlier call. The frequency
// is read after the sample it belongs to, and it is appended, so the caller passes an empty
// vector. endBlock runs after every 256th sample; a shorter tail gets none.
std::vector<float> render(const DrumKick9Settings& s, float sr, int note, size_t frames, const DrumNoiseGroup& group,
                          std::vector<float>* freq = nullptr) {
    DrumKick9 k;
    k.start(s, 1.0f / sr, group, drumPitchRatio(note));
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        out[i] = k.render();
        if (freq)
            freq->push_back(k.frequency());
        if (i % 256 == 255)
            k.endBlock();
    }
    return out;
}

// A 5 ms attack with no noise, pulse, high emphasis or post-saturation gain in the way.
DrumKick9Settings plainAttack(float sr, float flavour) {
    // The rate given to reset has to match the one the caller hands to render, which passes 1 / sr
    // to start.
    DrumKick9Settings s;
    s.reset(sr);
    s.set(P::NineMode, flavour);
    s.set(P::NoiseAtt, 1.0f);
    s.set(P::NoiseLev, 0.0f);
    s.set(P::PulseLev, 0.0f);
    s.set(P::HiLev, 0.0f);
    s.set(P::PostSat, 0.0f);
    return s;
}

TEST(DrumKick9, AttackCurvesOfTheFourFlavours) {
    const float sr = 48000.0f;
    const DrumTestLayers layers;
    // 0.005 s at 48 kHz is 240 samples.
    const size_t attack = size_t(0.005f * sr);
    // The 80s flavours play the curve alone during the attack: the shape relative to its end.
    struct Case {
        float flavour;
        double (*curve)(double);
    };
    const Case eighties[] = {
        {P::kEightiesOld, [](double o) { return ((1.0 - std::pow(1.0 - o, 3)) + (1.0 - std::pow(1.0 - o, 2))) / 2.0; }},
        {P::k808, [](double o) { return 1.0 - std::pow(1.0 - o, 4); }}};
    for (const Case& c : eighties) {
        const std::vector<float> out = render(plainAttack(sr, c.flavour), sr, 48, attack, layers.group);
        // Sample i is compared at o = (i + 1) / 240, so out[238] stands at 239/240 and the curve
        // is normalised at that same point. Dividing both sides by their end value takes the level
        // out of the comparison. Halfway, at i = 119, the old 80s curve gives (0.875 + 0.75) / 2 =
        // 0.8125 and the 808 curve 0.9375, both before the division by the end value.
        const double end = c.curve(double(attack - 1) / double(attack)), last = out[attack - 2];
        for (size_t i = 0; i + 1 < attack; ++i) {
            const double o = double(i + 1) / double(attack);
            ASSERT_NEAR(out[i] / last, c.curve(o) / end, 2e-3) << c.flavour << " at " << o;
        }
    }
    // The nine flavours raise the body by o³ during the attack (|b| is at most 3 at alpha 1).
    for (float flavour : {P::k909, P::kNinetiesOld}) {
        const DrumKick9Settings s = plainAttack(sr, flavour);
        const std::vector<float> out = render(s, sr, 48, attack * 3, layers.group);
        for (size_t i = 0; i + 1 < attack; ++i) {
            const double o = double(i + 1) / double(attack);
            // Only an upper bound is checked, since the body oscillates beneath the envelope. At o
            // = 0.5 it is 0.125 * 3 = 0.375 times the two levels; the factor 1.001 leaves room for
            // rounding.
            ASSERT_LE(std::fabs(out[i]), o * o * o * 3.0 * s.bodyLevel * s.level * 1.001) << flavour << " at " << o;
        }
        // Silence would pass the bound above, so the 240 samples after the attack must reach a
        // real level.
        EXPECT_GT(peak(out.data() + attack, attack), 0.1) << flavour;
    }
}

TEST(DrumKick9, SweepSettlesOnTheNotesBaseAndGlides) {
    const DrumTestLayers layers;
    for (float flavour : {P::kEightiesOld, P::k808, P::k909, P::kNinetiesOld})
        for (int note : {48, 60}) {
            DrumKick9Settings s;
            s.reset(44100.0f);
            s.set(P::NineMode, flavour);
            std::vector<float> freq;
            const std::vector<float> out = render(s, 44100.0f, note, 44100, layers.group, &freq);
            // One octave up doubles the base: 45 Hz at note 48, 90 Hz at note 60.
            const double hz = note == 48 ? 45.0 : 90.0;
            EXPECT_NEAR(freq.back(), hz, 1e-3);
            for (size_t i = 1; i < freq.size(); ++i)
                ASSERT_LE(freq[i], freq[i - 1] + 1e-3f);
            // The reported frequency is checked against the audio itself. Only the second half
            // second is measured, when the sweep has settled; 1 % is 0.45 Hz at note 48.
            EXPECT_NEAR(zeroCrossingFrequency(out.data() + 22050, 22050, 44100.0), hz, hz * 0.01) << flavour;
            EXPECT_TRUE(isClean(out, 4.0f));
        }
    // The legato glide moves the base toward its new target.
    DrumKick9Settings s;
    s.reset(48000.0f);
    DrumKick9 k;
    k.start(s, 1.0f / 48000.0f, layers.group, 1.0f);
    for (int i = 0; i < 4800; ++i)
        k.render();
    // The glide is set on the running voice, after 0.1 s of sound and without another start. One
    // second at a coefficient of 0.001 then has to bring the frequency within 0.01 Hz of 90 Hz.
    k.glideTarget = 90.0f;
    k.glideCoef = 0.001f;
    for (int i = 0; i < 48000; ++i)
        k.render();
    EXPECT_NEAR(k.frequency(), 90.0f, 0.01f);
}

TEST(DrumKick9, NoisePathSilentWithoutNoiseAndPulse) {
    const DrumTestLayers layers;
    const DrumNoiseGroup none;
    DrumKick9Settings s;
    s.reset(48000.0f);
    s.set(P::NoiseLev, 0.0f);
    s.set(P::PulseLev, 0.0f);
    const auto a = render(s, 48000.0f, 48, 24000, layers.group), b = render(s, 48000.0f, 48, 24000, none);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    // With the noise level up, the same two groups must give different output, which shows that
    // the bit comparison above is able to fail.
    s.set(P::NoiseLev, 1.0f);
    const auto c = render(s, 48000.0f, 48, 24000, layers.group), d = render(s, 48000.0f, 48, 24000, none);
    EXPECT_NE(0, std::memcmp(c.data(), d.data(), c.size() * sizeof(float)));
}

TEST(DrumKick9, StableOverRandomSettingsRatesAndNotes) {
    const DrumTestLayers layers;
    DrumNoiseGroup once = layers.group;
    once.loop = false;
    // One stream with a fixed seed runs through all trials, so a failing trial comes back only if
    // those before it run too. An added or removed draw changes the trials that follow.
    platform::RandomStream rnd(99);
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int trial = 0; trial < 12; ++trial) {
            DrumKick9Settings s;
            s.reset(sr);
            randomizeDrumSettings(s, rnd);
            const int note = 24 + rnd.next() % 49;
            DrumKick9 k;
            // The buffer is allocated before the scope opens, so the count covers only start,
            // render and endBlock.
            std::vector<float> out(size_t(sr / 4));
            AudioThreadScope scope;
            // Odd trials play the group with its loop off, even trials the looping one.
            k.start(s, 1.0f / sr, trial % 2 ? once : layers.group, drumPitchRatio(note));
            inRandomBlocks(rnd, out.size(), [&](size_t i, size_t n) {
                for (size_t j = 0; j < n; ++j)
                    out[i + j] = k.render();
                k.endBlock();
            });
            EXPECT_EQ(scope.allocations(), 0u);
            ASSERT_TRUE(isClean(out, 8.0f)) << sr << " trial " << trial << " note " << note;
        }
}

} // namespace
