// The audio-input instrument in a patch of an engine instance, the host's input fed through the
// instance: the ring's sidebands and the note's pitch, the band-pass at the note, the gate's
// high-pass, the noise source, mono inputs in every input setting, the voice limit and the Thru
// that stays silent once the patch goes away. A rendered second allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/live/AudioInputSynth.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace {

using Orb::Zx::AudioInputSynth;
using Orb::Zx::ZxVoice;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

struct InputSynthRig {
    zxtest::EngineRig rig;
    Orb::Zx::ZxPatch* patch = nullptr;
    AudioInputSynth* synth = nullptr;
    std::vector<std::vector<float>> input;
    std::vector<float> left, right;
    std::function<float(long, int)> source = [](long, int) { return 0.0f; }; // (frame, channel)
    long frame = 0;

    explicit InputSynthRig(int inputChannels = 2) : rig(2, kBlock, kRate) {
        rig.info.setInputCount(inputChannels);
        rig.instance->prepare(&rig.info);
        patch = rig.addPatch({"AudioInputSynth"});
        synth = zxtest::partAs<AudioInputSynth>(patch, 0);
        input.assign(size_t(inputChannels), std::vector<float>(kBlock));
        set(AudioInputSynth::kThru, 0.0f);
        rig.instance->prepare(&rig.info); // the Thru starts at its value instead of gliding there
    }
    void set(int index, float x) { synth->setParameter(index, x); }
    void note(int key, int velocity = 127) {
        const uint8_t m[3] = {uint8_t(velocity ? 0x90 : 0x80), uint8_t(key), uint8_t(velocity)};
        patch->handleMidi(m);
    }
    void render(long frames) {
        while (frames > 0) {
            const int n = int(std::min<long>(kBlock, frames));
            const float* in[2] = {};
            for (size_t c = 0; c < input.size(); ++c) {
                for (int i = 0; i < n; ++i)
                    input[c][size_t(i)] = source(frame + i, int(c));
                in[c] = input[c].data();
            }
            for (auto& h : rig.host)
                std::fill(h.begin(), h.end(), 0.0f);
            rig.instance->process(in, rig.hostPointers.data(), n, &rig.status, 0);
            for (int i = 0; i < n; ++i) {
                left.push_back(rig.out(0, i));
                right.push_back(rig.out(1, i));
            }
            frame += n;
            frames -= n;
        }
    }
    float voiceLevel() {
        int size = 0;
        return *static_cast<const float*>(synth->getData(AudioInputSynth::kVoiceLevelCode, &size));
    }
    int voices(int state) const {
        int n = 0;
        for (ZxVoice* v = synth->ownVoices(); v; v = v->nextOwn)
            n += v->voiceState == state;
        return n;
    }
};

float sine(double hz, long frame, float level = 0.5f) {
    return level * float(std::sin(2.0 * M_PI * hz * double(frame) / kRate));
}

double levelAt(const std::vector<float>& x, size_t from, double hz) {
    return lumora::test::toneMagnitude(x.data() + from, x.size() - from, hz, kRate);
}

TEST(AudioInputSynth, RingGivesTheSidebandsOfTheNotesPitch) {
    struct Case {
        float fine;
        double hz; // the note's pitch
    } cases[] = {{0.5f, 440.0}, {1.0f, 440.0 * std::pow(2.0, 1.0 / 12.0)}, {0.0f, 440.0 / std::pow(2.0, 1.0 / 12.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fine);
        InputSynthRig r;
        r.set(AudioInputSynth::kMode, 0.5f);
        r.set(AudioInputSynth::kFine, c.fine);
        r.source = [](long f, int) { return sine(1000.0, f); };
        r.note(69);
        r.render(24000);
        const double lower = levelAt(r.left, 4800, 1000.0 - c.hz), upper = levelAt(r.left, 4800, 1000.0 + c.hz);
        const double carrier = levelAt(r.left, 4800, 1000.0);
        EXPECT_GT(lower, 0.1);
        EXPECT_NEAR(lumora::test::toDb(upper / lower), 0.0, 1.0);
        EXPECT_LT(lumora::test::toDb(carrier / lower), -30.0);
        EXPECT_TRUE(lumora::test::isClean(r.left));
    }
}

// Reso rings a narrow band at the note; a tone at the note comes out of the resonator at unity,
// so the output is half the Gate's (the Reso gain is halved), measured on the output with Thru 0
// (it was 34 dB above the Gate's).
TEST(AudioInputSynth, ResoRingsANarrowBandAtTheNoteAtHalfTheGateGain) {
    const auto run = [](float mode, double hz) {
        InputSynthRig r;
        r.set(AudioInputSynth::kMode, mode);
        r.source = [hz](long f, int) { return sine(hz, f, 0.25f); };
        r.note(69);
        r.render(24000);
        return std::make_pair(lumora::test::rms(r.left.data() + 12000, 12000), r.voiceLevel());
    };
    const auto at = run(1.0f, 440.0), above = run(1.0f, 880.0), below = run(1.0f, 220.0);
    EXPECT_GT(lumora::test::toDb(at.first / above.first), 30.0);
    EXPECT_GT(lumora::test::toDb(at.first / below.first), 30.0);
    const auto gate = run(0.0f, 440.0);
    EXPECT_NEAR(at.second / gate.second, 0.5, 0.01);
    EXPECT_NEAR(lumora::test::toDb(at.first / gate.first), -6.02, 1.0);
}

// With Thru at 0 only the voices sound: before any note, and once a note's gate has closed, the
// output is silent, whatever the input.
TEST(AudioInputSynth, AClosedGatePassesNothingWithThruAtZero) {
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(mode);
        InputSynthRig r;
        r.set(AudioInputSynth::kMode, mode);
        r.source = [](long f, int) { return sine(440.0, f); };
        r.render(4800);
        EXPECT_EQ(lumora::test::peak(r.left), 0.0f);
        r.note(69);
        r.render(9600);
        EXPECT_GT(lumora::test::peak(r.left.data() + 4800, 9600), 0.01f) << "the gate opened";
        r.note(69, 0);
        r.render(48000);
        EXPECT_EQ(r.synth->ownVoices(), nullptr);
        const size_t end = r.left.size();
        r.render(4800);
        EXPECT_EQ(lumora::test::peak(r.left.data() + end, 4800), 0.0f);
        EXPECT_EQ(lumora::test::peak(r.right.data() + end, 4800), 0.0f);
    }
}

TEST(AudioInputSynth, GatePassesTheInputThroughItsHighPassAndEnvelope) {
    InputSynthRig r;
    r.source = [](long f, int c) { return c == 0 ? sine(1000.0, f) : 0.5f; }; // a tone left, DC right
    r.note(60);
    r.render(9600);
    // The tone at the level it came in, halved by the centre pan; the DC gone with the 20 Hz
    // pole (time constant rate / 125 samples).
    EXPECT_NEAR(lumora::test::toDb(lumora::test::rms(r.left.data() + 4800, 4800) / (0.5 / std::sqrt(2.0))), -6.02,
                0.5);
    EXPECT_NEAR(r.right[200], 0.25f * std::exp(-200.0f * 125.0f / kRate), 0.02f);
    EXPECT_LT(std::fabs(r.right.back()), 0.01f);
    // Released, the voice fades and ends.
    r.note(60, 0);
    r.render(24000);
    EXPECT_LT(lumora::test::peak(r.left.data() + r.left.size() - 4800, 4800), 1e-4);
    EXPECT_EQ(r.synth->ownVoices(), nullptr);
}

TEST(AudioInputSynth, NoiseIsUniformWithinAQuarter) {
    InputSynthRig r;
    r.set(AudioInputSynth::kInput, 1.0f);
    r.set(AudioInputSynth::kThru, 0.5f); // 0 dB
    r.render(48000);
    const std::vector<float> x(r.left.begin() + 4800, r.left.end());
    double sum = 0.0, squares = 0.0;
    float lo = 1.0f, hi = -1.0f;
    for (float v : x) {
        sum += v;
        squares += double(v) * v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, -0.2501f);
    EXPECT_LE(hi, 0.2501f);
    EXPECT_LT(lo, -0.24f);
    EXPECT_GT(hi, 0.24f);
    EXPECT_NEAR(sum / double(x.size()), 0.0, 0.005);
    EXPECT_NEAR(squares / double(x.size()), 0.25 / 12.0, 0.002); // a uniform spread of 0.5
    EXPECT_EQ(r.left, r.right);
}

TEST(AudioInputSynth, AMonoInputFeedsBothChannelsInEveryInputSetting) {
    for (float input : {0.0f, 1.0f / 3.0f, 2.0f / 3.0f}) {
        SCOPED_TRACE(input);
        InputSynthRig r(1);
        r.set(AudioInputSynth::kInput, input);
        r.set(AudioInputSynth::kThru, 0.5f);
        r.source = [](long f, int) { return sine(500.0, f); };
        r.note(60);
        r.render(4800);
        EXPECT_GT(lumora::test::rms(r.left), 0.3);
        EXPECT_EQ(r.left, r.right);
    }
}

TEST(AudioInputSynth, AFifthNoteEndsTheWeakestOfFour) {
    InputSynthRig r;
    r.source = [](long f, int) { return sine(300.0, f); };
    for (int key : {60, 62, 64, 65}) {
        r.note(key);
        r.render(512);
    }
    EXPECT_EQ(r.voices(ZxVoice::kSounding), 4);
    r.note(67);
    r.render(1);
    EXPECT_EQ(r.voices(ZxVoice::kSounding), 4);
    EXPECT_EQ(r.voices(ZxVoice::kKilled), 1);
    r.render(4800);
    EXPECT_EQ(r.voices(ZxVoice::kKilled), 0) << "the ended voice went back to the pool";
}

TEST(AudioInputSynth, ThruStaysSilentOnceThePatchGoesAway) {
    InputSynthRig r;
    r.source = [](long f, int) { return sine(700.0, f); };
    r.set(AudioInputSynth::kThru, 0.5f);
    r.render(4800);
    EXPECT_GT(lumora::test::rms(r.left.data() + 2400, 2400), 0.3);
    EXPECT_TRUE(r.synth->setData(Orb::Zx::ZxPatch::kCodeDisable, nullptr, 0));
    r.set(AudioInputSynth::kThru, 1.0f);
    r.left.clear();
    r.render(48000); // the Thru glides down with a time constant of rate / 32 samples
    EXPECT_LT(lumora::test::peak(r.left.data() + 43200, 4800), 1e-6);
}

TEST(AudioInputSynth, ARenderedSecondAllocatesNothing) {
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        InputSynthRig r;
        r.set(AudioInputSynth::kMode, mode);
        r.source = [](long f, int) { return sine(330.0, f); };
        r.render(512);
        r.left.reserve(60000);
        r.right.reserve(60000);
        size_t allocations = 0;
        {
            lumora::test::AudioThreadScope scope;
            for (int key : {57, 60, 64, 67, 71})
                r.note(key);
            r.render(48000);
            allocations = scope.allocations() + scope.frees();
        }
        EXPECT_EQ(allocations, 0u) << mode;
    }
}

} // namespace
