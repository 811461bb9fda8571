/*
 * Turns a mono stream into overlapping windowed spectra and back. Each sample goes into three
 * frames with staggered write positions; a frame that fills up is transformed, handed to
 * processFrame and transformed back in the same buffer. Its result is read out during the next
 * pass, slot by slot, as new input overwrites it. Until reset has sized the frames, process leaves
 * the outputs untouched.
 */
#include "engine/effects/OverlapFFT.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace Orb::Zx {

namespace {
// The window is applied twice, so its square counts: 0.5 / N x (1 - cos)^2 averages 0.75 / N per
// frame. Three frames, and the factor N of the unnormalised transform pair, give an unchanged
// spectrum a gain of about 2.25.
constexpr double kWindowScale = 0.7071;

// Rotates value v by `by` radians (the angle wrapped once into -pi..pi).
void rotate(float* v, float by) {
    const float re = v[0], im = v[1];
    const float r = std::sqrt(re * re + im * im);
    float angle = std::atan2(im, re) + by;
    const float pi = float(std::numbers::pi);
    if (angle > pi)
        angle -= 2.0f * pi;
    else if (angle < -pi)
        angle += 2.0f * pi;
    v[0] = r * std::cos(angle);
    v[1] = r * std::sin(angle);
}
} // namespace

void fftInPlace(float* data, int count, bool inverse, const float* phases, float amount, int start) {
    if (!data || count < 1)
        return;
    // Must run before the reordering, while float index i still belongs to bin i / 2; with start 0
    // the constant bin stays as it is.
    if (inverse && phases && amount > 0.0f)
        for (int i = 0; i < count; i += 2) // float indices below count: the lower half of the values
            if (i > start)
                rotate(data + i, amount * phases[i]);
    // Bit reversal over float indices.
    const int floats = 2 * count;
    for (int i = 0, j = 0; i < floats; i += 2) {
        if (j > i) {
            std::swap(data[i], data[j]);
            std::swap(data[i + 1], data[j + 1]);
        }
        // Adds one to j from its top bit downwards: for count 8, j runs 0, 8, 4, 12 and so on.
        int m = count;
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Radix-2 butterflies; the twiddle advances by a rotation computed in double precision.
    for (int span = 2; span < floats; span <<= 1) {
        const int step = span << 1;
        const double theta = (inverse ? 2.0 : -2.0) * std::numbers::pi / span;
        const double c = std::cos(theta), s = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int m = 0; m < span; m += 2) {
            for (int i = m; i < floats; i += step) {
                const int j = i + span;
                const double tr = wr * data[j] - wi * data[j + 1];
                const double ti = wr * data[j + 1] + wi * data[j];
                data[j] = float(data[i] - tr);
                data[j + 1] = float(data[i + 1] - ti);
                data[i] = float(data[i] + tr);
                data[i + 1] = float(data[i + 1] + ti);
            }
            // Kept apart because the next line still needs the old wr.
            const double next = wr * c - wi * s;
            wi = wi * c + wr * s;
            wr = next;
        }
    }
}

void OverlapFFT::reset() {
    if (size_ != kFrameSize) {
        size_ = kFrameSize;
        window_.reset(new float[size_t(size_)]);
        for (auto& frame : frames_)
            frame.reset(new float[2 * size_t(size_)]);
        for (int n = 0; n < size_; ++n)
            window_[size_t(n)] =
                float(kWindowScale / std::sqrt(double(size_)) * (1.0 - std::cos(2.0 * std::numbers::pi * n / size_)));
    }
    for (int f = 0; f < kFrames; ++f) {
        std::fill(frames_[f].get(), frames_[f].get() + 2 * size_, 0.0f);
        // For 2048 points: 0, 682 and 1365.
        positions_[f] = f * size_ / kFrames;
    }
}

void OverlapFFT::process(const float* const* inputs, float* const* outputs, int frames) {
    if (frames <= 0 || size_ == 0)
        return;
    const float* w = window_.get();
    for (int s = 0; s < frames; ++s) {
        // Read before the outputs are written, since they may alias the input.
        const float x = inputs[0][s];
        float y = 0.0f;
        for (int f = 0; f < kFrames; ++f) {
            float* frame = frames_[f].get();
            const int j = positions_[f];
            // The previous pass's result, fetched before the new sample takes its slot.
            const float waiting = frame[2 * j];
            frame[2 * j] = w[j] * x;
            // The inverse transform left an imaginary part here; the new input is real.
            frame[2 * j + 1] = 0.0f;
            int next = j + 1;
            if (next == size_) {
                fftInPlace(frame, size_, false, nullptr, 0.0f, 0);
                processFrame(frame, size_);
                fftInPlace(frame, size_, true, phases, rotationAmount, rotationStart);
                next = 0;
            }
            positions_[f] = next;
            y += w[j] * waiting;
        }
        outputs[0][s] = y;
        outputs[1][s] = y;
    }
}

} // namespace Orb::Zx
