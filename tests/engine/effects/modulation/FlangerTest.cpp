#include "engine/effects/modulation/Flanger.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/modulation/RingingTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;
using Orb::Zx::Flanger;
using Orb::Zx::FlangerCore;

namespace {

constexpr float kSr = 44100.0f;

struct FlangerRig {
    StreamAt info;
    Created m;
    explicit FlangerRig(float sr = kSr, int block = 256) : info(sr, block), m("Flanger", &info) {
        info.setTempo(120.0);
    }
    const FlangerCore& core() { return static_cast<Flanger&>(*m).core(); }
    void set(int index, float v) { m->setParameter(index, v); }
    void run(Stereo& s, int block = 256) {
        for (size_t at = 0; at < s.l.size(); at += size_t(block)) {
            const int n = int(std::min(size_t(block), s.l.size() - at));
            float* ch[2] = {s.l.data() + at, s.r.data() + at};
            const float* in[2] = {ch[0], ch[1]};
            unsigned status = 0;
            m->process(in, ch, n, &status, 0);
            info.advancePosition(n);
        }
    }
};

} // namespace

// The tail restarts while the output is above 1e-6: the low cut's decay in the line keeps it
// sounding for a few tenths of a second after the input stops.
TEST(Flanger, EndsItsTailOnceItsOutputDiesAway) {
    fxtest::checkRingingTail("Flanger", 0.2f, 0.5f);
}

TEST(Flanger, MixZeroIsTheDryInput) {
    FlangerRig f;
    f.set(Flanger::kMix, 0.0f);
    f.set(Flanger::kFeedback, 1.0f);
    f.m->prepare(&f.info);
    Stereo s = Stereo(size_t(kSr)).noise(2, 0.5f);
    const Stereo in = s;
    f.run(s);
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
}

// Feedback at its top (4.05, wet x 0.463) of either sign, with the sweep at its deepest and
// slowest and fastest, stays bounded over 60 s of noise.
TEST(Flanger, TopFeedbackStaysBoundedForAMinute) {
    for (float fb : {0.0f, 1.0f})
        for (float rate : {0.0f, 1.0f}) {
            FlangerRig f(kSr, 512);
            f.set(Flanger::kFeedback, fb);
            f.set(Flanger::kMix, 1.0f);
            f.set(Flanger::kRate, rate);
            f.set(Flanger::kDepth, 1.0f);
            f.set(Flanger::kPreDelay, 0.0f);
            fxtest::takeValues(*f.m);
            EXPECT_NEAR(std::fabs(f.core().feedbackTarget()), 4.05f, 1e-5f);
            EXPECT_NEAR(f.core().wetTarget(), 1.0f - 0.000122f * std::pow(4.05f, 6.0f), 1e-4f);
            EXPECT_NEAR(f.core().wetTarget(), 0.462f, 0.002f);
            for (int second = 0; second < 60; ++second) {
                Stereo s = Stereo(size_t(kSr)).noise(unsigned(second), 1.0f);
                f.run(s, 512);
                ASSERT_TRUE(s.clean(8.0f)) << fb << " " << rate << " at " << second << " s";
            }
        }
}

// 'Zxzz' limits the feedback to 3 whatever its sign.
TEST(Flanger, DisableMessageLimitsTheFeedback) {
    FlangerRig f;
    f.set(Flanger::kFeedback, 0.0f);
    EXPECT_TRUE(f.m->setData(orb::fourCC("Zxzz"), nullptr, 0));
    Stereo s(64);
    f.run(s);
    EXPECT_FLOAT_EQ(f.core().feedbackTarget(), -3.0f);
    EXPECT_FALSE(f.m->setData(orb::fourCC("what"), nullptr, 0));
}

// Synced at "4" after a jump of the song position the LFO closes on the position's phase with a
// time constant of a quarter second, then runs one cycle a beat.
TEST(Flanger, SyncedLfoClosesOnTheSongPosition) {
    FlangerRig f(kSr, 128);
    f.set(Flanger::kSync, 1.0f);
    f.set(Flanger::kRate, 9.0f / 15.0f);
    f.info.setSongPosition(13.4);
    auto error = [&]() {
        const double beats = f.info.getSongPosition();
        double e = (std::fmod(beats * 2.0 + 1.0, 2.0) - 1.0) - f.core().phase();
        while (e > 1.0)
            e -= 2.0;
        while (e < -1.0)
            e += 2.0;
        return std::fabs(e);
    };
    const double initial = error();
    Stereo quarter(size_t(kSr / 4));
    f.run(quarter, 128);
    const double after = error();
    Stereo more(size_t(kSr) * 3);
    f.run(more, 128);
    EXPECT_GT(initial, 0.5);
    EXPECT_NEAR(after / initial, std::exp(-1.0), 0.08);
    EXPECT_LT(error(), 0.01);
}

// Holding Trigger restarts the sweep at half mix; released, the mix glides back to Mix along the
// square of an envelope that falls over two beats.
TEST(Flanger, TriggerRestartsTheSweepAtHalfMix) {
    FlangerRig f(kSr, 64);
    f.set(Flanger::kMix, 1.0f);
    f.set(Flanger::kFeedback, 0.5f);
    Stereo s(4410);
    f.run(s, 64);
    EXPECT_NEAR(f.core().dryTarget(), 0.0f, 1e-6f);
    f.set(Flanger::kTrigger, 1.0f);
    Stereo one(1);
    f.run(one, 1);
    EXPECT_NEAR(f.core().phase(), 0.0, 1e-3);
    EXPECT_FLOAT_EQ(f.core().dryTarget(), 0.75f);
    EXPECT_FLOAT_EQ(f.core().wetTarget(), 0.75f);
    f.set(Flanger::kTrigger, 0.0f);
    const int beat = int(kSr / 2); // 120 BPM
    Stereo half{size_t(beat)};
    f.run(half, 1);
    const float m = 0.25f * (0.5f - 1.0f) + 1.0f; // e = 0.5 after one beat
    EXPECT_NEAR(f.core().dryTarget(), 1.0f - m * m, 0.01f);
    Stereo rest(size_t(beat) + 64);
    f.run(rest, 64);
    EXPECT_NEAR(f.core().dryTarget(), 0.0f, 1e-6f);
}

// At the top feedback of either sign the loop sustains itself; once the input has been silent for
// a second the feedback is held within the 'Zxzz' limit and the loop rings out, and with input
// again the feedback is the one set.
TEST(Flanger, TopFeedbackRingsOutAfterASecondOfSilence) {
    for (float fb : {0.0f, 1.0f}) {
        FlangerRig f(kSr, 512);
        f.set(Flanger::kFeedback, fb);
        Stereo burst = Stereo(size_t(kSr)).noise(4, 0.5f);
        f.run(burst, 512);
        const long ran = fxtest::framesUntilSilent(*f.m, 512, long(10.0f * kSr));
        EXPECT_LT(ran, long(2.0f * kSr)) << fb;
        Stereo again = Stereo(512).noise(5, 0.5f);
        f.run(again, 512);
        EXPECT_NEAR(std::fabs(f.core().feedbackTarget()), 4.05f, 1e-5f) << fb;
    }
}

// Digital zeros that nobody flags silent count as silence: after a second of them the top
// feedback of either sign is held down as after flagged silence, and the loop rings out (it rang
// on at -28 dBFS for more than a minute).
TEST(Flanger, TopFeedbackRingsOutOnUnflaggedZeros) {
    for (float fb : {0.0f, 1.0f}) {
        FlangerRig f(kSr, 512);
        f.set(Flanger::kFeedback, fb);
        EXPECT_LT(fxtest::peakAfterUnflaggedZeros(*f.m, kSr, 4.0), 1e-4f) << fb;
    }
}

// Trigger restarts the sweep at once; the restarted one fades in over the one it cut short, so
// the read positions' leap is no click: the steps while it fades in stay within those of the
// sound before it and of the restarted sweep just after (both ways round the sweep).
TEST(Flanger, TriggerRestartFadesInWithoutAClick) {
    for (const double at : {0.296, 0.75}) {
        SCOPED_TRACE(at);
        FlangerRig f;
        const size_t jump = size_t(at * kSr / 256) * 256, ms = size_t(kSr / 1000);
        const Stereo tone = fxtest::tone(220.0, 0.25f, kSr, jump + 30 * ms);
        Stereo head(jump), rest(30 * ms);
        std::copy(tone.l.begin(), tone.l.begin() + long(jump), head.l.begin());
        std::copy(tone.r.begin(), tone.r.begin() + long(jump), head.r.begin());
        std::copy(tone.l.begin() + long(jump), tone.l.end(), rest.l.begin());
        std::copy(tone.r.begin() + long(jump), tone.r.end(), rest.r.begin());
        f.run(head);
        f.set(Flanger::kTrigger, 1.0f);
        f.run(rest);
        const auto largestStep = [](const Stereo& s, size_t from, size_t to) {
            double most = 0.0;
            for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
                most = std::max({most, double(std::fabs(s.l[i] - s.l[i - 1])), double(std::fabs(s.r[i] - s.r[i - 1]))});
            return most;
        };
        double fading = std::max(largestStep(rest, 1, 10 * ms), double(std::fabs(rest.l[0] - head.l[jump - 1])));
        fading = std::max(fading, double(std::fabs(rest.r[0] - head.r[jump - 1])));
        const double around = std::max(largestStep(head, jump - 50 * ms, jump), largestStep(rest, 10 * ms, 30 * ms));
        EXPECT_LT(fading, 1.25 * around) << "around " << around;
    }
}
