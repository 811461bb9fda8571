#include "engine/effects/modulation/Chorus.h"

#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using Orb::Zx::ChorusCore;

namespace {

// The chorus with the defaults of its parameter table (Rate 1 Hz, Depth 1.5 ms, Delay 6 ms,
// Sine, Offset 0.75, Mix 0.5, no feedback).
void setUp(ChorusCore& c, float sr) {
    c.setRate(1.0f);
    c.setDepthMs(1.5f);
    c.setPreDelayMs(6.0f);
    c.setFeedback(0.0f);
    c.setSineShape(true);
    c.setOffset(0.75f);
    c.setMix(0.5f);
    c.prepare(sr, 32.0f / sr);
}

std::vector<float> noise(size_t n, unsigned seed, float amp = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

} // namespace

// Depth 1.5 ms and Delay 6 ms at 48 kHz swing the left read position between 288 and 360
// samples, once per second at 1 Hz; with the triangle the swing is the same.
TEST(Chorus, LfoSwingsReadPositionAtItsRate) {
    for (bool sine : {true, false}) {
        ChorusCore c;
        setUp(c, 48000.0f);
        c.setSineShape(sine);
        float in = 0.0f, out = 0.0f;
        for (int i = 0; i < 48000; ++i) // let the glides settle
            c.process(&in, &in, &out, &out, 1);
        float lo = 1e9f, hi = -1e9f;
        int loAt = 0, lamps = 0;
        bool lamp = c.lfoLamp();
        for (int i = 0; i < 3 * 48000; ++i) {
            c.process(&in, &in, &out, &out, 1);
            const float d = c.lastLeftDelay();
            if (d < lo)
                lo = d, loAt = i;
            hi = std::max(hi, d);
            if (c.lfoLamp() && !lamp)
                ++lamps;
            lamp = c.lfoLamp();
        }
        EXPECT_NEAR(lo, 288.0f, 0.5f);
        EXPECT_NEAR(hi, 360.0f, 0.5f);
        EXPECT_EQ(lamps, 3) << "one lamp cycle per second";
        (void)loAt;
    }
}

// Offset 0.5 puts both LFOs in phase: a mono input comes out identical on both sides; the
// default offset makes the sides differ.
TEST(Chorus, OffsetShiftsRightLfo) {
    const auto in = noise(48000, 1);
    for (float offset : {0.5f, 0.75f}) {
        ChorusCore c;
        setUp(c, 48000.0f);
        c.setOffset(offset);
        c.prepare(48000.0f, 32.0f / 48000.0f);
        std::vector<float> l(in.size()), r(in.size());
        c.process(in.data(), in.data(), l.data(), r.data(), int(in.size()));
        double diff = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
            diff = std::max(diff, double(std::fabs(l[i] - r[i])));
        if (offset == 0.5f)
            EXPECT_LT(diff, 1e-6);
        else
            EXPECT_GT(diff, 0.05);
    }
}

// Feedback recirculates the line only while Mix is at least 0.01; the echoes of an impulse then
// outlast the 50 ms line.
TEST(Chorus, MixBelowOnePercentGatesFeedback) {
    auto tailEnergy = [](float mix) {
        ChorusCore c;
        setUp(c, 48000.0f);
        c.setFeedback(1.0f);
        c.setMix(mix);
        std::vector<float> silence(48000, 0.0f), l(48000), r(48000);
        c.process(silence.data(), silence.data(), l.data(), r.data(), 48000); // glide in
        std::vector<float> in(48000, 0.0f);
        in[0] = 1.0f;
        c.process(in.data(), in.data(), l.data(), r.data(), 48000);
        return lumora::test::rms(l.data() + 4800, 9600); // 100..300 ms after the impulse
    };
    EXPECT_LT(tailEnergy(0.005f), 1e-6);
    EXPECT_GT(tailEnergy(0.5f), 1e-4);
    EXPECT_GT(tailEnergy(0.01f), 1e-6); // from 1% on the feedback acts
}

// After prepare the wet path glides in from 0 with a time constant of about 1/32 s.
TEST(Chorus, WetSignalGlidesInAfterPrepare) {
    ChorusCore c;
    setUp(c, 48000.0f);
    c.setSineShape(false);
    const auto in = noise(48000, 2);
    std::vector<float> l(in.size()), r(in.size());
    for (size_t i = 0; i < in.size(); i += 256)
        c.process(in.data() + i, in.data() + i, l.data() + i, r.data() + i,
                  int(std::min<size_t>(256, in.size() - i)));
    std::vector<float> wetEarly(512), wetLate(512);
    for (size_t i = 0; i < 512; ++i) {
        wetEarly[i] = l[i] - 0.75f * in[i];
        wetLate[i] = l[24000 + i] - 0.75f * in[24000 + i];
    }
    EXPECT_LT(lumora::test::rms(wetEarly), 0.3 * lumora::test::rms(wetLate));
}

// Extreme settings stay finite and bounded, and processing allocates nothing.
TEST(Chorus, ExtremeSettingsStayClean) {
    for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
        ChorusCore c;
        setUp(c, sr);
        c.setRate(10.0f);
        c.setDepthMs(24.0f);
        c.setPreDelayMs(24.0f);
        c.setFeedback(1.0f);
        c.setMix(1.0f);
        const auto in = noise(size_t(sr) * 4, 3, 1.0f);
        std::vector<float> l(in.size()), r(in.size());
        {
            lumora::test::AudioThreadScope audio;
            for (size_t i = 0; i + 64 <= in.size(); i += 64) {
                c.process(in.data() + i, in.data() + i, l.data() + i, r.data() + i, 64);
                if (i % 4096 == 0)
                    c.setDepthMs(float(i % 24));
            }
            EXPECT_EQ(audio.allocations(), 0u);
        }
        EXPECT_TRUE(lumora::test::isClean(l, 8.0f));
        EXPECT_TRUE(lumora::test::isClean(r, 8.0f));
    }
}
