// The metronome in a patch under an engine instance that records the 'play' reports, driven by a
// host transport at 44.1 kHz.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/utility/Metronome.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Orb::Zx::Metronome;

// An engine instance that keeps what it hears of 'play'.
class RecordingInstance : public Orb::Zx::ZxInstance {
public:
    using ZxInstance::ZxInstance;
    std::vector<int> plays;
    bool setData(uint32_t code, const void* data, int size) override {
        if (code == orb::fourCC("play") && size == 1)
            plays.push_back(*static_cast<const uint8_t*>(data));
        return ZxInstance::setData(code, data, size);
    }
};

struct MetronomeRig {
    kxStreamInfo info;
    RecordingInstance instance{nullptr, &info};
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    kxDSP* module = nullptr;
    std::vector<float> outL, outR;

    explicit MetronomeRig(double barBeats = 4.0) {
        info.setSampleRate(44100.0f);
        info.setBlockSize(512);
        info.setTempo(120.0);
        info.setBarLength(barBeats);
        streams.configure(512, 2, 2);
        patch = std::make_unique<Orb::Zx::ZxPatch>(&instance, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "Metronome"));
        patch->prepare(&info);
        module = patch->part(0);
    }
    ~MetronomeRig() { patch.reset(); }
    // Renders frames of the module's own outputs (silence in), the transport moving.
    void render(long frames, float* const* bus = nullptr) {
        std::vector<float> l(512), r(512);
        for (long done = 0; done < frames; done += 512) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            float* out[2] = {l.data(), r.data()};
            const float* in[2] = {l.data(), r.data()};
            if (bus)
                streams.beginBlock(nullptr, const_cast<float**>(bus), 512, 0);
            unsigned status = 0;
            module->process(in, out, 512, &status, 0);
            outL.insert(outL.end(), l.begin(), l.end());
            outR.insert(outR.end(), r.begin(), r.end());
            info.advancePosition(512);
        }
    }
};

// Where each click starts: a sample clearly above silence after a stretch of silence.
std::vector<long> onsets(const std::vector<float>& x) {
    std::vector<long> at;
    long quiet = 1000;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.05f && quiet > 500)
            at.push_back(long(i));
        quiet = std::fabs(x[i]) < 0.01f ? quiet + 1 : 0;
    }
    return at;
}

// Samples between the first two sign changes after an onset.
long halfWave(const std::vector<float>& x, long from) {
    long first = -1;
    for (long i = from + 1; i < from + 400; ++i)
        if ((x[size_t(i)] > 0) != (x[size_t(i - 1)] > 0)) {
            if (first < 0)
                first = i;
            else
                return i - first;
        }
    return -1;
}

TEST(Metronome, ClicksOnEveryBeatWithAnAccentedFirstBeat) {
    MetronomeRig rig;
    rig.module->setParameter(Metronome::kOn, 1.0f);
    rig.render(44100 * 4); // two bars and the next bar line
    const auto at = onsets(rig.outL);
    ASSERT_EQ(at.size(), 9u);
    for (size_t k = 1; k < at.size(); ++k)
        EXPECT_NEAR(at[k] - at[k - 1], 22050, 1) << k;
    for (size_t k = 0; k < at.size(); ++k) {
        const bool accent = k % 4 == 0;
        if (at[k] + 400 > long(rig.outL.size()))
            break;
        EXPECT_NEAR(std::fabs(rig.outL[size_t(at[k])]), accent ? 0.285f : 0.215f, 0.002f) << k;
        EXPECT_EQ(rig.outL[size_t(at[k])], rig.outR[size_t(at[k])]);
        // 500 Hz, the accent an octave higher: half waves of 44.1 and 22.05 samples.
        EXPECT_NEAR(halfWave(rig.outL, at[k]), accent ? 22 : 44, 1) << k;
    }
    EXPECT_LE(at[0], 1); // the transport starts on a bar line
}

TEST(Metronome, OddMetersClickEveryEighth) {
    MetronomeRig rig(3.5); // 7/8
    rig.module->setParameter(Metronome::kOn, 1.0f);
    rig.render(11025 * 15);
    const auto at = onsets(rig.outL);
    ASSERT_GE(at.size(), 14u);
    for (size_t k = 1; k < at.size(); ++k)
        EXPECT_NEAR(at[k] - at[k - 1], 11025, 1) << k;
    EXPECT_NEAR(std::fabs(rig.outL[size_t(at[7])]), 0.285f, 0.002f); // the next bar's first eighth
    EXPECT_NEAR(std::fabs(rig.outL[size_t(at[1])]), 0.215f, 0.002f);
}

// A bar shorter than a half beat still has one eighth: every half beat clicks, accented.
TEST(Metronome, ABarShorterThanAnEighthClicksEveryHalfBeat) {
    MetronomeRig rig(0.2);
    rig.module->setParameter(Metronome::kOn, 1.0f);
    rig.render(11025 * 4);
    const auto at = onsets(rig.outL);
    ASSERT_GE(at.size(), 4u);
    for (size_t k = 1; k < at.size(); ++k)
        EXPECT_NEAR(at[k] - at[k - 1], 11025, 1) << k;
    for (long a : at)
        EXPECT_NEAR(std::fabs(rig.outL[size_t(a)]), 0.285f, 0.002f);
}

TEST(Metronome, ReportsItsOnStateToTheInstance) {
    MetronomeRig rig;
    rig.render(512);
    EXPECT_TRUE(rig.instance.plays.empty()); // off from the start: nothing to report
    rig.module->setParameter(Metronome::kOn, 1.0f);
    rig.render(1024);
    rig.module->setParameter(Metronome::kOn, 0.0f);
    rig.render(1024);
    EXPECT_EQ(rig.instance.plays, (std::vector<int>{1, 0}));
}

TEST(Metronome, OutputBusOneAddsToTheMainMix) {
    MetronomeRig rig;
    rig.module->setParameter(Metronome::kOn, 1.0f);
    rig.module->setParameter(Metronome::kOutputBus, 1.0f / 16.0f);
    std::vector<float> hostL(512), hostR(512);
    float* host[2] = {hostL.data(), hostR.data()};
    rig.render(512, host);
    float peak = 0.0f;
    for (float v : hostL)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.285f, 0.002f); // the accented first beat, in the host's main outputs
    for (float v : rig.outL)
        EXPECT_EQ(v, 0.0f); // the module's own outputs stay as they were
}

TEST(Metronome, DecayFollowsItsSetting) {
    for (const auto& [x, seconds] : {std::pair{0.0f, 0.00091f}, std::pair{1.0f, 0.0821f}}) {
        MetronomeRig rig;
        rig.module->setParameter(Metronome::kDecay, x);
        rig.module->setParameter(Metronome::kOn, 1.0f);
        rig.render(4096);
        // The envelope after one time constant: 1/e of the start.
        const long n = long(seconds * 44100.0f);
        EXPECT_NEAR(std::fabs(rig.outL[size_t(n)]) / 0.285f, std::exp(-1.0f), 0.02f) << x;
    }
}

} // namespace
