#pragma once
// A tempo-synced effect driven as the host drives it: a stream description with a tempo and a
// song position that advances block by block, a parent that can answer 'grve', and helpers that
// render a whole signal at a chosen block size.
#include "engine/core/ZxModuleRegistry.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/AllocCounter.h"

#include <memory>
#include <vector>

namespace lumora::test {

class GrooveHolder : public kxDSP_Parent {
public:
    float table[16] = {};
    bool answers = false;
    const void* getData(uint32_t code, int* size) override {
        if (code != orb::fourCC("grve") || !answers)
            return kxDSP_Parent::getData(code, size);
        *size = sizeof table;
        return table;
    }
};

struct TempoRig {
    kxStreamInfo info;
    GrooveHolder parent;
    std::unique_ptr<kxDSP> module;
    size_t audioAllocations = 0; // what process allocated or freed, over every render
    bool transportStands = false; // the song position stays where it is, as with a stopped host

    TempoRig(const char* type, float rate = 44100.0f, double bpm = 120.0, int block = 1536) {
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setTempo(bpm);
        registerBuiltinModuleTypes();
        module.reset(findModuleType(type)->create(static_cast<kxDSP_Parent*>(&parent), &info));
        module->prepare(&info);
    }
    ~TempoRig() {
        if (module)
            module->release();
        module.release();
    }
    void set(int index, float x) { module->setParameter(index, x); }

    // Renders the stereo input in blocks of `block` frames (the last one shorter), moving the
    // song position after each block as the host does (unless the transport stands). Returns
    // left and right outputs.
    void render(const std::vector<float>& inL, const std::vector<float>& inR, int block,
                std::vector<float>& outL, std::vector<float>& outR) {
        const size_t n = inL.size();
        outL.assign(n, 0.0f);
        outR.assign(n, 0.0f);
        std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
        for (size_t at = 0; at < n; at += size_t(block)) {
            const int m = int(std::min(size_t(block), n - at));
            std::copy(inL.begin() + long(at), inL.begin() + long(at) + m, l.begin());
            std::copy(inR.begin() + long(at), inR.begin() + long(at) + m, r.begin());
            const float* ins[2] = {l.data(), r.data()};
            float* outs[2] = {l.data(), r.data()};
            unsigned status = 0;
            {
                AudioThreadScope scope;
                module->process(ins, outs, m, &status, 0);
                audioAllocations += scope.allocations() + scope.frees();
            }
            std::copy(l.begin(), l.begin() + m, outL.begin() + long(at));
            std::copy(r.begin(), r.begin() + m, outR.begin() + long(at));
            if (!transportStands)
                info.advancePosition(m);
        }
    }
};

} // namespace lumora::test
