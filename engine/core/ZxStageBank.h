#pragma once
// A bank of up to seven chained processing stages that modules link through pointers, and the
// all-pole lattice filter with its Levinson-Durbin analysis. The owning module of the bank decides
// what the pointers address and what the state holds while processing.
#include <cstdint>

namespace Orb::Zx {

struct ZxFilterStage {
    float* input = nullptr;  // chaining link; points at `value` while the stage is empty
    float* output = nullptr; // the state that is the stage's output; likewise
    int32_t count = 0;
    float value = 0.0f;
    double stateA = 0.0;
    int32_t spare = 0;
    double stateB = 0.0;
    // State-variable section: previous input plus the bias (S), low-pass, band-pass, the
    // high-pass post stage of mode 6 (y) and the second low-pass stage of mode 0 (A, C).
    float S = 0.0f, lp = 0.0f, bp = 0.0f, y = 0.0f, A = 0.0f, C = 0.0f;
};

// Used as a bank of state-variable sections sharing one set of coefficients: `stageCount` is then
// the section mode (1 after init), guardA the bias added to every stored previous input, and each
// stage one section (the modules use stages 0 and 1, left and right).
//  - mode 6: a high-pass with a post stage, output y (a detector's high-pass);
//  - mode 0: a low-pass followed by a second two-pole stage, output A at twice the input level
//    (an oversampling low-pass).
struct ZxFilterBank7 {
    static constexpr int kStages = 7;
    static constexpr float kDenormalGuard = 1e-8f;
    static constexpr int kModeLowPass = 0;
    static constexpr int kModeHighPass = 6;

    int32_t stageCount = 1;
    float guardA = kDenormalGuard;
    float state = 0.0f;
    float guardB = kDenormalGuard;
    ZxFilterStage stages[kStages];
    // Shared coefficients: band-pass and low-pass integration, damping, post stage.
    float f = 0.0f, g = 0.0f, q = 1.5f, h = 0.0f;

    ZxFilterBank7() { init(); }
    // One stage, both guards set, every stage empty (coefficients kept). [main thread]
    void init();
    // The stage's pointers address its own value; count, value and state are cleared.
    // [any thread]
    static void reset(ZxFilterStage* stage);

    // Sets the mode and re-links every stage: output at y (mode 6) or A (mode 0), chaining at S
    // or lp; any other mode links both at lp. States and coefficients are kept. [any thread]
    void setMode(int mode);
    // Coefficients for a cut-off of x = frequency / sample rate in the current mode; answers h.
    // States are untouched. [any thread]
    float setCutoff(float x);

    // One sample of a section in mode 6; answers y. [audio thread]
    float runHighPass(ZxFilterStage& st, float s) const {
        const float hp = s + st.S - st.lp - q * st.bp;
        st.bp += f * hp;
        st.lp += g * st.bp;
        st.y += (1.9f - h) * (hp - st.y);
        st.S = s + guardA;
        return st.y;
    }
    // One sample of a section in mode 0; answers A (twice the input level). [audio thread]
    float runLowPass(ZxFilterStage& st, float s) const {
        const float hp = s + st.S - st.lp - q * st.bp;
        st.C += h * (st.lp - st.A - st.C);
        st.bp += f * hp;
        st.A += h * st.C;
        st.lp += g * st.bp;
        st.S = s + guardA;
        return st.A;
    }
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
