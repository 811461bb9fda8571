// The sample player: the samples its list plays, tuning, width, one-shot ends, the three
// treatments (a bias of 0 included), the slot envelope with "LIN-DEC", and stability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/instruments/drums/DrumSample.h"
#include "tests/engine/instruments/drums/DrumTestSupport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;
using P = DrumSampleSettings;

constexpr float kRate = 48000.0f;

// A stereo sample at 44.1 kHz: a 441 Hz sine on the left, a 1102.5 Hz sine on the right, both
// whole cycles in 10000 frames so that the loop is seamless; amplitude 0.5.
std::vector<int16_t> twoTones(int frames = 10000) {
    std::vector<int16_t> d(2 * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        d[2 * size_t(i)] = int16_t(std::lround(16384.0 * std::sin(2.0 * M_PI * 441.0 * i / 44100.0)));
        d[2 * size_t(i) + 1] = int16_t(std::lround(16384.0 * std::sin(2.0 * M_PI * 1102.5 * i / 44100.0)));
    }
    return d;
}

struct Stereo {
    std::vector<float> left, right;
};

Stereo render(const DrumSampleSettings& s, const std::vector<int16_t>& d, bool loop, size_t frames,
              float sr = kRate, float level = 1.0f) {
    DrumSample p;
    p.start(d.data(), 1.0f / sr, int(d.size() / 2), loop, s);
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    bool faded = false;
    for (size_t i = 0; i < frames; ++i)
        p.render(out.left[i], out.right[i], faded, level);
    return out;
}

// Defaults give an output gain of 4 (level 16 * 0.25, trim 4 * 0.25); this makes it 1.
DrumSampleSettings unity() {
    DrumSampleSettings s;
    s.reset(kRate);
    s.set(P::Level, 0.25f);
    return s;
}

TEST(DrumSample, ListEntriesFromTheEighthOnPlayTheSeventhSample) {
    DrumSampleSettings s;
    s.reset(kRate);
    for (int item = 0; item < P::kListEntries; ++item) {
        s.set(P::Sample, float(item) / float(P::kListEntries - 1));
        EXPECT_EQ(s.sample, std::min(item, 6)) << item;
    }
}

TEST(DrumSample, TuneSetsThePlaybackRateAtEverySampleRate) {
    const auto d = twoTones();
    struct Case {
        float tune, factor;
    };
    for (const Case c : {Case{0.0f, 0.5f}, Case{0.5f, 1.0f}, Case{0.75f, 1.5f}, Case{1.0f, 2.0f}})
        for (float sr : {44100.0f, 96000.0f}) {
            DrumSampleSettings s = unity();
            s.reset(sr);
            s.set(P::Level, 0.25f);
            s.set(P::Tune, c.tune);
            s.set(P::Width, 0.0f); // the left tone alone
            const Stereo out = render(s, d, true, size_t(sr), sr);
            const std::vector<float> tail(out.left.begin() + 4800, out.left.end());
            EXPECT_NEAR(zeroCrossingFrequency(tail.data(), tail.size(), sr), 441.0 * c.factor, 0.5)
                << c.tune << " " << sr;
        }
}

TEST(DrumSample, WidthFromLeftOnlyToMidToFullStereo) {
    const auto d = twoTones();
    struct Case {
        float width;
        double left441, left1102, right441, right1102; // output amplitudes of the two tones
    };
    const Case cases[] = {{0.005f, 0.5, 0.0, 0.5, 0.0}, {0.01f, 0.2525, 0.2475, 0.2475, 0.2525},
                          {1.0f, 0.5, 0.0, 0.0, 0.5}};
    for (const Case& c : cases) {
        DrumSampleSettings s = unity();
        s.set(P::Width, c.width);
        const Stereo out = render(s, d, true, 44100);
        const std::vector<float> l(out.left.begin() + 100, out.left.end()), r(out.right.begin() + 100, out.right.end());
        // Linear interpolation from 44.1 kHz loses about 0.2 dB at 1.1 kHz.
        EXPECT_NEAR(toneMagnitude(l.data(), l.size(), 441.0, kRate), c.left441, 0.015) << c.width;
        EXPECT_NEAR(toneMagnitude(l.data(), l.size(), 1102.5, kRate), c.left1102, 0.015) << c.width;
        EXPECT_NEAR(toneMagnitude(r.data(), r.size(), 441.0, kRate), c.right441, 0.015) << c.width;
        EXPECT_NEAR(toneMagnitude(r.data(), r.size(), 1102.5, kRate), c.right1102, 0.015) << c.width;
        if (c.width < 0.01f) {
            EXPECT_EQ(out.left, out.right);
        }
    }
}

TEST(DrumSample, OneShotsEndLoopsGoOn) {
    const auto d = twoTones(4410);
    DrumSampleSettings s = unity();
    for (bool loop : {false, true}) {
        const Stereo out = render(s, d, loop, 9600);
        const double expectedEnd = loop ? 9600.0 : 4409.0 * kRate / 44100.0;
        size_t last = 0;
        for (size_t i = 0; i < out.left.size(); ++i)
            if (std::fabs(out.left[i]) > 1e-6f)
                last = i;
        EXPECT_NEAR(double(last), expectedEnd, 2.0) << loop;
    }
}

TEST(DrumSample, TreatmentsSoundAndStayBoundedWithABiasOfZero) {
    const auto d = twoTones();
    for (int treatment = 0; treatment < 3; ++treatment)
        for (float bias : {0.0f, 0.5f}) {
            DrumSampleSettings s = unity();
            s.set(P::Clip, float(treatment) / 2.0f);
            s.set(P::Release, bias);
            s.set(P::ClipLPFreq, 0.5f);
            s.set(P::FilterFreq, 0.1f);
            ASSERT_EQ(s.treatment, treatment);
            const Stereo out = render(s, d, true, 9600);
            EXPECT_TRUE(isClean(out.left, 8.0f) && isClean(out.right, 8.0f)) << treatment << " " << bias;
            // (the smallest swing bias leaves a faint signal: the saturation's range is twice the bias)
            EXPECT_GT(rms(out.left), 1e-4) << treatment << " " << bias;
        }
    // "Clip" turns the tone into one-sided pulses: the output keeps the tone and gains a mean.
    DrumSampleSettings s = unity();
    s.set(P::Clip, 0.5f);
    s.set(P::ClipLPFreq, 1.0f);
    s.set(P::ClipLPMode, 2.0f / 3.0f);
    s.set(P::ClipLPReso, 0.0f);
    s.set(P::Width, 0.0f);
    const Stereo out = render(s, d, true, 48000);
    double mean = 0.0;
    for (float v : out.left)
        mean += v;
    mean /= double(out.left.size());
    // Pulses of height 1 at half duty through the ladder's input gain of 0.317.
    EXPECT_NEAR(mean, 0.5 * 0.317, 0.03);
    EXPECT_GT(toneMagnitude(out.left.data(), out.left.size(), 441.0, kRate), 0.1);
}

TEST(DrumSample, SlotEnvelopeHoldsThenDecaysAndLinDecFallsToZero) {
    for (bool linear : {true, false}) {
        DrumSampleSettings s;
        s.reset(kRate);
        s.set(P::Decay, 1.0f); // an exponential time constant of 1 s, a linear fall over 1.01 s
        s.set(P::ClipLPMode, linear ? 1.0f : 0.0f);
        ASSERT_EQ(s.linearDecay, linear);
        DrumSample p;
        p.start(nullptr, 1.0f / kRate, 0, false, s);
        // The hold phase only applies its own coefficient.
        EXPECT_FLOAT_EQ(p.slotStep(1.0f, false, true, s.decayCoef, s.holdDecayCoef), s.holdDecayCoef);
        EXPECT_FLOAT_EQ(p.slotStep(1.0f, true, false, s.decayCoef, s.holdDecayCoef), s.holdDecayCoef);
        float level = 1.0f;
        std::vector<float> curve;
        for (int i = 0; i < int(1.1f * kRate); ++i)
            curve.push_back(level = p.slotStep(level, true, true, s.decayCoef, s.holdDecayCoef));
        const size_t zero = size_t(std::find(curve.begin(), curve.end(), 0.0f) - curve.begin());
        if (linear) {
            // At 0 within 1.01 s: the linear fall of 1/1.01 per second hastened by the exponential
            // one (dL/dt = -L - k reaches 0 at t = ln((1 + k)/k) = 0.698 s), and below the
            // straight line all along.
            EXPECT_NEAR(double(zero) / kRate, 0.698, 0.003);
            for (size_t i = 0; i < zero; i += 480)
                EXPECT_LE(curve[i], 1.0f - float(i) / (1.01f * kRate) + 1e-4f) << i;
        } else {
            EXPECT_EQ(zero, curve.size());
        }
    }
}

TEST(DrumSample, FadeInReportsCompletion) {
    const auto d = twoTones();
    DrumSampleSettings s = unity();
    s.set(P::FadeIn, 0.5f); // 0.1 ms * 5000^0.5 = 7.07 ms
    DrumSample p;
    p.start(d.data(), 1.0f / kRate, 10000, true, s);
    int frames = 0;
    for (bool faded = false; !faded && frames < 48000; ++frames) {
        float l, r;
        p.render(l, r, faded, 1.0f);
    }
    EXPECT_NEAR(frames, 0.00707 * kRate, 2.0);
}

TEST(DrumSample, StableOverRandomSettingsAndRates) {
    const auto d = twoTones(4410);
    platform::RandomStream rnd(57);
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int trial = 0; trial < 16; ++trial) {
            DrumSampleSettings s;
            s.reset(sr);
            randomizeDrumSettings(s, rnd);
            DrumSample p;
            Stereo out{std::vector<float>(size_t(sr / 4)), std::vector<float>(size_t(sr / 4))};
            AudioThreadScope scope;
            p.start(d.data(), 1.0f / sr, 4410, s.sample < P::kLoopingSamples, s);
            float level = 1.0f;
            inRandomBlocks(rnd, out.left.size(), [&](size_t i, size_t count) {
                // As the voice does: a slot whose level has fallen below its floor stops rendering.
                for (size_t j = i; j < i + count && level > 0.0f; ++j) {
                    bool faded = false;
                    p.render(out.left[j], out.right[j], faded, level);
                    level = p.slotStep(level, true, faded, s.decayCoef, s.holdDecayCoef);
                }
                if (level < 5e-5f)
                    level = 0.0f;
            });
            EXPECT_EQ(scope.allocations(), 0u);
            // Resonant filters may ring up to about 20 dB above the treated signal.
            const float bound = 32.0f * s.trim * s.level * s.normaliser * s.spikeStart + 1.0f;
            ASSERT_TRUE(isClean(out.left, bound) && isClean(out.right, bound)) << sr << " trial " << trial;
        }
}

} // namespace
