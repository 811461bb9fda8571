#include "engine/effects/modulation/VintageTremolo.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using Orb::Zx::VintageTremolo;

namespace {

constexpr float kSr = 44100.0f;

// Normalised Rate of a free rate in Hz (0.25 e^(3.95124 v)).
float rateValue(double hz) {
    return float(std::log(hz / 0.25) / 3.95124);
}

// The gain the tremolo applies: it runs over a constant input of 1.
Stereo gains(kxDSP& m, size_t n, int block = 256) {
    Stereo s(n, 1.0f);
    s.run(m, block);
    return s;
}

// Crossings of the signal's mean from below, per second.
double crossingRate(const std::vector<float>& v, size_t from, float sr) {
    double mean = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        mean += v[i];
    mean /= double(v.size() - from);
    int ups = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < v.size(); ++i)
        if (v[i - 1] < mean && v[i] >= mean) {
            if (ups++ == 0)
                first = i;
            last = i;
        }
    return ups > 1 ? double(ups - 1) * sr / double(last - first) : 0.0;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from) {
    double ma = 0, mb = 0;
    const double n = double(a.size() - from);
    for (size_t i = from; i < a.size(); ++i)
        ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < a.size(); ++i)
        ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    return ab / std::sqrt(aa * bb);
}

struct Tremolo {
    StreamAt info{kSr, 256};
    Created m{"VintageTremolo", &info};
    Tremolo(float depth, bool square, bool pan, float rate) {
        m->setParameter(VintageTremolo::kDepth, depth);
        m->setParameter(VintageTremolo::kShape, square ? 1.0f : 0.0f);
        m->setParameter(VintageTremolo::kMode, pan ? 1.0f : 0.0f);
        m->setParameter(VintageTremolo::kRate, rate);
    }
};

} // namespace

TEST(VintageTremolo, PlaysInAPatchAndEndsItsTail) {
    fxtest::checkEffectContract("VintageTremolo");
}

// Depth 1 at 4 Hz: the gain swings at 4 Hz through most of 0..1 in both shapes; Trem moves both
// channels together, Pan in antiphase.
TEST(VintageTremolo, EnvelopeFollowsTheRateAndPanSwapsSides) {
    struct Case {
        bool square, pan;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "square " << c.square << " pan " << c.pan);
        Tremolo t(1.0f, c.square, c.pan, rateValue(4.0));
        const Stereo g = gains(*t.m, size_t(kSr) * 3);
        const size_t from = size_t(kSr / 2);
        EXPECT_NEAR(crossingRate(g.l, from, kSr), 4.0, 0.05);
        EXPECT_NEAR(crossingRate(g.r, from, kSr), 4.0, 0.05);
        const auto [lo, hi] = std::minmax_element(g.l.begin() + long(from), g.l.end());
        EXPECT_GT(*hi, 0.95f);
        EXPECT_LT(*lo, c.square ? 0.05f : 0.25f);
        EXPECT_GE(*lo, 0.0f);
        const double r = correlation(g.l, g.r, from);
        if (c.pan)
            EXPECT_LT(r, -0.6);
        else
            EXPECT_GT(r, 0.999);
    }
}

// Sox's tremolo (a sine gain between 1 - depth and 1) as the reference for the sine Pan mode: the
// left gain follows a 4 Hz sine and the right one the same sine half a cycle later.
TEST(VintageTremolo, SinePanMatchesASineTremoloReference) {
    Tremolo t(0.5f, false, true, rateValue(4.0));
    const Stereo g = gains(*t.m, size_t(kSr) * 2);
    const size_t from = size_t(kSr / 2);
    // Reference: 1 - d/2 (1 + sin(2 pi 4 t + phi)) with phi fitted by correlation.
    double best = -1.0;
    for (int k = 0; k < 64; ++k) {
        std::vector<float> ref(g.l.size());
        for (size_t i = 0; i < ref.size(); ++i)
            ref[i] = float(std::sin(2.0 * std::numbers::pi * (4.0 * double(i) / kSr + k / 64.0)));
        best = std::max(best, correlation(g.l, ref, from));
    }
    EXPECT_GT(best, 0.97);
    EXPECT_LT(correlation(g.l, g.r, from), -0.95);
}

TEST(VintageTremolo, DepthZeroPassesTheSignalOnceSettled) {
    for (bool square : {false, true}) {
        Tremolo t(0.0f, square, false, rateValue(7.0));
        Stereo s = fxtest::tone(440.0, 0.5f, kSr, size_t(kSr));
        const Stereo in = s;
        s.run(*t.m, 256);
        for (size_t i = size_t(kSr / 2); i < s.l.size(); ++i) {
            ASSERT_NEAR(s.l[i], in.l[i], 1e-5f) << square << " at " << i;
            ASSERT_NEAR(s.r[i], in.r[i], 1e-5f) << square << " at " << i;
        }
    }
}

// A tremolo its owner built but never prepared refuses to process (zero gains would mute it) and
// leaves the signal as it is; once prepared it modulates.
TEST(VintageTremolo, ProcessBeforePrepareIsRefused) {
    StreamAt info(kSr, 256);
    kxDSP_Parent owner;
    VintageTremolo t(&owner, &info);
    t.setParameter(VintageTremolo::kDepth, 1.0f);
    Stereo s = fxtest::tone(440.0, 0.5f, kSr, 2048);
    const Stereo in = s;
    s.run(t, 256);
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
    EXPECT_EQ(t.processRefusals(), 8);
    t.prepare(&info);
    Stereo g(size_t(kSr), 1.0f);
    g.run(t, 256);
    EXPECT_EQ(t.processRefusals(), 8);
    EXPECT_LT(*std::min_element(g.l.begin(), g.l.end()), 0.5f);
}

// Synced, the phase is the song position times the cycles per beat plus the sync phase, wrapped
// into 0..1 also before the song's start (pre-roll), so the gain never leaves 0..1.
TEST(VintageTremolo, SyncedPhaseFollowsTheSongPositionIncludingPreRoll) {
    struct Case {
        double position, positionOffset;
        float rate, syncPhase;
        double phase; // expected at the block start
    } cases[] = {
        {10.25, 0.0, 9.0f / 15.0f, 0.5f, 0.25},  // "4": one cycle a beat, no offset
        {-0.25, 0.0, 9.0f / 15.0f, 0.5f, 0.75},  // pre-roll
        {-3.7, 0.0, 9.0f / 15.0f, 0.0f, 0.8},    // pre-roll, half a cycle offset
        {2.0, 4.5, 12.0f / 15.0f, 0.5f, 0.0},    // "8": two cycles a beat, before the offset
        {1.0, 0.0, 0.0f, 0.75f, 0.875},          // "8/4": 1/8 cycle a beat, offset 3/4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        StreamAt info(kSr, 64);
        info.setTempo(120.0);
        Created m("VintageTremolo", &info);
        m->setParameter(VintageTremolo::kSync, 1.0f);
        m->setParameter(VintageTremolo::kRate, c.rate);
        m->setParameter(VintageTremolo::kSyncPhase, c.syncPhase);
        m->setParameter(VintageTremolo::kDepth, 1.0f);
        info.setSongPosition(c.position);
        info.setPositionOffset(c.positionOffset);
        Stereo s(1, 1.0f);
        s.run(*m, 1);
        const auto& core = static_cast<VintageTremolo&>(*m).core();
        double expected = c.phase + core.increment();
        expected -= std::floor(expected);
        EXPECT_NEAR(core.phase(), expected, 1e-9);
        Stereo g(4096, 1.0f);
        info.setSongPosition(c.position);
        g.run(*m, 64);
        for (float x : g.l)
            ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << x;
    }
}

// Whatever tempo the stream reports (0, tiny, huge, not finite), the synced tremolo stays finite
// and within unity gain.
TEST(VintageTremolo, AnyTempoKeepsTheSyncedLfoFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double bps : {0.0, 1e-30, 1e-300, 1e6, -1.0, nan, inf, -inf}) {
        for (bool square : {false, true}) {
            StreamAt info(kSr, 128);
            Created m("VintageTremolo", &info);
            m->setParameter(VintageTremolo::kSync, 1.0f);
            m->setParameter(VintageTremolo::kRate, 1.0f);
            m->setParameter(VintageTremolo::kShape, square ? 1.0f : 0.0f);
            info.setBeatsPerSample(&bps);
            for (double pos : {0.0, 1e12, -1e12, nan, inf}) {
                info.setSongPosition(pos);
                Stereo s(2048, 1.0f);
                s.run(*m, 128);
                ASSERT_TRUE(s.clean(1.0f)) << bps << " " << pos;
                const auto& core = static_cast<VintageTremolo&>(*m).core();
                ASSERT_TRUE(std::isfinite(core.phase()) && core.phase() >= 0.0 && core.phase() < 1.0);
            }
        }
    }
}

// Synced, Rate shows the note list; the shared table keeps the free rate type.
TEST(VintageTremolo, SyncedRateShowsTheNoteListPerInstance) {
    StreamAt info(kSr, 256);
    Created a("VintageTremolo", &info), b("VintageTremolo", &info);
    a->setParameter(VintageTremolo::kSync, 1.0f);
    int32_t count = 0;
    a->getParameterInfo(VintageTremolo::kRate)->type->getValueList(&count);
    EXPECT_EQ(count, 16);
    b->getParameterInfo(VintageTremolo::kRate)->type->getValueList(&count);
    EXPECT_EQ(count, 0);
    VintageTremolo::kParameters[VintageTremolo::kRate].type->getValueList(&count);
    EXPECT_EQ(count, 0);
}
