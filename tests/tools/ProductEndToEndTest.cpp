// End-to-end tests of the product plug-in library through the host program's code path. The
// blocks are rendered directly (no idle ticks): see the product notes in the host binding.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"
#include "tools/host/PluginHost.h"

using namespace lumora::host;

namespace {

const std::string kProduct = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct ProductRig {
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginInstance> instance;
    std::string error;

    explicit ProductRig(AAX_EStemFormat format = AAX_eStemFormat_Stereo, uint32_t seed = 5) {
        library = PluginLibrary::load(kProduct, &error);
        if (!library)
            return;
        library->seedRandom(seed);
        instance = PluginInstance::create(*library, format, kRate, &error);
        if (instance)
            library->seedRandom(seed);
    }
    ~ProductRig() { instance.reset(); }

    // Renders `blocks` blocks; `at(block)` may change the instance before a block.
    std::vector<std::vector<float>> render(int blocks, const std::function<void(int)>& at = {}) {
        const int channels = instance->outputChannels();
        auto out = std::vector<std::vector<float>>(size_t(channels));
        auto buffers = std::vector<std::vector<float>>(size_t(channels), std::vector<float>(kBlock));
        std::vector<float*> ptrs;
        for (auto& b : buffers)
            ptrs.push_back(b.data());
        for (int k = 0; k < blocks; ++k) {
            if (at)
                at(k);
            instance->render(ptrs.data(), kBlock);
            instance->midi().packets.clear();
            for (int c = 0; c < channels; ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), buffers[size_t(c)].begin(),
                                      buffers[size_t(c)].end());
        }
        return out;
    }
    void chord(std::initializer_list<uint8_t> notes, uint32_t frame = 0) {
        for (uint8_t n : notes)
            instance->midi().packets.push_back(AAX_CMidiPacket{frame, 3, {0x90, n, 100, 0}, false});
    }
};

TEST(ProductEndToEnd, AChordHasItsFundamentalsAndOnlyFiniteSamples) {
    ProductRig rig;
    ASSERT_TRUE(rig.instance) << rig.error;
    auto out = rig.render(200, [&](int k) {
        if (k == 0)
            rig.chord({57, 61, 64}); // A3 C#4 E4
    });
    ASSERT_TRUE(lumora::test::isClean(out[0]));
    const std::vector<float> part(out[0].begin() + 16384, out[0].begin() + 16384 + 32768);
    ASSERT_GT(lumora::test::rms(part), 1e-3);
    const double between = lumora::test::toneMagnitude(part.data(), part.size(), 236.0, kRate);
    for (double f : {220.0, 277.18, 329.63})
        EXPECT_GT(lumora::test::toneMagnitude(part.data(), part.size(), f, kRate), 4.0 * between) << f;
}

TEST(ProductEndToEnd, MovingANoteBy200FramesMovesItsSoundBy200Samples) {
    std::vector<float> out[2];
    const uint32_t at[2] = {100, 300};
    for (int k = 0; k < 2; ++k) {
        ProductRig rig(AAX_eStemFormat_Stereo, 17);
        ASSERT_TRUE(rig.instance) << rig.error;
        // One 2048-frame host block: the DSP gets 1024 + 1024 with the note inside the first.
        std::vector<float> l(2048), r(2048);
        float* outs[2] = {l.data(), r.data()};
        rig.chord({64}, at[k]);
        rig.instance->render(outs, 2048);
        out[k] = l;
    }
    int onset[2] = {-1, -1};
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < out[k].size() && onset[k] < 0; ++i)
            if (out[k][i] != 0.0f)
                onset[k] = int(i);
    ASSERT_GE(onset[0], 100);
    EXPECT_EQ(onset[1] - onset[0], 200);
    // The voice's control work runs on a fixed millisecond grid, so the shifted note is not
    // sample-identical, only equally loud.
    const double a = lumora::test::rms(out[0].data() + onset[0], 1024);
    const double b = lumora::test::rms(out[1].data() + onset[1], 1024);
    EXPECT_NEAR(lumora::test::toDb(a / b), 0.0, 0.5);
}

TEST(ProductEndToEnd, MonoIsTheFoldOfTheStereoRenderAndBypassPassesTheInput) {
    ProductRig stereo(AAX_eStemFormat_Stereo, 9), mono(AAX_eStemFormat_Mono, 9);
    ASSERT_TRUE(stereo.instance && mono.instance) << stereo.error << mono.error;
    auto s = stereo.render(40, [&](int k) {
        if (k == 0)
            stereo.chord({60, 67});
    });
    auto m = mono.render(40, [&](int k) {
        if (k == 0)
            mono.chord({60, 67});
    });
    ASSERT_EQ(m.size(), 1u);
    double worst = 0.0;
    for (size_t i = 0; i < m[0].size(); ++i)
        worst = std::max(worst, std::fabs(double(m[0][i]) - 0.7017 * (double(s[0][i]) + s[1][i])));
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(lumora::test::peak(m[0]), 1e-3);

    std::string error;
    ASSERT_TRUE(stereo.instance->setParameterText("Master Bypass", "on", &error)) << error;
    auto b = stereo.render(4, [&](int) { stereo.chord({72}); });
    EXPECT_EQ(lumora::test::peak(b[0]), 0.0); // the host's silent inputs, not the synthesizer
}

TEST(ProductEndToEnd, StateRestoredIntoAFreshInstanceRendersTheSameSamples) {
    std::vector<PluginInstance::Chunk> chunks;
    std::vector<std::vector<float>> first;
    std::string error;
    {
        ProductRig a(AAX_eStemFormat_Stereo, 21);
        ASSERT_TRUE(a.instance) << a.error;
        ASSERT_TRUE(a.instance->setParameterText("Master Width", "20", &error)) << error;
        ASSERT_TRUE(a.instance->saveChunks(&chunks, &error)) << error;
        a.library->seedRandom(33);
        first = a.render(60, [&](int k) {
            if (k == 0)
                a.chord({50, 57, 62});
        });
    }
    ProductRig b(AAX_eStemFormat_Stereo, 21);
    ASSERT_TRUE(b.instance) << b.error;
    ASSERT_TRUE(b.instance->restoreChunks(chunks, &error)) << error;
    b.library->seedRandom(33);
    auto second = b.render(60, [&](int k) {
        if (k == 0)
            b.chord({50, 57, 62});
    });
    size_t firstDiff = first[0].size();
    for (size_t i = 0; i < first[0].size(); ++i)
        if (first[0][i] != second[0][i]) {
            firstDiff = i;
            break;
        }
    EXPECT_EQ(firstDiff, first[0].size())
        << (firstDiff < first[0].size() ? first[0][firstDiff] - second[0][firstDiff] : 0.0f);
    EXPECT_GT(lumora::test::peak(first[0]), 1e-3);
}

TEST(ProductEndToEnd, HostAutomationChangesTheSoundFromItsBlock) {
    ProductRig rig;
    ASSERT_TRUE(rig.instance) << rig.error;
    std::string error;
    auto out = rig.render(120, [&](int k) {
        if (k == 0)
            rig.chord({60, 64, 67});
        if (k == 80) {
            ASSERT_TRUE(rig.instance->setParameterText("Part A On", "Off", &error)) << error;
        }
    });
    const double before = lumora::test::rms(out[0].data() + 70 * kBlock, 10 * kBlock);
    const double unchanged = lumora::test::rms(out[0].data() + 79 * kBlock, kBlock);
    const double after = lumora::test::rms(out[0].data() + 100 * kBlock, 20 * kBlock);
    EXPECT_GT(before, 1e-3);
    EXPECT_GT(unchanged, 0.5 * before); // nothing changes before the block the host wrote at
    EXPECT_LT(after, 0.1 * before);
}

} // namespace

namespace {
// The test program's counting operator new serves the loaded library too (it imports it).
TEST(ProductEndToEnd, RenderingAllocatesNothingOnTheAudioThread) {
    ProductRig rig;
    ASSERT_TRUE(rig.instance);
    rig.chord({60, 64, 67});
    std::vector<float> l(2048), r(2048);
    float* outs[2] = {l.data(), r.data()};
    rig.instance->render(outs, 2048);
    rig.instance->midi().packets.clear();
    rig.instance->midi().packets.reserve(8);
    rig.chord({72});
    lumora::test::AudioThreadScope scope;
    rig.instance->render(outs, 2048);
    EXPECT_EQ(scope.allocations(), 0u);
}
} // namespace
