/*
 * Prepares the shared state-variable sections and runs the all-pole lattice filter with the
 * analysis that yields its coefficients. In the bank, init or reset comes before setMode because
 * both undo its links, and setMode comes before setCutoff because the coefficients depend on the
 * stored mode. In the lattice, setup stores caller-owned pointers that process and tick read
 * later.
 */
#include "engine/core/ZxStageBank.h"

#include <algorithm>
#include <cmath>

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
    s->S = s->lp = s->bp = s->y = s->A = s->C = 0.0f;
}

void ZxFilterBank7::setMode(int mode) {
    stageCount = mode;
    for (auto& s : stages) {
        s.output = mode == kModeHighPass ? &s.y : mode == kModeLowPass ? &s.A : &s.lp;
        s.input = mode == kModeHighPass ? &s.S : &s.lp;
    }
}

float ZxFilterBank7::setCutoff(float x) {
    const int mode = stageCount;
    const float w = 3.1415927f * x;
    // Approximates 2 sin(w/2) by its first two series terms; the branches meet at w = 2.5, where
    // both give 1.85.
    f = w < 2.5f ? w - 0.0416f * w * w * w : w - 0.65f;
    q = 1.5f;
    if (f > 0.75f) {
        const float b = std::min(f - 0.75f, 1.0f);
        const float k = mode == 0 || mode == 1 ? 0.72f : 0.25f;
        q = 1.5f + (k - 1.5f) * b;
        // The cap starts at 0.75 where q is 1.5, so f has no jump there. In mode 0, x = 0.5 gives
        // f = 1.41, then q = 0.99 and a capped f of 1.16.
        f = std::min(f, 1.95f - 0.8f * q);
    }
    g = f;
    if (mode <= 2 && q > 1.0f)
        g = (mode == 0 ? 2.1f - 1.1f * q : 1.5f - 0.5f * q) * f;
    h = std::min(f, 1.0f);
    return h;
}

void ZxLatticeFilter::setup(const float* k, int newOrder, const float* g, int newChannels) {
    newOrder = std::max(newOrder, 0);
    newChannels = std::max(newChannels, 1);
    coefficients = k;
    gain = g;
    const bool same = stateBuffer && newOrder == order && newChannels == channels;
    channels = newChannels;
    if (same)
        return;
    order = newOrder;
    const int32_t rowLength = order + 1;
    allocate((channels + 2) * rowLength);
    // Set after allocate, whose release call clears both pointers. With order 48 and two channels
    // a row has 49 floats, so the spares start at 98 and 147.
    spare1 = stateBuffer + channels * rowLength;
    spare2 = spare1 + rowLength;
}

// One sample on one state row s[0 .. order].
inline float ZxLatticeFilter::run(float* st, float f) const {
    const float* kk = coefficients;
    // Walks from the highest stage down, so each st[i] is read before the next pass overwrites it.
    for (int i = order - 1; i >= 0; --i) {
        f -= kk[i] * st[i];
        st[i + 1] = st[i] + kk[i] * f;
    }
    st[0] = f;
    return f;
}

void ZxLatticeFilter::process(float* buffer) {
    if (!buffer || !stateBuffer || (order > 0 && !coefficients))
        return;
    const float g = gain ? *gain : 1.0f;
    const int32_t rowLength = order + 1;
    if (channels == 1) {
        for (int n = 0; n < kFrameLength; ++n)
            buffer[n] = run(stateBuffer, g * buffer[n]);
        return;
    }
    for (int n = 0; n < kFrameLength; ++n) {
        nextRow();
        buffer[n] = run(stateBuffer + row * rowLength, g * buffer[n]);
    }
}

float ZxLatticeFilter::tick(float x) {
    const float f = gain ? *gain * x : x;
    // The row advances even when nothing can be filtered, which keeps later samples on their own
    // channel.
    nextRow();
    if (!stateBuffer || (order > 0 && !coefficients))
        return f;
    return run(stateBuffer + row * (order + 1), f);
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
    spare1 = spare2 = nullptr;
    stateSize = 0;
}

float computeLatticeCoefficients(float* k, const float* r) {
    constexpr int p = kLatticeAnalysisOrder;
    constexpr float kFloor = 1e-20f;
    float a[p] = {}, prev[p];
    float e = r[0] * 1.001f;
    for (int i = 0; i < p; ++i) {
        float acc = -r[i + 1];
        for (int j = 0; j < i; ++j)
            acc -= a[j] * r[i - j];
        if (std::fabs(e) < kFloor) {
            k[i] = acc;
            return 0.0f;
        }
        const float ki = acc / e;
        k[i] = ki;
        // The update reads a from both ends, so it needs the old values.
        std::copy(a, a + i, prev);
        for (int j = 0; j < i; ++j)
            a[j] = prev[j] + ki * prev[i - 1 - j];
        a[i] = ki;
        e *= 1.0f - ki * ki;
    }
    // A negative or NaN error also fails this test, so sqrt receives neither.
    return e >= kFloor ? std::sqrt(e) : 0.0f;
}

} // namespace Orb::Zx
