#pragma once
// A surround module created by its registry type on a 5.1 stream (six channels in and out), run
// in place on six channel buffers, and its gain matrix measured with a constant on one input;
// a 5.1 patch with a chain of them.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace surroundtest {

enum Channel { L, R, Ls, Rs, C, Lfe, kChannels };

struct SurroundRig {
    kxStreamInfo info;
    kxDSP_Parent parent;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;
    std::array<std::vector<float>, kChannels> buffers;

    explicit SurroundRig(const char* type, float rate = 48000.0f, int block = 512) {
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setInputCount(kChannels);
        info.setOutputCount(kChannels);
        registerBuiltinModuleTypes();
        module.reset(createModule(&entry, type, &parent, &info));
        for (auto& b : buffers)
            b.assign(size_t(block), 0.0f);
    }
    // Sets a parameter and lets the module take it (a control tick and a ramp later).
    void set(int index, float x) {
        module->setParameter(index, x);
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i)
            run(int(buffers[0].size()));
    }
    // One block in place over the buffers; answers the status word.
    unsigned run(int frames, unsigned status = 0) {
        float* ch[kChannels];
        const float* in[kChannels];
        for (int c = 0; c < kChannels; ++c)
            ch[c] = buffers[size_t(c)].data(), in[c] = ch[c];
        module->process(in, ch, frames, &status, 0);
        return status;
    }
    // Every input held at a constant (others 0): the last output sample of each channel.
    std::array<float, kChannels> respond(const std::array<float, kChannels>& input, unsigned* status = nullptr) {
        for (int c = 0; c < kChannels; ++c)
            std::fill(buffers[size_t(c)].begin(), buffers[size_t(c)].end(), input[size_t(c)]);
        const unsigned s = run(int(buffers[0].size()));
        if (status)
            *status = s;
        std::array<float, kChannels> out{};
        for (int c = 0; c < kChannels; ++c)
            out[size_t(c)] = buffers[size_t(c)].back();
        return out;
    }
    // The gain from input channel `in` to each output.
    std::array<float, kChannels> column(int in) {
        std::array<float, kChannels> x{};
        x[size_t(in)] = 1.0f;
        return respond(x);
    }
};

// A six-channel patch whose bus manager is configured for 5.1: the chain built by type name
// behind an AudioInput that brings in the host's 5.1 input, processed in place on the engine's
// channel set, mixed into the host's six outputs by the output stage.
constexpr int kBlock = 512;
// Host output of each engine channel in a 5.1 host: L, C, R, Ls, Rs, LFE.
constexpr int kHostOf[6] = {0, 2, 3, 4, 1, 5};

struct PatchRig {
    kxStreamInfo info;
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    std::vector<std::vector<float>> work{8, std::vector<float>(kBlock)}, host{6, std::vector<float>(kBlock)},
        hostIn{6, std::vector<float>(kBlock)};
    std::array<double, 6> energy{}; // per host output, over the measured blocks

    explicit PatchRig(std::initializer_list<const char*> chain) {
        info.setSampleRate(48000.0f);
        info.setBlockSize(kBlock);
        info.setInputCount(6);
        info.setOutputCount(6);
        streams.configure(kBlock, 6, 6);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "AudioInput"));
        int at = 1;
        for (const char* type : chain)
            EXPECT_TRUE(patch->insertModule(at++, type)) << type;
        patch->prepare(&info);
    }
    // Blocks with a 300 Hz tone on engine channel `channel` of the host input, the host outputs
    // summed.
    void play(int channel, int blocks) {
        energy.fill(0.0);
        for (int b = 0; b < blocks; ++b) {
            for (auto& w : hostIn)
                std::fill(w.begin(), w.end(), 0.0f);
            for (int i = 0; i < kBlock; ++i)
                hostIn[size_t(kHostOf[channel])][size_t(i)] =
                    0.5f * std::sin(2.0f * float(M_PI) * 300.0f * float(b * kBlock + i) / 48000.0f);
            const float* in[6];
            for (int c = 0; c < 6; ++c)
                in[c] = hostIn[size_t(c)].data();
            float* w[8];
            for (int c = 0; c < 8; ++c)
                w[c] = work[size_t(c)].data();
            float* h[6];
            for (int c = 0; c < 6; ++c)
                h[c] = host[size_t(c)].data();
            streams.beginBlock(in, h, kBlock, 0);
            unsigned status = 0;
            patch->process(const_cast<const float**>(w), w, kBlock, &status, 0);
            streams.endBlock(kBlock, 0);
            for (int c = 0; c < 6; ++c)
                for (float v : host[size_t(c)])
                    energy[size_t(c)] += double(v) * v;
        }
    }
    double at(int engineChannel) const { return energy[size_t(kHostOf[engineChannel])]; }
};

} // namespace surroundtest
