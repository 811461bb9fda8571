#include "engine/effects/drive/FuzzWah.h"
#include "engine/effects/modulation/TempoLock.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/drive/DriveMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Orb::Zx;
using fxtest::Stereo;
using fxtest::tone;

namespace {
Stereo render(const Stereo& in, drivetest::Settings settings, float sr = 48000.0f) {
    return drivetest::render("FuzzWah", in, settings, sr);
}

// A FuzzWah under a stream whose song position advances with every block, as a playing host's.
struct Playing {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Playing(double bpm, float sr = 48000.0f) : info(sr, 256), m("FuzzWah", &info) { info.setTempo(bpm); }
    const FuzzWahCore& core() { return static_cast<FuzzWah&>(*m).core(); }
    // One block of in (256 frames from frame i); the position moves on after it.
    void block(Stereo& s, size_t i) {
        float* ch[2] = {s.l.data(), s.r.data()};
        const float* in[2] = {s.l.data(), s.r.data()};
        unsigned status = 0;
        m->process(in, ch, 256, &status, int(i));
        info.advancePosition(256);
    }
};
} // namespace

TEST(FuzzWah, Contract) {
    fxtest::checkEffectContract("FuzzWah");
}

// With both sections off the output is the input, bit for bit.
TEST(FuzzWah, BothOffIsTheInput) {
    Stereo in(9600);
    in.noise(3, 0.8f);
    const Stereo out = render(in, {{FuzzWah::kWah, 0.0f}, {FuzzWah::kFuzz, 0.0f}});
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);
}

// The fuzz turns a 1 kHz sine into a clipped wave rich in odd harmonics, at a bounded level.
TEST(FuzzWah, FuzzMakesOddHarmonics) {
    const float sr = 48000.0f;
    const Stereo in = tone(1000.0, 0.3f, sr, 48000);
    for (float drive : {0.5f, 1.0f}) {
        const Stereo out = render(in, {{FuzzWah::kWah, 0.0f}, {FuzzWah::kFuzz, 1.0f}, {FuzzWah::kDrive, drive}}, sr);
        const float* x = out.l.data() + 24000;
        const double h3 = drivetest::harmonicDb(x, 16384, 1000.0, 3, sr);
        const double h5 = drivetest::harmonicDb(x, 16384, 1000.0, 5, sr);
        std::printf("drive %.1f: 3rd %+.1f dB, 5th %+.1f dB, peak %.3f\n", drive, h3, h5,
                    lumora::test::peak(x, 16384));
        EXPECT_GT(h3, -20.0) << drive;
        EXPECT_GT(h5, -35.0) << drive;
        EXPECT_LT(lumora::test::peak(x, 16384), 1.0) << drive;
        EXPECT_EQ(out.l, out.r); // the fuzz is mono
    }
}

// LFO "4" (one cycle a beat) at 120 BPM sweeps the wah at 2 Hz, and its phase is a function of
// the song position: a relocated instance agrees with one that played from the start.
TEST(FuzzWah, SyncedLfoFollowsTheSong) {
    const float sr = 48000.0f;
    const float quarter = 9.0f / 15.0f; // "4" in the note list
    Playing a(120.0);
    a.m->setParameter(FuzzWah::kModRate, quarter);
    a.m->setParameter(FuzzWah::kModDepth, 1.0f);
    Stereo s(size_t(sr) * 4);
    s.noise(1, 0.1f);
    std::vector<float> sweep;
    std::vector<float> phases;
    for (size_t i = 0; i + 256 <= s.l.size(); i += 256) {
        a.block(s, i);
        sweep.push_back(a.core().wahFrequency());
        phases.push_back(a.core().lfoPhase());
    }
    const float blockRate = sr / 256.0f;
    const double mean = lumora::test::rms(sweep); // positive: a crossing level inside the sweep
    std::vector<float> centred(sweep.size());
    for (size_t i = 0; i < sweep.size(); ++i)
        centred[i] = sweep[i] - float(mean);
    const double hz = lumora::test::zeroCrossingFrequency(centred.data(), centred.size(), blockRate);
    std::printf("synced sweep %.3f Hz\n", hz);
    EXPECT_NEAR(hz, 2.0, 0.05);
    Playing b(120.0);
    b.m->setParameter(FuzzWah::kModRate, quarter);
    b.m->setParameter(FuzzWah::kModDepth, 1.0f);
    Stereo t{size_t(sr)};
    t.noise(2, 0.1f);
    b.info.setSongPosition(7.3);
    for (size_t i = 0; i < 20 * 256; i += 256)
        b.block(t, i);
    b.info.setSongPosition(0.0);
    for (size_t k = 0; k < 40; ++k) {
        b.block(t, 20 * 256 + k * 256);
        ASSERT_NEAR(b.core().lfoPhase(), phases[k], 1e-4f) << k;
    }
}

// A tempo of 0, tiny, huge or not finite, and positions likewise, neither hang nor go non-finite.
TEST(FuzzWah, HostileTempoAndPosition) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double bpm : {0.0, 1e-30, 1e30, inf, -inf, std::nan("")}) {
        for (double position : {0.0, -1e300, 1e300, std::nan("")}) {
            Playing p(120.0);
            p.info.storeTempo(&bpm);
            const double bps = bpm / 60.0 / 48000.0;
            p.info.setBeatsPerSample(&bps);
            p.info.setSongPosition(position);
            Stereo s(256 * 40);
            s.noise(4, 0.5f);
            for (size_t i = 0; i < s.l.size(); i += 256)
                p.block(s, i);
            EXPECT_TRUE(s.clean()) << bpm << " " << position;
            EXPECT_TRUE(std::isfinite(p.core().lfoPhase())) << bpm << " " << position;
        }
    }
}

// In envelope mode the wah opens with the input's level and closes again in silence; 'PTCC'
// selects that mode with a notification, and only this instance's Rate shows a percentage.
TEST(FuzzWah, EnvelopeModeFollowsTheInput) {
    Playing p(120.0);
    Playing other(120.0);
    ASSERT_TRUE(p.m->setData(FuzzWah::kEnvelopeModeCode, nullptr, 0));
    EXPECT_EQ(p.m->getParameter(FuzzWah::kModMode), 1.0f);
    const kxParameterType* mine = p.m->getParameterInfo(FuzzWah::kModRate)->type; // a packed record
    const kxParameterType* theirs = other.m->getParameterInfo(FuzzWah::kModRate)->type;
    EXPECT_NE(dynamic_cast<const kxParameterTypePercent*>(mine), nullptr);
    EXPECT_EQ(theirs, &kSyncedRateType);
    p.m->setParameter(FuzzWah::kPedal, 0.0f);
    p.m->setParameter(FuzzWah::kModDepth, 1.0f);
    Stereo quiet(256 * 188);
    quiet.noise(5, 0.001f);
    for (size_t i = 0; i < quiet.l.size(); i += 256)
        p.block(quiet, i);
    const float closed = p.core().wahFrequency();
    Stereo loud = tone(300.0, 0.5f, 48000.0f, 4800);
    for (size_t i = 0; i + 256 <= loud.l.size(); i += 256)
        p.block(loud, i);
    const float open = p.core().wahFrequency();
    Stereo after(256 * 375);
    for (size_t i = 0; i < after.l.size(); i += 256)
        p.block(after, i);
    const float closedAgain = p.core().wahFrequency();
    std::printf("envelope wah: %.4f closed, %.4f open, %.4f after\n", closed, open, closedAgain);
    EXPECT_GT(open, 2.0f * closed);
    EXPECT_LT(closedAgain, 1.2f * closed);
}

// The band-pass wah's response in Hz is the same at every rate: its output's share of the input's
// first difference is weighed as a derivative, not per sample (at 2 f^2 per sample it lifted a
// 9 kHz tone by 3.9 dB at 22.05 kHz and all but vanished at the high rates). Each tone's gain
// through the wah at rest (the default band-pass, Depth 0) against 44.1 kHz; at 22.05 kHz the
// band-pass's zero at Nyquist lowers the 9 kHz tone, which must not rise.
TEST(FuzzWah, BandPassWahSoundsAlikeAtEveryRate) {
    const auto gainDb = [](double hz, float sr) {
        const Stereo in = tone(hz, 0.1f, sr, size_t(sr / 2));
        const Stereo out = render(in, {}, sr);
        const size_t from = in.l.size() / 2, n = in.l.size() - from;
        return lumora::test::toDb(lumora::test::toneMagnitude(out.l.data() + from, n, hz, sr) /
                                  lumora::test::toneMagnitude(in.l.data() + from, n, hz, sr));
    };
    for (double hz : {1000.0, 4000.0, 9000.0}) {
        const double at44 = gainDb(hz, 44100.0f);
        for (float sr : {22050.0f, 48000.0f, 96000.0f, 192000.0f}) {
            const double db = gainDb(hz, sr) - at44;
            if (sr < 44100.0f && hz > sr / 4)
                EXPECT_LT(db, 0.5) << hz << " Hz at " << sr;
            else
                EXPECT_NEAR(db, 0.0, 1.5) << hz << " Hz at " << sr;
        }
    }
}
