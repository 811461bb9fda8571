#include "engine/effects/lofi/Vinyl.h"

#include "framework/FourCC.h"
#include "platform/Random.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/ParameterJump.h"
#include "tests/support/HostVariation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

struct Player {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Player(float sr, std::initializer_list<std::pair<int, float>> settings = {})
        : info(sr, 256), m("Vinyl", &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    const VinylCore& core() { return static_cast<Vinyl&>(*m).core(); }
};

Stereo constant(size_t n, float v) { return Stereo(n, v); }

double maxDifference(const Stereo& a, const Stereo& b) {
    double d = 0.0;
    for (size_t i = 0; i < a.l.size(); ++i)
        d = std::max({d, double(std::abs(a.l[i] - b.l[i])), double(std::abs(a.r[i] - b.r[i]))});
    return d;
}

// Seconds of flagged-silent input until the module reports a silent output.
double secondsUntilSilent(Player& p) {
    return double(fxtest::framesUntilSilent(*p.m, 256, long(p.info.getSampleRate()) * 20)) / p.info.getSampleRate();
}

} // namespace

TEST(Vinyl, Contract) {
    // The surface noise plays on after the tail until it has faded below 1e-4 (about 3.5 s at
    // the default Hold and Release).
    fxtest::checkEffectContract("Vinyl", 0.2f, 4.0f);
}

// Noise 0 and Drive 0 leave the input within 1e-7; the wear term of Wide's right channel has
// the opposite sign.
TEST(Vinyl, CleanSettingsPassTheInputAndWideInvertsTheWear) {
    for (float sr : {44100.0f, 96000.0f}) {
        Player p(sr, {{Vinyl::kNoise, 0.0f}, {Vinyl::kDrive, 0.0f}});
        Stereo in(size_t(sr / 2));
        in.noise(3, 0.8f);
        Stereo out = in;
        out.run(*p.m, 256);
        EXPECT_LT(maxDifference(in, out), 1e-7) << sr;
    }
    for (float wide : {0.0f, 1.0f}) {
        Player p(48000.0f, {{Vinyl::kNoise, 0.0f}, {Vinyl::kDrive, 0.6f}, {Vinyl::kWide, wide}});
        Stereo in = fxtest::tone(3000.0, 0.5f, 48000.0f, 4800);
        Stereo out = in;
        out.run(*p.m, 256);
        double sum = 0.0, level = 0.0;
        for (size_t i = 0; i < in.l.size(); ++i) {
            const double wl = out.l[i] - in.l[i], wr = out.r[i] - in.r[i];
            sum = std::max(sum, std::abs(wl + wr));
            level = std::max(level, std::abs(wl));
        }
        EXPECT_GT(level, 0.05);
        if (wide > 0.5f)
            EXPECT_LT(sum, 1e-6 * level + 1e-6); // right = -left
        else
            EXPECT_NEAR(sum, 2.0 * level, 0.01 * level);
    }
}

// Silent after prepare; a quiet input below the threshold brings nothing in; above it the noise
// sounds, holds after the input stops, then fades, and the module reports silence only once the
// noise is below 1e-4. 'Zxzz' makes the fade quicker.
TEST(Vinyl, NoiseFollowsTheInput) {
    const float sr = 48000.0f;
    Player p(sr);
    Stereo quiet = constant(size_t(sr), 0.0f);
    quiet.run(*p.m, 256);
    EXPECT_LT(lumora::test::peak(quiet.l), 1e-6);
    Stereo under = constant(size_t(sr / 2), 0.0014f); // |L + R| = 0.0028
    under.run(*p.m, 256);
    EXPECT_EQ(p.core().noiseLevel(), 0.0f);
    Stereo over = constant(size_t(sr / 2), 0.002f);
    Stereo played = over;
    played.run(*p.m, 256);
    EXPECT_NEAR(p.core().noiseLevel(), 0.25f, 1e-6f); // the default level
    double noise = 0.0;
    for (size_t i = 0; i < played.l.size(); ++i)
        noise += std::pow(double(played.l[i] - over.l[i]), 2.0);
    const double noiseDb = 10.0 * std::log10(noise / double(played.l.size()));
    EXPECT_GT(noiseDb, -70.0);
    EXPECT_LT(noiseDb, -10.0);

    // Hold 0.1 s, then 0.25 decays below 1e-4 at about 2.3 per second: about 3.5 s.
    const double fade = secondsUntilSilent(p);
    EXPECT_GT(fade, 3.0);
    EXPECT_LT(fade, 4.2);
    EXPECT_LT(p.core().noiseLevel(), VinylCore::kAudible);

    Player economy(sr);
    Stereo(size_t(sr / 2), 0.01f).run(*economy.m, 256);
    EXPECT_TRUE(economy.m->setData(orb::fourCC("Zxzz"), nullptr, 0));
    const double quick = secondsUntilSilent(economy);
    EXPECT_GT(quick, 0.8);
    EXPECT_LT(quick, 1.6); // ln(2500) / 7.3 plus the hold
}

// Drive (the wear's amount) glides to a new value instead of switching the wear in at once.
TEST(Vinyl, DriveJumpsWithoutAClick) {
    fxtest::expectJumpsWithoutClicks({{"Vinyl", "Drive"}});
}

namespace {

struct SurfaceNoise {
    double floorDb = 0.0; // the median level of 10 ms windows
    double powerDb = 0.0; // the mean level, clicks and all
    double clicksPerSecond = 0.0;
    double clickDb = 0.0; // the mean energy of a click
};

// The surface noise alone (the input's offset taken away) over a steady input that brings it in,
// with the thumps off, at the densest crackle (enough clicks to count), pooled over a few seeds of
// the module's noise.
SurfaceNoise surfaceNoise(float sr, float tone) {
    constexpr float kOffset = 0.002f, kClickLevel = 0.01f; // clicks: peaks above -40 dB
    constexpr double kSeconds = 6.0, kSkip = 0.1, kClickGap = 0.002;
    std::vector<double> windows;
    double energy = 0.0, power = 0.0, counted = 0.0;
    size_t clicks = 0;
    for (uint32_t seed : {11u, 12u, 13u}) {
        platform::srand(seed);
        Player p(sr, {{Vinyl::kPops, 0.0f}, {Vinyl::kTone, tone}, {Vinyl::kDensity, 1.0f}});
        Stereo y = constant(size_t(kSeconds * sr), kOffset);
        y.run(*p.m, 256);
        const size_t from = size_t(kSkip * sr), w = size_t(0.01 * sr), gap = size_t(kClickGap * sr);
        for (float& v : y.l)
            v -= kOffset;
        for (size_t at = from; at + w <= y.l.size(); at += w)
            windows.push_back(lumora::test::rms(y.l.data() + at, w));
        bool inClick = false;
        size_t lastAbove = 0;
        for (size_t i = from; i < y.l.size(); ++i) {
            const double a = std::abs(y.l[i]);
            power += a * a / sr;
            if (a > kClickLevel) {
                clicks += inClick ? 0 : 1;
                inClick = true;
                lastAbove = i;
            }
            if (inClick) {
                energy += a * a / sr;
                inClick = i - lastAbove <= gap;
            }
        }
        counted += double(y.l.size() - from) / sr;
    }
    std::nth_element(windows.begin(), windows.begin() + windows.size() / 2, windows.end());
    return {20.0 * std::log10(windows[windows.size() / 2]), 10.0 * std::log10(power / counted),
            double(clicks) / counted, 10.0 * std::log10(energy / double(std::max<size_t>(clicks, 1)))};
}

} // namespace

// The surface noise sounds the same at every rate: its floor, its level, the clicks per second and
// their loudness as at 44.1 kHz (the white noise, the click chance per sample and the click
// impulses are scaled by the rate). At the lowest Tone the click filter is well below Nyquist at
// every rate and every click is compared; at the top Tone (the default) it is a different filter at
// each rate, where the clicks carry the same energy.
TEST(Vinyl, SurfaceNoiseIsTheSameAtEveryRate) {
    const std::vector<float> rates = lumora::test::kUnderSanitizers
                                         ? std::vector<float>{22050.0f, 96000.0f}
                                         : std::vector<float>{22050.0f, 48000.0f, 96000.0f, 192000.0f};
    for (float tone : {0.0f, 1.0f}) {
        const SurfaceNoise ref = surfaceNoise(44100.0f, tone);
        ASSERT_GT(ref.clicksPerSecond, 20.0);
        for (float sr : rates) {
            const SurfaceNoise m = surfaceNoise(sr, tone);
            EXPECT_NEAR(m.floorDb, ref.floorDb, 1.0) << sr << " Hz, Tone " << tone;
            EXPECT_NEAR(m.powerDb, ref.powerDb, 1.0) << sr << " Hz, Tone " << tone;
            if (tone > 0.0f)
                continue;
            // about 580 clicks counted at each rate: their random count alone spreads by 4 %
            EXPECT_NEAR(m.clicksPerSecond / ref.clicksPerSecond, 1.0, 0.12) << sr << " Hz";
            EXPECT_NEAR(m.clickDb, ref.clickDb, 1.0) << sr << " Hz";
        }
    }
}
