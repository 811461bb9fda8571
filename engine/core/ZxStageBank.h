#pragma once
// A bank of up to seven chained processing stages that modules link through pointers, and the
// state buffer of the lattice filter. The owning module decides what the pointers address and
// what the state holds while processing; these records fix the layout and the empty state.
#include <cstdint>

namespace Orb::Zx {

struct ZxFilterStage {
    float* input = nullptr;  // points at `value` while the stage is empty
    float* output = nullptr; // likewise
    int32_t count = 0;
    float value = 0.0f;
    double stateA = 0.0;
    int32_t spare = 0;
    double stateB = 0.0;
};

struct ZxFilterBank7 {
    static constexpr int kStages = 7;
    static constexpr float kDenormalGuard = 1e-8f;

    int32_t stageCount = 1;
    float guardA = kDenormalGuard;
    float state = 0.0f;
    float guardB = kDenormalGuard;
    ZxFilterStage stages[kStages];

    ZxFilterBank7() { init(); }
    // One stage, both guards set, every stage empty. [main thread]
    void init();
    // The stage's pointers address its own value; count, value and state are cleared.
    // [any thread]
    static void reset(ZxFilterStage* stage);
};

// The lattice filter of the MIDI vocoder: its state buffer and the buffer's release.
struct ZxLatticeFilter {
    float* stateBuffer = nullptr; // allocated with new float[]
    int32_t stateSize = 0;

    ZxLatticeFilter() = default;
    ~ZxLatticeFilter() { release(); }
    ZxLatticeFilter(const ZxLatticeFilter&) = delete;
    ZxLatticeFilter& operator=(const ZxLatticeFilter&) = delete;

    // Sizes and clears the state buffer. [main thread]
    void allocate(int32_t size);
    // Frees the state buffer; a second call does nothing. [main thread]
    void release();
};

} // namespace Orb::Zx
