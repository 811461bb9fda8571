#include "engine/effects/vocal/Harmonizer.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/vocal/VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// A harmonizer in a patch with the pool and streams a patch needs; notes go through the patch,
// the audio is the module's own (the patch hands its output to its output stage).
struct PatchRig {
    fxtest::StreamAt info{kRate, kBlock};
    ZxContent content;
    ZxVoiceManager voices;
    ZxStreamManager streams;
    std::unique_ptr<ZxPatch> patch;
    double phase = 0.0;
    explicit PatchRig(std::initializer_list<std::pair<int, float>> settings = {}) {
        streams.configure(kBlock, 2, 2);
        patch = std::make_unique<ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "Harmonizer"));
        patch->prepare(&info);
        for (auto [index, value] : settings)
            patch->part(0)->setParameter(index, value);
        Stereo s{size_t(kBlock)};
        float* ch[2] = {s.l.data(), s.r.data()};
        const float* in[2] = {s.l.data(), s.r.data()};
        unsigned status = 0;
        patch->process(in, ch, kBlock, &status, 0); // the patch adopts its part
    }
    Harmonizer& module() { return static_cast<Harmonizer&>(*patch->part(0)); }
    void midi(uint8_t status, uint8_t note, uint8_t velocity) {
        const uint8_t m[3] = {status, note, velocity};
        patch->handleMidi(m);
    }
    // Plays seconds of a sine at hz (0: silence) through the patch; answers the left output.
    std::vector<float> play(double hz, double seconds, float amp = 0.5f) {
        return playPartials(hz, {1}, seconds, amp);
    }
    // The same with the given harmonics of hz at amp each.
    std::vector<float> playPartials(double hz, std::initializer_list<int> harmonics, double seconds, float amp) {
        std::vector<float> out;
        const int blocks = int(seconds * kRate / kBlock);
        Stereo s{size_t(kBlock)};
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kBlock; ++i) {
                float x = 0.0f;
                for (int h : harmonics)
                    x += hz > 0.0 ? amp * float(std::sin(2.0 * std::numbers::pi * std::fmod(h * phase, 1.0))) : 0.0f;
                s.l[size_t(i)] = s.r[size_t(i)] = x;
                phase += hz / kRate;
                phase -= std::floor(phase);
            }
            float* ch[2] = {s.l.data(), s.r.data()};
            const float* in[2] = {s.l.data(), s.r.data()};
            unsigned status = 0;
            module().process(in, ch, kBlock, &status, 0);
            EXPECT_TRUE(s.clean());
            out.insert(out.end(), s.l.begin(), s.l.end());
        }
        return out;
    }
};

} // namespace

// Note 72 over a steady 220 Hz input sounds an octave up, from a voice of the instance's pool;
// releasing the note fades the voice out and returns it.
TEST(Harmonizer, NoteSoundsItsIntervalAndReleaseFreesTheVoice) {
    for (int note : {72, 67, 60}) {
        PatchRig rig;
        rig.play(220.0, 0.3); // the period tracker settles
        EXPECT_NEAR(rig.module().period(), kRate / 220.0, kRate / 220.0 * 0.01);
        rig.midi(0x90, uint8_t(note), 100);
        EXPECT_EQ(rig.voices.activeCount(), 1);
        {
            Stereo quiet{size_t(kBlock)};
            float* ch[2] = {quiet.l.data(), quiet.r.data()};
            const float* in[2] = {quiet.l.data(), quiet.r.data()};
            unsigned status = orbPlugin::kStatusInputSilent | orbPlugin::kStatusOutputSilent;
            rig.module().process(in, ch, kBlock, &status, 0);
            EXPECT_FALSE(status & orbPlugin::kStatusOutputSilent); // a voice sounds
        }
        const auto out = rig.play(220.0, 1.0);
        const std::vector<float> tail(out.end() - long(kRate / 2), out.end());
        const double expected = 220.0 * std::exp2((note - 60) / 12.0);
        EXPECT_NEAR(lumora::test::cents(lumora::test::repeatFrequency(tail, kRate, expected), expected), 0.0,
                    10.0)
            << note;
        EXPECT_GT(lumora::test::rms(tail), 0.05);
        rig.midi(0x80, uint8_t(note), 0);
        const auto faded = rig.play(220.0, 0.05);
        EXPECT_EQ(rig.voices.activeCount(), 0);
        EXPECT_LT(lumora::test::peak(faded.data() + faded.size() - kBlock, kBlock), 1e-6);
    }
}

// A unison note over a steady tone of partials gives them back at the note's velocity gain: the
// period is found to a fraction of a frame, and the grains, started whole periods along, overlap
// in step. From the decimated lag alone (220 Hz: 0.64 frames out) they drifted apart and the
// partials cancelled (the fundamental -7 dB, the 3rd -30 dB).
TEST(Harmonizer, UnisonKeepsTheUpperPartials) {
    constexpr double kBase = 220.0;
    constexpr float kAmp = 0.1f;
    PatchRig rig;
    rig.playPartials(kBase, {1, 3, 7, 15}, 0.3, kAmp);
    EXPECT_NEAR(rig.module().period(), kRate / kBase, 0.05);
    rig.midi(0x90, 60, 127);
    const auto out = rig.playPartials(kBase, {1, 3, 7, 15}, 0.8, kAmp);
    const std::vector<float> tail(out.end() - long(kRate / 2), out.end());
    for (int h : {1, 3, 7, 15}) {
        const double level = lumora::test::toneMagnitude(tail.data(), tail.size(), h * kBase, kRate);
        EXPECT_NEAR(20.0 * std::log10(level / kAmp), 0.0, 0.5) << "harmonic " << h;
    }
}

// Thru 0 (the default) gives the voices alone; Thru 0 dB passes the input as it is.
// The period is found down to the lowest pitch tracked (1/95 s), with or without the even
// partials: below about 99 Hz the detector's lags stopped short of the period and a spurious
// peak won (97 Hz read as 1.95 or 4.1 ms instead of 10.3 ms).
TEST(Harmonizer, FindsThePeriodDownToTheLowestPitch) {
    const struct {
        double hz;
        std::initializer_list<int> harmonics;
    } kCases[] = {{97.0, {1, 2, 3, 4, 5}}, {97.0, {1, 3, 5, 7}}, {110.0, {1, 2, 3, 4, 5}}, {150.0, {2, 3, 4}},
                  {220.0, {1, 2, 3}},       {330.0, {1}}};
    for (const auto& c : kCases) {
        PatchRig rig;
        rig.playPartials(c.hz, c.harmonics, 0.4, 0.1f);
        EXPECT_NEAR(rig.module().period(), kRate / c.hz, kRate / c.hz * 0.01) << c.hz << " Hz";
    }
}

TEST(Harmonizer, ThruSetsTheDryLevel) {
    PatchRig silent;
    EXPECT_LT(lumora::test::peak(silent.play(220.0, 0.2)), 1e-9);
    PatchRig full({{Harmonizer::kThru, 1.0f}});
    const auto out = full.play(220.0, 0.5);
    const double dry = 0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * double(out.size() - 1) / kRate);
    EXPECT_NEAR(out.back(), dry, 1e-4);
    EXPECT_NEAR(lumora::test::rms(out.data() + out.size() / 2, out.size() / 2), 0.5 / std::sqrt(2.0), 0.01);
}

// Test 50 % replaces the input with a 1000 Hz sine of amplitude 0.25.
TEST(Harmonizer, TestToneReplacesTheInput) {
    PatchRig rig({{Harmonizer::kThru, 1.0f}, {Harmonizer::kTest, 0.5f}});
    const auto out = rig.play(220.0, 0.5);
    const std::vector<float> tail(out.end() - long(kRate / 4), out.end());
    EXPECT_NEAR(lumora::test::zeroCrossingFrequency(tail.data(), tail.size(), kRate), 1000.0, 2.0);
    EXPECT_NEAR(lumora::test::peak(tail), 0.25, 0.002);
    EXPECT_LT(lumora::test::toneMagnitude(tail.data(), tail.size(), 220.0, kRate), 1e-3);
}

// Without voices and with Thru 0, the output stays flagged silent; a sounding input through Thru
// or the test tone clears the flag (the voices' part is in the first test).
TEST(Harmonizer, OutputSilentFlagFollowsWhatSounds) {
    struct Case {
        float thru, test;
        unsigned input;
        bool silent;
    };
    for (const Case& c : {Case{0, 0, 0, true}, Case{1, 0, 0, false}, Case{1, 0, orbPlugin::kStatusInputSilent, true},
                          Case{0, 0.5f, 0, true}, Case{1, 0.5f, orbPlugin::kStatusInputSilent, false}}) {
        fxtest::StreamAt info(kRate, kBlock);
        fxtest::Created m("Harmonizer", &info);
        m->setParameter(Harmonizer::kThru, c.thru);
        m->setParameter(Harmonizer::kTest, c.test);
        fxtest::takeValues(*m);
        Stereo s{size_t(kBlock)};
        float* ch[2] = {s.l.data(), s.r.data()};
        const float* in[2] = {s.l.data(), s.r.data()};
        unsigned status = c.input | orbPlugin::kStatusOutputSilent;
        m->prepare(&info);
        m->process(in, ch, kBlock, &status, 0);
        EXPECT_EQ((status & orbPlugin::kStatusOutputSilent) != 0, c.silent) << c.thru << " " << c.test;
    }
}

// Every rate of the conformance range keeps a decimation of at least 1 and a period search
// within the ring.
TEST(Harmonizer, DecimationStaysAtLeastOne) {
    for (auto [sr, factor] :
         {std::pair{4000.0f, 1}, std::pair{22050.0f, 3}, std::pair{48000.0f, 6}, std::pair{192000.0f, 26}}) {
        fxtest::StreamAt info(sr, 64);
        fxtest::Created m("Harmonizer", &info);
        EXPECT_EQ(static_cast<Harmonizer&>(*m).decimation(), factor);
        Stereo s = fxtest::tone(220.0, 0.5f, sr, size_t(sr / 2));
        s.run(*m, 64);
        EXPECT_TRUE(s.clean());
    }
}

// One NaN and one infinity in one block of the input while a chord is held: the output is finite
// in that block and after it (the period tracker, its history and the voices never keep them).
TEST(Harmonizer, ANonFiniteInputSampleDoesNotLatchWhileAChordIsHeld) {
    PatchRig rig;
    rig.play(220.0, 0.3);
    for (uint8_t note : {64, 67, 72})
        rig.midi(0x90, note, 100);
    EXPECT_EQ(fxtest::nonFiniteFramesAfterSpoiledBlock(rig.module(), rig.info), 0);
}
