#include "engine/effects/delay/LumoraDelay.h"

#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using Orb::Zx::LumoraDelayCore;

namespace {

constexpr float kSr = 48000.0f;
constexpr int kBlock = 256;

// Normalised Time value of a synced list item (20 items).
float syncedTime(int item) {
    return float(item) / 19.0f;
}
int itemOf(float x) {
    return int(19.0f * x + 0.5f);
}

struct Rig {
    LumoraDelayCore d;
    explicit Rig(bool pingPong, float time, bool sync = true, double spb = 24000.0) {
        d.setSamplesPerBeat(spb);
        d.setPingPong(pingPong);
        d.setSync(sync);
        d.setTime(time, itemOf(time));
        d.setFeedback(0.4f);
        d.setLowCut(0.0f);
        d.setHighCut(1.0f);
        d.setMix(1.0f);
        d.prepare(kSr, 32.0f / kSr);
    }
    // Renders the inputs in blocks; the outputs are returned in place.
    void run(std::vector<float>& l, std::vector<float>& r) {
        for (size_t i = 0; i < l.size(); i += kBlock) {
            const int n = int(std::min<size_t>(kBlock, l.size() - i));
            d.process(l.data() + i, r.data() + i, l.data() + i, r.data() + i, n);
        }
    }
};

// Positions of the local maxima above a threshold (echoes of an impulse).
std::vector<size_t> echoes(const std::vector<float>& x, float threshold) {
    std::vector<size_t> at;
    for (size_t i = 1; i + 1 < x.size(); ++i)
        if (std::fabs(x[i]) > threshold && std::fabs(x[i]) >= std::fabs(x[i - 1]) &&
            std::fabs(x[i]) > std::fabs(x[i + 1]))
            at.push_back(i);
    return at;
}

} // namespace

// Synced "1" at 120 BPM: b = 48000 samples; ping-pong echoes an impulse right, left, right ...
// every 24000 frames (half a second), only the left tap feeding back.
TEST(LumoraDelay, PingPongEchoesAtTheSyncedInterval) {
    Rig rig(true, syncedTime(9));
    EXPECT_DOUBLE_EQ(rig.d.lengthSamples(), 48000.0);
    const size_t warm = 24000, n = warm + 4 * 24000 + 1000;
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    rig.run(l, r); // settle the input ramp and the first crossfade, then clear what they left
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    l[warm] = r[warm] = 1.0f;
    rig.run(l, r);
    const auto el = echoes(l, 0.05f), er = echoes(r, 0.05f);
    ASSERT_EQ(er.size(), 2u);
    ASSERT_EQ(el.size(), 2u);
    EXPECT_EQ(er[0], warm + 24000);
    EXPECT_EQ(el[0], warm + 48000);
    EXPECT_EQ(er[1], warm + 72000);
    EXPECT_EQ(el[1], warm + 96000);
    EXPECT_NEAR(l[el[1]] / l[el[0]], 0.98f * (1 - 0.36f), 0.02f); // feedback 0.4 -> 0.627
}

// Normal mode: each channel's line feeds the other, so an echo changes sides every half length.
TEST(LumoraDelay, NormalModeCrossesSides) {
    Rig rig(false, syncedTime(9));
    const size_t warm = 24000, n = warm + 3 * 24000 + 1000;
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    rig.run(l, r);
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    l[warm] = 1.0f;
    rig.run(l, r);
    const auto el = echoes(l, 0.05f), er = echoes(r, 0.05f);
    ASSERT_GE(er.size(), 1u);
    ASSERT_GE(el.size(), 1u);
    EXPECT_NEAR(double(er[0]), double(warm + 24000), 1.0);
    EXPECT_NEAR(double(el[0]), double(warm + 48000), 1.0);
}

// Lengths beyond the 12 s line are halved: "8/4" at 40 BPM (24 s) becomes 12 s, 6 s between
// echoes. Free time at x = 1 is 4 s.
TEST(LumoraDelay, LongTimesHalveToFitTheLine) {
    Rig synced(true, syncedTime(19), true, 60.0 / 40.0 * kSr);
    EXPECT_DOUBLE_EQ(synced.d.lengthSamples(), 12.0 * kSr);
    EXPECT_EQ(synced.d.lineFrames(), int(12 * kSr));

    Rig free(true, 1.0f, false);
    EXPECT_NEAR(free.d.lengthSamples(), 4.0 * kSr, 1e-3);
}

// A tempo of 0 (infinite samples per beat), negative or not a number keeps the last valid one.
TEST(LumoraDelay, InvalidTempoIsIgnored) {
    Rig rig(true, syncedTime(9));
    for (double bad :
         {std::numeric_limits<double>::infinity(), -24000.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
        rig.d.setSamplesPerBeat(bad);
        rig.d.setTime(syncedTime(9), 9);
        EXPECT_DOUBLE_EQ(rig.d.lengthSamples(), 48000.0);
    }
}

// Mix 0 passes the dry signal unchanged while the line keeps running; a clear request silences
// the echoes from the next block on.
TEST(LumoraDelay, MixZeroIsDryAndClearSilencesEchoes) {
    Rig rig(true, syncedTime(3)); // "16": 12000 samples, 6000 between echoes
    rig.d.setMix(0.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> l(20000), r(20000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = u(rng), r[i] = u(rng);
    const std::vector<float> inL = l, inR = r;
    rig.run(l, r);
    // The first 1/32 s still fades the mix from 1 to 0; everything after it is dry.
    const size_t faded = 8 * kBlock;
    EXPECT_TRUE(std::equal(l.begin() + faded, l.end(), inL.begin() + faded));
    EXPECT_TRUE(std::equal(r.begin() + faded, r.end(), inR.begin() + faded));

    rig.d.setMix(1.0f);
    std::vector<float> zl(kBlock, 0.0f), zr(kBlock, 0.0f);
    rig.d.process(zl.data(), zr.data(), zl.data(), zr.data(), kBlock);
    EXPECT_GT(lumora::test::peak(zr), 0.01); // echoes of the noise
    rig.d.requestClear();
    double tail = 0.0;
    for (int b = 0; b < 100; ++b) {
        std::fill(zl.begin(), zl.end(), 0.0f);
        std::fill(zr.begin(), zr.end(), 0.0f);
        rig.d.process(zl.data(), zr.data(), zl.data(), zr.data(), kBlock);
        tail = std::max({tail, lumora::test::peak(zl), lumora::test::peak(zr)});
    }
    EXPECT_LT(tail, 1e-6);
}

// A longer time moves the reads into a part of the line that was never written (it holds the
// zeros it was allocated with): the loop filters ring down on them from the small signal they
// held, and their state is flushed before it reaches the subnormal range.
TEST(LumoraDelay, RingingDownOnUnwrittenLineNeverGivesSubnormals) {
    for (float cut : {0.0f, 0.5f, 1.0f}) {
        Rig rig(false, 0.05f, false);
        rig.d.setLowCut(cut);
        rig.d.setHighCut(cut);
        std::vector<float> l(kBlock), r(kBlock);
        auto silence = [&](int blocks) {
            for (int b = 0; b < blocks; ++b) {
                std::fill(l.begin(), l.end(), 0.0f);
                std::fill(r.begin(), r.end(), 0.0f);
                rig.d.process(l.data(), r.data(), l.data(), r.data(), kBlock);
                for (int i = 0; i < kBlock; ++i)
                    ASSERT_FALSE(std::fpclassify(l[size_t(i)]) == FP_SUBNORMAL ||
                                 std::fpclassify(r[size_t(i)]) == FP_SUBNORMAL)
                        << "cut " << cut << ", block " << b << ", frame " << i;
            }
        };
        silence(40);
        rig.d.setTime(1.0f, 19);
        silence(300);
    }
}

// A time change crossfades between the old and the new read position without a jump, maximum
// feedback with both cuts open stays bounded, and processing allocates nothing.
TEST(LumoraDelay, TimeChangesAreSmoothAndProcessingAllocatesNothing) {
    Rig rig(false, 0.3f, false);
    rig.d.setFeedback(0.0f);
    std::vector<float> tone(kBlock), l(kBlock), r(kBlock);
    float maxStep = 0.0f, last = 0.0f;
    std::vector<float> all;
    lumora::test::AudioThreadScope audio;
    for (int b = 0; b < 1500; ++b) {
        for (int i = 0; i < kBlock; ++i)
            tone[size_t(i)] = 0.3f * std::sin(0.01f * float(b * kBlock + i));
        if (b % 100 == 50)
            rig.d.setTime(0.2f + 0.0005f * float(b), 0);
        rig.d.process(tone.data(), tone.data(), l.data(), r.data(), kBlock);
        for (float x : l) {
            if (b > 10)
                maxStep = std::max(maxStep, std::fabs(x - last));
            last = x;
        }
    }
    EXPECT_EQ(audio.allocations(), 0u);
    // The tone moves at most 0.003 per sample; a jump between read positions would be far larger.
    EXPECT_LT(maxStep, 0.006f);

    rig.d.setFeedback(1.0f); // maximum feedback with both cuts open stays bounded
    for (int b = 0; b < 2000; ++b) {
        rig.d.process(tone.data(), tone.data(), l.data(), r.data(), kBlock);
        ASSERT_TRUE(lumora::test::isClean(l, 40.0f));
    }
}

// A high cut near the top of its range stays stable at low sample rates, where the cut-off lies
// above what the rate can hold: noise through maximum feedback gives clean, bounded output.
TEST(LumoraDelay, HighCutNearTheTopStaysStableAtLowRates) {
    for (float sr : {22050.0f, 32000.0f, 44100.0f}) {
        for (float highCut : {0.9f, 0.95f, 0.98f}) {
            LumoraDelayCore d;
            d.setPingPong(false);
            d.setSync(false);
            d.setTime(0.1f, 0);
            d.setFeedback(1.0f);
            d.setLowCut(0.0f);
            d.setHighCut(highCut);
            d.setMix(1.0f);
            d.prepare(sr, 32.0f / sr);
            std::mt19937 rng(7);
            std::uniform_real_distribution<float> u(-0.5f, 0.5f);
            std::vector<float> l(size_t(2 * sr)), r(l.size());
            for (size_t i = 0; i < l.size() / 4; ++i)
                l[i] = u(rng), r[i] = u(rng);
            for (size_t i = 0; i < l.size(); i += kBlock) {
                const int n = int(std::min<size_t>(kBlock, l.size() - i));
                d.process(l.data() + i, r.data() + i, l.data() + i, r.data() + i, n);
            }
            EXPECT_TRUE(lumora::test::isClean(l, 40.0f) && lumora::test::isClean(r, 40.0f))
                << "high cut " << highCut << " at " << sr;
        }
    }
}

// The same stream renders the same at every block size: the input gain's rise after prepare,
// the crossfade of a time change and the glides of Mix and Feedback run on the delay's own grid.
TEST(LumoraDelay, RendersMatchAtEveryBlockSize) {
    constexpr int kFrames = 3 * 24576, kChangeAt = 24576; // a block boundary for every size
    std::vector<float> x(kFrames);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int i = 0; i < kFrames; ++i)
        x[size_t(i)] = 0.4f * std::sin(6.2831853f * 330.0f * float(i) / kSr) + noise(random);
    for (bool pingPong : {false, true}) {
        auto render = [&](int block) {
            Rig rig(pingPong, syncedTime(6));
            rig.d.setMix(0.4f);
            std::vector<float> l(x), r(x);
            for (int done = 0; done < kFrames;) {
                if (done == kChangeAt) {
                    rig.d.setTime(syncedTime(9), 9);
                    rig.d.setFeedback(0.6f);
                    rig.d.setMix(0.7f);
                }
                const int end = done < kChangeAt ? kChangeAt : kFrames;
                const int n = std::min(block, end - done);
                rig.d.process(l.data() + done, r.data() + done, l.data() + done, r.data() + done, n);
                done += n;
            }
            l.insert(l.end(), r.begin(), r.end());
            return l;
        };
        const std::vector<float> reference = render(512);
        float peak = 0.0f;
        for (float v : reference)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.1f);
        for (int block : {1, 64, 1536, 8192}) {
            const std::vector<float> out = render(block);
            float worst = 0.0f;
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::fabs(out[i] - reference[i]));
            const double db = 20.0 * std::log10(std::max(double(worst), 1e-12) / double(peak));
            EXPECT_LT(db, -100.0) << (pingPong ? "ping-pong" : "stereo") << " at blocks of " << block
                                  << " differs from 512 by " << db << " dB";
        }
    }
}

// Prepare leaves the line as cleared whether it keeps its size or not: noise played through
// feedback before a prepare at the same rate, at another rate, or a second prepare in a row
// leaves no echo of it after. A core never prepared leaves its outputs alone.
TEST(LumoraDelay, PrepareClearsWhatWasPlayedBefore) {
    struct Case {
        const char* name;
        std::vector<float> rates; // prepares after the noise, the last one is played at
    };
    const Case cases[] = {
        {"same rate", {kSr}},
        {"same rate twice", {kSr, kSr}},
        {"another rate", {44100.0f}},
        {"another rate and back", {44100.0f, kSr}},
    };
    for (const Case& c : cases) {
        Rig rig(false, 0.05f, false); // about 11 ms between echoes
        rig.d.setFeedback(0.9f);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        // Longer than the 12 s line: the reads just behind a fresh start land on what was played.
        std::vector<float> l(13 * 48000), r(l.size());
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = u(rng), r[i] = u(rng);
        rig.run(l, r);
        for (float sr : c.rates)
            rig.d.prepare(sr, 32.0f / sr);
        l.assign(48000, 0.0f);
        r.assign(48000, 0.0f);
        rig.run(l, r);
        EXPECT_LT(std::max(lumora::test::peak(l), lumora::test::peak(r)), 1e-6) << c.name;
    }

    LumoraDelayCore unprepared;
    std::vector<float> l(kBlock, 0.25f), r(kBlock, 0.25f), outL(kBlock, 7.0f), outR(kBlock, 7.0f);
    unprepared.process(l.data(), r.data(), outL.data(), outR.data(), kBlock);
    EXPECT_TRUE(std::all_of(outL.begin(), outL.end(), [](float v) { return v == 7.0f; }));
    EXPECT_TRUE(std::all_of(outR.begin(), outR.end(), [](float v) { return v == 7.0f; }));
}
