#include "engine/effects/dynamics/SafetyLimiter.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

using Orb::Zx::SafetyLimiterCore;

namespace {

struct Hostile {
    const char* name;
    std::function<float(int i, int block)> left, right;
};

std::vector<Hostile> hostileSignals() {
    auto noise = std::make_shared<std::mt19937>(7);
    auto hot = [noise](int, int) { return std::uniform_real_distribution<float>(-15.85f, 15.85f)(*noise); };
    return {
        {"noise+24dB", hot, hot},
        {"spike", [](int i, int) { return i == 3001 ? 40.0f : 0.0f; },
         [](int i, int) { return i == 7000 ? -40.0f : 0.0f; }},
        {"dc", [](int, int) { return 3.0f; }, [](int, int) { return -0.999f; }},
        // Edges on block boundaries: the look-ahead ends at every boundary.
        {"square at blocks", [](int i, int b) { return (i / b) % 2 ? 1.0f : -1.0f; },
         [](int i, int b) { return (i / b) % 2 ? -1.0f : 1.0f; }},
        {"hot square at blocks", [](int i, int b) { return (i / b) % 2 ? 4.0f : -0.5f; },
         [](int i, int b) { return (i / b) % 3 ? 2.0f : 0.0f; }},
    };
}

} // namespace

// With default settings nothing above full scale leaves, whatever comes in and whatever the
// block size, including calls longer than the prepared block size.
TEST(SafetyLimiter, NeverExceedsFullScale) {
    for (const Hostile& sig : hostileSignals()) {
        for (int block : {1, 17, 64, 511, 1536, 4000}) {
            SafetyLimiterCore lim;
            lim.prepare(48000.0f, 1536);
            const int total = 48000;
            std::vector<float> l(static_cast<size_t>(total)), r(static_cast<size_t>(total));
            for (int i = 0; i < total; ++i)
                l[size_t(i)] = sig.left(i, block), r[size_t(i)] = sig.right(i, block);
            for (int done = 0; done < total; done += block) {
                const int n = std::min(block, total - done);
                lim.process(l.data() + done, r.data() + done, l.data() + done, r.data() + done, n);
            }
            EXPECT_LE(lumora::test::peak(l), 1.0) << sig.name << " block " << block;
            EXPECT_LE(lumora::test::peak(r), 1.0) << sig.name << " block " << block;
            EXPECT_TRUE(lumora::test::isClean(l) && lumora::test::isClean(r)) << sig.name;
        }
    }
}

// A peak of 2.0 on the right comes out at exactly 1.0 with the samples before it already lowered;
// on the left the 0.01 bias makes it 2.0 / 2.01.
TEST(SafetyLimiter, PeakWithinBlockIsLimitedAheadOfTime) {
    for (int channel : {0, 1}) {
        SafetyLimiterCore lim;
        lim.prepare(48000.0f, 512);
        std::vector<float> in(512, 0.5f), l(512), r(512);
        in[256] = 2.0f;
        const std::vector<float> flat(512, 0.5f);
        const float* inL = channel == 0 ? in.data() : flat.data();
        const float* inR = channel == 0 ? flat.data() : in.data();
        lim.process(inL, inR, l.data(), r.data(), 512);
        const std::vector<float>& out = channel == 0 ? l : r;
        EXPECT_FLOAT_EQ(out[256], channel == 0 ? 2.0f / 2.01f : 1.0f);
        EXPECT_LT(out[255], 0.5f);     // the gain fell before the peak
        EXPECT_FLOAT_EQ(out[0], 0.5f); // 3.16 ms ahead is still untouched
    }
}

TEST(SafetyLimiter, AttackBelowOnePercentHasNoLookAhead) {
    SafetyLimiterCore lim;
    lim.prepare(48000.0f, 512);
    lim.setAttack(0.005f);
    EXPECT_EQ(lim.attackCoef(), 0.0f);
    std::vector<float> in(512, 0.5f), l(512), r(512);
    in[300] = 3.0f;
    lim.process(in.data(), in.data(), l.data(), r.data(), 512);
    EXPECT_FLOAT_EQ(l[299], 0.5f);
    EXPECT_FLOAT_EQ(r[300], 3.0f / 3.01f);
}

// Below 0.99 a signal passes unchanged once the gain has released below 1; the left channel
// starts limiting from 0.99, the right from 1.0.
TEST(SafetyLimiter, QuietSignalsPassUnchanged) {
    SafetyLimiterCore lim;
    lim.prepare(44100.0f, 256);
    std::vector<float> l(256), r(256), ol(256), orr(256);
    for (int i = 0; i < 256; ++i)
        l[size_t(i)] = 0.98f * std::sin(0.05f * i), r[size_t(i)] = 0.999f * std::cos(0.03f * i);
    lim.process(l.data(), r.data(), ol.data(), orr.data(), 256);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(orr, r);

    std::vector<float> hotL(256, 0.995f), zero(256, 0.0f);
    lim.process(hotL.data(), zero.data(), ol.data(), orr.data(), 256);
    EXPECT_LT(ol[0], 0.995f);
}

// After a loud passage the gain releases towards 0.99 at the Release rate (1 s at the default).
TEST(SafetyLimiter, ReleasesOverTime) {
    SafetyLimiterCore lim;
    lim.prepare(48000.0f, 480);
    std::vector<float> loud(480, 4.0f), quiet(480, 0.5f), l(480), r(480);
    lim.process(loud.data(), loud.data(), l.data(), r.data(), 480);
    EXPECT_NEAR(lim.gain(), 4.01f, 1e-5f);
    for (int b = 0; b < 100; ++b) // 1 s: one time constant
        lim.process(quiet.data(), quiet.data(), l.data(), r.data(), 480);
    EXPECT_NEAR(lim.gain(), 0.99f + (4.01f - 0.99f) * std::exp(-1.0f), 0.02f);
    lim.settle();
    EXPECT_EQ(lim.gain(), 0.0f);
}
