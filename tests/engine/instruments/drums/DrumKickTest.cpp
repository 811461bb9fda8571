// The swept kick: its sweep against the frequency settings and the note, the settings that must
// not change the sound, the rumble, and stability over random settings, rates and notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/instruments/drums/DrumKick.h"
#include "platform/Random.h"
#include "tests/support/AllocCounter.h"
#include "tests/engine/instruments/drums/DrumTestSupport.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;
using P = DrumKickSettings;

// A stand-in band of noise (the rumble's source), deterministic.
std::vector<int16_t> noiseBand() {
    // A one-pole low-pass over random values: each sample moves 2 % of the way to the next draw.
    // That shrinks the swing, so it is multiplied by 6, and the clamp keeps the conversion to
    // int16_t in range, where an overflow would be undefined.
    std::vector<int16_t> d(44100);
    platform::RandomStream rnd(5);
    float lp = 0.0f;
    for (int16_t& v : d) {
        lp += (float(rnd.next() - 16384) - lp) * 0.02f;
        v = int16_t(std::clamp(lp * 6.0f, -32767.0f, 32767.0f));
    }
    return d;
}

// Both vectors have the same length; freq[i] is the frequency read just after out[i] was rendered.
struct Render {
    std::vector<float> out;
    std::vector<float> freq;
};

// A new DrumKick for each call makes two renders with equal arguments comparable bit by bit. The
// band may be empty, in which case its length reaches start as 0. The block length is a divisor
// and must be above 0; endBlock runs only after full blocks.
Render render(const DrumKickSettings& s, float sr, int note, size_t frames, const std::vector<int16_t>& band,
              int block = 256) {
    DrumKick k;
    k.start(s, 1.0f / sr, drumPitchRatio(note), band.data(), int(band.size()));
    Render r;
    r.out.resize(frames);
    r.freq.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        r.out[i] = k.render();
        r.freq[i] = k.frequency();
        if (int(i % size_t(block)) == block - 1)
            k.endBlock();
    }
    return r;
}

// Whether two renders differ in any bit.
bool differs(const Render& a, const Render& b) {
    // The sizes are compared first, so memcmp never reads past the shorter buffer.
    return a.out.size() != b.out.size() || std::memcmp(a.out.data(), b.out.data(), a.out.size() * sizeof(float)) != 0;
}

TEST(DrumKick, EqualStartAndEndGiveASteadyTone) {
    DrumKickSettings s;
    s.reset(48000.0f);
    s.set(P::StartFreq, 0.0f); // 80 Hz
    s.set(P::Freq, 1.0f);      // 80 Hz
    const auto band = noiseBand();
    const Render r = render(s, 48000.0f, 48, 48000, band);
    for (float f : r.freq)
        ASSERT_NEAR(f, 80.0f, 1e-3f);
    // The loop checks what the voice reports, this line what it plays: the crossings in one second
    // of audio must give the same 80 Hz.
    EXPECT_NEAR(zeroCrossingFrequency(r.out.data(), r.out.size(), 48000.0), 80.0, 0.1);
}

TEST(DrumKick, DefaultSweepFallsToTheNotesEndFrequency) {
    const auto band = noiseBand();
    struct Case {
        int note;
        double hz;
        float sr;
    };
    // Each octave halves or doubles the end frequency: 22.5, 45 and 90 Hz for notes 36, 48 and 60.
    // A different rate for each case also shows that the end does not depend on the sample rate.
    for (const Case c : {Case{48, 45.0, 44100.0f}, Case{60, 90.0, 48000.0f}, Case{36, 22.5, 96000.0f}}) {
        DrumKickSettings s;
        s.reset(c.sr);
        const Render r = render(s, c.sr, c.note, size_t(c.sr), band);
        for (size_t i = 1; i < r.freq.size(); ++i)
            ASSERT_LE(r.freq[i], r.freq[i - 1]) << i;
        EXPECT_NEAR(r.freq.back(), c.hz, 1e-3) << c.note;
        // The tone in the second half of the second is the end frequency.
        const size_t half = r.out.size() / 2;
        // Half a second holds only about 11 periods at 22.5 Hz, so the tolerance is relative: 1 %
        // is 0.225 Hz there and 0.9 Hz at 90 Hz.
        EXPECT_NEAR(zeroCrossingFrequency(r.out.data() + half, half, c.sr), c.hz, c.hz * 0.01) << c.note;
        EXPECT_TRUE(isClean(r.out, 1.5f));
    }
}

TEST(DrumKick, SweepSpeedAndExponentSetHowLongThePitchFalls) {
    const auto band = noiseBand();
    // Seconds for the sweep from 14 kHz to come within 10 Hz of its end (45 Hz).
    auto settleTime = [&](float speed, float tweak) {
        DrumKickSettings s;
        s.reset(48000.0f);
        s.set(P::PitchSpeedTweak, tweak);
        s.set(P::PitchSpeed, speed);
        const Render r = render(s, 48000.0f, 48, 96000, band);
        // The threshold of 55 Hz is the 45 Hz end plus 10. A sweep that never gets there returns
        // 2.0, the full length of the 96000 samples rendered.
        for (size_t i = 0; i < r.freq.size(); ++i)
            if (r.freq[i] < 55.0f)
                return double(i) / 48000.0;
        return 2.0;
    };
    // Exponent 1: an exponential fall, exp(-exp(8.16 - 9.21 (1 - a²)) t) with a = 1 - 0.42 x.
    for (float speed : {0.0f, 0.5f, 1.0f}) {
        const double a = 1.0 - 0.42 * speed;
        // The distance to the end starts at 14000 - 45 = 13955 Hz and has to shrink to 10, which
        // takes ln(1395.5) = 7.24 time constants. Speed 0 gives a rate of about 3498 per second
        // and 2.1 ms; speed 1 gives a = 0.58, a rate of about 7.75 and 0.93 s, still inside the
        // two seconds rendered. The tolerance is two samples plus 0.002 time constants.
        const double rate = std::exp(8.16 - 9.21 * (1.0 - a * a));
        EXPECT_NEAR(settleTime(speed, 0.0f), std::log(13955.0 / 10.0) / rate, 2.0 / 48000.0 + 0.002 / rate) << speed;
    }
    // Exponent 2: a hyperbolic fall, slow at "KPitchSpeed" 1, within a sample at the default.
    EXPECT_GT(settleTime(1.0f, 1.0f), 0.5);
    // Less than two samples means that the frequency is already below 55 Hz at index 0 or 1.
    EXPECT_LT(settleTime(0.5f, 1.0f), 2.0 / 48000.0);
}

TEST(DrumKick, StoredOnlyParametersLeaveTheOutputBitIdentical) {
    const auto band = noiseBand();
    DrumKickSettings base;
    base.reset(48000.0f);
    // Rumble, harmonics and distortion are turned up so that a stored-only parameter leaking into
    // one of these stages would show in the output.
    base.set(P::Rumble, 0.8f);
    base.set(P::Harm, 0.5f);
    base.set(P::Dist, 0.6f);
    const Render ref = render(base, 48000.0f, 55, 24000, band);
    for (int p : {P::ClickNoizLev, P::ClickNoizStyle, P::ClickNoizFilt, P::ClickNoizDec, P::ClickNoizFiltDec,
                  P::ClickNoizPitch, P::Reserved4, P::Reserved5}) {
        for (float x : {0.0f, 0.37f, 1.0f}) {
            // Each try starts again from base, so a single parameter differs from the reference at
            // a time.
            DrumKickSettings s = base;
            s.set(p, x);
            const Render r = render(s, 48000.0f, 55, 24000, band);
            ASSERT_FALSE(differs(r, ref)) << p << " " << x;
        }
    }
    // A parameter that matters does change it (the comparison can fail).
    DrumKickSettings s = base;
    s.set(P::Click, 0.5f);
    const Render r = render(s, 48000.0f, 55, 24000, band);
    EXPECT_TRUE(differs(r, ref));
}

TEST(DrumKick, RumbleNeedsItsSampleAndHarmonicsAddOvertones) {
    const auto band = noiseBand();
    DrumKickSettings s;
    s.reset(48000.0f);
    s.set(P::StartFreq, 0.0f);
    s.set(P::Freq, 1.0f);
    const Render clean = render(s, 48000.0f, 48, 48000, band);
    s.set(P::Rumble, 1.0f);
    const Render rumbling = render(s, 48000.0f, 48, 48000, band);
    // An empty band with the rumble at full must match the render made before the rumble was
    // raised, bit for bit: without a sample the setting adds nothing.
    const std::vector<int16_t> none;
    const Render silentBand = render(s, 48000.0f, 48, 48000, none);
    EXPECT_TRUE(differs(rumbling, clean));
    EXPECT_FALSE(differs(silentBand, clean));

    // "KHarm" 1: a second partial at twice the end frequency, decaying.
    DrumKickSettings h;
    h.reset(48000.0f);
    h.set(P::StartFreq, 0.0f);
    h.set(P::Freq, 1.0f);
    h.set(P::Harm, 1.0f);
    h.set(P::HarmDecay, 1.0f);
    const Render harm = render(h, 48000.0f, 48, 48000, band);
    // Start and end are both 80 Hz, so the second partial lies at 160 Hz. A window of 4800 samples
    // is 0.1 s, exactly 8 periods of the steady fundamental and 16 of the partial, which keeps the
    // fundamental out of the reading. The late window starts at 0.9 s.
    const double early = toneMagnitude(harm.out.data(), 4800, 160.0, 48000.0);
    const double late = toneMagnitude(harm.out.data() + 43200, 4800, 160.0, 48000.0);
    const double plain = toneMagnitude(clean.out.data(), 4800, 160.0, 48000.0);
    EXPECT_GT(toDb(early / plain), 20.0);
    EXPECT_LT(late, early);
}

TEST(DrumKick, StableOverRandomSettingsRatesAndNotes) {
    const auto band = noiseBand();
    platform::RandomStream rnd(2024);
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int trial = 0; trial < 12; ++trial) {
            DrumKickSettings s;
            s.reset(sr);
            randomizeDrumSettings(s, rnd);
            const int note = 24 + rnd.next() % 49;
            DrumKick k;
            // Everything the test allocates exists before the scope opens; from start to the last
            // endBlock the count has to stay at 0.
            std::vector<float> out(size_t(sr / 4));
            AudioThreadScope scope;
            k.start(s, 1.0f / sr, drumPitchRatio(note), band.data(), int(band.size()));
            // The block lengths vary at random, so the voice is also exercised with endBlock away
            // from the regular 256-sample spacing of the other tests.
            inRandomBlocks(rnd, out.size(), [&](size_t i, size_t n) {
                for (size_t j = 0; j < n; ++j)
                    out[i + j] = k.render();
                k.endBlock();
            });
            EXPECT_EQ(scope.allocations(), 0u);
            ASSERT_TRUE(isClean(out, 3.0f)) << sr << " trial " << trial << " note " << note;
        }
}

} // namespace
