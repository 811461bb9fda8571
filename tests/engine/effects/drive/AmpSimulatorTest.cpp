#include "engine/effects/drive/AmpSimulator.h"

#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/drive/DriveMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Orb::Zx;
using fxtest::Stereo;
using fxtest::tone;

namespace {
struct ValueCounter : kxObserver {
    int changes[AmpSimulator::kParameterCount] = {};
    void notify(kxDSP*, int event, int index, float, const void*, int) override {
        if (event == kxEventParameter && index >= 0 && index < AmpSimulator::kParameterCount)
            ++changes[index];
    }
};

AmpSimulator& amp(fxtest::Created& c) {
    return static_cast<AmpSimulator&>(*c);
}
} // namespace

TEST(AmpSimulator, Contract) {
    fxtest::checkEffectContract("AmpSimulator");
}

TEST(AmpSimulator, RegisteredAsAVoiceUsingEffect) {
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created m("AmpSimulator", &info);
    EXPECT_EQ(m.entry.kind, kZxModuleVoiceEffect);
}

// A cabinet model stores its row into the twelve hidden values, telling observers of each, and
// the output gain glides to its new level (a jump of it clicked).
TEST(AmpSimulator, CabinetModelLoadsItsRow) {
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created m("AmpSimulator", &info);
    ValueCounter counter;
    m->ensureObserverChain()->addObserver(&counter);
    const float radio = 10.0f / 10.0f, bass = 9.0f / 10.0f;
    for (auto [value, row] : {std::pair{bass, 9}, std::pair{radio, 10}}) {
        std::fill(std::begin(counter.changes), std::end(counter.changes), 0);
        m->setParameter(AmpSimulator::kCabModel, value);
        for (int i = 0; i < AmpSimulator::kCabinetValues; ++i) {
            EXPECT_FLOAT_EQ(m->getParameter(AmpSimulator::kLowF + i), AmpSimulator::kCabinets[row][i]) << row << " " << i;
            EXPECT_EQ(counter.changes[AmpSimulator::kLowF + i], 1) << i;
        }
        fxtest::takeValues(*m);
        const float target = 0.087f * AmpSimulator::kCabinets[row][11];
        EXPECT_NE(amp(m).core().outputGain(), target); // it glides
        fxtest::Stereo(size_t(48000)).run(*m, 256);
        EXPECT_NEAR(amp(m).core().outputGain(), target, 1e-6f);
    }
    m->ensureObserverChain()->removeObserver(&counter);
}

// Drive 0 is a drive gain of 0.25 with compensation 256; a drive gain above 4 has compensation 1.
// Comb 1 at the top is a one-sample comb, at 0 one of 0.01 s.
TEST(AmpSimulator, DriveCompensationAndCombDelays) {
    fxtest::StreamAt info(44100.0f, 256);
    fxtest::Created m("AmpSimulator", &info);
    EXPECT_FLOAT_EQ(amp(m).core().driveGain(), 0.25f);
    EXPECT_FLOAT_EQ(amp(m).core().driveCompensation(), 256.0f);
    EXPECT_EQ(amp(m).core().combDelay(0), 1);
    m->setParameter(AmpSimulator::kDrive, 1.0f);
    m->setParameter(AmpSimulator::kSoftClip, 1.0f);
    m->setParameter(AmpSimulator::kComb1, 0.0f);
    m->setParameter(AmpSimulator::kComb2, 0.0f);
    m->prepare(&info);
    EXPECT_FLOAT_EQ(amp(m).core().driveGain(), 16.25f);
    EXPECT_FLOAT_EQ(amp(m).core().driveCompensation(), 1.0f);
    EXPECT_EQ(amp(m).core().combDelay(0), 441);
    EXPECT_EQ(amp(m).core().combDelay(1), 441); // clamped to the comb line
}

// Mono writes the same amp to both outputs; Stereo gives the right side its own amp. Driving
// harder raises the harmonics of a 220 Hz sine.
TEST(AmpSimulator, MonoStereoAndHarmonics) {
    const float sr = 48000.0f;
    const Stereo in = tone(220.0, 0.3f, sr, 48000);
    Stereo stereoIn = in;
    for (size_t i = 0; i < stereoIn.r.size(); ++i)
        stereoIn.r[i] *= 0.3f;
    const Stereo mono = drivetest::render("AmpSimulator", stereoIn, {{AmpSimulator::kDrive, 0.5f}}, sr);
    EXPECT_EQ(mono.l, mono.r);
    const Stereo wide = drivetest::render("AmpSimulator", stereoIn, {{AmpSimulator::kDrive, 0.5f}, {AmpSimulator::kStereo, 1.0f}}, sr);
    EXPECT_NE(wide.l, wide.r);
    EXPECT_TRUE(wide.clean());
    double previous = -300.0;
    for (float drive : {0.1f, 0.4f, 0.8f}) {
        const Stereo out = drivetest::render("AmpSimulator", in, {{AmpSimulator::kDrive, drive}}, sr);
        const float* x = out.l.data() + 24000;
        const double level = lumora::test::toDb(lumora::test::rms(x, 24000));
        const double h2 = drivetest::harmonicDb(x, 24000, 220.0, 2, sr);
        const double h3 = drivetest::harmonicDb(x, 24000, 220.0, 3, sr);
        std::printf("drive %.1f: level %.1f dB, 2nd %.1f dB, 3rd %.1f dB\n", drive, level, h2, h3);
        EXPECT_GT(level, -40.0);
        EXPECT_LT(level, 12.0);
        EXPECT_GT(std::max(h2, h3), previous - 3.0) << drive;
        previous = std::max(h2, h3);
        EXPECT_TRUE(out.clean());
    }
    EXPECT_GT(previous, -30.0);
}

// Drive and Feedback at their tops stay bounded over 60 s of full-scale noise, in both modes and
// at the lowest and a high rate; 'Zxzz' then lets the loop die away.
TEST(AmpSimulator, TopDriveAndFeedbackStayBounded) {
    for (auto [sr, stereo] : {std::pair{48000.0f, 0.0f}, std::pair{22050.0f, 1.0f}}) {
        fxtest::StreamAt info(sr, 512);
        fxtest::Created m("AmpSimulator", &info);
        for (int i : {AmpSimulator::kDrive, AmpSimulator::kFeedback, AmpSimulator::kSoftClip, AmpSimulator::kTopBoost,
                      AmpSimulator::kBias, AmpSimulator::kBass, AmpSimulator::kTreble, AmpSimulator::kOutput})
            m->setParameter(i, 1.0f);
        m->setParameter(AmpSimulator::kStereo, stereo);
        m->prepare(&info);
        Stereo s(static_cast<size_t>(sr));
        float peak = 0.0f;
        for (int second = 0; second < 60; ++second) {
            s.noise(unsigned(second), 1.0f).run(*m, 512);
            ASSERT_TRUE(s.clean(100.0f)) << sr << " " << second;
            peak = std::max(peak, float(lumora::test::peak(s.l.data(), s.l.size())));
        }
        std::printf("%.0f Hz %s: peak %.2f over 60 s of noise\n", sr, stereo ? "stereo" : "mono", peak);
        EXPECT_TRUE(m->setData(orb::fourCC("Zxzz"), nullptr, 0));
        EXPECT_FALSE(m->setData(orb::fourCC("Zxyy"), nullptr, 0));
        // Zeros in, not flagged silent (so the silence tail cannot cut the loop short): left
        // alone the loop sings on at a peak of about 1.4; after 'Zxzz' it is quiet within 0.25 s.
        Stereo after(static_cast<size_t>(sr / 2));
        after.run(*m, 512);
        const size_t quarter = after.l.size() / 2;
        EXPECT_LT(lumora::test::peak(after.l.data() + quarter, quarter), 1e-6) << sr;
        EXPECT_LT(lumora::test::peak(after.r.data() + quarter, quarter), 1e-6) << sr;
    }
}

// Silent input gives silent output from the first sample after prepare, fresh or re-prepared at
// another rate, at any drive, edge and mode: the stages start settled (a fresh amp used to thump
// at 0.007, 0.030, 0.065, 0.093 ... up to -15 dBFS).
TEST(AmpSimulator, SilenceGivesSilenceFromTheFirstSample) {
    const struct {
        float drive, bias, stereo;
    } cases[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.3f, 0.4f, 1.0f}};
    for (const auto& c : cases)
        for (float sr : {22050.0f, 44100.0f, 48000.0f, 45678.9f, 96000.0f, 192000.0f}) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, drive " << c.drive << ", edge " << c.bias << ", stereo " << c.stereo);
            fxtest::StreamAt info(sr, 256);
            fxtest::Created m("AmpSimulator", &info);
            m->setParameter(AmpSimulator::kDrive, c.drive);
            m->setParameter(AmpSimulator::kBias, c.bias);
            m->setParameter(AmpSimulator::kStereo, c.stereo);
            m->prepare(&info);
            Stereo quiet(size_t(sr / 2));
            quiet.run(*m, 256);
            EXPECT_LT(lumora::test::peak(quiet.l), 1e-6); // -120 dBFS
            EXPECT_LT(lumora::test::peak(quiet.r), 1e-6);
            // A sounding stretch, then a prepare at another rate: silent again from its start.
            Stereo(size_t(sr / 10)).noise(2, 0.5f).run(*m, 256);
            fxtest::StreamAt other(sr == 48000.0f ? 96000.0f : 48000.0f, 256);
            m->prepare(&other);
            Stereo after(size_t(other.getSampleRate() / 2));
            after.run(*m, 256);
            EXPECT_LT(lumora::test::peak(after.l), 1e-6);
            // Switching Mono to Stereo finds the right amp settled too.
            m->setParameter(AmpSimulator::kStereo, 1.0f - c.stereo);
            after.run(*m, 256);
            EXPECT_LT(lumora::test::peak(after.r), 1e-6);
        }
}

// At the top Feedback (and Drive) the loop sustains itself while the input sounds; after 0.1 s of
// silent input, flagged or digital zeros alike, the loop is held open and dies away within the
// 0.2 s tail, and it stays quiet when unflagged zeros follow flagged silence (it sang on at a
// 0.16 peak for good on zeros).
TEST(AmpSimulator, TopFeedbackDiesAwayOnSilentInput) {
    const float sr = 48000.0f;
    const auto amp = [&](fxtest::StreamAt& info) {
        auto m = std::make_unique<fxtest::Created>("AmpSimulator", &info);
        for (int i : {AmpSimulator::kDrive, AmpSimulator::kFeedback})
            (*m)->setParameter(i, 1.0f);
        (*m)->prepare(&info);
        return m;
    };
    {
        fxtest::StreamAt info(sr, 512);
        auto m = amp(info);
        EXPECT_LT(fxtest::peakAfterUnflaggedZeros(**m, sr, 1.0), 1e-4f);
    }
    {
        fxtest::StreamAt info(sr, 512);
        auto m = amp(info);
        Stereo(size_t(sr)).noise(4, 0.5f).run(**m, 512);
        EXPECT_LT(fxtest::framesUntilSilent(**m, 512, long(sr)), long(0.2f * sr) + 512);
        Stereo zeros{size_t(sr)};
        zeros.run(**m, 512);
        EXPECT_LT(lumora::test::peak(zeros.l.data() + size_t(sr / 2), size_t(sr / 2)), 1e-4f);
    }
}
