// The vintage filter: slopes of its low-pass modes, self-oscillation and the tail it keeps, the
// ceiling of the modulated cutoff, the stepped mode cross-fade and the song-locked LFO.
#include "engine/effects/eq/VintageFilter.h"
#include "engine/effects/modulation/TempoLock.h"

#include "tests/engine/effects/ParameterJump.h"
#include "tests/engine/effects/eq/EqTestSupport.h"

#include <gtest/gtest.h>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
VintageFilter& filter(fxtest::Created& m) {
    return static_cast<VintageFilter&>(*m);
}

// Level in dB of a quiet sine through the module (quiet enough for the saturator to stay linear).
double quietToneDb(kxDSP& m, float sr, double hz) {
    const size_t settle = size_t(sr / 2), measure = size_t(sr / 4);
    Stereo s = fxtest::tone(hz, 0.01f, sr, settle + measure);
    s.run(m, 256);
    return lumora::test::toDb(lumora::test::toneMagnitude(s.l.data() + settle, measure, hz, sr) / 0.01);
}
} // namespace

TEST(VintageFilter, Contract) {
    // The noise leaves the resonant core ringing for up to 0.1 s past the tail.
    fxtest::checkEffectContract("VintageFilter", 0.2f, 0.1f);
}

// At low resonance LP24 falls 24 dB an octave two to three octaves above a 500 Hz cutoff, LP18
// 18 and LP12 12; far below the cutoff each passes near unity.
TEST(VintageFilter, LowPassSlopes) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    struct Case {
        float mode;
        double slope;
    };
    for (const Case& c : {Case{0.0f, 24.0}, Case{0.25f, 18.0}, Case{0.5f, 12.0}}) {
        fxtest::Created m("VintageFilter", &info);
        m->setParameter(VintageFilter::kMode, c.mode);
        m->setParameter(VintageFilter::kCutoff, fxtest::expValue(500.0, 20.0, 20000.0));
        m->setParameter(VintageFilter::kResonance, 0.0f);
        m->setParameter(VintageFilter::kFat, 0.0f);
        const double at2k = quietToneDb(*m, sr, 2000.0), at4k = quietToneDb(*m, sr, 4000.0);
        EXPECT_NEAR(at2k - at4k, c.slope, 2.0) << c.mode;
        EXPECT_NEAR(quietToneDb(*m, sr, 60.0), 0.0, 3.0) << c.mode;
    }
}

// Above 90 % resonance the core starts from silence and rings on; while it rings the silence tail
// does not run out; at lower resonance the same silence stays silent.
TEST(VintageFilter, SelfOscillatesAndKeepsItsTail) {
    const float sr = 44100.0f;
    fxtest::StreamAt info(sr, 512);
    for (float resonance : {1.0f, 0.5f}) {
        fxtest::Created m("VintageFilter", &info);
        m->setParameter(VintageFilter::kResonance, resonance);
        Stereo s(size_t(sr) * 2);
        s.run(*m, 512);
        const std::vector<float> last(s.l.end() - long(sr / 2), s.l.end());
        ASSERT_TRUE(s.clean()) << resonance;
        if (resonance > 0.9f) {
            EXPECT_GT(lumora::test::rms(last), 1e-3) << "no self-oscillation";
            EXPECT_GE(fxtest::framesUntilSilent(*m, 512, long(sr)), long(sr));
        } else {
            EXPECT_LT(lumora::test::peak(last), 1e-6);
        }
    }
}

// Whatever envelope and LFO ask, the per-sample cutoff stays at or below 0.4535.
TEST(VintageFilter, CutoffCeiling) {
    fxtest::StreamAt info(44100.0f, 1);
    fxtest::Created m("VintageFilter", &info);
    for (int p : {VintageFilter::kCutoff, VintageFilter::kEnvDepth, VintageFilter::kLfoDepth, VintageFilter::kLfoRate,
                  VintageFilter::kAttack})
        m->setParameter(p, p == VintageFilter::kAttack ? 0.0f : 1.0f);
    Stereo s(44100);
    s.noise(4, 1.0f);
    float highest = 0.0f;
    for (size_t i = 0; i < s.l.size(); ++i) {
        float* out[2] = {&s.l[i], &s.r[i]};
        const float* in[2] = {&s.l[i], &s.r[i]};
        unsigned status = 0;
        m->process(in, out, 1, &status, 0);
        highest = std::max(highest, filter(m).core().cutoff());
    }
    EXPECT_LE(highest, VintageFilterCore::kMaxCutoff);
    EXPECT_GT(highest, 0.45f);
    EXPECT_TRUE(s.clean());
}

// LP24 to HP steps through LP18, LP12 and BP, one cross-fade each, and ends on HP with no fade
// under way; back to LP24 the same way down.
TEST(VintageFilter, ModeChangeStepsThroughTheModes) {
    fxtest::StreamAt info(48000.0f, 64);
    fxtest::Created m("VintageFilter", &info);
    auto walk = [&](float to) {
        m->setParameter(VintageFilter::kMode, to);
        std::vector<int> seen{filter(m).core().mode()};
        Stereo s(64);
        for (int b = 0; b < 2000; ++b) {
            s.noise(unsigned(b), 0.3f).run(*m, 64);
            if (filter(m).core().mode() != seen.back())
                seen.push_back(filter(m).core().mode());
        }
        EXPECT_EQ(filter(m).core().fadePosition(), 0.0f);
        return seen;
    };
    EXPECT_EQ(walk(1.0f), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(walk(0.0f), (std::vector<int>{4, 3, 2, 1, 0}));
}

// With LFO Sync on, the phase follows the song position (1 cycle a beat: two phase units), and
// the LFO Rate shows the note-value list.
TEST(VintageFilter, LfoFollowsSongPosition) {
    const float sr = 48000.0f;
    const int block = 256;
    fxtest::StreamAt info(sr, block);
    const double bps = 2.0 / sr; // 120 BPM
    info.setBeatsPerSample(&bps);
    double position = 0.3;
    info.setSongPosition(position);
    fxtest::Created m("VintageFilter", &info);
    m->setParameter(VintageFilter::kLfoSync, 1.0f);
    m->setParameter(VintageFilter::kLfoRate, 9.0f / 15.0f); // "4": one cycle a beat
    Stereo s(block);
    for (int b = 0; b < int(3 * sr / block); ++b) {
        s.noise(unsigned(b), 0.1f).run(*m, block);
        position += block * bps;
        info.setSongPosition(position);
    }
    const double expected = lockedPhase(position, 2.0, 1.0, filter(m).core().lfoPhase());
    EXPECT_NEAR(filter(m).core().lfoPhase(), expected, 0.05);
    float values[VintageFilter::kParameterCount] = {};
    values[VintageFilter::kLfoSync] = 1.0f;
    EXPECT_EQ(VintageFilter::displayType(VintageFilter::kLfoRate, values), &kSyncedRateType);
    values[VintageFilter::kLfoSync] = 0.0f;
    EXPECT_NE(VintageFilter::displayType(VintageFilter::kLfoRate, values), &kSyncedRateType);
}

// Output at 0.5 gives a quarter of the gain (-12 dB), at 0 nothing.
TEST(VintageFilter, OutputGain) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    for (auto [x, db] : {std::pair{0.5f, -12.04}, std::pair{1.0f, 0.0}}) {
        fxtest::Created ref("VintageFilter", &info);
        fxtest::Created m("VintageFilter", &info);
        m->setParameter(VintageFilter::kOutput, x);
        EXPECT_NEAR(quietToneDb(*m, sr, 100.0) - quietToneDb(*ref, sr, 100.0), db, 0.05) << x;
    }
}

// A jump of Env Depth moves the cutoff at the cutoff's own glide, without a click.
TEST(VintageFilter, EnvDepthJumpsWithoutAClick) {
    fxtest::expectJumpsWithoutClicks({{"VintageFilter", "Env Depth"}});
}

// In HP mode, after noise and 12 s of digital silence that is processed (not flagged), no output
// sample is subnormal (all of them were, for good, when its states were left unflushed).
TEST(VintageFilter, HighPassOnSilenceWritesNoSubnormals) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 512);
    fxtest::Created m("VintageFilter", &info);
    m->setParameter(VintageFilter::kMode, 1.0f); // HP
    m->prepare(&info);
    Stereo(size_t(sr)).noise(2, 0.5f).run(*m, 512);
    Stereo(size_t(11 * sr)).run(*m, 512);
    Stereo last{size_t(sr)};
    last.run(*m, 512);
    long subnormal = 0;
    for (size_t i = 0; i < last.l.size(); ++i)
        subnormal += std::fpclassify(last.l[i]) == FP_SUBNORMAL || std::fpclassify(last.r[i]) == FP_SUBNORMAL;
    EXPECT_EQ(subnormal, 0);
}

// Prepared while noise already arrives, at its defaults and with the cutoff low: the first
// samples come through the filter as it stands, not through one opened wide for a control tick.
TEST(VintageFilter, StartsAtItsCutoffWithSoundPresent) {
    const float sr = 48000.0f;
    for (float cutoff : {0.5f, 0.2f}) {
        fxtest::StreamAt info(sr, 256);
        fxtest::Created m("VintageFilter", &info);
        m->setParameter(VintageFilter::kCutoff, cutoff);
        m->prepare(&info);
        Stereo s = Stereo(size_t(sr)).noise(5, 0.5f);
        s.run(*m, 256);
        float start = 0.0f, settled = 0.0f;
        for (size_t i = 0; i < s.l.size(); ++i) {
            float& peak = i < size_t(0.01f * sr) ? start : settled; // the first 10 ms, then the rest
            peak = std::max({peak, std::fabs(s.l[i]), std::fabs(s.r[i])});
        }
        EXPECT_LT(start, 1.5f * settled) << "cutoff " << cutoff;
    }
}
