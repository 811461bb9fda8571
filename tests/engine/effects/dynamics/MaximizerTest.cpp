#include "engine/effects/dynamics/Maximizer.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/dynamics/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

struct Hostile {
    const char* name;
    std::function<float(int i, int block, std::mt19937&rng)> left, right;
};

const Hostile kHostile[] = {
    {"noise +12 dB",
     [](int, int, std::mt19937& g) { return std::uniform_real_distribution<float>(-4, 4)(g); },
     [](int, int, std::mt19937& g) { return std::uniform_real_distribution<float>(-4, 4)(g); }},
    {"dc", [](int, int, std::mt19937&) { return 3.0f; }, [](int, int, std::mt19937&) { return -0.999f; }},
    {"spikes", [](int i, int, std::mt19937&) { return i % 3001 == 1000 ? 40.0f : 0.0f; },
     [](int i, int, std::mt19937&) { return i % 2999 == 7 ? -40.0f : 0.001f; }},
    {"full-scale squares at blocks", [](int i, int b, std::mt19937&) { return (i / b) % 2 ? 1.0f : -1.0f; },
     [](int i, int, std::mt19937&) { return (i / 37) % 2 ? -1.0f : 1.0f; }},
};

int32_t latencyOf(kxDSP& m) {
    int size = 0;
    const void* p = m.getData(orb::fourCC("ltcy"), &size);
    EXPECT_EQ(size, 4);
    return p ? *static_cast<const int32_t*>(p) : -1;
}

// Index of the largest output sample after a small impulse (below the limiting point) at `at`,
// once the read positions have settled.
int impulseDelay(kxDSP& m, int block) {
    Stereo s(6000);
    const size_t at = 3000;
    s.l[at] = s.r[at] = 0.01f;
    s.run(m, block);
    size_t best = 0;
    for (size_t i = 0; i < s.l.size(); ++i)
        if (std::fabs(s.l[i]) > std::fabs(s.l[best]))
            best = i;
    return int(best) - int(at);
}

} // namespace

TEST(Maximizer, Contract) {
    fxtest::checkEffectContract("Maximizer");
}

// Whatever comes in, no output sample exceeds the ceiling: in short and long look-ahead, hard and
// soft knee, with 40 dB of drive, at block sizes from 1 to 1536.
TEST(Maximizer, NeverExceedsTheCeiling) {
    const float sr = 48000.0f;
    struct Setting {
        float lookAhead, knee, ceiling;
    };
    for (const Setting& st :
         {Setting{0.0f, 0.0f, 0.75f}, Setting{0.35f, 0.0f, 0.75f}, Setting{1.0f, 0.0f, 1.0f},
          Setting{0.05f, 1.0f, 0.5f}, Setting{0.5f, 1.0f, 0.25f}}) {
        const float ceiling = std::pow(10.0f, (-20.0f + 20.0f * st.ceiling) / 20.0f);
        for (const Hostile& sig : kHostile) {
            for (int block : {1, 17, 64, 511, 1536}) {
                fxtest::StreamAt info(sr, 1536);
                fxtest::Created m("Maximizer", &info);
                m->setParameter(Maximizer::kThreshold, 0.0f);
                m->setParameter(Maximizer::kLookAhead, st.lookAhead);
                m->setParameter(Maximizer::kKnee, st.knee);
                m->setParameter(Maximizer::kCeiling, st.ceiling);
                m->prepare(&info);
                std::mt19937 rng(5);
                Stereo s(24000);
                for (int i = 0; i < 24000; ++i)
                    s.l[size_t(i)] = sig.left(i, block, rng), s.r[size_t(i)] = sig.right(i, block, rng);
                s.run(*m, block);
                const double peak = std::max(lumora::test::peak(s.l), lumora::test::peak(s.r));
                EXPECT_LE(peak, ceiling) << sig.name << " block " << block << " look-ahead " << st.lookAhead
                                         << " knee " << st.knee;
                EXPECT_GT(peak, 0.5 * ceiling) << sig.name << " block " << block; // it does limit, not mute
                EXPECT_TRUE(s.clean()) << sig.name;
            }
        }
    }
}

// The first 'ltcy' query fixes the look-ahead at 2.45 ms and answers the delay that an impulse
// measures; LookAhead 0 delays by 8 samples at every common rate.
TEST(Maximizer, LatencyIsTheMeasuredDelay) {
    for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
        fxtest::StreamAt info(sr, 256);
        fxtest::Created m("Maximizer", &info);
        EXPECT_EQ(static_cast<Maximizer&>(*m).core().latency(), 8) << sr;
        EXPECT_EQ(impulseDelay(*m, 256), 8) << sr;

        fxtest::Created fixed("Maximizer", &info);
        const int32_t l = latencyOf(*fixed);
        EXPECT_EQ(l, 8 * std::max(1, int(sr * 0.00245f) / 8)) << sr;
        EXPECT_EQ(fixed->getParameter(Maximizer::kLookAhead), 0.35f);
        EXPECT_EQ(impulseDelay(*fixed, 256), l) << sr;
        EXPECT_EQ(impulseDelay(*fixed, 1), l) << sr;
        EXPECT_EQ(latencyOf(*fixed), l);
        EXPECT_FALSE(fixed->setData(orb::fourCC("LAH5"), nullptr, 0)); // fixed already
    }
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created m("Maximizer", &info);
    EXPECT_FALSE(m->setData(orb::fourCC("LAH6"), nullptr, 0));
    EXPECT_TRUE(m->setData(orb::fourCC("LAH5"), nullptr, 0));
    EXPECT_FALSE(m->setData(orb::fourCC("LAH5"), nullptr, 0));
    EXPECT_EQ(latencyOf(*m), 112);
}

// Below the limiting point a centred signal leaves at twice its level times drive times the
// ceiling factor (the lines hold l + r); LF Mono folds the low band of the difference to mono.
TEST(Maximizer, LevelsBelowTheLimitAndLowMono) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    fxtest::Created m("Maximizer", &info);
    m->setParameter(Maximizer::kThreshold, 1.0f);
    m->setParameter(Maximizer::kCeiling, 1.0f);
    m->prepare(&info);
    EXPECT_NEAR(fxtest::sineLevelDb(*m, sr, 1000.0, -20.0), -20.0 + lumora::test::toDb(2.0 * 0.99), 0.05);

    // A 50 Hz tone on the left only: with LF Mono at 1 kHz both outputs carry it equally.
    m->setParameter(Maximizer::kLowMono, 1.0f);
    Stereo s(48000);
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] = 0.1f * float(std::sin(2.0 * std::numbers::pi * 50.0 * double(i) / sr));
    s.run(*m, 256);
    const double l = lumora::test::rms(s.l.data() + 24000, 24000),
                 r = lumora::test::rms(s.r.data() + 24000, 24000);
    EXPECT_NEAR(l / r, 1.0, 0.05);
}

// The gain meters: 'met2' and 'rmtl' restart the lowest gain; below 0.01 they answer 0 and 1;
// 'metr' answers the input peak and then lets it decay.
TEST(Maximizer, Meters) {
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created m("Maximizer", &info);
    fxtest::MeterReader met2(*m, orb::fourCC("met2")), rmtl(*m, orb::fourCC("rmtl")),
        rmtr(*m, orb::fourCC("rmtr")), metr(*m, orb::fourCC("metr"));
    EXPECT_EQ(met2(), 1.0f);
    m->setParameter(Maximizer::kThreshold, 0.0f);
    Stereo loud(4800, 0.9f);
    loud.run(*m, 256);
    EXPECT_EQ(rmtl(), 1.0f); // 0.9 x 100 x 2 = 180: far below 0.01
    EXPECT_EQ(rmtr(), 1.0f);
    EXPECT_EQ(met2(), 1.0f); // restarted, no block since
    EXPECT_NEAR(metr(), 0.9f, 1e-6f);
    EXPECT_NEAR(metr(), 0.9f + (1e-8f - 0.9f) * 0.1f, 1e-6f);
}

// Zero-mean waves that are symmetric in time, driven 20 dB into the limiter, leave without a DC
// offset (below -80 dBFS): the detector and the gain treat both polarities alike, in short and
// long look-ahead, hard and soft knee. (A saw does take a DC from the release: the gain recovers
// during each period and falls at its jump, so the rising half meets more gain than the
// falling one; the faster the release, the more.)
TEST(Maximizer, AddsNoDcToSymmetricWaves) {
    const float sr = 48000.0f;
    const struct {
        float lookAhead, knee;
    } settings[] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {0.35f, 0.0f}, {1.0f, 1.0f}};
    const struct {
        const char* name;
        double (*wave)(double phase);
    } waves[] = {
        {"sine", [](double p) { return std::sin(2.0 * std::numbers::pi * p); }},
        {"triangle", [](double p) { return 1.0 - 4.0 * std::fabs(p - 0.5); }},
        {"square", [](double p) { return p < 0.5 ? 1.0 : -1.0; }},
    };
    for (const auto& st : settings) {
        for (const auto& w : waves) {
            fxtest::StreamAt info(sr, 256);
            fxtest::Created m("Maximizer", &info);
            m->setParameter(Maximizer::kLookAhead, st.lookAhead);
            m->setParameter(Maximizer::kKnee, st.knee);
            m->prepare(&info);
            const double period = sr / 110.0;
            const size_t n = size_t(2.0 * sr);
            Stereo s(n);
            for (size_t i = 0; i < n; ++i)
                s.l[i] = s.r[i] = float(0.5 * w.wave(std::fmod((double(i) + 0.5) / period, 1.0)));
            s.run(*m, 256);
            // The second second: 110 whole periods.
            double sumL = 0.0, sumR = 0.0;
            for (size_t i = n / 2; i < n; ++i)
                sumL += s.l[i], sumR += s.r[i];
            const double mean = std::max(std::fabs(sumL), std::fabs(sumR)) / double(n / 2);
            EXPECT_LT(lumora::test::toDb(mean + 1e-12), -80.0)
                << w.name << " look-ahead " << st.lookAhead << " knee " << st.knee;
            EXPECT_GT(lumora::test::peak(s.l), 0.5) << w.name; // it plays, limited
        }
    }
}
