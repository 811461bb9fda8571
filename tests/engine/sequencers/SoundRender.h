#pragma once
// What a sequencing part makes its instrument play, as heard: the first output channel of an
// engine rig rendered in fixed blocks, with the allocations and frees the audio thread made.
#include <cstddef>
#include <vector>

#include "tests/engine/core/EngineTestParts.h"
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

} // namespace seqtest
