#include "engine/effects/delay/TapeDelay.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/ParameterJump.h"
#include "tests/engine/effects/delay/DelayRig.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

using namespace Orb::Zx;
using delaytest::DelayRig;
using fxtest::Stereo;

namespace {

// One tap (tap 4, at the full delay) heard without the dry signal, no wow or flutter, no feedback
// unless asked; the values taken and the ramps settled by a prepare.
struct TapeRig : DelayRig {
    explicit TapeRig(float rate = 44100.0f, double bpm = 120.0) : DelayRig("TapeDelay", rate, bpm) {
        set(TapeDelay::kMix, 1.0f);
        set(TapeDelay::kFlutter, 0.0f);
        set(TapeDelay::kWow, 0.0f);
        set(TapeDelay::kFeedback, 0.0f);
        set(TapeDelay::kLowpass, 1.0f);
        settle();
    }
    void settle() { m->prepare(&info); }
    const TapeDelayCore& core() { return static_cast<TapeDelay&>(*m).core(); }
};

size_t firstAbove(const std::vector<float>& x, float level, size_t from = 0) {
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > level)
            return i;
    return x.size();
}

// The largest difference between two renders of both channels, over the larger render's peak, in dB.
double differenceDb(const Stereo& a, const Stereo& b) {
    double most = 0.0, top = 1e-30;
    for (size_t i = 0; i < a.l.size(); ++i) {
        most = std::max({most, double(std::fabs(a.l[i] - b.l[i])), double(std::fabs(a.r[i] - b.r[i]))});
        top = std::max({top, double(std::fabs(b.l[i])), double(std::fabs(b.r[i]))});
    }
    return 20.0 * std::log10(std::max(most, 1e-30) / top);
}

// A control the ramp tests move from one value to another; the rig hears the dry signal off,
// tap 4 (the full delay) at an echo of about 485 cells and no feedback unless the case asks.
struct Jump {
    const char* name;
    int index;
    float from, to;
};
const Jump kJumps[] = {
    {"dry gain", TapeDelay::kMix, 1.0f, 0.0f},
    {"tap gain", TapeDelay::kOn1 + 3 * TapeDelay::kTapFields + TapeDelay::kTapMix, 0.3f, 1.0f},
    {"tap pan", TapeDelay::kOn1 + 3 * TapeDelay::kTapFields + TapeDelay::kTapPan, 0.5f, 0.0f},
    {"input gain", TapeDelay::kInput, 0.25f, 0.5f},
    {"feedback", TapeDelay::kFeedback, 0.0f, 1.0f},
};

// A rig for a jump's case with the control at v, settled, in a stream that announces 256-frame
// blocks (the glides take 1 / 32 s).
std::unique_ptr<TapeRig> jumpRig(const Jump& j, float v) {
    auto rig = std::make_unique<TapeRig>();
    rig->set(TapeDelay::kTime, 0.05f); // (3.999 x 0.05^2 + 0.001) s: 485 cells
    rig->set(j.index, v);
    rig->settle();
    return rig;
}

} // namespace

// Halving Tape Speed doubles the echo time; a tone recorded at full speed plays an octave lower
// once the tape runs at half speed.
TEST(TapeDelay, SpeedScalesTheEchoTimeAndThePitch) {
    const float sr = 44100.0f;
    size_t echo[2];
    for (int half = 0; half < 2; ++half) {
        TapeRig rig(sr);
        rig.set(TapeDelay::kSpeed, half ? 0.5f : 1.0f);
        rig.settle();
        const Stereo s = rig.impulse(size_t(sr * 0.7f), 100, 1.0f, 1.0f);
        echo[half] = firstAbove(s.l, 0.05f) - 100;
    }
    const double cells = (3.999 * 0.0625 + 0.001) * sr; // Time 0.25: 0.25 s of tape
    EXPECT_NEAR(double(echo[0]), cells, 30.0);
    EXPECT_NEAR(double(echo[1]), 2.0 * cells, 60.0);

    TapeRig rig(sr);
    rig.set(TapeDelay::kTime, 1.0f); // 4 s
    rig.settle();
    Stereo tone = fxtest::tone(1000.0, 0.2f, sr, size_t(sr));
    tone.run(*rig.m, 256);
    rig.set(TapeDelay::kSpeed, 0.5f);
    Stereo rest(size_t(sr * 8.5f));
    rest.run(*rig.m, 256);
    // 1 s of tape passed at full speed; the other 3 s of the way take 6 s at half speed.
    const std::vector<float> replay(rest.l.begin() + long(sr * 6.5f), rest.l.begin() + long(sr * 7.5f));
    EXPECT_NEAR(lumora::test::zeroCrossingFrequency(replay.data(), replay.size(), sr), 500.0, 5.0);
}

// Speed 0 freezes the tape: nothing is written, the heads keep reading, and the module never
// reports a silent output.
TEST(TapeDelay, StoppedTapeNeverReportsSilence) {
    TapeRig rig;
    Stereo(22050).noise(3, 0.5f).run(*rig.m, 256);
    rig.set(TapeDelay::kSpeed, 0.0f);
    EXPECT_GE(fxtest::framesUntilSilent(*rig.m, 512, 44100 * 10), 44100L * 10);
    rig.set(TapeDelay::kSpeed, 1.0f);
    fxtest::takeValues(*rig.m);
    EXPECT_LT(fxtest::framesUntilSilent(*rig.m, 512, 44100 * 20), 44100L * 20);
}

// Synced 8/4 at 60 BPM (8 s) halves twice to 2 s at any rate; hostile tempos stay bounded.
TEST(TapeDelay, SyncedTimeHalvesToFitTheTape) {
    for (float sr : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        TapeRig rig(sr, 60.0);
        rig.set(TapeDelay::kSync, 1.0f);
        rig.set(TapeDelay::kTime, 1.0f);
        fxtest::takeValues(*rig.m);
        EXPECT_FLOAT_EQ(rig.core().delayCells(), 2.0f * rig.core().tapeRate()) << sr;
        EXPECT_LE(rig.core().tapeRate(), 65000.0f);
        rig.info.setTempo(120.0);
        rig.m->hostInfoChanged(0x20, 0.0);
        EXPECT_FLOAT_EQ(rig.core().delayCells(), 2.0f * rig.core().tapeRate()) << sr; // 4 s halves once
    }
    for (double tempo : {0.0, 1e-30, 1e30, double(INFINITY), double(NAN)}) {
        TapeRig rig(44100.0f, tempo);
        rig.set(TapeDelay::kSync, 1.0f);
        rig.set(TapeDelay::kTime, 1.0f);
        rig.m->hostInfoChanged(0x20, 0.0);
        const float cells = rig.core().delayCells();
        EXPECT_TRUE(cells >= 0.0f && cells < float(rig.core().tapeLength())) << tempo;
        Stereo s(8820);
        s.noise(2, 0.5f).run(*rig.m, 256);
        EXPECT_TRUE(s.clean()) << tempo;
    }
}

// Four taps and Feedback at 100 % share the loop gain 0.7 (0.175 each) and stay bounded over 60 s
// of noise; 'Zxzz' caps positive tap feedbacks at 0.25 and leaves negative ones.
TEST(TapeDelay, FeedbackIsBoundedAndTheEconomyCapHolds) {
    TapeRig rig;
    rig.set(TapeDelay::kFeedback, 1.0f);
    for (int k = 0; k < 4; ++k) {
        rig.set(TapeDelay::kOn1 + 5 * k, 1.0f);
        rig.set(TapeDelay::kOn1 + 5 * k + TapeDelay::kTapFeedback, 1.0f);
    }
    rig.set(TapeDelay::kInput, 1.0f);
    fxtest::takeValues(*rig.m);
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(rig.core().feedbackTarget(k), 0.175f);
    float top = 0.0f;
    for (int second = 0; second < 60; ++second) {
        Stereo s(44100);
        s.noise(unsigned(second), 1.0f).run(*rig.m, 512);
        ASSERT_TRUE(s.clean(64.0f)) << second;
        top = std::max(top, float(lumora::test::peak(s.l)));
    }
    EXPECT_LT(top, 30.0f);

    TapeRig cap;
    cap.set(TapeDelay::kFeedback, 1.0f);
    cap.set(TapeDelay::kOn1 + TapeDelay::kTapFeedback, (1.0f - 0.6f / 0.7f) / 2.0f); // -0.6
    cap.set(TapeDelay::kOn1 + 15 + TapeDelay::kTapFeedback, 0.5f);
    fxtest::takeValues(*cap.m);
    EXPECT_NEAR(cap.core().feedbackTarget(0), -0.6f, 1e-5f);
    EXPECT_TRUE(cap.m->setData(orb::fourCC("Zxzz"), nullptr, 0));
    fxtest::takeValues(*cap.m);
    EXPECT_NEAR(cap.core().feedbackTarget(0), -0.6f, 1e-5f);
    cap.set(TapeDelay::kOn1 + TapeDelay::kTapFeedback, (1.0f + 0.6f / 0.7f) / 2.0f); // +0.6
    fxtest::takeValues(*cap.m);
    EXPECT_NEAR(cap.core().feedbackTarget(0), 0.6f, 1e-5f);
    EXPECT_TRUE(cap.m->setData(orb::fourCC("Zxzz"), nullptr, 0));
    fxtest::takeValues(*cap.m);
    EXPECT_FLOAT_EQ(cap.core().feedbackTarget(0), 0.25f);
    EXPECT_FALSE(cap.m->setData(orb::fourCC("abcd"), nullptr, 0));
}

// getData 33 answers the pattern "Preset" names, 20 values; "Preset" itself applies nothing.
TEST(TapeDelay, PatternsAreServedNotApplied) {
    TapeRig rig;
    rig.set(TapeDelay::kPreset, 0.75f); // "Chaos"
    int size = 0;
    const float* p = static_cast<const float*>(rig.m->getData(TapeDelay::kPatternCode, &size));
    ASSERT_EQ(size, 80);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(p[i], TapeDelay::kPatterns[3][i]) << i;
    EXPECT_EQ(rig.m->getParameter(TapeDelay::kOn1), 0.0f);
    EXPECT_EQ(rig.m->getParameterCount(false), 33);
    EXPECT_EQ(rig.m->getData(34, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(TapeDelay, Contract) {
    // The tail is the tape's length: 4 s at 44.1 and 48 kHz, 2 s at 96 kHz (the tape runs at
    // half the rate); echoes above 1e-6 restart it.
    fxtest::checkEffectContract("TapeDelay", 2.0f, 8.0f);
}

namespace {

// The level of a tone of `hz` at 0.05 in the one tap's echo, measured once the echo has arrived
// (0.25 s), with the module's values set before the rig is prepared again.
double echoToneDb(float sr, double hz, std::initializer_list<std::pair<int, float>> values) {
    TapeRig rig(sr);
    for (auto [index, value] : values)
        rig.set(index, value);
    rig.settle();
    Stereo s = fxtest::tone(hz, 0.05f, sr, size_t(1.5f * sr));
    s.run(*rig.m, 256);
    const size_t from = size_t(0.5f * sr);
    return lumora::test::toDb(lumora::test::toneMagnitude(s.l.data() + from, s.l.size() - from, hz, sr));
}

} // namespace

// The high cut keeps its frequency in Hz whatever rate the tape runs at: a tone below the cut
// at 44.1 kHz passes at every rate, one above it stays cut.
TEST(TapeDelay, HighCutKeepsItsFrequencyAtEveryRate) {
    const std::pair<int, float> cut4k = {TapeDelay::kLowpass, 0.5f}; // 1000 x 16^0.5 = 4 kHz
    // a tone well inside the pass band, one on the slope just below the cut, one far above it
    const double pass = echoToneDb(44100.0f, 2500.0, {cut4k}), slope = echoToneDb(44100.0f, 3800.0, {cut4k});
    for (float sr : {22050.0f, 48000.0f, 96000.0f, 192000.0f}) {
        EXPECT_NEAR(echoToneDb(sr, 2500.0, {cut4k}), pass, 1.0) << sr;
        EXPECT_NEAR(echoToneDb(sr, 3800.0, {cut4k}), slope, 1.0) << sr;
        EXPECT_LT(echoToneDb(sr, 7000.0, {cut4k}), pass - 40.0) << sr;
    }
}

// Flutter is noise through a one-pole low-pass, one value a frame: how far it moves the pitch of
// a tone's echo (the spread of its periods) stays what it is at 44.1 kHz at the other rates.
TEST(TapeDelay, FlutterDepthIsTheSameAtEveryRate) {
    const auto periodSpread = [](float sr) {
        TapeRig rig(sr);
        rig.set(TapeDelay::kFlutter, 0.3f); // about a 0.27 % spread
        rig.settle();
        Stereo s = fxtest::tone(1000.0, 0.05f, sr, size_t(2.5f * sr));
        s.run(*rig.m, 256);
        // the rising zero crossings of the echo, placed between samples by linear interpolation
        std::vector<double> crossings;
        for (size_t i = size_t(0.5f * sr); i + 1 < s.l.size(); ++i)
            if (s.l[i] <= 0.0f && s.l[i + 1] > 0.0f)
                crossings.push_back(double(i) + double(s.l[i]) / double(s.l[i] - s.l[i + 1]));
        double sum = 0.0, squares = 0.0;
        const size_t n = crossings.size() - 1;
        for (size_t k = 0; k < n; ++k) {
            const double period = (crossings[k + 1] - crossings[k]) / double(sr);
            sum += period, squares += period * period;
        }
        const double mean = sum / double(n);
        return std::sqrt(std::max(squares / double(n) - mean * mean, 0.0)) / mean;
    };
    // (one noise stream for every rate: about 8 % between streams; a flutter whose level goes as
    // 1 / sqrt(rate) is 40 % wider at 22.05 kHz and half as wide at 176.4 kHz)
    platform::srand(1);
    const double reference = periodSpread(44100.0f);
    for (float sr : {22050.0f, 96000.0f, 176400.0f}) {
        platform::srand(1);
        EXPECT_NEAR(periodSpread(sr) / reference, 1.0, 0.15) << sr;
    }
}

// The low cut's coefficient glides, and the high cut's retuning steps a block at a time: neither
// jump from one end to the other clicks.
TEST(TapeDelay, CutJumpsWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"TapeDelay", "Low Cut"}, {"TapeDelay", "High Cut"}});
}

// A control moved while the effect skips flagged-silent blocks is at its new value when sound
// returns: the first echo and the dry signal match those of an effect prepared with that value,
// instead of gliding in over the first few thousand frames.
TEST(TapeDelay, SkippedSilentBlocksBringTheRampsToTheirTargets) {
    std::vector<Jump> jumps(std::begin(kJumps), std::end(kJumps));
    jumps.push_back({"low cut", TapeDelay::kHighpass, 0.0f, 1.0f});
    jumps.push_back({"high cut", TapeDelay::kLowpass, 1.0f, 0.0f});
    jumps.push_back({"delay time", TapeDelay::kTime, 0.05f, 0.07f});
    jumps.push_back({"tape speed", TapeDelay::kSpeed, 1.0f, 0.5f});
    const size_t tail = size_t(4.2f * 44100.0f); // past the tape's length of silence tail
    for (const Jump& j : jumps) {
        Stereo out[2] = {Stereo(2048), Stereo(2048)};
        for (int moved = 0; moved < 2; ++moved) {
            auto rig = jumpRig(j, moved ? j.from : j.to);
            Stereo(tail).run(*rig->m, 256, fxtest::kStatusInputSilent);
            if (moved)
                rig->set(j.index, j.to);
            const unsigned status = Stereo(256).run(*rig->m, 256, fxtest::kStatusInputSilent);
            ASSERT_TRUE(status & fxtest::kStatusOutputSilent) << j.name; // the block was skipped
            out[moved].l[100] = out[moved].r[100] = 0.5f;
            out[moved].l[101] = -0.3f;
            out[moved].run(*rig->m, 256);
        }
        EXPECT_LT(differenceDb(out[1], out[0]), -80.0) << j.name;
    }
}

// In a host block far longer than the stream announced and than a glide (4096 frames; a glide
// takes 1 / 32 s, 1378 frames), a ramp stops at its target: an impulse late in the block after a jump sounds as it does in an effect prepared
// with the new value, instead of meeting a value run about twice the jump past the target.
TEST(TapeDelay, RampsStopAtTheirTargetsInLongBlocks) {
    for (const Jump& j : kJumps) {
        Stereo out[2] = {Stereo(4096), Stereo(4096)};
        for (int moved = 0; moved < 2; ++moved) {
            auto rig = jumpRig(j, moved ? j.from : j.to);
            if (moved)
                rig->set(j.index, j.to);
            out[moved].l[3000] = out[moved].r[3000] = 0.2f;
            out[moved].r[3001] = -0.1f;
            out[moved].run(*rig->m, 4096);
        }
        EXPECT_LT(differenceDb(out[1], out[0]), -80.0) << j.name;
    }
}
