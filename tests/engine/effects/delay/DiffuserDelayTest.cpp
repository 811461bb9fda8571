// "DiffuserDelay" and "DiffusorDelayMKII": the synced time and its halving, the fade-out, clear
// and fade-in of a change, the mix law, pan and width, and the stream without two outputs.
#include "engine/effects/delay/DiffuserDelay.h"
#include "engine/effects/delay/DiffusorDelayMKII.h"

#include "tests/engine/effects/delay/DelayRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Orb::Zx;
using delaytest::DelayRig;
using delaytest::echoes;
using delaytest::item;
using fxtest::Stereo;

namespace {

constexpr int kNotes = DiffuserCore::kNotes;

const DiffuserCore& coreOf(DelayRig& rig, bool mk2) {
    if (mk2)
        return static_cast<DiffusorDelayMKII&>(*rig.m).core();
    return static_cast<DiffuserDelay&>(*rig.m).core();
}

// Runs until no fade is under way (at most two seconds).
// Runs until a change of geometry has faded through, and for half a second at the least (the
// glides of pan and width).
void settle(DelayRig& rig, bool mk2) {
    for (int i = 0; i < 400 && (coreOf(rig, mk2).fading() || i < 100); ++i)
        rig.warm(256);
}

// Energy of x over [from, to).
double energy(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        e += double(x[i]) * double(x[i]);
    return e;
}

} // namespace

TEST(DiffuserDelay, SyncedWholeNoteAtSixtyHalvesTwiceToOneSecond) {
    for (bool mk2 : {false, true}) {
        DelayRig rig(mk2 ? "DiffusorDelayMKII" : "DiffuserDelay", 48000.0f, 60.0);
        rig.set(mk2 ? int(DiffusorDelayMKII::kDelay) : int(DiffuserDelay::kDelay), 1.0f); // "4/4"
        fxtest::takeValues(*rig.m);
        EXPECT_DOUBLE_EQ(coreOf(rig, mk2).delaySamples(), 48000.0) << mk2;
        EXPECT_EQ(coreOf(rig, mk2).lineLength(), int(48000 * 1.51f));
    }
}

// Diffusion 0, Mix 1: an impulse echoes at the delay on both taps, wet only; the four one-sample
// all-pass sections spread each echo over a few samples and keep its energy.
TEST(DiffuserDelay, MixOneIsWetOnlyAndEchoesAtTheDelay) {
    DelayRig rig("DiffuserDelay");
    rig.set(DiffuserDelay::kDiffusion, 0.0f);
    rig.set(DiffuserDelay::kMix, 1.0f);
    rig.set(DiffuserDelay::kHiDamp, 1.0f);
    rig.set(DiffuserDelay::kDelay, item(10, kNotes)); // "1/4": 24000 frames at 120 BPM
    settle(rig, false);
    const Stereo s = rig.impulse(3 * 24000, 0, 1.0f, 1.0f);
    EXPECT_NEAR(s.l[0], 0.0f, 1e-6f);
    const double first = energy(s.l, 24000 - 20, 24000 + 40), second = energy(s.l, 48000 - 20, 48000 + 80);
    EXPECT_NEAR(first, 1.0, 0.01);
    EXPECT_NEAR(second / first, 0.4975 * 0.4975, 0.01); // Feedback 0.5 x 0.995
    EXPECT_NEAR(energy(s.r, 24000 - 20, 24000 + 40), first, 1e-6);
    EXPECT_LT(energy(s.l, 1, 24000 - 20) + energy(s.l, 24000 + 40, 48000 - 20), 1e-9);
    // Mix 0 is the dry input only.
    rig.set(DiffuserDelay::kMix, 0.0f);
    Stereo d = Stereo(4800).noise(4, 0.5f);
    const Stereo in = d;
    d.run(*rig.m, 256);
    for (size_t i = 0; i < d.l.size(); ++i)
        ASSERT_EQ(d.l[i], in.l[i]) << i;
}

// One step of the list: the wet signal fades out, the line is cleared and the wet signal fades
// back in about 31 ms later; no echo of the old time survives.
TEST(DiffuserDelay, OneListStepFadesClearsAndFadesIn) {
    DelayRig rig("DiffuserDelay", 48000.0f, 120.0, 64);
    rig.set(DiffuserDelay::kMix, 1.0f);
    rig.set(DiffuserDelay::kDelay, item(10, kNotes)); // 24000 frames
    rig.set(DiffuserDelay::kFdbk, 1.0f);
    settle(rig, false);
    Stereo burst = Stereo(4800).noise(9, 0.5f);
    burst.run(*rig.m, 64);
    rig.warm(6400);
    const DiffuserCore& core = coreOf(rig, false);
    const int before = core.shortOffset();
    rig.set(DiffuserDelay::kDelay, item(11, kNotes)); // "1/2T": 32000 frames
    long outFrames = 0, inFrames = 0;
    Stereo quiet(64);
    int phase = 0; // 0 before, 1 fading out, 2 fading in, 3 done
    for (int b = 0; b < 200 && phase < 3; ++b) {
        quiet = Stereo(64);
        quiet.run(*rig.m, 64);
        const bool fading = core.fading();
        if (phase == 0 && fading)
            phase = 1;
        if (phase == 1)
            outFrames += 64;
        if (phase == 1 && core.shortOffset() != before)
            phase = 2;
        if (phase == 2)
            inFrames += 64;
        if (phase == 2 && !fading)
            phase = 3;
    }
    ASSERT_EQ(phase, 3) << core.shortOffset() << " " << core.fading();
    EXPECT_NEAR(double(outFrames), 1500.0, 128.0); // 1/32 s at 48 kHz, about 31 ms
    EXPECT_NEAR(double(inFrames), 1500.0, 128.0);
    // Nothing of the old line comes back at either time.
    Stereo after(2 * 32000);
    after.run(*rig.m, 64);
    EXPECT_LT(lumora::test::peak(after.l), 1e-6);
    EXPECT_LT(lumora::test::peak(after.r), 1e-6);
}

TEST(DiffusorDelayMKII, PanWidthAndFreeTime) {
    DelayRig rig("DiffusorDelayMKII");
    rig.set(DiffusorDelayMKII::kSync, 0.0f);
    rig.set(DiffusorDelayMKII::kDelay, 0.5f); // (1 + 999 / 4) ms = 250.75 ms
    rig.set(DiffusorDelayMKII::kDiffusion, 0.0f);
    rig.set(DiffusorDelayMKII::kMix, 1.0f);
    rig.set(DiffusorDelayMKII::kPan, 0.0f); // fully left
    rig.set(DiffusorDelayMKII::kHiDamp, 1.0f);
    settle(rig, true);
    EXPECT_NEAR(coreOf(rig, true).delaySamples(), 250.75 * 48.0, 1e-3);
    const Stereo s = rig.impulse(14000, 0, 1.0f, 1.0f);
    EXPECT_GT(energy(s.l, 0, s.l.size()), 0.9);
    EXPECT_LT(lumora::test::peak(s.r), 1e-6);
    // Width 0 at the centre: both sides carry the same mid signal.
    rig.set(DiffusorDelayMKII::kPan, 0.5f);
    rig.set(DiffusorDelayMKII::kWidth, 0.0f);
    rig.set(DiffusorDelayMKII::kDiffusion, 0.5f); // taps apart
    settle(rig, true);
    const Stereo w = rig.impulse(14000, 0, 1.0f, 0.0f);
    for (size_t i = 0; i < w.l.size(); ++i)
        ASSERT_NEAR(w.l[i], w.r[i], 1e-6f) << i;
    EXPECT_GT(energy(w.l, 0, w.l.size()), 0.01);
}

TEST(DiffuserDelay, FewerThanTwoOutputsLeaveTheBlockUntouched) {
    DelayRig rig("DiffuserDelay");
    rig.info.setOutputCount(1);
    Stereo s = Stereo(512).noise(2, 0.5f);
    const Stereo in = s;
    s.run(*rig.m, 256);
    EXPECT_EQ(s.l, in.l);
}

TEST(DiffuserDelay, MeetTheEffectContract) {
    fxtest::checkEffectContract("DiffuserDelay", 0.2f, 3.0f);
    fxtest::checkEffectContract("DiffusorDelayMKII", 0.2f, 3.0f);
    // Top feedback, darkest and brightest damping, for a minute of noise.
    for (const char* type : {"DiffuserDelay", "DiffusorDelayMKII"}) {
        DelayRig rig(type, 48000.0f, 120.0, 512);
        const bool mk2 = std::string(type) == "DiffusorDelayMKII";
        rig.set(mk2 ? int(DiffusorDelayMKII::kFdbk) : int(DiffuserDelay::kFdbk), 1.0f);
        rig.set(mk2 ? int(DiffusorDelayMKII::kDiffusion) : int(DiffuserDelay::kDiffusion), 1.0f);
        rig.set(mk2 ? int(DiffusorDelayMKII::kHiDamp) : int(DiffuserDelay::kHiDamp), 1.0f);
        EXPECT_LT(delaytest::peakOverNoise(rig, 60), 100.0f) << type;
    }
}
