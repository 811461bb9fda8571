#pragma once
// The voice filter shared by the engine's sample players: an input smoother, a resonant
// state-variable filter (low-pass, band-pass, high-pass or a band-cut "EQ") with a soft limit on
// its band state, and a two-pole DC-blocking high-pass. Coefficients are set once per control
// period (32 frames); the per-frame step is a handful of multiplies per channel.
#include <algorithm>
#include <cmath>

namespace Orb::Zx {

// What the instrument derives from its filter parameters (audio thread).
struct SamplePlayerFilterSettings {
    enum Mode { kLowPass = 0, kBandPass = 1, kHighPass = 2, kEq = 3 };
    int mode = kLowPass;
    bool on = true;
    float damping = 1.218f; // 1.5 d^2 + 0.003
    // [any thread] The damping of a mode and a resonance 0..1.
    static float dampingFor(int mode, float resonance) {
        const float d = mode == kEq ? 0.8f - 0.45f * resonance : 1.0f - resonance;
        return 1.5f * d * d + 0.003f;
    }
};

class SamplePlayerFilter {
public:
    // [audio thread] Clears the state; dcCoefficient = 250 / output rate.
    void reset(float dcCoefficient) {
        *this = SamplePlayerFilter{};
        dcCoef_ = dcCoefficient;
    }

    // [audio thread] One control period: logFrequency is the natural log of the filter's
    // frequency coefficient (about 2 pi f / rate), stepLimit caps the input smoother (0: none).
    // Answers the gain factor of the period (below 1 where the band-pass and high-pass are
    // pushed past their stable range).
    float setup(float logFrequency, const SamplePlayerFilterSettings& s, float stepLimit) {
        float gain = 1.0f;
        float u = std::exp(std::clamp(logFrequency, -30.0f, 10.0f));
        if (u >= 2.5f)
            u -= 0.65f;
        else
            u -= 0.0416f * u * u * u;
        damping_ = s.damping;
        const int mode = s.on ? s.mode : SamplePlayerFilterSettings::kLowPass;
        float limit = 1.9f - 0.8f * damping_;
        if (u > limit) {
            const float x = u - limit;
            if (mode == SamplePlayerFilterSettings::kBandPass || mode == SamplePlayerFilterSettings::kHighPass)
                gain /= x + 1.0f;
            damping_ += ((mode == SamplePlayerFilterSettings::kLowPass ? 0.74f : 0.48f) - damping_) * std::min(x, 1.0f);
            limit = 1.9f - 0.8f * damping_;
            u = std::min(u, limit);
        }
        freq_ = u;
        hpCorrection_ = 4.0f - 4.0f * std::min(u, 1.0f);
        inputCoef_ = s.on && (s.mode == SamplePlayerFilterSettings::kLowPass || s.mode == SamplePlayerFilterSettings::kBandPass)
                         ? 1.35f * std::min(u, 1.0f)
                         : 1.35f;
        if (stepLimit > 0.0f && inputCoef_ > stepLimit)
            inputCoef_ = stepLimit;
        on_ = s.on;
        mode_ = s.mode;
        return gain;
    }

    // [audio thread] Filters n frames of one or two channels (right null: one channel) and
    // adds them to the outputs with a gain that starts at *gain and grows by gainStep per frame,
    // times the pan factors; *gain ends where the ramp ends. Both channels run in one loop, so
    // their independent filter chains overlap.
    void filterInto(const float* left, const float* right, int n, float* outLeft, float* outRight, float* gain,
                    float gainStep, float panLeft, float panRight) {
        if (!on_)
            return run<-1>(left, right, n, outLeft, outRight, gain, gainStep, panLeft, panRight);
        switch (mode_) {
        case SamplePlayerFilterSettings::kLowPass:
            return run<SamplePlayerFilterSettings::kLowPass>(left, right, n, outLeft, outRight, gain, gainStep, panLeft, panRight);
        case SamplePlayerFilterSettings::kBandPass:
            return run<SamplePlayerFilterSettings::kBandPass>(left, right, n, outLeft, outRight, gain, gainStep, panLeft, panRight);
        case SamplePlayerFilterSettings::kHighPass:
            return run<SamplePlayerFilterSettings::kHighPass>(left, right, n, outLeft, outRight, gain, gainStep, panLeft, panRight);
        default:
            return run<SamplePlayerFilterSettings::kEq>(left, right, n, outLeft, outRight, gain, gainStep, panLeft, panRight);
        }
    }

    // The output gain of the filter path: the filter doubles its input, the bypass does not.
    float pathGain() const { return on_ ? 1.0f : 2.0f; }
    // True while a channel's filter or DC states still ring above 1e-6.
    bool ringing() const {
        for (const Channel& h : channels_)
            if (std::fabs(h.dc1) + std::fabs(h.dc2) > 1e-6f || std::fabs(h.band) + std::fabs(h.low) > 1e-6f)
                return true;
        return false;
    }

private:
    struct Channel {
        float sm = 0.0f, smPrevious = 0.0f, band = 0.0f, low = 0.0f, dc1 = 0.0f, dc2 = 0.0f;
    };

    // One frame of one channel through the smoother, the filter of Mode (-1: bypassed) and the
    // DC blocker.
    template <int Mode> [[gnu::always_inline]] inline float step(Channel& h, float in) const {
        h.sm += (in + 1e-8f - h.sm) * inputCoef_;
        float y;
        if constexpr (Mode < 0) {
            y = h.sm;
        } else {
            const float hp = h.sm + h.smPrevious - damping_ * h.band - h.low;
            h.smPrevious = h.sm;
            h.band += freq_ * hp;
            h.low += freq_ * h.band;
            h.band -= 0.001f * h.band * h.band * h.band;
            if constexpr (Mode == SamplePlayerFilterSettings::kLowPass)
                y = h.low;
            else if constexpr (Mode == SamplePlayerFilterSettings::kBandPass)
                y = h.band;
            else if constexpr (Mode == SamplePlayerFilterSettings::kHighPass)
                y = hp + (h.sm - in) * hpCorrection_;
            else
                y = 2.0f * h.sm - h.band;
            y += 1e-8f;
        }
        y -= h.dc1 + h.dc2;
        h.dc1 += dcCoef_ * y;
        h.dc2 += dcCoef_ * h.dc1;
        return y;
    }

    template <int Mode>
    void run(const float* left, const float* right, int n, float* outLeft, float* outRight, float* gain,
             float gainStep, float panLeft, float panRight) {
        Channel l = channels_[0], r = channels_[1];
        float g = *gain;
        if (right) {
            for (int i = 0; i < n; ++i) {
                outLeft[i] += g * panLeft * step<Mode>(l, left[i]);
                outRight[i] += g * panRight * step<Mode>(r, right[i]);
                g += gainStep;
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const float y = g * step<Mode>(l, left[i]);
                outLeft[i] += panLeft * y;
                outRight[i] += panRight * y;
                g += gainStep;
            }
        }
        channels_[0] = l;
        channels_[1] = r;
        *gain = g;
    }

    Channel channels_[2];
    float inputCoef_ = 1.35f, freq_ = 0.0f, damping_ = 1.0f, hpCorrection_ = 0.0f, dcCoef_ = 0.0f;
    bool on_ = false;
    int mode_ = 0;
};

} // namespace Orb::Zx
