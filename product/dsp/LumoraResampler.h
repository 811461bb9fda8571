#pragma once
// Stereo resampler from the instrument's internal engine rate to the host rate: the engines render
// the engine samples that fall due in a host block, and a 4-point Catmull-Rom curve interpolates
// them at the host frames. Phase, read position and the pending sample carry across blocks, so
// any sequence of block sizes yields exactly one output frame per host frame without drift.
#include <vector>

class LumoraResampler {
public:
    static constexpr int kHistory = 5;      // samples kept before the new ones
    static constexpr int kCapacity = 36000; // floats per channel buffer
    // Largest host block one beginBlock may take (the step never exceeds 1).
    static constexpr int kMaxHostFrames = 16384;

    // [main thread] Allocates both channel buffers.
    LumoraResampler();

    // [audio thread] Pending sample 1, phase 0, read position 0, history cleared.
    void reset();
    // [audio thread] Step = engine rate / host rate; the rates keep it in (0, 1].
    void setStep(double step) { step_ = step; }
    double step() const { return step_; }

    // [audio thread] Counts the engine samples due for a block of `frames` host frames
    // (1..kMaxHostFrames) and returns them; render them into channel(0) and channel(1).
    int beginBlock(int frames);
    // [audio thread] First new sample of a channel (0 left, 1 right); the history sits before it.
    float* channel(int c) { return buffer_[c].data() + kHistory; }
    // [audio thread] Interpolates `frames` host frames into the outputs (overwriting them) from
    // the `n` samples rendered, then keeps the last five samples as history.
    void finishBlock(int frames, int n, float* left, float* right);

    // The cubic Hermite (Catmull-Rom) curve between b and c at t in 0..1.
    // [any thread]
    static float catmullRom(float a, float b, float c, float d, float t) {
        return (((0.5f * (d - a) + 1.5f * (b - c)) * t + (a - 2.5f * b + 2.0f * c - 0.5f * d)) * t +
                0.5f * (c - a)) *
                   t +
               b;
    }

private:
    std::vector<float> buffer_[2];
    double step_ = 1.0;
    double phase_ = 0.0;
    int readPos_ = 0;
    int pending_ = 1;
};
