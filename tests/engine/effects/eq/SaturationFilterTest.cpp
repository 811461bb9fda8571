// The saturation filter: the Bit Crush quantiser, a high-pass response, the fade that hides a
// change of saturation type or filter family, the output gain and a mono stream.
#include "engine/effects/eq/SaturationFilter.h"

#include "tests/engine/effects/ParameterJump.h"
#include "tests/engine/effects/RateLevel.h"
#include "tests/engine/effects/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
SaturationFilter& filter(fxtest::Created& m) {
    return static_cast<SaturationFilter&>(*m);
}
float typeValue(int type) {
    return float(type) / float(kSaturationTypes - 1);
}
} // namespace

TEST(SaturationFilter, Contract) {
    fxtest::checkEffectContract("SaturationFilter");
}

// Bit Crush at drive 1 rounds the pre-gained signal to the float spacing near 1050000 (0.125);
// at drive 0 it passes unquantised.
TEST(SaturationFilter, BitCrushQuantises) {
    ZxSaturationFilterB stage;
    stage.init();
    stage.setRateUp(48000.0f);
    stage.requestedSaturationType = kSatBitCrush;
    stage.prepareBlock();
    stage.drive = 1.0f;
    stage.update();
    for (auto [f, q] : {std::pair{0.05f, 0.0f}, std::pair{0.1f, 0.125f}, std::pair{0.3f, 0.25f}, std::pair{-0.45f, -0.5f}})
        EXPECT_EQ(stage.saturated(f, true), 2.0f * q) << f; // |L+1| - |L-1| = 2 L inside +-1
    stage.drive = 0.0f;
    stage.update();
    EXPECT_FLOAT_EQ(stage.saturated(0.1f, true), 0.2f);
}

// A freshly prepared filter is settled: digital silence in gives silence out from the first
// sample (below -120 dBFS), for every saturation type and both families, at every rate.
TEST(SaturationFilter, SilenceInIsSilenceOutFromTheStart) {
    for (float sr : {44100.0f, 48000.0f, 96000.0f})
        for (float family : {0.0f, 1.0f})
            for (int type = 0; type < kSaturationTypes; ++type) {
                fxtest::StreamAt info(sr, 256);
                fxtest::Created m("SaturationFilter", &info);
                m->setParameter(SaturationFilter::kFilterType, family);
                m->setParameter(SaturationFilter::kDistortionMode, typeValue(type));
                m->prepare(&info);
                Stereo s(size_t(sr * 1.5));
                s.run(*m, 256);
                EXPECT_LT(std::max(lumora::test::peak(s.l), lumora::test::peak(s.r)), 1e-6)
                    << sr << " Hz, family " << family << ", type " << type;
            }
}

// HP4 removes a DC input that LP4 passes on its direct path.
TEST(SaturationFilter, HighPassRemovesDc) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    double level[2];
    for (int topology : {0, 8}) {
        fxtest::Created m("SaturationFilter", &info);
        m->setParameter(SaturationFilter::kFilterAlgorithm, float(topology) / float(kSaturationTopologies - 1));
        Stereo s(size_t(sr), 0.5f);
        s.run(*m, 256);
        ASSERT_TRUE(s.clean());
        level[topology ? 1 : 0] = lumora::test::rms(s.l.data() + s.l.size() / 2, s.l.size() / 2);
    }
    EXPECT_GT(level[0], 0.1);
    EXPECT_LT(level[1], 1e-4);
}

// A type change fades out over 20 ms, switches and fades in over 20 ms (200 ms into Bit Crush);
// a family change forces the same fade with the type kept.
TEST(SaturationFilter, TypeChangeFades) {
    const float sr = 48000.0f;
    const int block = 16;
    fxtest::StreamAt info(sr, block);
    struct Case {
        int param;
        float value;
        int type;
        double inMs;
    };
    for (const Case& c : {Case{SaturationFilter::kDistortionMode, typeValue(kSatDistort), kSatDistort, 20.0},
                          Case{SaturationFilter::kDistortionMode, typeValue(kSatBitCrush), kSatBitCrush, 200.0},
                          Case{SaturationFilter::kFilterType, 1.0f, kSatOverdrive, 20.0}}) {
        fxtest::Created m("SaturationFilter", &info);
        m->setParameter(c.param, c.value);
        Stereo s(block);
        long frames = 0, silentAt = -1, backAt = -1;
        while (frames < long(sr) && backAt < 0) {
            s.noise(unsigned(frames + 1), 0.3f).run(*m, block);
            frames += block;
            const auto& core = filter(m).core();
            if (silentAt < 0 && core.fadeState() == SaturationFilterCore::kFadingIn)
                silentAt = frames;
            if (silentAt >= 0 && core.fadeState() == SaturationFilterCore::kIdle)
                backAt = frames;
        }
        EXPECT_NEAR(double(silentAt) * 1000.0 / sr, 20.0, 1.0) << c.param << " " << c.type;
        EXPECT_NEAR(double(backAt - silentAt) * 1000.0 / sr, c.inMs, 1.0) << c.param << " " << c.type;
        EXPECT_EQ(filter(m).core().currentType(), c.type);
        EXPECT_EQ(filter(m).core().fadeGain(), 1.0f);
    }
}

// Output Gain 0.5 halves the output.
TEST(SaturationFilter, OutputGainHalves) {
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created ref("SaturationFilter", &info), half("SaturationFilter", &info);
    half->setParameter(SaturationFilter::kOutputGain, 0.5f);
    Stereo a(48000), b(48000);
    a.noise(9, 0.5f);
    b.noise(9, 0.5f);
    a.run(*ref, 256);
    b.run(*half, 256);
    for (size_t i = 24000; i < a.l.size(); i += 97)
        EXPECT_NEAR(b.l[i], 0.5f * a.l[i], 1e-5f + 1e-4f * std::fabs(a.l[i])) << i;
}

// A mono stream runs one channel: its output matches a stereo stream's left, and a poisoned
// second input is never read.
TEST(SaturationFilter, MonoStreamReadsOneChannel) {
    fxtest::StreamAt stereoInfo(48000.0f, 256), monoInfo(48000.0f, 256);
    monoInfo.setInputCount(1);
    monoInfo.setOutputCount(1);
    fxtest::Created stereo("SaturationFilter", &stereoInfo), mono("SaturationFilter", &monoInfo);
    EXPECT_EQ(filter(mono).core().channels(), 1);
    EXPECT_EQ(filter(stereo).core().channels(), 2);
    Stereo a(4800), b(4800);
    a.noise(3, 0.5f);
    b.noise(3, 0.5f);
    std::fill(b.r.begin(), b.r.end(), std::numeric_limits<float>::quiet_NaN());
    a.run(*stereo, 256);
    std::vector<float> poison(b.r);
    for (size_t i = 0; i < b.l.size(); i += 256) {
        const int n = int(std::min<size_t>(256, b.l.size() - i));
        float* out[2] = {b.l.data() + i, poison.data() + i};
        const float* in[2] = {b.l.data() + i, b.r.data() + i};
        unsigned status = 0;
        mono->process(in, out, n, &status, 0);
    }
    EXPECT_EQ(a.l, b.l);
}

// A multitone in the passband keeps the level it has at 44.1 kHz at every rate, for both
// families: the DCF's resonance feedback takes a share of the passband that grows as the
// normalised cutoff falls, so the same cutoff in Hz lost more at higher rates.
TEST(SaturationFilter, LevelIsTheSameAtEveryRate) {
    using P = SaturationFilter;
    const struct {
        const char* name;
        std::initializer_list<std::pair<int, float>> settings;
    } cases[] = {
        {"DCF defaults", {}},
        {"DCF resonant", {{P::kResonanceFactor, 0.6f}}},
        {"DCF 8 kHz", {{P::kCutoffFrequency, 0.85f}, {P::kResonanceFactor, 0.4f}}},
        {"VCF defaults", {{P::kFilterType, 1.0f}}},
        {"VCF resonant", {{P::kFilterType, 1.0f}, {P::kResonanceFactor, 0.6f}}},
    };
    for (const auto& c : cases) {
        const double reference = fxtest::multitoneLevelDb("SaturationFilter", 44100.0f, c.settings);
        for (float sr : {48000.0f, 96000.0f, 192000.0f})
            EXPECT_NEAR(fxtest::multitoneLevelDb("SaturationFilter", sr, c.settings), reference, 0.5)
                << c.name << " at " << sr << " Hz";
    }
}

// A new filter family or topology is taken at the bottom of the fade: the filter no longer
// switches under a sounding output.
TEST(SaturationFilter, FilterModeAndTypeJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"SaturationFilter", "Filter Mode"}, {"SaturationFilter", "Filter Type"}});
}
