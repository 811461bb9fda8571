#pragma once
// Variable-speed reading of recent input: the box-filtered fractional read of a history written
// backwards, the history itself, and the period tracker whose estimate lets a read point jump a
// whole number of periods when it must start again (pitch shifting, doubling, slicing, stutter).
#include "engine/core/ZxPart.h"
#include "engine/effects/EffectCommon.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

// The weights of the three neighbouring samples a box-filtered read of `width` (0..1) samples
// gives at a fractional position f (0 <= f < 1) past the first; they add up to 2.
struct BoxTaps {
    float c0, c1, c2;
};
inline BoxTaps boxTaps(float f, float width) {
    if (f + width > 1.0f)
        return {1.0f - f, 2.0f - width, f + width - 1.0f};
    const float k = width + 2.0f * f;
    return {2.0f - k, k, 0.0f};
}

// Box-filtered read of the span [position, position + width] of a circular buffer of last + 1
// samples written backwards: base is the index of the newest sample, indices grow into the past
// and at least two guard samples after data[last] repeat data[0] and data[1]. The weights add
// up to 2, so the result is twice a weighted average over the span. position must lie in
// 0..last. [any thread]
inline float readBoxInterpolated(float position, float width, int base, const float* data, int last) {
    const int d = int(position);
    int i = base + d;
    if (i > last)
        i -= last + 1;
    const BoxTaps w = boxTaps(position - float(d), width);
    return w.c0 * data[i] + w.c1 * data[i + 1] + w.c2 * data[i + 2];
}

// The cross-fade shape from 0 to 1 of the read points: a² (3 - 2a). [any thread]
inline float crossfadeShape(float a) {
    return a * a * (3.0f - 2.0f * a);
}

// value moved up by whole steps until it reaches limit (unchanged when it already does, or when
// step is not a positive finite number). [any thread]
inline float raiseBySteps(float value, float step, float limit) {
    if (!(value < limit) || !(step > 0.0f) || !std::isfinite(step))
        return value;
    return value + std::ceil((limit - value) / step) * step;
}

// value moved down by whole steps until it no longer exceeds floor: into (floor, floor + step]
// for a value above floor + step. [any thread]
inline float lowerBySteps(float value, float step, float floor) {
    if (!(value > floor + step) || !(step > 0.0f) || !std::isfinite(step))
        return value;
    return value - (std::ceil((value - floor) / step) - 1.0f) * step;
}

// The samples per beat of the stream (1 / beats per sample), held to tempos of 30..1000 bpm at
// sampleRate; a tempo of 0 or one not finite leaves `samplesPerBeat` as it was. The tempo-synced
// replaying effects size their histories and grids with it. [any thread]
void readSamplesPerBeat(kxStreamInfo* info, float sampleRate, double& samplesPerBeat);

// x - floor(x / m) m, in [0, m) for m > 0 (0 for x or m not finite). [any thread]
inline float flooredModulo(float x, float m) {
    if (!std::isfinite(x) || !(m > 0.0f) || !std::isfinite(m))
        return 0.0f;
    const float r = x - std::floor(x / m) * m;
    return r >= 0.0f && r < m ? r : 0.0f;
}

// The wet and dry gains of a replaying effect's Mix x: wet x - x²/2 (the reads return twice the
// signal, so Mix 100 % is unity) and dry 1 - x², each gliding to its target.
struct ReplayMix {
    float wetTarget = 0.5f, dryTarget = 0.0f, wet = 0.5f, dry = 0.0f;

    // [audio thread]
    void set(float x) {
        wetTarget = x - 0.5f * x * x;
        dryTarget = 1.0f - x * x;
    }
    // [audio thread] Both gains at their targets.
    void settle() {
        wet = wetTarget;
        dry = dryTarget;
    }
    // [audio thread] Calls piece(done, n) over `frames` in pieces, the gains gliding within each
    // piece as mix() is called once per frame.
    template <class Piece> void run(int frames, float coef, Piece&& piece) {
        forEachGlidePiece(frames, coef, [&](int done, int n) {
            wetStep_ = glideStep(wetTarget, wet, coef);
            dryStep_ = glideStep(dryTarget, dry, coef);
            piece(done, n);
        });
    }
    // [audio thread] A replaying effect's block: unless `running` (the effect's silence tail has
    // ended) the gains settle and nothing else happens; otherwise run() with each piece cut
    // further into runs: render(s, end) renders from frame s (before end) and returns how many
    // frames it took (at least 1); pieceDone() follows each piece.
    template <class Render, class After>
    void runBlock(bool running, int frames, float coef, Render&& render, After&& pieceDone) {
        if (!running) {
            settle();
            return;
        }
        run(frames, coef, [&](int done, int n) {
            for (int s = done, end = done + n; s < end;)
                s += render(s, end);
            pieceDone();
        });
    }
    // [audio thread] One output frame from the wet pair and the input pair; the gains move on.
    void mix(float& outL, float& outR, float wetL, float wetR, float inL, float inR) {
        outL = wet * wetL + dry * inL;
        outR = wet * wetR + dry * inR;
        wet += wetStep_;
        dry += dryStep_;
    }
    // The per-frame moves of the gains within the current piece (for loops that keep the gains in
    // locals and store them back).
    float wetStep() const { return wetStep_; }
    float dryStep() const { return dryStep_; }

private:
    float wetStep_ = 0.0f, dryStep_ = 0.0f;
};

// A history of `length` + 1 samples written backwards (newest at write()), with the two guard
// samples readBoxInterpolated needs, refreshed at every wrap.
class BackwardHistory {
public:
    // [main thread] Room for length + 1 samples, cleared; write index 0.
    void allocate(int length);
    // [main thread or audio thread] Clears the samples; write index 0 (no allocation).
    void clear();

    // [audio thread] Writes the next sample.
    void push(float x) {
        if (write_ == 0)
            wrap();
        buffer_.data[--write_] = x;
    }
    // [audio thread] For a run of writes straight into samples(): how many samples (at least 1)
    // go to write() - 1, write() - 2, ... before the write index wraps (wrapping first when it is
    // at 0). Call wrote(n) after writing n of them, 1 <= n <= that count.
    int writable() {
        if (write_ == 0)
            wrap();
        return write_;
    }
    void wrote(int n) { write_ -= n; }
    // [audio thread] Writes x[0 .. n) as the samples `ahead` .. ahead + n - 1 after the newest:
    // to write() - 1 - ahead, write() - 2 - ahead, ... (within the count writable() gave); the
    // write index stays until wrote().
    void put(int ahead, const float* x, int n) {
        float* const to = buffer_.data + write_ - 1 - ahead;
        for (int k = 0; k < n; ++k)
            to[-k] = x[k];
    }
    float* samples() { return buffer_.data; }
    const float* samples() const { return buffer_.data; }
    // [audio thread] Twice the average over [delay, delay + width] samples behind the newest, the
    // delay held inside the history.
    float read(float delay, float width) const {
        return readBoxInterpolated(std::clamp(delay, 0.0f, float(last_)), width, write_, buffer_.data, last_);
    }
    // True when a delay lies inside the history (0 .. last).
    bool holds(float delay) const { return delay >= 0.0f && delay <= float(last_); }

    int last() const { return last_; }
    int write() const { return write_; }
    bool empty() const { return buffer_.data == nullptr; }

private:
    // The write index goes past the oldest sample; the guards keep the two samples before it.
    void wrap() {
        write_ = last_ + 1;
        buffer_.data[last_ + 1] = buffer_.data[0];
        buffer_.data[last_ + 2] = buffer_.data[1];
    }

    DelayBuffer buffer_;
    int last_ = 0;
    int write_ = 0;
};

// Period of the input from the upward zero crossings of a band-limited copy (a two-integrator
// state-variable band-pass at coefficient k); crossings closer than minCrossing samples are
// ignored.
struct PeriodTracker {
    float k = 0.0f, minCrossing = 0.0f;
    float s1 = 0.0f, s2 = 0.0f, band = 0.0f;
    float sinceCrossing = 500.0f; // samples since the last crossing
    float period = 500.0f;        // samples

    // [any thread] Sets the band, the shortest period and the estimate before the first crossing;
    // clears the states.
    void reset(float coefficient, float minimum, float initialPeriod = 500.0f) {
        k = coefficient;
        minCrossing = minimum;
        s1 = s2 = band = 0.0f;
        sinceCrossing = period = initialPeriod;
    }
    // [audio thread] One mono input sample.
    void tick(float m) {
        const float a = m + 1e-8f - s1 - s2;
        s1 += k * a;
        const float before = band;
        band = before + (a - before) * k;
        s2 += k * s1;
        if (before < 0.0f && before * band < 0.0f && sinceCrossing > minCrossing) {
            const float part = before / (before - band);
            period = sinceCrossing + part;
            sinceCrossing = -part;
        }
        sinceCrossing += 1.0f;
    }
};

} // namespace Orb::Zx
