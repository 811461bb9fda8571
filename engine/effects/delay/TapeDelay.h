#pragma once
// Tape echo (type "TapeDelay"): one mono tape loop of four seconds at full speed and four playback
// heads. The summed input is driven through the tube curve and recorded at the tape speed, which
// wow (a slow wobble) and flutter (filtered noise) modulate; each head reads the tape at a fraction
// of the delay time with its own level, pan and feedback. Recording and playback both run at the
// tape speed: slowing the tape lengthens every echo and lowers the pitch of what is on it, and
// the loop's high cut follows the speed. A stopped tape keeps replaying what it holds.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/effects/ZxEffectModule.h"
#include "platform/Random.h"

#include <atomic>
#include <emmintrin.h>

namespace Orb::Zx {

// Two quad filters that share one set of coefficients, run as the two lanes of one vector: lane 0
// and lane 1 each give, bit for bit, what a ZxQuadFilter with those coefficients gives alone.
struct ZxQuadFilterPair {
    __m128d uPrev = _mm_setzero_pd(), uPrev2 = _mm_setzero_pd(), wPrev = _mm_setzero_pd();
    __m128d wPrev2 = _mm_setzero_pd(), vPrev = _mm_setzero_pd(), vPrev2 = _mm_setzero_pd();
    __m128d s = _mm_setzero_pd();

    // [any thread]
    void clear() { *this = ZxQuadFilterPair{}; }
    // The states of a (lane 0) and b (lane 1), which share their coefficients. [any thread]
    static ZxQuadFilterPair of(const ZxQuadFilter& a, const ZxQuadFilter& b) {
        return {_mm_set_pd(b.uPrev, a.uPrev), _mm_set_pd(b.uPrev2, a.uPrev2),
                _mm_set_pd(b.wPrev, a.wPrev), _mm_set_pd(b.wPrev2, a.wPrev2),
                _mm_set_pd(b.vPrev, a.vPrev), _mm_set_pd(b.vPrev2, a.vPrev2),
                _mm_set_pd(b.s, a.s)};
    }
    // The lanes' states back into a and b. [any thread]
    void split(ZxQuadFilter& a, ZxQuadFilter& b) const {
        double lanes[7][2];
        const __m128d* state[7] = {&uPrev, &uPrev2, &wPrev, &wPrev2, &vPrev, &vPrev2, &s};
        for (int k = 0; k < 7; ++k)
            _mm_storeu_pd(lanes[k], *state[k]);
        a.uPrev = lanes[0][0], a.uPrev2 = lanes[1][0], a.wPrev = lanes[2][0], a.wPrev2 = lanes[3][0];
        a.vPrev = lanes[4][0], a.vPrev2 = lanes[5][0], a.s = lanes[6][0];
        b.uPrev = lanes[0][1], b.uPrev2 = lanes[1][1], b.wPrev = lanes[2][1], b.wPrev2 = lanes[3][1];
        b.vPrev = lanes[4][1], b.vPrev2 = lanes[5][1], b.s = lanes[6][1];
    }
    // One tick of both lanes with the coefficients (and guard) of c. [audio thread]
    __m128d process(__m128d x, const ZxQuadFilter& c) {
        const __m128d u = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(0.5)), _mm_set1_pd(c.offset));
        const __m128d vB = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(c.a1B), _mm_sub_pd(vPrev, uPrev)), uPrev2),
                                      _mm_mul_pd(_mm_set1_pd(c.a2B), _mm_sub_pd(vPrev2, u)));
        const __m128d wA = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(c.a1A), _mm_sub_pd(wPrev, uPrev)), uPrev2),
                                      _mm_mul_pd(_mm_set1_pd(c.a2A), _mm_sub_pd(wPrev2, u)));
        s = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c.k), _mm_sub_pd(s, vB)), vPrev);
        vPrev2 = vPrev;
        wPrev2 = wPrev;
        vPrev = vB;
        wPrev = wA;
        uPrev2 = uPrev;
        uPrev = u;
        return _mm_add_pd(s, wA);
    }
    // The same tick for two float signals, the results rounded to float. [audio thread]
    void process(float& a, float& b, const ZxQuadFilter& c) {
        const __m128d y = process(_mm_set_pd(double(b), double(a)), c);
        a = float(_mm_cvtsd_f64(y));
        b = float(_mm_cvtsd_f64(_mm_unpackhi_pd(y, y)));
    }
};

class TapeDelayCore {
public:
    static constexpr int kTaps = 4;

    TapeDelayCore() : random_(uint32_t(platform::rand()) * 2654435761u + 3u) {}
    // [main thread] Tape rate and length for the rate, the tape cleared, the ramps at their targets.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] Derived controls (the module maps the parameters).
    void setDelayCells(float cells);
    void setSpeed(float v) { speed_.target = v * tapeRate_ / sampleRate_; }
    void setInputGain(float g) { input_.target = g; }
    void setDryWet(float dry, float wet) { dry_.target = dry, wet_ = wet; }
    void setTap(int k, float gain, float pan) { taps_[k].gain.target = gain, taps_[k].pan.target = pan; }
    void setTapDelay(int k, float fraction) { delayFraction_[k] = fraction, applyTapDelay(k); }
    void setTapFeedback(int k, float gain) { taps_[k].feedback.target = gain; }
    // Caps positive tap feedbacks at 0.25 (the economy setting).
    void capFeedback();
    void setLowCut(float hz);
    void setHighCut(float v);
    void setFlutter(float rateV, float depthV);
    void setWow(float rateHz, float depthV);
    // [audio thread] A stopped tape keeps playing silent input.
    bool changing() const { return speed_.target == 0.0f; }
    // [audio thread] A skipped silent block: every ramp (the speed and the heads' delays too) is
    // at its target when sound returns.
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float tapeRate() const { return tapeRate_; }
    int tapeLength() const { return tape_.length; }
    float delayCells() const { return delayCells_; }
    float wetGain() const { return wet_; }
    float feedbackTarget(int k) const { return taps_[k].feedback.target; }

private:
    struct Ramp {
        float target = 0.0f, current = 0.0f, step = 0.0f;
        void aim(float coef, float scale = 1.0f) { step = glideStep(target, current, coef) * scale; }
        void settle() { current = target, step = 0.0f; }
        // n steps at once, stopping at the target. [audio thread]
        void advance(int n) {
            current = heldAtTarget(current + step * float(n), target, step > 0.0f);
        }
    };
    struct Tap {
        Ramp delay, gain, pan, feedback;
    };
    // The four heads' ramps as the lanes of vectors (lane k is head k); a rising lane of a ramp
    // is all ones where its step is above 0.
    struct LaneRamp {
        __m128 current, step, target, rising;
        // One step (masked by on), stopping at the target. [audio thread]
        void advance(__m128 on) {
            const __m128 next = _mm_add_ps(current, _mm_and_ps(on, step));
            current = _mm_or_ps(_mm_and_ps(rising, _mm_min_ps(target, next)),
                                _mm_andnot_ps(rising, _mm_max_ps(next, target)));
        }
    };
    struct TapLanes {
        LaneRamp gain, delay, pan, feedback;
    };
    void applyTapDelay(int k) { taps_[k].delay.target = delayFraction_[k] * (delayCells_ - 3.0f) + 1.0f; }
    TapLanes loadTaps() const;
    void storeTaps(const TapLanes& lanes);

    DelayBuffer tape_;
    int write_ = 0;
    float head_ = 0.0f; // the sub-cell position of the tape under the heads, in [0, 1)
    float sampleRate_ = 44100.0f, tapeRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    float delayCells_ = 11025.0f, delayFraction_[kTaps] = {0.25f, 0.5f, 0.75f, 1.0f};
    // The low cut's coefficient glides a frame at a time; the high cut's base a block at a time,
    // as the filters are retuned.
    Ramp speed_, input_, dry_, lowCut_, highCut_;
    float wet_ = 0.5f;
    Tap taps_[kTaps];
    float cutoff_ = -1.0f;
    float flutterCoef_ = 0.0f, flutterDepth_ = 0.0f, flutter_ = 1.0f;
    float wowStep_ = 0.0f, wowDepth_ = 0.0f, wow_ = 0.0f;
    float lowL_ = 0.0f, lowR_ = 0.0f, lowRec_ = 0.0f;
    float history_[3] = {};
    // The playback filters of L and R share the feedback filter's coefficients.
    ZxQuadFilterPair filterOut_;
    ZxQuadFilter filterFeedback_, filterRecord_;
    platform::RandomStream random_;
};

class TapeDelay : public ZxEffectModule<TapeDelay, TapeDelayCore> {
public:
    enum Parameter {
        kSync, kTime, kSpeed, kInput, kOutput, kFeedback, kHighpass, kLowpass, kFlutRate, kFlutter, kWowRate, kWow,
        kMix, kOn1, kPreset = kOn1 + 20, kParameterCount
    };
    // A tap's five values, in table order from its On row (On k = kOn1 + kTapFields x (k - 1)).
    static constexpr int kTapOn = 0, kTapDelay = 1, kTapMix = 2, kTapPan = 3, kTapFeedback = 4, kTapFields = 5;
    static constexpr int kPublicParameters = kPreset;
    static const kxParameterInfo kParameters[kParameterCount];
    static const float kPatterns[5][20];
    static const float kNoteBeats[17];
    static constexpr float kRingThreshold = 1e-6f;
    static constexpr uint32_t kPatternCode = kPreset;

    TapeDelay(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Prepares as every effect does; the silence tail is the tape's length.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] A tempo change re-derives a synced delay time.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] A stopped tape keeps its tail loaded: it never reports a silent output.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] 'Zxzz' caps positive tap feedbacks at 0.25 (at the next block).
    bool setData(uint32_t code, const void* data, int size) override;
    // [any thread] 33: the 20 values of the pattern "Preset" names (80 bytes).
    const void* getData(uint32_t code, int* size) override;
    // Time shows the note list while Sync is on.
    static const kxParameterType* displayType(int index, const float* values);

private:
    void applyTime();
    void applyDryWet();
    void applyTapGain(int k);
    void applyFeedback();
    float tapValue(int k, int field) const { return appliedValue(kOn1 + k * kTapFields + field); }

    double lastBeatsPerSample_ = 0.0;
    std::atomic<bool> capPending_{false};
    float pattern_[20] = {};
};

} // namespace Orb::Zx
