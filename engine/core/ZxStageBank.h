#pragma once
// A bank of up to seven chained processing stages that modules link through pointers, and the
// all-pole lattice filter with its Levinson-Durbin analysis. The owning module of the bank decides
// what the pointers address and what the state holds while processing.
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

// All-pole lattice (linear-prediction synthesis) filter driven by reflection coefficients and a
// gain that the caller owns. It keeps one state row per interleaved signal (`channels`), followed by
// two spare rows that the filter reserves but never reads.
struct ZxLatticeFilter {
    static constexpr int kFrameLength = 720; // samples filtered by one process call

    int32_t channels = 1;                // interleaved signals, one state row each
    int32_t row = 0;                     // state row of the most recent sample
    int32_t order = 0;                   // reflection coefficients in use
    const float* gain = nullptr;         // input gain, owned by the caller
    const float* coefficients = nullptr; // k[0 .. order - 1], owned by the caller
    float* stateBuffer = nullptr;        // allocated with new float[]; rows of order + 1
    int32_t stateSize = 0;               // floats in stateBuffer
    float* spare1 = nullptr;             // first spare row, behind the state rows
    float* spare2 = nullptr;             // second spare row

    ZxLatticeFilter() = default;
    ~ZxLatticeFilter() { release(); }
    ZxLatticeFilter(const ZxLatticeFilter&) = delete;
    ZxLatticeFilter& operator=(const ZxLatticeFilter&) = delete;

    // Binds the coefficients and the gain. Only when the order or the channel count changed does it
    // reallocate (channels + 2) rows of order + 1 floats and clear the state rows; otherwise the
    // state is kept. A negative order counts as 0 and fewer than one channel as one; `row` is
    // not reset. [main thread, or before an analysis frame outside the audio thread]
    void setup(const float* coefficients, int order, const float* gain, int channels);
    // Filters kFrameLength samples in place; the gain is read once. Before setup, or without
    // coefficients, the buffer is left as it is. [audio thread]
    void process(float* buffer);
    // Filters one sample on the next state row; the gain is read for this sample. Before setup it
    // answers the input times the gain (or the input without a gain). [audio thread]
    float tick(float x);

    // Sizes and clears the state buffer. [main thread]
    void allocate(int32_t size);
    // Frees the state buffer; a second call does nothing. [main thread]
    void release();

private:
    float run(float* state, float f) const;
    void nextRow() {
        if (++row >= channels || row < 0)
            row = 0;
    }
};

// Order of the analysis below.
inline constexpr int kLatticeAnalysisOrder = 48;

// Levinson-Durbin recursion in single precision: from the autocorrelation r[0 .. 48] it writes the
// 48 reflection coefficients k[0 .. 47] in the sign convention of ZxLatticeFilter and answers the
// gain, the square root of the final prediction error (0 when the error vanishes; k then keeps the
// entries it had from the failing step on). r[0] is raised by 0.1 % against ill conditioning.
// [any thread]
float computeLatticeCoefficients(float* k, const float* r);

} // namespace Orb::Zx
