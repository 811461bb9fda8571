// The metal resonator: partial frequencies against the settings and the note, the octave
// switch, the flam, the settings the voice reads, and stability over random settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/instruments/drums/DrumMetal.h"
#include "tests/engine/instruments/drums/DrumTestSupport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;
using P = DrumMetalSettings;

// Calls beginBlock ahead of samples 0, 256, 512 and so on, and needs no call at the end of a
// block. The flag is cleared before each sample, so running[i] holds what render reported for that
// sample alone. Resizing to the frame count lets a caller reuse the vector for a shorter render
// without old entries left at its end.
std::vector<float> render(const DrumMetalSettings& s, float sr, int note, size_t frames,
                          std::vector<char>* running = nullptr, const int16_t* band = nullptr, int bandFrames = 0) {
    DrumMetal m;
    m.start(s, 1.0f / sr, band, bandFrames, drumPitchRatio(note));
    std::vector<float> out(frames);
    if (running)
        running->resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        if (i % 256 == 0)
            m.beginBlock();
        bool all = false;
        out[i] = m.render(all);
        if (running)
            (*running)[i] = all;
    }
    return out;
}

// Long partials, no clipping: the three lines stand out in the spectrum.
DrumMetalSettings clean(float sr) {
    DrumMetalSettings s;
    s.reset(sr);
    s.set(P::Clip, 0.0f);
    for (int p : {P::Dec1, P::Dec2, P::Dec3})
        s.set(p, 1.0f);
    s.set(P::HP, 0.0f);
    return s;
}

// The level at one frequency over the whole signal, in dB, so that the difference of two calls is
// a ratio and the output level cancels out.
double lineDb(const std::vector<float>& x, double hz, double sr) {
    return toDb(toneMagnitude(x.data(), x.size(), hz, sr));
}

TEST(DrumMetal, DefaultPartialsAndTheOctaveSwitch) {
    const float sr = 48000.0f;
    DrumMetalSettings s = clean(sr);
    EXPECT_NEAR(s.freq[0], 218.95f, 0.01f);
    EXPECT_NEAR(s.freq[1], 497.67f, 0.05f);
    EXPECT_NEAR(s.freq[2], 994.79f, 0.05f);
    for (bool half : {false, true}) {
        s.set(P::Freq05, half ? 1.0f : 0.0f);
        const std::vector<float> out = render(s, sr, 48, 48000);
        EXPECT_TRUE(isClean(out, 4.0f));
        // The switch halves all three partials, so 218.95 Hz is looked for at 109.475 Hz.
        const double k = half ? 0.5 : 1.0;
        for (double f : {218.95, 497.7, 994.8}) {
            // Each line stands 20 dB above the spectrum a few percent beside it.
            EXPECT_GT(lineDb(out, f * k, sr) - lineDb(out, f * k * 1.06, sr), 20.0) << f << " half " << half;
            EXPECT_GT(lineDb(out, f * k, sr) - lineDb(out, f * k * 0.94, sr), 20.0) << f << " half " << half;
        }
    }
    // Note 60 doubles them: the lines move and nothing stays at the old ones.
    s.set(P::Freq05, 0.0f);
    const std::vector<float> base = render(s, sr, 48, 48000), up = render(s, sr, 60, 48000);
    // The third partial cannot be tested this way: the second one doubles to about 995.3 Hz and
    // lands almost on the old third at 994.8 Hz, so that place does not fall silent.
    for (double f : {218.95, 497.7}) {
        EXPECT_GT(lineDb(up, 2.0 * f, sr) - lineDb(up, 2.0 * f * 1.06, sr), 20.0) << f;
        EXPECT_LT(lineDb(up, f, sr), lineDb(base, f, sr) - 20.0) << f;
    }
}

TEST(DrumMetal, FlamDelaysTheFirstPartial) {
    const float sr = 48000.0f;
    DrumMetalSettings s = clean(sr);
    // With the other two levels at 0, the first loud sample can only come from the first partial.
    s.set(P::Lev2, 0.0f);
    s.set(P::Lev3, 0.0f);
    s.set(P::Flam, 1.0f);
    std::vector<char> running;
    const std::vector<float> out = render(s, sr, 48, 9600, &running);
    const auto firstLoud = std::find_if(out.begin(), out.end(), [](float v) { return std::fabs(v) > 1e-3f; });
    // The flam at 1 is 50 ms, or 2400 samples. The audio may be 1 ms late because it has to climb
    // past the threshold, while the flag below is held to two samples. If nothing ever gets loud,
    // the search ends at 9600 samples, 0.2 s, and the check fails.
    EXPECT_NEAR(double(firstLoud - out.begin()) / sr, 0.05, 0.001);
    const auto firstRunning = std::find(running.begin(), running.end(), 1);
    EXPECT_NEAR(double(firstRunning - running.begin()) / sr, 0.05, 2.0 / sr);
    // Without the flam everything runs at once; with an attack, after it.
    s.set(P::Flam, 0.0f);
    s.set(P::Att, 1.0f);
    render(s, sr, 48, 480, &running);
    // Index 48 at 48 kHz is 1 ms, the length of the attack at 1. Only the flags matter here, so
    // the audio is dropped.
    EXPECT_EQ(std::find(running.begin(), running.end(), 1) - running.begin(), 48);
}

TEST(DrumMetal, VoiceSettingsAndNoiseModulation) {
    DrumMetalSettings s;
    s.reset(48000.0f);
    s.set(P::LinDec, 0.0f);
    // The step is negative and counted per sample, so -1 / step is the fade in samples. 0.1 ms is
    // 4.8 samples, a step of about -0.208.
    EXPECT_NEAR(-1.0f / s.linearStep / 48000.0f, 1e-4f, 1e-7f); // a fade of 0.1 ms
    s.set(P::FadeIn, 1.0f);
    EXPECT_NEAR(1.0f / s.fadeInStep / 48000.0f, 0.0501f, 1e-5f);

    // Noise modulation smears the lines: less energy stays at the partial's frequency.
    std::vector<int16_t> band(44100);
    platform::RandomStream rnd(9);
    for (int16_t& v : band)
        v = int16_t(rnd.next() - 16384);
    DrumMetalSettings m = clean(48000.0f);
    // The plain render gets the same band, so the noise setting is the only difference between the
    // two.
    const auto plain = render(m, 48000.0f, 48, 48000, nullptr, band.data(), int(band.size()));
    m.set(P::Noise, 1.0f);
    const auto smeared = render(m, 48000.0f, 48, 48000, nullptr, band.data(), int(band.size()));
    EXPECT_LT(lineDb(smeared, 994.8, 48000.0), lineDb(plain, 994.8, 48000.0) - 6.0);
}

TEST(DrumMetal, StableOverRandomSettingsRatesAndNotes) {
    std::vector<int16_t> band(44100);
    platform::RandomStream rnd(31);
    for (int16_t& v : band)
        v = int16_t(rnd.next() - 16384);
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int trial = 0; trial < 12; ++trial) {
            DrumMetalSettings s;
            s.reset(sr);
            randomizeDrumSettings(s, rnd);
            const int note = 24 + rnd.next() % 49;
            DrumMetal m;
            std::vector<float> out(size_t(sr / 4));
            AudioThreadScope scope;
            m.start(s, 1.0f / sr, band.data(), int(band.size()), drumPitchRatio(note));
            // render needs a place for its flag; the value is not used in this test.
            bool all = false;
            inRandomBlocks(rnd, out.size(), [&](size_t i, size_t n) {
                // beginBlock has to come before the samples of each block, here at random lengths
                // instead of 256.
                m.beginBlock();
                for (size_t j = 0; j < n; ++j)
                    out[i + j] = m.render(all);
            });
            EXPECT_EQ(scope.allocations(), 0u);
            ASSERT_TRUE(isClean(out, 8.0f)) << sr << " trial " << trial << " note " << note;
        }
}

} // namespace
