/*
 * Makes a reverb whose tail follows a set shape instead of decaying freely: Gated builds a burst
 * of echoes that ends at a fixed time, Reverse sends the sound through a long chain of all-pass
 * stages. An input line supplies the delayed dry signal and the pre-delayed mono sum, and a second
 * line holds the whole chain, its taps placed by layout(). PreDelay, Time and Shape only request a
 * new layout; startBlock() grants it once the wet gain has faded, and likewise a new dry delay
 * once the dry gain has. run() then picks the loop for the shape laid out.
 */
#include "engine/effects/reverb/NonLinearReverb.h"

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
const kxParameterTypeSquared kDryDelayType("%.0f", "ms", 0.0f, 1500.0f);
const kxParameterTypeSquared kTimeType("%.0f", "ms", 0.0f, 1000.0f);
const kxParameterTypeString kShapeType("Gated|Reverse");
constexpr float kGuard = 1e-8f;
constexpr float kFadedBelow = 0.01f;
constexpr float kChanged = 0.001f;
// Both lines must hold their longest use: 1.5 s of dry delay in the input line, and in the other
// the Reverse chain, whose 29131 units at full Time last 29131 / 19200 = 1.52 s at any rate.
constexpr float kLineSeconds = 1.65f;
constexpr float kStretchPerMultiplier = 44100.0f / 480000.0f;

// Gated: the multiplier and the five integrating segments (samples) of each row.
constexpr int kGateRows[7][6] = {
    {1, 1512, 378, 252, 216, 168}, {1, 1680, 336, 280, 240, 210}, {1, 2520, 504, 360, 315, 280},
    {1, 3465, 693, 495, 385, 315}, {2, 2520, 504, 360, 315, 280}, {2, 3465, 693, 495, 385, 315},
    {3, 2520, 504, 360, 315, 280},
};
constexpr int kGateDiffusers[6] = {659, 971, 1433, 2113, 3119, 4603};
// The first eleven entries are stages 1 to 11 in series; the last six form a side branch that
// starts from stages 4 and 5.
constexpr int kReverseSegments[17] = {479,  719,  1069, 1567, 2309, 503,  757,  1123, 1657,
                                      2447, 3607, 659,  967,  1433, 2113, 3119, 4603};
// Diffusion gains at full diffusion: the six main stages and Reverse's six extra ones.
constexpr float kMainGains[6] = {0.69f, 0.59f, 0.49f, 0.39f, 0.29f, 0.19f};
constexpr float kExtraGains[6] = {0.64f, 0.54f, 0.44f, 0.34f, 0.24f, 0.14f};

int msFrames(float ms, float rate) {
    return int(ms * 0.001f * rate);
}
} // namespace

ReverbMixDefault NonLinearReverb::mixDefault{0.5f};

const kxParameterInfo NonLinearReverb::kParameters[kParameterCount] = {
    {.index = kDryDelay, .id = "DryDelay", .defaultValue = 0.0f, .name = "Dry Delay", .type = &kDryDelayType},
    {.index = kPreDelay, .id = "PreDelay", .defaultValue = 0.0f, .name = "Pre-Delay", .type = &kReverbPreDelayType},
    {.index = kTime, .id = "RevTime", .defaultValue = 0.5f, .name = "Time", .type = &kTimeType},
    {.index = kDiffusion, .id = "Diffusion", .defaultValue = 1.0f, .name = "Diffusion", .type = &kEffectPercentType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.5f, .name = "Low Cut", .type = &kReverbLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 0.75f, .name = "High Cut", .type = &kReverbHighCutType},
    {.index = kWidth, .id = "Width", .defaultValue = 0.5f, .name = "Width", .type = &kEffectPercentType},
    {.index = kShape, .id = "Shape", .defaultValue = 0.0f, .name = "Shape", .type = &kShapeType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

bool NonLinearReverb::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    const int n = int(kLineSeconds * sampleRate);
    lineLength_ = n + 1;
    line_.allocate(lineLength_, 0);
    pos_ = 0;
    inputFrames_ = n + 1;
    input_.allocate(2 * inputFrames_, 0);
    inputPos_ = 0;
    // A sound can cross the input line and then the chain, so the tail covers both lengths.
    tailFrames = 2 * n + 1;
    h1_ = h2_ = lo_ = 0.0f;
    applyAllParameters();
    width_ = widthT_, dry_ = dryT_, wet_ = wetT_;
    layout();
    // layout() has just asked a gate to wait while old sound is flushed; the line is new here, so
    // the wait is skipped.
    primed_ = true;
    mute_ = 0;
    dryDelayChange_ = false;
    dryDelay_ = msFrames(kDryDelayType.toPlain(appliedValue(kDryDelay)), sampleRate);
    return true;
}

void NonLinearReverb::updateMix() {
    const float x = appliedValue(kMix);
    dryT_ = 1.0f - x * x;
    wetT_ = (0.1f - 0.04f * appliedValue(kWidth)) * (x >= 0.5f ? x : 2.0f * x * x);
}

void NonLinearReverb::applyParameter(int index, float x) {
    switch (index) {
    case kDryDelay: dryDelayChange_ = true; break;
    case kPreDelay:
    case kTime:
    case kShape: {
        // last_ only detects changes; layout() reads the applied values itself. A move within
        // kChanged leaves last_ alone, so small steps add up until they count.
        float& old = last_[index == kPreDelay ? 0 : index == kTime ? 1 : 2];
        if (std::fabs(x - old) > kChanged) {
            old = x;
            relayout_ = true;
            // A new Time also holds the wet path down while the chain refills: at 0.5 that is 0.6
            // s, or 26460 frames at 44.1 kHz, counted from the change.
            if (index == kTime)
                mute_ = int(x * 1.2f * sampleRate);
        }
        break;
    }
    case kLowCut: lowCut_ = onePoleCoef(double(kReverbLowCutType.toPlain(x)) / sampleRate); break;
    case kHighCut:
        highCut_ = x > 0.99f ? 1.0f : onePoleCoef(double(kReverbHighCutType.toPlain(x)) / sampleRate);
        break;
    case kWidth:
        widthT_ = 0.5f - 0.5f * x;
        updateMix();
        break;
    case kMix: updateMix(); break;
    default: break;
    }
}

bool NonLinearReverb::setData(uint32_t code, const void*, int) {
    // The code alone is the message; the payload is ignored and other codes are refused.
    if (code != orb::fourCC("PTCC"))
        return false;
    makeFullyWet();
    return true;
}

void NonLinearReverb::layout() {
    relayout_ = false;
    preDelay_ = msFrames(kReverbPreDelayType.toPlain(appliedValue(kPreDelay)), sampleRate);
    reverse_ = appliedValue(kShape) >= 0.5f;
    float t = appliedValue(kTime);
    const int last = lineLength_ - 1;
    const auto wrap = [this](int v) { return v % lineLength_; };
    if (!reverse_) {
        const float e = 0.716f * t * t * sampleRate;
        int row;
        // Short gates pick a row by length, long ones repeat row 2 with a growing multiplier. The
        // two meet at 7560, where row 6 is already row 2 times 3. At 44.1 kHz, Time 0.5 gives e =
        // 7894, so the multiplier is 3 and the segments add up to 3 x 3979 = 11937 samples, 0.27
        // s.
        if (e > 7560.0f) {
            row = 2;
            multiplier_ = int(e / 2520.0f);
        } else {
            row = std::min(int(e / 1100.0f), 6);
            multiplier_ = kGateRows[row][0];
        }
        // The multiplier already grows with the rate (the gate's length in seconds holds): the
        // diffusers' stretch takes it at 44.1 kHz's scale, m x 44100 / 480000, so that their time in
        // seconds holds too (m x sr / 480000 lengthened them with the square of the rate: 0.65 s
        // of gate at 176.4 kHz against 0.27 s).
        stretch_ = std::max(kStretchPerMultiplier * float(multiplier_), 0.005f);
        // The segments must fit the line: at high rates and long times the diffusers give way.
        int segments = 0;
        for (int k = 1; k <= 5; ++k)
            segments += multiplier_ * kGateRows[row][k];
        int diffusers = 0;
        for (int len : kGateDiffusers)
            diffusers += len;
        if (float(diffusers) * stretch_ + float(segments) > float(last))
            stretch_ = std::max(float(last - segments) / float(diffusers), 0.0f);
        // The gate's segments recirculate at full gain, so sound left from the former layout would
        // never die away; it has to be replaced by zeros first.
        primed_ = false;
        pos_ = 0;
        int at = 0;
        offset_[0] = 0;
        for (int k = 0; k < 6; ++k)
            offset_[k + 1] = wrap(at += int(float(kGateDiffusers[k]) * stretch_));
        for (int k = 0; k < 5; ++k)
            offset_[k + 7] = wrap(at += multiplier_ * kGateRows[row][k + 1]);
        // The gate sounds once the line has passed the whole chain with zeros in it.
        primeCountdown_ = offset_[10] + 1;
    } else {
        // Below this the shortest segment would round to nothing and its stage would read the slot
        // it writes: at 44.1 kHz, 479 x b is 1.76 at 0.04 but 0.99 at 0.03.
        t = std::max(t, 0.04f);
        const float b = 5.2083335e-5f * t * t * sampleRate;
        int at = 0;
        offset_[0] = 0;
        for (int k = 0; k < 17; ++k)
            offset_[k + 1] = wrap(at += int(float(kReverseSegments[k]) * b));
    }
}

void NonLinearReverb::startBlock(int frames) {
    // Dry and wet fade separately, so a new dry delay does not interrupt the reverb, and a new
    // layout does not interrupt the dry signal.
    if (dryDelayChange_ && dry_ < kFadedBelow) {
        dryDelayChange_ = false;
        dryDelay_ = msFrames(kDryDelayType.toPlain(appliedValue(kDryDelay)), sampleRate);
    }
    if (relayout_ && wet_ < kFadedBelow)
        layout();
    if (mute_ > 0)
        mute_ -= frames;
}

void NonLinearReverb::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // reverse_ changes only in layout(), so a Shape change keeps the old loop running until the
    // wet path has faded.
    if (reverse_)
        runShape<true>(inL, inR, outL, outR, n);
    else
        runShape<false>(inL, inR, outL, outR, n);
}

template <bool Reverse>
void NonLinearReverb::runShape(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The Gated loop narrows as width_ rises and the Reverse loop widens, so the target is turned
    // round: Width 0 gives 0.33 - 0.33 = 0 and Width 1 gives 0.33.
    const float widthTarget = Reverse ? 0.33f - 0.66f * widthT_ : widthT_;
    const float widthInc = glideStep(widthTarget, width_, smoothingCoef);
    const float dryInc = glideStep(dryDelayChange_ ? 0.0f : dryT_, dry_, smoothingCoef);
    const float wetInc = glideStep(relayout_ || mute_ > 0 ? 0.0f : wetT_, wet_, smoothingCoef);
    const float diffusion = 0.6f * appliedValue(kDiffusion) + 0.4f;
    float g[6], r[6];
    for (int k = 0; k < 6; ++k)
        g[k] = kMainGains[k] * diffusion, r[k] = kExtraGains[k] * diffusion;
    const float inputScale = Reverse ? 8.0f : 2.0f;
    float* in = input_.data;
    float* buf = line_.data;
    const int frames = inputFrames_, len = lineLength_;
    // Gated lays out only offsets 0 to 11; the higher ones belong to Reverse.
    constexpr int used = Reverse ? 18 : 12;
    for (int i = 0; i < n; ++i) {
        // The input line: this frame, the pre-delayed one and the delayed dry one.
        const int w = inputPos_;
        // Writing comes before reading, so a delay of 0 returns this very frame. The position
        // moves backwards, hence adding a delay reaches older frames.
        in[2 * w] = inL[i];
        in[2 * w + 1] = inR[i];
        int p = w + preDelay_, d = w + dryDelay_;
        p -= p >= frames ? frames : 0;
        d -= d >= frames ? frames : 0;
        const float dryL = in[2 * d], dryR = in[2 * d + 1];
        const float s = inputScale * (in[2 * p] + in[2 * p + 1]);
        inputPos_ = w > 0 ? w - 1 : frames - 1;
        h1_ += highCut_ * (s + kGuard - h1_);
        h2_ += highCut_ * (h1_ - h2_);
        lo_ += lowCut_ * (h2_ - lo_);
        float x = h2_ - lo_ + kGuard;

        int idx[used];
        for (int k = 0; k < used; ++k) {
            const int j = pos_ + offset_[k];
            idx[k] = j >= len ? j - len : j;
        }
        // All-pass stage k (1-based) writes at i(k-1) and reads at i(k).
        const auto stage = [&](int k, float gain, float v) {
            // The slot read here is overwritten by the next stage in the same frame, so stages
            // must run in ascending order.
            const float y = buf[idx[k]] - gain * v;
            buf[idx[k - 1]] = gain * y + v;
            return y;
        };
        float left, right;
        if constexpr (!Reverse) {
            for (int k = 1; k <= 6; ++k)
                x = stage(k, g[k - 1], x);
            float a = 0.0f, b = 0.0f;
            if (primed_) {
                // All five taps are read before any is written, because the writes below reuse the
                // same slots.
                const float v7 = buf[idx[7]], v8 = buf[idx[8]], v9 = buf[idx[9]], v10 = buf[idx[10]],
                            v11 = buf[idx[11]];
                // Each input enters the recirculating segments once and is taken out again when it
                // leaves the first one. The first segment is a whole multiple of the other four,
                // so the echoes cancel exactly: in row 2 a pulse repeats every 504 samples, five
                // times in all, and at 2520 the subtraction removes the sixth. Changing one length
                // alone would leave echoes circling for good.
                const float dd = x - v7;
                buf[idx[6]] = x;
                buf[idx[7]] = v8 + dd;
                buf[idx[8]] = v9 + dd;
                buf[idx[9]] = v10 + dd;
                buf[idx[10]] = v11 + dd;
                a = v8 + dd - v9 + v11;
                b = v8 + dd - v9 + v10;
            } else {
                buf[idx[6]] = 0.0f;
                primed_ = --primeCountdown_ <= 0;
            }
            // At 0.5 both sides become the mean of a and b; at 0 they stay apart.
            const float q = (a - b) * width_;
            left = (a - q) * wet_;
            right = (q + b) * wet_;
        } else {
            float y4 = 0.0f;
            for (int k = 1; k <= 5; ++k) {
                x = stage(k, g[k - 1], x);
                if (k == 4)
                    y4 = x;
            }
            const float y5 = x;
            for (int k = 6; k <= 11; ++k)
                x = stage(k, r[k - 6], x);
            const float y11 = x;
            // The side branch is fed by the outputs of stages 4 and 5, not by y11, so it runs
            // beside stages 6 to 11. Its result reaches the sides with opposite signs, scaled by
            // width_, while y11 is common to both.
            float y = buf[idx[12]] - g[0] * y5;
            buf[idx[11]] = g[0] * y5 + y4;
            for (int k = 13; k <= 17; ++k)
                y = stage(k, g[k - 12], y);
            const float q = width_ * y;
            left = (y11 - q) * wet_;
            right = (y11 + q) * wet_ * 1.155f;
        }
        pos_ = pos_ > 0 ? pos_ - 1 : len - 1;
        outL[i] = dry_ * dryL + left;
        outR[i] = dry_ * dryR + right;
        width_ += widthInc;
        dry_ += dryInc;
        wet_ += wetInc;
    }
}

} // namespace Orb::Zx
