#include "product/dsp/LumoraResampler.h"

#include <algorithm>
#include <cassert>
#include <cstring>

LumoraResampler::LumoraResampler() {
    for (auto& b : buffer_)
        b.assign(kCapacity, 0.0f);
}

void LumoraResampler::reset() {
    pending_ = 1;
    phase_ = 0.0;
    readPos_ = 0;
    for (auto& b : buffer_)
        std::fill(b.begin(), b.begin() + kHistory + 1, 0.0f);
}

int LumoraResampler::beginBlock(int frames) {
    assert(frames > 0 && frames <= kMaxHostFrames);
    // The crossing at the block's last frame is carried into the next block: its sample is
    // rendered there, after the samples of this block.
    double q = phase_;
    int n = pending_;
    for (int i = 0; i < frames - 1; ++i) {
        q += step_;
        while (q >= 1.0) {
            ++n;
            q -= 1.0;
        }
    }
    q += step_;
    pending_ = 0;
    while (q >= 1.0) {
        ++pending_;
        q -= 1.0;
    }
    return n;
}

void LumoraResampler::finishBlock(int frames, int n, float* left, float* right) {
    const float* s[2] = {channel(0), channel(1)};
    float* out[2] = {left, right};
    int k = readPos_;
    for (int i = 0; i < frames; ++i) {
        const float t = float(phase_);
        for (int c = 0; c < 2; ++c)
            out[c][i] = catmullRom(s[c][k - 3], s[c][k - 2], s[c][k - 1], s[c][k], t);
        phase_ += step_;
        if (i < frames - 1) {
            while (phase_ >= 1.0) {
                ++k;
                phase_ -= 1.0;
            }
        } else {
            // The read position of the next block counts from its first new sample.
            k = -1;
            while (phase_ >= 1.0) {
                ++k;
                phase_ -= 1.0;
            }
        }
    }
    readPos_ = k;
    if (n > 0) {
        for (auto& b : buffer_)
            std::memmove(b.data(), b.data() + n, sizeof(float) * kHistory);
    }
}
