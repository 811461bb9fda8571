#pragma once
// The engine's in-place complex FFT and the overlap-add frames built on it: a frame of 2048
// points under a raised-cosine window (applied before the forward and after the inverse
// transform), three frames a third of a frame apart, filled sample by sample, transformed, handed
// to a per-frame hook, transformed back and overlap-added. Output follows input by one frame
// (2048 samples).
#include <memory>

namespace Orb::Zx {

// Transforms count complex values (interleaved re, im; count a power of two) in place: forward
// with the kernel exp(-2 pi i n k / count), inverse with exp(+2 pi i n k / count), not normalised
// (forward then inverse scales by count). An inverse transform with phases and amount > 0 first
// rotates every value whose float index i lies in start < i < count by amount x phases[i].
// Twiddles come from a double-precision recurrence (no table). [any thread]
void fftInPlace(float* data, int count, bool inverse, const float* phases, float amount, int start);

class OverlapFFT {
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kFrames = 3;

    OverlapFFT() = default;
    virtual ~OverlapFFT() = default;
    OverlapFFT(const OverlapFFT&) = delete;
    OverlapFFT& operator=(const OverlapFFT&) = delete;

    // [audio thread] The hook: a frame's spectrum (count complex values) between the forward and
    // the inverse transform.
    virtual void processFrame(float* frame, int count) = 0;

    // [main thread] Allocates the window and frames on first use, then clears the frames and
    // sets their write positions to 0, N/3 and 2N/3. Allocates nothing when already sized.
    void reset();
    // [audio thread] Runs frames samples of inputs[0] through the frames and writes the result to
    // outputs[0] and outputs[1] (which may alias the input). Nothing before reset.
    void process(const float* const* inputs, float* const* outputs, int frames);

    int frameSize() const { return size_; }
    const float* window() const { return window_.get(); }

protected:
    float rotationAmount = 0.0f;     // passed to the inverse transform
    int rotationStart = 0;           // float index
    const float* phases = nullptr;   // not owned; set by the derived class

private:
    int size_ = 0;
    std::unique_ptr<float[]> window_;
    std::unique_ptr<float[]> frames_[kFrames];
    int positions_[kFrames] = {};
};

} // namespace Orb::Zx
