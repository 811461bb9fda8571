#include "engine/effects/modulation/Ensemble.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using Orb::Zx::Ensemble;
using Orb::Zx::EnsembleCore;

namespace {
constexpr float kSr = 48000.0f;

const EnsembleCore& coreOf(Created& m) {
    return static_cast<Ensemble&>(*m).core();
}

// The correlation of the output with the input over the last half: 0 means no dry signal.
double dryShare(const std::vector<float>& out, const std::vector<float>& in) {
    double oi = 0, ii = 0, oo = 0;
    for (size_t i = out.size() / 2; i < out.size(); ++i)
        oi += double(out[i]) * in[i], ii += double(in[i]) * in[i], oo += double(out[i]) * out[i];
    return oi / std::sqrt(ii * oo);
}
} // namespace

TEST(Ensemble, PlaysInAPatchAndEndsItsTail) {
    fxtest::checkEffectContract("Ensemble");
}

// Mix 1: dry gain 0 and line input 0.15 (no dry signal in the output); Width 0: identical outputs.
TEST(Ensemble, MixOneHasNoDryAndWidthZeroIsMono) {
    StreamAt info(kSr, 256);
    Created m("Ensemble", &info);
    m->setParameter(Ensemble::kMix, 1.0f);
    m->setParameter(Ensemble::kWidth, 0.0f);
    m->prepare(&info);
    EXPECT_FLOAT_EQ(coreOf(m).dryTarget(), 0.0f);
    EXPECT_FLOAT_EQ(coreOf(m).wetInputTarget(), 0.15f);
    Stereo s = Stereo(size_t(kSr)).noise(9, 0.5f);
    const Stereo in = s;
    s.run(*m, 256);
    EXPECT_EQ(s.l, s.r);
    EXPECT_LT(std::fabs(dryShare(s.l, in.l)), 0.05);
    EXPECT_GT(lumora::test::rms(s.l), 0.01);
    // The default Mix keeps a dry share; Width spreads the sides.
    Created d("Ensemble", &info);
    Stereo t = Stereo(size_t(kSr)).noise(9, 0.5f);
    t.run(*d, 256);
    EXPECT_GT(dryShare(t.l, in.l), 0.3);
    EXPECT_NE(t.l, t.r);
}

// A tap's delay never grows faster than one sample per sample: a jump of the target by far more
// than a control period is reached over several.
TEST(Ensemble, TapDelayGrowsAtMostOneSamplePerSample) {
    StreamAt info(kSr, 1);
    Created m("Ensemble", &info);
    m->setParameter(Ensemble::kDepth, 0.0f);
    m->setParameter(Ensemble::kDelay, 0.0f);
    m->prepare(&info);
    Stereo warm(4800);
    warm.run(*m, 64);
    m->setParameter(Ensemble::kDepth, 1.0f);
    m->setParameter(Ensemble::kDelay, 1.0f);
    float last[3];
    for (int v = 0; v < 3; ++v)
        last[v] = coreOf(m).tapDelay(v);
    float most = 0.0f;
    for (int i = 0; i < 9600; ++i) {
        Stereo one(1);
        one.run(*m, 1);
        for (int v = 0; v < 3; ++v) {
            const float d = coreOf(m).tapDelay(v);
            ASSERT_LE(d - last[v], 1.0f + 1e-3f) << v << " at " << i;
            most = std::max(most, d);
            last[v] = d;
        }
    }
    EXPECT_GT(most, 1000.0f);
}

// After prepare the taps start about 100 samples back and the line input fades in from 0.
TEST(Ensemble, TapsStartNearAHundredSamplesBack) {
    for (float sr : {22050.0f, 44100.0f, 192000.0f}) {
        StreamAt info(sr, 64);
        Created m("Ensemble", &info);
        for (int v = 0; v < 3; ++v)
            EXPECT_NEAR(coreOf(m).tapDelay(v), 100.0f, 1.0f) << sr;
        Stereo s = fxtest::tone(300.0, 0.5f, sr, 64);
        s.run(*m, 64);
        EXPECT_TRUE(s.clean());
    }
}
