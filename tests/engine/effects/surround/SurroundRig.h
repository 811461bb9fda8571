#pragma once
// A surround module created by its registry type on a 5.1 stream (six channels in and out), run
// in place on six channel buffers, and its gain matrix measured with a constant on one input.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

} // namespace surroundtest
