#pragma once
// The tube oscillators. Every copy ("sub-oscillator") builds its waveform by integrating
// band-limited impulses placed at the exact sub-sample times of its edges. VTO 1 blends
// triangle, sawtooth, square and pulse; VTO 2 blends noise, sawtooth, square and pulse and can
// be hard-synchronised to VTO 1. The result passes the oscillator's feedback delay.
#include <algorithm>
#include <cstdint>

#include "platform/Random.h"
#include "product/dsp/BandLimitedSteps.h"
#include "product/dsp/OscFeedbackDelay.h"

namespace tube {

// N copies sharing the shape controls and the feedback delay. kVto2 selects VTO 2's waveform
// (noise blend, sync input) instead of VTO 1's (triangle blend, sync output).
template <int N, bool kVto2> class TubeOscillator {
public:
    static constexpr int kCopies = N;
    static constexpr bool kVto2Form = kVto2;

    // Shape controls, written by the voice before render: M (triangle or noise amount), W (saw
    // weight: 1 saw, 0 pulse) and P (pulse threshold 0.5..1).
    float shapeAmount = 0.0f;
    float sawWeight = 1.0f;
    float pulseThreshold = 0.5f;

    // Resets the copies and the feedback delay at note start. [audio thread]
    void reset(float sampleRate, const float* sourceTable, int delayMode) {
        for (int k = 0; k < N; ++k) {
            edge_[k] = BandLimitedStepBuffer{};
            step_[k] = BandLimitedStepBuffer{};
            pulseHigh_[k] = kVto2 && N == 1;
            trianglePending_[k] = false;
            phase_[k] = 0.0f;
            waveform_[k] = (kVto2 && N == 1) ? 0.5f : 0.681337f;
            edgeIntegrator_[k] = -2.24575f;
            noisyWaveform_[k] = 0.5f;
        }
        noiseClock_ = 1.0f;
        heldPrevious_ = heldCurrent_ = 0.0f;
        delay_.reset(sampleRate, sourceTable, delayMode);
        initialised_ = true;
    }

    // Starts the feedback delay afresh in a new mode, the copies running on (a legato note that
    // switches the network on or to another kind). [audio thread]
    void resetDelay(float sampleRate, const float* sourceTable, int delayMode) {
        delay_.reset(sampleRate, sourceTable, delayMode);
    }

    // Control-rate update: VTO 2 stores noiseRate first; the rest goes to the feedback delay.
    // [audio thread]
    void prepare(const float* increments, float delayTime, float delayAmount, float noiseRate,
                 int blockLength, int delayMode, bool clear, platform::RandomStream& random) {
        // At most one new held value per sample: below 20 kHz the voice asks for more (20000 /
        // sample rate), which the clock's single wrap per sample could not follow; it would
        // then grow without bound and so would the interpolated noise.
        if constexpr (kVto2)
            noiseRate_ = std::min(noiseRate, 1.0f);
        delay_.prepare(increments, delayTime, delayAmount, blockLength, delayMode, clear, random);
    }

    // Starts VTO 2 at phase 0, or at a random phase 0.1..0.9. [audio thread]
    void startPhase(bool randomize, platform::RandomStream& random) {
        for (int k = 0; k < N; ++k) {
            const float p = randomize ? float(random.next()) * 2.4414809e-5f + 0.1f : 0.0f;
            phase_[k] = p;
            const float c = p >= pulseThreshold ? -0.5f : 0.5f;
            waveform_[k] = noisyWaveform_[k] = (0.5f - p - c) * sawWeight + c;
        }
    }

    // One sample. VTO 1 writes each copy's wrap time (0 < t <= 1, or -1) to syncOut; VTO 2
    // reads syncIn (-1: no sync) and the voice's noise value. [audio thread]
    [[gnu::always_inline]] inline float render(const float* inc, float noise, const float* syncIn,
                                               float* syncOut) {
        const float m = shapeAmount, w = sawWeight, p = pulseThreshold;
        float x[N];
        for (int k = 0; k < N; ++k) {
            const float a = inc[k];
            float ph = phase_[k];
            bool high = pulseHigh_[k];
            BandLimitedStepBuffer* steps = &step_[k];
            if constexpr (kVto2) {
                const float t = syncIn[k];
                if (t > -1.0f) {
                    float q = ph + a * t;
                    if (q >= 1.0f) {
                        if (high && w < 1.0f)
                            insertBandLimitedStep(steps, (q - p) / a, w - 1.0f);
                        q -= 1.0f;
                        insertBandLimitedStep(steps, q / a, 1.0f);
                        high = true;
                    }
                    if ((q >= p) == high) {
                        insertBandLimitedStep(steps, (q - p) / a, high ? w - 1.0f : 1.0f - w);
                        high = !high;
                    }
                    const float v = (1.0f - w) * (high ? 0.5f : -0.5f) + (0.5f - q) * w;
                    insertBandLimitedStep(steps, 1.0f - t, 0.5f - v);
                    high = true;
                    ph = (1.0f - t) * a;
                } else {
                    ph += a;
                }
            } else {
                syncOut[k] = -1.0f;
                ph += a;
            }
            if (ph >= 1.0f) {
                if constexpr (!kVto2)
                    syncOut[k] = (1.0f - ph + a) / a;
                if (high && w < 1.0f)
                    insertBandLimitedStep(steps, (ph - p) / a, w - 1.0f);
                ph -= 1.0f;
                const float f = clampUnit(ph / a);
                addBandLimitedStep(steps, f);
                if constexpr (!kVto2) {
                    addScaledBandLimitedStep(&edge_[k], f, 6.0f);
                    trianglePending_[k] = true;
                }
                high = true;
            }
            if ((ph >= p) == high) {
                insertBandLimitedStep(steps, (ph - p) / a, high ? w - 1.0f : 1.0f - w);
                high = !high;
            }
            phase_[k] = ph;
            pulseHigh_[k] = high;
            float s = waveform_[k];
            if constexpr (!kVto2) {
                if (ph >= 0.5f && trianglePending_[k]) {
                    addScaledBandLimitedStep(&edge_[k], clampUnit((ph - 0.5f) / a), -6.0f);
                    trianglePending_[k] = false;
                }
                float e = edgeIntegrator_[k];
                e = e + takeBandLimitedStep(&edge_[k]) - a * e;
                edgeIntegrator_[k] = e;
                s = s + (takeBandLimitedStep(steps) - a * w) * (1.0f - m) - m * a * e - 0.1f * a * s + 1e-10f;
            } else {
                s = s + (takeBandLimitedStep(steps) - a * w) - 0.1f * a * s + 1e-10f;
            }
            waveform_[k] = s;
            x[k] = s;
        }
        if constexpr (kVto2) {
            noiseClock_ += noiseRate_;
            if (noiseClock_ >= 1.0f) {
                noiseClock_ -= 1.0f;
                heldPrevious_ = heldCurrent_;
                heldCurrent_ = noise;
            }
            const float h = heldPrevious_ + (heldCurrent_ - heldPrevious_) * noiseClock_;
            for (int k = 0; k < N; ++k) {
                x[k] = x[k] + (h - x[k]) * m;
                noisyWaveform_[k] = x[k];
            }
        }
        switch (delay_.mode()) {
        case DelayOff: {
            float sum = 0.0f;
            for (int k = 0; k < N; ++k)
                sum += x[k];
            return sum;
        }
        case DelayComb:
            return delay_.renderComb(x);
        default: {
            if constexpr (kVto2) {
                return delay_.renderRepitch(inc, x, N > 1 && delay_.mode() == DelayRepitchEconomy);
            } else {
                return delay_.renderRepitch(inc, edgeIntegrator_,
                                            N > 1 && delay_.mode() == DelayRepitchEconomy);
            }
        }
        }
    }

    // Forgets all state, so that the next reset starts from scratch. [audio thread]
    void forget() {
        initialised_ = false;
        delay_.forget();
    }

    // The running state of a single-copy oscillator, for the voice renderer that runs the
    // oscillators of several voices side by side in vector lanes and hands the state back after.
    struct SingleState {
        BandLimitedStepBuffer edge, step;
        bool pulseHigh, trianglePending;
        float phase, waveform, edgeIntegrator, noisyWaveform;
        float noiseClock, heldPrevious, heldCurrent;
    };
    void saveState(SingleState& out) const {
        static_assert(N == 1);
        out = {edge_[0], step_[0], pulseHigh_[0], trianglePending_[0], phase_[0], waveform_[0],
               edgeIntegrator_[0], noisyWaveform_[0], noiseClock_, heldPrevious_, heldCurrent_};
    }
    void restoreState(const SingleState& in) {
        static_assert(N == 1);
        edge_[0] = in.edge, step_[0] = in.step;
        pulseHigh_[0] = in.pulseHigh, trianglePending_[0] = in.trianglePending;
        phase_[0] = in.phase, waveform_[0] = in.waveform, edgeIntegrator_[0] = in.edgeIntegrator;
        noisyWaveform_[0] = in.noisyWaveform;
        noiseClock_ = in.noiseClock, heldPrevious_ = in.heldPrevious, heldCurrent_ = in.heldCurrent;
    }
    float noiseRate() const { return noiseRate_; }
    // True when the oscillator's output is its plain waveform (no feedback network).
    bool plain() const { return delay_.mode() == DelayOff; }

    bool initialised() const { return initialised_; }
    float phase(int k) const { return phase_[k]; }
    bool pulseHigh(int k) const { return pulseHigh_[k]; }
    float waveform(int k) const { return kVto2 ? noisyWaveform_[k] : waveform_[k]; }
    const OscFeedbackDelay<N>& delay() const { return delay_; }

private:
    static float clampUnit(float f) { return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f); }

    BandLimitedStepBuffer edge_[N];
    BandLimitedStepBuffer step_[N];
    bool pulseHigh_[N] = {};
    bool trianglePending_[N] = {};
    float phase_[N] = {};
    float waveform_[N] = {};
    float edgeIntegrator_[N] = {};
    float noisyWaveform_[N] = {};
    float noiseClock_ = 1.0f;
    float noiseRate_ = 0.0f;
    float heldPrevious_ = 0.0f;
    float heldCurrent_ = 0.0f;
    bool initialised_ = false;
    OscFeedbackDelay<N> delay_;
};

using Vto1Oscillator = TubeOscillator<1, false>;
using Vto1QuadOscillator = TubeOscillator<4, false>;
using Vto1EcoQuadOscillator = TubeOscillator<3, false>;
using Vto2Oscillator = TubeOscillator<1, true>;
using Vto2QuadOscillator = TubeOscillator<4, true>;
using Vto2EcoQuadOscillator = TubeOscillator<3, true>;

} // namespace tube
