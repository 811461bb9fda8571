#include "engine/core/ZxStageBank.h"

#include <algorithm>

namespace Orb::Zx {

void ZxFilterBank7::init() {
    stageCount = 1;
    guardA = guardB = kDenormalGuard;
    state = 0.0f;
    for (auto& s : stages)
        reset(&s);
}

void ZxFilterBank7::reset(ZxFilterStage* s) {
    if (!s)
        return;
    s->input = s->output = &s->value;
    s->count = 0;
    s->value = 0.0f;
    s->stateA = s->stateB = 0.0;
    s->spare = 0;
}

void ZxLatticeFilter::allocate(int32_t size) {
    release();
    if (size <= 0)
        return;
    stateBuffer = new float[size_t(size)];
    std::fill(stateBuffer, stateBuffer + size, 0.0f);
    stateSize = size;
}

void ZxLatticeFilter::release() {
    delete[] stateBuffer;
    stateBuffer = nullptr;
    stateSize = 0;
}

} // namespace Orb::Zx
