#pragma once
// What a sequencing part makes its instrument play, as heard: the first output channel of an
// engine rig rendered in fixed blocks, with the allocations and frees the audio thread made.
#include <cstddef>
#include <vector>

#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/support/AllocCounter.h"

namespace seqtest {

// Renders blocks until at least frames samples are heard; adds the audio thread's allocations
// and frees to *allocations.
inline std::vector<float> renderHeard(zxtest::EngineRig& rig, int block, size_t frames, size_t* allocations) {
    std::vector<float> left;
    while (left.size() < frames) {
        lumora::test::AudioThreadScope audio;
        rig.render(block);
        *allocations += audio.allocations() + audio.frees();
        left.insert(left.end(), rig.host[0].begin(), rig.host[0].begin() + block);
    }
    return left;
}

// A new patch of the rig holding a part of the given type above the test sine synth; null when
// the type cannot be inserted.
inline Orb::Zx::ZxPatch* partAboveSine(zxtest::EngineRig& rig, const char* type) {
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
    if (!patch->insertModule(0, type) || !patch->insertModule(1, "TestSineSynth"))
        return nullptr;
    patch->setPartChildCount(0, 1);
    rig.instance->addPatch(patch);
    return patch;
}

// The first sample louder than threshold, -1 when there is none.
inline int64_t firstHeard(const std::vector<float>& x, float threshold = 1e-3f) {
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] > threshold || x[i] < -threshold)
            return int64_t(i);
    return -1;
}

} // namespace seqtest
