// The host input as the bus manager maps it and the AudioInput module brings it in, and the
// oscilloscope's display requests.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/utility/AudioInput.h"
#include "engine/effects/utility/Oscilloscope.h"
#include "tests/engine/effects/EffectHarness.h"

#include <array>
#include <cmath>
#include <vector>

namespace {

using Orb::Zx::AudioInput;
using Orb::Zx::Oscilloscope;
using Orb::Zx::ZxStreamManager;

constexpr int kBlock = 512;

// Host input channel k carries the constant k + 1, so a slot tells which channel it took.
TEST(HostInput, SlotsFollowTheLayoutInEngineOrder) {
    const std::array<std::array<int, 8>, 9> expected = {{
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, 0, 0, 0, 0},
        {1, 2, 0, 0, 0, 0, 0, 0},
        {1, 3, 0, 0, 2, 0, 0, 0},
        {1, 2, 3, 4, 0, 0, 0, 0},
        {1, 3, 4, 5, 2, 0, 0, 0},
        {1, 3, 4, 5, 2, 6, 0, 0},
        {1, 5, 6, 7, 3, 0, 2, 4},
        {1, 5, 6, 7, 3, 8, 2, 4},
    }};
    const std::array<int, 9> slotCounts = {0, 1, 2, 5, 4, 5, 6, 7, 8};
    std::vector<std::vector<float>> host(8);
    const float* inputs[8];
    for (int c = 0; c < 8; ++c) {
        host[size_t(c)].assign(kBlock, float(c + 1));
        inputs[c] = host[size_t(c)].data();
    }
    std::vector<float> outL(kBlock), outR(kBlock);
    float* outputs[2] = {outL.data(), outR.data()};
    for (int layout = 0; layout <= 8; ++layout) {
        SCOPED_TRACE(layout);
        ZxStreamManager streams;
        streams.configure(kBlock, 2, 2, layout);
        EXPECT_EQ(streams.hostInputLayout(), layout);
        EXPECT_EQ(streams.hostInputSlotCount(), slotCounts[size_t(layout)]);
        streams.beginBlock(inputs, outputs, kBlock, 0);
        const float* const* slots = streams.hostInputSlots();
        ASSERT_NE(slots, nullptr);
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(slots[s][0], float(expected[size_t(layout)][size_t(s)])) << s;
            EXPECT_EQ(slots[s][kBlock - 1], float(expected[size_t(layout)][size_t(s)])) << s;
        }
    }
    // No input array at all, or a channel the host left out: silence.
    ZxStreamManager streams;
    streams.configure(kBlock, 2, 2);
    EXPECT_EQ(streams.hostInputLayout(), 2);
    streams.beginBlock(nullptr, outputs, kBlock, 0);
    EXPECT_EQ(streams.hostInputSlots()[0][0], 0.0f);
    const float* gap[2] = {inputs[0], nullptr};
    streams.beginBlock(gap, outputs, kBlock, 0);
    EXPECT_EQ(streams.hostInputSlots()[1][7], 0.0f);
    EXPECT_EQ(ZxStreamManager().hostInputSlots(), nullptr); // before configure
}

// An AudioInput in a patch whose bus manager carries a host input of a given layout.
struct InputRig {
    fxtest::StreamAt info{44100.0f, kBlock};
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    kxDSP* module = nullptr;
    std::vector<std::vector<float>> host, bus;
    std::vector<std::vector<float>> hostOut{8, std::vector<float>(kBlock)};

    InputRig(int layout, int channels) : host(8, std::vector<float>(kBlock)), bus(8, std::vector<float>(kBlock)) {
        info.setInputCount(channels);
        info.setOutputCount(channels);
        streams.configure(kBlock, channels, channels, layout);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "AudioInput"));
        patch->prepare(&info);
        module = patch->part(0);
    }
    // One block: host inputs and module inputs as they are; answers the status.
    unsigned run(unsigned status = 0) {
        const float* in[8];
        float* out[8];
        for (int c = 0; c < 8; ++c) {
            in[c] = host[size_t(c)].data();
            out[c] = bus[size_t(c)].data();
        }
        float* outs[8];
        for (int c = 0; c < 8; ++c)
            outs[c] = hostOut[size_t(c)].data();
        streams.beginBlock(in, outs, kBlock, 0);
        module->process(const_cast<const float**>(out), out, kBlock, &status, 0);
        return status;
    }
    float meter() {
        int size = 0;
        const auto* v = static_cast<const float*>(module->getData(AudioInput::kMeterCode, &size));
        EXPECT_EQ(size, 4);
        return *v;
    }
};

TEST(AudioInput, AStereoInputIsAddedWithItsDcRemoved) {
    InputRig rig(2, 2);
    // A constant on the host input decays with a time constant of rate / 125 samples.
    for (auto& c : rig.host)
        std::fill(c.begin(), c.end(), 0.5f);
    std::vector<float> left;
    for (int b = 0; b < 4; ++b) {
        for (auto& c : rig.bus)
            std::fill(c.begin(), c.end(), 0.0f);
        rig.run();
        left.insert(left.end(), rig.bus[0].begin(), rig.bus[0].end());
    }
    EXPECT_NEAR(left[0], 0.5f, 0.01f);
    EXPECT_NEAR(left[353] / left[0], std::exp(-1.0f), 0.01f); // 44100 / 125 = 352.8
    EXPECT_LT(std::fabs(left.back()), 0.01f);
    // A tone passes, the host's and the module's own input summed.
    InputRig tone(2, 2);
    for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < kBlock; ++i) {
            const float t = float(b * kBlock + i) / 44100.0f;
            tone.host[0][size_t(i)] = 0.25f * std::sin(2.0f * float(M_PI) * 1000.0f * t);
            tone.bus[0][size_t(i)] = 0.25f * std::sin(2.0f * float(M_PI) * 1500.0f * t);
        }
        tone.run();
    }
    for (int i = 0; i < kBlock; i += 37) {
        const float t = float(19 * kBlock + i) / 44100.0f;
        const float want = 0.25f * std::sin(2.0f * float(M_PI) * 1000.0f * t) + 0.25f * std::sin(2.0f * float(M_PI) * 1500.0f * t);
        EXPECT_NEAR(tone.bus[0][size_t(i)], want, 0.01f) << i;
    }
    EXPECT_NEAR(tone.meter(), 0.15f * std::log(0.25f) + 1.0f, 0.01f);
    EXPECT_EQ(tone.meter(), tone.meter()); // read twice before a block: the same value
}

TEST(AudioInput, LayoutsFillTheirChannelsOnly) {
    struct Case {
        int layout, channels;
        std::array<bool, 6> written; // L, R, Ls, Rs, C, LFE
        bool surroundBits;
    };
    for (const Case& c : {Case{3, 6, {true, true, true, true, true, false}, true},
                          Case{1, 2, {true, false, false, false, false, false}, false},
                          Case{6, 6, {true, true, true, true, true, true}, true}}) {
        SCOPED_TRACE(c.layout);
        InputRig rig(c.layout, c.channels);
        for (int k = 0; k < 8; ++k)
            std::fill(rig.host[size_t(k)].begin(), rig.host[size_t(k)].end(), 0.1f * float(k + 1));
        for (auto& b : rig.bus)
            std::fill(b.begin(), b.end(), 7.0f);
        const unsigned status = rig.run(orbPlugin::kStatusInputSilent | orbPlugin::kStatusOutputSilent);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(rig.bus[size_t(k)][0] != 7.0f, c.written[size_t(k)]) << k;
        EXPECT_EQ((status & 0xF00000u) == 0xF00000u, c.surroundBits);
        EXPECT_FALSE(status & orbPlugin::kStatusOutputSilent);
    }
    // L, C, R: the host's middle channel lands on the centre, silence on the rears.
    InputRig lcr(3, 6);
    for (int k = 0; k < 3; ++k)
        std::fill(lcr.host[size_t(k)].begin(), lcr.host[size_t(k)].end(), 0.1f * float(k + 1));
    lcr.run();
    EXPECT_NEAR(lcr.bus[0][0], 0.1f, 1e-3);
    EXPECT_NEAR(lcr.bus[1][0], 0.3f, 1e-3);
    EXPECT_NEAR(lcr.bus[4][0], 0.2f, 1e-3);
    EXPECT_NEAR(lcr.bus[2][0], 0.0f, 1e-6);
}

TEST(AudioInput, NonFiniteHostSamplesReadAsSilenceAndLeaveNoTrace) {
    // A NaN, +Inf and -Inf in the host's first block: the module renders what it renders with
    // zeros in their place, in that block and after (its DC tracker would keep a NaN for good).
    InputRig bad(2, 2), clean(2, 2);
    const float kNonFinite[3] = {std::nanf(""), INFINITY, -INFINITY};
    for (int b = 0; b < 6; ++b) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i) {
                const float v = 0.3f * std::sin(0.05f * float(b * kBlock + i) + float(c));
                bad.host[size_t(c)][size_t(i)] = clean.host[size_t(c)][size_t(i)] = v;
            }
        if (b == 0)
            for (int k = 0; k < 3; ++k) {
                bad.host[0][size_t(10 + 100 * k)] = kNonFinite[k];
                bad.host[1][size_t(kBlock - 1 - k)] = kNonFinite[k];
                clean.host[0][size_t(10 + 100 * k)] = clean.host[1][size_t(kBlock - 1 - k)] = 0.0f;
            }
        for (InputRig* rig : {&bad, &clean})
            for (auto& c : rig->bus)
                std::fill(c.begin(), c.end(), 0.0f);
        bad.run();
        clean.run();
        if (b == 0) {
            EXPECT_TRUE(std::isnan(bad.host[0][10])); // the host's own buffer is left as it is
        }
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(bad.bus[size_t(c)], clean.bus[size_t(c)]) << "block " << b << ", channel " << c;
            for (float v : bad.bus[size_t(c)])
                ASSERT_TRUE(std::isfinite(v)) << "block " << b;
        }
    }
}

TEST(AudioInput, WithoutAPatchTheHostInputIsAbsent) {
    fxtest::StreamAt info(44100.0f, 64);
    fxtest::Created m("AudioInput", &info);
    fxtest::Stereo s(64, 0.25f);
    s.run(*m, 64);
    EXPECT_NEAR(s.l[0], 0.25f, 1e-3); // the module's own input, DC filter just starting
}

// The oscilloscope over a 100 Hz sine (441 samples a period) at 44.1 kHz.
struct ScopeRig {
    fxtest::StreamAt info{44100.0f, 441};
    fxtest::Created scope{"Oscilloscope", &info};
    void feed(int periods, float amplitude) {
        fxtest::Stereo s(441);
        for (int p = 0; p < periods; ++p) {
            for (int i = 0; i < 441; ++i)
                s.l[size_t(i)] = s.r[size_t(i)] = amplitude * std::sin(2.0f * float(M_PI) * (float(i) + 0.3f) / 441.0f);
            const fxtest::Stereo before = s;
            s.run(*scope, 441);
            EXPECT_EQ(s.l, before.l); // the signal passes untouched
        }
    }
    bool request(int32_t points, int16_t* pairs, int size = 16) {
        Oscilloscope::Request r{points, pairs};
        return scope->setData(0, &r, size);
    }
};

TEST(Oscilloscope, TheDisplayEndsAtTheNewestRisingCrossing) {
    ScopeRig rig;
    rig.feed(10, 0.5f); // the stored sums peak at 2
    std::vector<int16_t> pairs(2 * 441, 99);
    ASSERT_TRUE(rig.request(441, pairs.data()));
    // 441 points at two ring samples each span 882 samples: two periods, oldest first. The
    // newest point sits just below the crossing, the one a quarter period (55 points) before it
    // at the trough, full scale after the automatic zoom.
    EXPECT_LE(pairs[2 * 440 + 1], 0);
    EXPECT_GT(pairs[2 * 440], -1500);
    EXPECT_NEAR(pairs[2 * (440 - 55)], -32760, 400);
    EXPECT_NEAR(pairs[2 * (440 - 165) + 1], 32760, 400);
    EXPECT_NEAR(pairs[2 * (440 - 55 - 220)], -32760, 400); // a period earlier
    const float trigger = static_cast<Oscilloscope&>(*rig.scope).trigger();
    const float fraction = trigger - std::floor(trigger);
    EXPECT_NEAR(fraction, 0.7f, 0.05f); // the crossing falls 0.3 samples before a sample
}

TEST(Oscilloscope, RequestsOutsideTheContractAreRefused) {
    ScopeRig rig;
    rig.feed(2, 0.01f); // quiet: the zoom lifts it
    std::vector<int16_t> pairs(2 * 1001, 99);
    EXPECT_FALSE(rig.request(0, pairs.data()));
    EXPECT_FALSE(rig.request(1001, pairs.data()));
    EXPECT_FALSE(rig.request(-3, pairs.data()));
    EXPECT_FALSE(rig.request(10, nullptr));
    EXPECT_FALSE(rig.request(10, pairs.data(), 15));
    EXPECT_FALSE(rig.request(10, pairs.data(), 17));
    EXPECT_FALSE(rig.scope->setData(1, pairs.data(), 16));
    for (int16_t v : pairs)
        ASSERT_EQ(v, 99);
    ASSERT_TRUE(rig.request(1000, pairs.data()));
    std::fill(pairs.begin(), pairs.end(), int16_t(99));
    ASSERT_TRUE(rig.request(1, pairs.data()));
    EXPECT_EQ(pairs[2], 99); // one point written, nothing after it
    int16_t top = 0;
    ASSERT_TRUE(rig.request(100, pairs.data()));
    for (int i = 0; i < 200; ++i)
        top = std::max<int16_t>(top, pairs[size_t(i)]);
    EXPECT_GT(top, 10000); // 0.04 peak zoomed by 34398 / 0.09
}

} // namespace
