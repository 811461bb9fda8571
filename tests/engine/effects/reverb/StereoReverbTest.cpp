// The stereo reverb core (early reflections, tank, configuration crossfade) and the module.
#include "engine/effects/ReverbCore.h"
#include "engine/effects/reverb/StereoReverb.h"
#include "framework/FourCC.h"
#include "tests/engine/effects/reverb/ReverbRig.h"

#include <cstring>

namespace {

using namespace reverbtest;
using Orb::Zx::StereoReverb;
using SR = Orb::Zx::StereoReverb;

constexpr int kRoom = 3;

// "Room" reflections on an impulse: taps at trunc(rate x t) with the table's gains, at 48 kHz
// and at 22.05 kHz (the times in seconds hold at a low rate too); tap 0 passes the impulse at the
// reverb delay.
TEST(ReverbCore, RoomReflectionsTapAtTheTableTimes) {
    for (float rate : {48000.0f, 22050.0f}) {
        SCOPED_TRACE(rate);
        Orb::Zx::ZxReverbEarlyReflections er;
        er.setSampleRate(rate);
        const float used = rate;
        EXPECT_EQ(er.sampleRate(), used);
        er.setRunning(false);
        er.setType(kRoom);
        er.setReverbDelay(0.25f); // 0.249 x 0.25 s
        const int n = int(used * 0.1f);
        const size_t len = size_t(n);
        std::vector<float> l(len), r(len), el(len), erR(len);
        l[0] = r[0] = 1.0f;
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {el.data(), erR.data()};
        er.process(in, out, n);
        EXPECT_EQ(l[size_t(int(used * 0.249f * 0.25f))], 1.0f);
        for (int ch = 0; ch < 2; ++ch) {
            const auto& row = Orb::Zx::kStereoRoomPatterns[kRoom - 1][ch];
            const std::vector<float>& y = ch ? erR : el;
            std::vector<float> expected(size_t(n), 0.0f);
            for (int t = 0; t < 8; ++t)
                expected[size_t(int(used * row.time[t]))] += row.gain[t];
            for (int i = 0; i < n; ++i)
                ASSERT_FLOAT_EQ(y[size_t(i)], expected[size_t(i)]) << "channel " << ch << " sample " << i;
        }
    }
}

// A type change while running fades the unit out within about 20 ms, applies, and fades back
// in over about 20 ms; tap 0 of a constant shows the gain. A steady sine through the reflections
// takes no step.
TEST(ReverbCore, ConfigurationChangeCrossfades) {
    const float rate = 48000.0f;
    Orb::Zx::ZxReverbEarlyReflections er;
    er.setSampleRate(rate);
    er.setRunning(false);
    er.setType(kRoom);
    er.setRunning(true);
    const int block = 64, blocks = 60;
    std::vector<float> gain, sine;
    double phase = 0.0;
    for (int b = 0; b < blocks; ++b) {
        if (b == 20)
            er.setType(6);
        float l[block], r[block], el[block], erR[block];
        for (int i = 0; i < block; ++i) {
            l[i] = 1.0f;
            r[i] = float(std::sin(phase));
            phase += 2.0 * 3.14159265358979 * 440.0 / rate;
        }
        float* in[2] = {l, r};
        float* out[2] = {el, erR};
        er.process(in, out, block);
        gain.insert(gain.end(), l, l + block);
        sine.insert(sine.end(), erR, erR + block);
    }
    // Noticed at the end of block 20, fading from block 21 on.
    const size_t start = 21 * block;
    for (size_t i = 0; i < start; ++i)
        ASSERT_EQ(gain[i], 1.0f) << i;
    const auto silentAt = size_t(std::find(gain.begin() + long(start), gain.end(), 0.0f) - gain.begin());
    EXPECT_NEAR(double(silentAt - start) / rate, 0.020, 0.002);
    const auto riseAt = size_t(std::find_if(gain.begin() + long(silentAt), gain.end(), [](float g) { return g > 0.0f; }) -
                               gain.begin());
    EXPECT_LE(riseAt - silentAt, size_t(block));
    const auto fullAt = size_t(std::find_if(gain.begin() + long(riseAt), gain.end(), [](float g) { return g > 0.999f; }) -
                               gain.begin());
    EXPECT_NEAR(double(fullAt - riseAt) / rate, 0.020, 0.003);
    EXPECT_FALSE(er.busy());
    // No step: the largest sample-to-sample change stays that of the steady reflections.
    double steady = 0.0, during = 0.0;
    for (size_t i = 200; i < sine.size(); ++i) {
        const double d = std::fabs(double(sine[i]) - sine[i - 1]);
        (i < start ? steady : during) = std::max(i < start ? steady : during, d);
    }
    EXPECT_GT(steady, 0.0);
    EXPECT_LT(during, 1.3 * steady);
}

// A room-size change while running goes through the tank's crossfade without a jump, and the
// tank ends idle.
TEST(ReverbCore, TankSizeChangeIsQuiet) {
    Rig rig("StereoReverb", 48000.0f, 128, {{SR::kMix, 1.0f}});
    Stereo s = fxtest::tone(300.0, 0.5f, 48000.0f, 48000);
    Stereo a(24000), b(24000);
    std::copy_n(s.l.begin(), 24000, a.l.begin()), std::copy_n(s.r.begin(), 24000, a.r.begin());
    std::copy_n(s.l.begin() + 24000, 24000, b.l.begin()), std::copy_n(s.r.begin() + 24000, 24000, b.r.begin());
    a.run(*rig, 128);
    rig->setParameter(SR::kRoomSize, 0.3f);
    b.run(*rig, 128);
    const auto& st = static_cast<StereoReverb&>(*rig);
    EXPECT_FALSE(st.tank().busy());
    EXPECT_LT(lumora::test::peak(b.l), 1.5 * lumora::test::peak(std::vector<float>(a.l.end() - 12000, a.l.end())));
    EXPECT_TRUE(b.clean());
}

// Room size 0 still gives delays of 1 + trunc(0.01 x rate x time), never 0; "ER Type" "Off"
// applied at once leaves the taps running with zero gains, switched off while running the taps
// stop after the crossfade.
TEST(ReverbCore, SmallestRoomAndReflectionsOff) {
    Rig rig("StereoReverb", 48000.0f, 256, {{SR::kRoomSize, 0.0f}, {SR::kErType, 3.0f / 15.0f}});
    const auto& st = static_cast<StereoReverb&>(*rig);
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(st.tank().bank(b).delay[j], 1 + int(0.01f * 48000.0f * (float(Orb::Zx::kStereoTankDelays[b][j]) / 48000.0f)));
    EXPECT_TRUE(st.earlyReflections().tapsActive());
    rig->setParameter(SR::kErType, 0.0f);
    Stereo(48000).run(*rig, 256);
    EXPECT_FALSE(st.earlyReflections().tapsActive());
    EXPECT_FALSE(st.earlyReflections().busy());
    Rig off("StereoReverb", 48000.0f, 256);
    EXPECT_TRUE(static_cast<StereoReverb&>(*off).earlyReflections().tapsActive());
    EXPECT_EQ(static_cast<StereoReverb&>(*off).earlyReflections().line(0).gain[0], 0.0f);
}

// RT60 rises with "Rev Time" over ten settings, and agrees across rates with the band times at
// their defaults. "+inf" still decays.
TEST(StereoReverb, DecayTimeFollowsRevTime) {
    double previous = 0.0;
    for (int k = 0; k < 10; ++k) {
        const float x = 0.05f + 0.09f * float(k);
        const double shown = (x + 0.45) / (1.0 - x);
        Rig rig("StereoReverb", 32000.0f, 256, {{SR::kMix, 1.0f}, {SR::kTimeMain, x}});
        const Stereo ir = rig.impulse(size_t(32000.0 * (0.8 * shown + 0.6)));
        const double rt = schroederRt60(ir.l, 32000.0);
        SCOPED_TRACE(x);
        EXPECT_GT(rt, previous);
        EXPECT_GT(rt, 0.0);
        EXPECT_NEAR(rt / shown, 1.25, 0.6) << "measured " << rt << " s, shown " << shown << " s";
        previous = rt;
    }
    std::vector<double> rts;
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Rig rig("StereoReverb", rate, 512, {{SR::kMix, 1.0f}});
        rts.push_back(schroederRt60(rig.impulse(size_t(rate * 2.5f), 512).l, rate));
    }
    EXPECT_NEAR(rts[1] / rts[0], 1.0, 0.1);
    EXPECT_NEAR(rts[2] / rts[0], 1.0, 0.1);
}

// "+inf" (main, low and high times at 1) still decays: loop gain 0.99.
TEST(StereoReverb, InfiniteTimeStillDecays) {
    Rig rig("StereoReverb", 32000.0f, 512, {{SR::kMix, 1.0f}, {SR::kTimeMain, 1.0f}, {SR::kTimeLow, 1.0f},
                                            {SR::kTimeHigh, 1.0f}});
    const auto& type = *rig->getParameterInfo(SR::kTimeMain)->type;
    char text[32];
    type.toText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "+inf");
    Stereo noise(size_t(32000 * 2));
    noise.noise(9, 0.5f).run(*rig, 512);
    Stereo tail(size_t(32000 * 10));
    tail.run(*rig, 512);
    EXPECT_TRUE(tail.clean());
    const double early = energyDb(tail.l, 32000, 64000), late = energyDb(tail.l, 9 * 32000, 10 * 32000);
    EXPECT_LT(late, early - 2.0) << early << " " << late;
}

TEST(StereoReverb, DefaultsAndDisplay) {
    Rig rig("StereoReverb", 48000.0f, 256);
    const auto& st = static_cast<StereoReverb&>(*rig);
    EXPECT_NEAR(st.dryGain(), 0.70625f, 1e-6);
    EXPECT_NEAR(st.wetGain(), 0.70625f, 1e-6);
    EXPECT_NEAR(st.reflectionsGain(), 0.70625f, 1e-6);
    EXPECT_NEAR(st.tailGain(), 0.70625f, 1e-6);
    for (auto w : {st.inputWidth(), st.outputWidth()}) {
        EXPECT_NEAR(w.d, 0.8716f, 1e-4);
        EXPECT_NEAR(w.c, 0.0013f, 1e-4);
    }
    for (auto [x, d, c] : {std::tuple{0.0f, 0.5082f, 0.4918f}, std::tuple{1.0f, 1.1912f, -0.5956f}}) {
        EXPECT_NEAR(Orb::Zx::reverbWidthGains(x).d, d, 1e-4);
        EXPECT_NEAR(Orb::Zx::reverbWidthGains(x).c, c, 1e-4);
    }
    EXPECT_NEAR(Orb::Zx::reverbFadeCurve(0.5f), 0.70625f, 1e-7);
    const kxParameterType& type = *rig->getParameterInfo(SR::kTimeMain)->type;
    struct Case {
        const char* text;
        float value;
    };
    // The text tells the measured decay: 2.566 s at 0.5, 15.33 s at 0.9, then growing as
    // (x + 0.45) / (1 - x) up to 163.5 s at 0.99.
    for (Case c : {Case{"2.566", 0.5f}, Case{"15.33", 0.9f}, Case{"200", 1.0f}, Case{"0.1", 0.0f}})
        EXPECT_NEAR(type.fromText(c.text, 0.3f), c.value, 1e-4) << c.text;
    EXPECT_EQ(type.fromText("fast", 0.3f), 0.3f);
    char text[32];
    type.toText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "2.6");
    type.toText(text, sizeof text, 0.99f);
    EXPECT_STREQ(text, "163.5");
}

// 'Zxzz' at 90 % decays as 70 % while the parameter still reads 90 %; the next prepare restores it.
TEST(StereoReverb, DisabledPatchCapsTheDecay) {
    Rig capped("StereoReverb", 32000.0f, 256, {{SR::kMix, 1.0f}, {SR::kTimeMain, 0.9f}});
    Rig plain("StereoReverb", 32000.0f, 256, {{SR::kMix, 1.0f}, {SR::kTimeMain, 0.7f}});
    EXPECT_TRUE(capped->setData(orb::fourCC("Zxzz"), nullptr, 0));
    fxtest::takeValues(*capped);
    const size_t n = 32000 * 6;
    const double a = schroederRt60(capped.impulse(n).l, 32000.0), b = schroederRt60(plain.impulse(n).l, 32000.0);
    EXPECT_NEAR(a / b, 1.0, 0.02);
    EXPECT_FLOAT_EQ(capped->getParameter(SR::kTimeMain), 0.9f);
    capped->prepare(&capped.info);
    EXPECT_FLOAT_EQ(static_cast<StereoReverb&>(*capped).tank().decay().mainTime, 0.9f);
}

// After 0.2 s of flagged-silent input with the tail below 1e-6 the status reports silence and
// the outputs are left alone; a block four times the prepared size plays as its four pieces would.
TEST(StereoReverb, SilenceAndOversizedBlocks) {
    Rig rig("StereoReverb", 48000.0f, 256, {{SR::kTimeMain, 0.0f}});
    Stereo(4800).noise(2, 0.5f).run(*rig, 256);
    const long ran = fxtest::framesUntilSilent(*rig, 256, 48000 * 10);
    EXPECT_GE(ran, 9600);
    Stereo sentinel(256, 7.0f);
    unsigned status = fxtest::kStatusInputSilent;
    float* ch[2] = {sentinel.l.data(), sentinel.r.data()};
    const float* in[2] = {sentinel.l.data(), sentinel.r.data()};
    rig->process(in, ch, 256, &status, 0);
    EXPECT_TRUE(status & fxtest::kStatusOutputSilent);
    EXPECT_EQ(sentinel.l[100], 7.0f);

    Rig pieces("StereoReverb", 48000.0f, 256), whole("StereoReverb", 48000.0f, 256);
    Stereo a(4096), b(4096);
    a.noise(5, 0.5f);
    b.noise(5, 0.5f);
    a.run(*pieces, 256);
    b.run(*whole, 1024);
    EXPECT_GT(lumora::test::rms(b.l), 0.05);
    for (size_t i = 0; i < a.l.size(); ++i) {
        ASSERT_NEAR(b.l[i], a.l[i], 1e-6f) << i;
        ASSERT_NEAR(b.r[i], a.r[i], 1e-6f) << i;
    }
}

// Wet level and decorrelation on a mono noise burst; code 18 clears the memories.
TEST(StereoReverb, LevelDecorrelationAndReset) {
    const float rate = 48000.0f;
    Rig rig("StereoReverb", rate, 256, {{SR::kMix, 1.0f}});
    Stereo s{size_t(rate)};
    s.noise(4, 0.5f);
    s.r = s.l;
    const double in = lumora::test::rms(s.l);
    s.run(*rig, 256);
    const double wet = lumora::test::rms(s.l.data() + 24000, 24000);
    EXPECT_NEAR(lumora::test::toDb(wet / in), -3.0, 6.0);
    EXPECT_LT(std::fabs(correlation(s.l, s.r, 24000, 48000)), 0.3);
    EXPECT_TRUE(rig->setData(SR::kResetCode, nullptr, 0));
    Stereo quiet(2048);
    quiet.run(*rig, 256);
    EXPECT_LT(lumora::test::peak(quiet.l.data() + 16, 2000), 1e-6);
    EXPECT_FALSE(rig->setData(orb::fourCC("Nope"), nullptr, 0));
}

// 'PTCC': this instance goes fully wet; later instances start at Mix 100 %.
TEST(StereoReverb, PtccMakesTheTypeFullyWet) {
    struct Restore {
        ~Restore() { StereoReverb::mixDefault.reset(); }
    } restore;
    Rig rig("StereoReverb", 48000.0f, 256);
    EXPECT_TRUE(rig->setData(orb::fourCC("PTCC"), nullptr, 0));
    EXPECT_EQ(rig->getParameter(SR::kMix), 1.0f);
    Stereo(48000).run(*rig, 256);
    const auto& st = static_cast<StereoReverb&>(*rig);
    EXPECT_NEAR(st.dryGain(), 0.0f, 1e-6);
    EXPECT_NEAR(st.wetGain(), 1.0f, 1e-6);
    Rig later("StereoReverb", 48000.0f, 256);
    EXPECT_EQ(later->getParameter(SR::kMix), 1.0f);
    EXPECT_EQ(later->getParameterInfo(SR::kMix)->defaultValue, 1.0f);
    later->setParameter(SR::kMix, 0.2f);
    later->resetParameters();
    EXPECT_EQ(later->getParameter(SR::kMix), 1.0f);
    EXPECT_EQ(StereoReverb::kParameters[SR::kMix].defaultValue, 0.5f);
}

TEST(StereoReverb, Contract) {
    fxtest::checkEffectContract("StereoReverb", 0.2f, 6.0f);
}

} // namespace
