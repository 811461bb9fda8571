#include "engine/effects/drive/Distortion.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/drive/DriveMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;
using fxtest::tone;

namespace {
using drivetest::Settings;
Stereo render(const Stereo& in, Settings settings, float sr = 48000.0f) {
    return drivetest::render("Distortion", in, settings, sr);
}
} // namespace

TEST(Distortion, Contract) {
    fxtest::checkEffectContract("Distortion");
}

// Drive 0 at Threshold 0 dB is a drive gain of 1: the pre-filter halves a sine of peak 1, the
// clipper flattens it at 0.25 and Output gives 2.00001 (100 %) or 0.50001 (50 %). High Cut at
// 75 % is a plain one-pole (above it the coefficient overshoots and rings on the clipped edges).
TEST(Distortion, ClipLevelAndOutputGain) {
    const float sr = 48000.0f;
    const Stereo in = tone(200.0, 1.0f, sr, 24000);
    std::vector<Stereo> outs;
    for (auto [output, gain] : {std::pair{1.0f, 2.00001f}, std::pair{0.5f, 0.50001f}}) {
        outs.push_back(render(in, {{Distortion::kDrive, 0.0f},
                                   {Distortion::kHeadroom, 1.0f},
                                   {Distortion::kOutput, output},
                                   {Distortion::kHighCut, 0.75f}}));
        EXPECT_NEAR(lumora::test::peak(outs.back().l.data() + 12000, 12000), 0.25 * gain, 0.02 * gain) << output;
        EXPECT_EQ(outs.back().l, outs.back().r); // mono: the mid feeds both sides
    }
    // Output scales the clipped wave and nothing else.
    for (size_t i = 0; i < in.l.size(); i += 5)
        ASSERT_NEAR(outs[0].l[i], outs[1].l[i] * (2.00001f / 0.50001f), 1e-5f) << i;
}

// Mix 0 gives the dry input bit for bit, in mono and stereo, however hard the drive.
TEST(Distortion, MixZeroIsTheDryInput) {
    Stereo in(9600);
    in.noise(2, 0.9f);
    for (float stereo : {0.0f, 1.0f}) {
        const Stereo out = render(in, {{Distortion::kMix, 0.0f}, {Distortion::kDrive, 1.0f}, {Distortion::kStereo, stereo}});
        EXPECT_EQ(out.l, in.l);
        EXPECT_EQ(out.r, in.r);
    }
}

// A symmetric clip makes odd harmonics only; Edge (the bias) tilts it and brings the even ones.
TEST(Distortion, EdgeAddsEvenHarmonics) {
    const float sr = 48000.0f;
    const Stereo in = tone(500.0, 0.5f, sr, 48000);
    const Stereo plain = render(in, {{Distortion::kDrive, 0.6f}});
    const Stereo edged = render(in, {{Distortion::kDrive, 0.6f}, {Distortion::kBias, 1.0f}});
    const float* p = plain.l.data() + 24000;
    const float* e = edged.l.data() + 24000;
    EXPECT_GT(drivetest::harmonicDb(p, 24000, 500.0, 3, sr), -20.0);
    EXPECT_LT(drivetest::harmonicDb(p, 24000, 500.0, 2, sr), -60.0);
    EXPECT_GT(drivetest::harmonicDb(e, 24000, 500.0, 2, sr), -40.0);
    EXPECT_TRUE(edged.clean());
}

// The anti-aliased clipper against a naive hard clip of the same driven 3 kHz sine at 44.1 kHz,
// where the folded harmonics fall between the true ones.
TEST(Distortion, AntiAliasedClipFoldsLessThanANaiveClip) {
    const float sr = 44100.0f;
    const size_t n = 32768;
    const Stereo in = tone(3000.0, 0.5f, sr, 2 * n);
    for (float drive : {0.5f, 0.7f}) {
        const Stereo out = render(in, {{Distortion::kDrive, drive}, {Distortion::kHeadroom, 1.0f}}, sr);
        const float gain = std::exp(6.9f * drive * drive);
        std::vector<float> naive(n);
        for (size_t i = 0; i < n; ++i)
            naive[i] = std::clamp(0.5f * gain * in.l[n + i], -0.25f, 0.25f);
        const double ours = drivetest::aliasDb(out.l.data() + n, n, 3000.0, sr);
        const double hard = drivetest::aliasDb(naive.data(), n, 3000.0, sr);
        std::printf("drive %.1f: aliases %.1f dB (naive hard clip %.1f dB)\n", drive, ours, hard);
        EXPECT_LT(ours, hard - 6.0) << drive;
    }
}

// Drive moves glide; the output stays bounded and clean while they do.
TEST(Distortion, ParameterMovesStayClean) {
    fxtest::StreamAt info(48000.0f, 64);
    fxtest::Created m("Distortion", &info);
    Stereo s(64);
    for (int b = 0; b < 400; ++b) {
        s.noise(unsigned(b), 1.0f);
        m->setParameter(b % Distortion::kParameterCount, float((b * 37) % 11) / 10.0f);
        s.run(*m, 64);
        ASSERT_TRUE(s.clean(8.0f)) << b;
    }
}
