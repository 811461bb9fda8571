/*
 * Turns the mono sum of a stereo input into a spring-like wet signal. Two pre-delay taps are
 * low-passed, decimated, convolved with a response table at the reduced rate, held back up to the
 * full rate, then diffused into a four-line feedback network. The pre-delay and the all-passes
 * occupy different stretches of one delay line and share its write position. Parameters other than
 * the pre-delay only set targets, which run approaches by a per-sample step. A new pre-delay waits
 * in startBlock until the wet gain has faded, so startBlock has to come before run.
 */
#include "engine/effects/reverb/SpringReverb.h"

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
const ReverbDecayTextType<kxParameterTypeExp> kTimeType(kSpringDecayKnots, "%.1f", "s", 1.0f, 10.0f);
constexpr float kGuard = 1e-8f;
constexpr float kFadedBelow = 0.0001f;
constexpr float kChanged = 0.001f;
constexpr float kEdgeHz = 11000.0f; // anti-alias low-passes: an edge at 5500 Hz
// The rates the two response tables are sampled at (a third of 44.1 and of 48 kHz); below
// kLowRate the decimation keeps the reduced rate at least kLowestReducedRate.
constexpr float kNarrowTableRate = 14700.0f, kWideTableRate = 16000.0f;
constexpr float kLowRate = 42000.0f, kLowestReducedRate = 14000.0f;

// a[0] b[0] + ... + a[n-1] b[n-1] in eight running sums (independent, so they pipeline).
float dot(const float* a, const float* b, int n) {
    float s[8] = {};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j)
            s[j] += a[k + j] * b[k + j];
    // Leftover products go into the first sum. With n = 0, as for the second piece of a history
    // that does not wrap, both loops are skipped and the result is 0.
    for (; k < n; ++k)
        s[0] += a[k] * b[k];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}
} // namespace

ReverbMixDefault SpringReverb::mixDefault{0.5f};

const kxParameterInfo SpringReverb::kParameters[kParameterCount] = {
    {.index = kPreDelay, .id = "PreDelay", .defaultValue = 0.1f, .name = "Pre Delay", .type = &kReverbPreDelayType},
    {.index = kTime, .id = "RevTime", .defaultValue = 0.6f, .name = "Time", .type = &kTimeType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.5f, .name = "Low Cut", .type = &kReverbLowCutType},
    {.index = kDiffusion, .id = "Diffusion", .defaultValue = 1.0f, .name = "Diffusion", .type = &kEffectPercentType},
    {.index = kWidth, .id = "Width", .defaultValue = 0.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

bool SpringReverb::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    inputLength_ = int(0.65f * sampleRate) + 1;
    input_.allocate(inputLength_, 0);
    write_ = 0;
    tailFrames = int(0.65f * sampleRate);
    lineLength_ = std::max(int(0.2f * sampleRate), 1);
    for (auto& line : lines_)
        line.allocate(lineLength_ + 1, 0);
    net_ = 0;
    std::fill(d_, d_ + 4, 0.0f);
    lowState_ = held_ = 0.0f;
    damping_ = onePoleCoef(2500.0 / sampleRate);
    for (ZxQuadFilter* f : {&before_, &after_}) {
        f->init();
        f->setCutoff(kEdgeHz / sampleRate);
    }
    std::fill(history_, history_ + kHistory, 0.0f);
    // A countdown of 1 makes the very first sample compute a convolution instead of waiting a full
    // decimation period.
    countdown_ = 1;
    historyAt_ = 1;
    factor_ = 3;
    float reduced = sampleRate;
    // Each halving of the rate doubles the factor, so the table keeps its own rate: 96 kHz becomes
    // 48 kHz with factor 6, and 96000 / 6 = 16000 Hz. 88.2 kHz ends at 14700 Hz in the same way.
    while (reduced > 64000.0f) {
        factor_ *= 2;
        reduced *= 0.5f;
    }
    const bool wide = reduced > 46000.0f;
    response_ = wide ? kSpringResponse266 : kSpringResponse244;
    taps_ = wide ? 266 : 244;
    if (sampleRate < kLowRate)
        prepareLowRate();
    applyAllParameters();
    std::copy(target_, target_ + kGlides, current_);
    // Applying the parameters may have started a mute and requested a relayout. Nothing is
    // sounding yet, so both are settled here, and the pre-delay is recomputed even if only the
    // sample rate changed.
    mute_ = 0;
    layout();
    return true;
}

// Below 42 kHz every third sample would play the tables at half their rate or less (an octave
// low and twice as long at 22.05 kHz): the factor keeps the reduced rate near the tables' own, and
// the nearer table is resampled to it (linear interpolation, its taps scaled by the ratio of the
// rates so that the response in Hz keeps its level).
void SpringReverb::prepareLowRate() {
    // At 22.05 kHz the factor is 1, the ratio 14700 / 22050 = 0.667 and the 244 taps stretch to
    // about 366. At 32 kHz the factor is 2, the ratio 1 and the 266-tap table is used as it is.
    factor_ = std::clamp(int(sampleRate / kLowestReducedRate), 1, 3);
    const float reduced = sampleRate / float(factor_);
    // The rates of the 44.1 kHz family play its table, the others that of 48 kHz.
    const bool wide = std::fmod(sampleRate, 11025.0f) != 0.0f;
    const float* table = wide ? kSpringResponse266 : kSpringResponse244;
    const int count = wide ? 266 : 244;
    const float ratio = (wide ? kWideTableRate : kNarrowTableRate) / reduced; // table taps per reduced tap
    // The response may not exceed the history: run splits the convolution into two pieces at most,
    // and resampled_ has the same size.
    taps_ = std::clamp(int(float(count) / ratio), 1, kHistory);
    for (int k = 0; k < taps_; ++k) {
        const float at = float(k) * ratio;
        const int i = std::min(int(at), count - 1);
        const float f = at - float(i), next = i + 1 < count ? table[i + 1] : 0.0f;
        resampled_[k] = ratio * (table[i] + f * (next - table[i]));
    }
    response_ = resampled_;
}

// Depends on both Time and Diffusion, so a change of either has to come through here. With both in
// 0..1, kG1 stays within 0..0.5 and kG2 within 0.25..0.8, below the 1 at which the all-passes
// would stop decaying.
void SpringReverb::updateDiffusion() {
    const float x = appliedValue(kDiffusion);
    target_[kG1] = 0.5f * x;
    target_[kG2] = (0.15f * appliedValue(kTime) + 0.25f) * (x + 1.0f);
}

// The two wet curves meet at Mix 0.5, where 0.5 * 0.5 and 0.5 squared are both 0.25, so there is
// no jump. With Width 0 that gives wet 0.1 and dry 0.75; full Mix gives wet 0.2 and dry 0.
void SpringReverb::updateMix() {
    const float x = appliedValue(kMix);
    target_[kDry] = 1.0f - x * x;
    target_[kWet] = (0.4f - 0.07f * appliedValue(kWidth)) * (x > 0.5f ? 0.5f * x : x * x);
}

void SpringReverb::applyParameter(int index, float x) {
    switch (index) {
    case kPreDelay:
        // Compared with the last accepted value, so a slow drift of tiny steps still adds up to a
        // change. The wet path is then held at zero for at least 0.1 s.
        if (std::fabs(x - lastPreDelay_) > kChanged) {
            lastPreDelay_ = x;
            relayout_ = true;
            mute_ = int(0.1f * sampleRate);
        }
        break;
    case kTime:
        target_[kFeedback] = 0.4f * x + 0.5f;
        updateDiffusion();
        break;
    case kLowCut:
        target_[kLowCoef] = onePoleCoef((1000.0 * x * x + 100.0) / sampleRate);
        // Scales the low band that run adds back to the signal: 3 at x = 0 (lows four times as
        // strong), 0 at x = 0.5 (unchanged) and -1 at x = 1 (lows subtracted).
        target_[kLowGain] = 4.0f * (1.0f - x) * (1.0f - x) - 1.0f;
        break;
    case kDiffusion: updateDiffusion(); break;
    case kWidth:
        target_[kWidthGain] = 0.5f - 0.5f * x;
        updateMix();
        break;
    case kMix: updateMix(); break;
    default: break;
    }
}

bool SpringReverb::setData(uint32_t code, const void*, int) {
    if (code != orb::fourCC("PTCC"))
        return false;
    makeFullyWet();
    return true;
}

void SpringReverb::layout() {
    relayout_ = false;
    preDelay_ = int(kReverbPreDelayType.toPlain(lastPreDelay_) * 0.001f * sampleRate);
}

void SpringReverb::startBlock(int frames) {
    // Moving the taps while the wet path is audible would jump to another place in the line and
    // click, so the request stays pending until the gain is low enough.
    if (relayout_ && current_[kWet] < kFadedBelow)
        layout();
    if (mute_ > 0)
        mute_ -= frames;
}

void SpringReverb::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float step[kGlides];
    for (int g = 0; g < kGlides; ++g) {
        const float target = g == kWet && (relayout_ || mute_ > 0) ? 0.0f : target_[g];
        step[g] = glideStep(target, current_[g], smoothingCoef);
    }
    const int len = inputLength_;
    // Subtracts the length once only, so every offset passed in must be shorter than the line.
    const auto wrap = [len](int i) { return i >= len ? i - len : i; };
    // Offsets behind the write position: the pre-delay taps, then the four all-passes.
    const float p = 0.275f * float(lineLength_), q = 0.72f * 0.72f * p;
    const int t1 = preDelay_, t2 = t1 + int(0.038f * sampleRate);
    int a[5];
    // The all-passes start 0.29 s behind the write position, and the later pre-delay tap must stay
    // short of that or it would read their contents instead of the input. Their delays are about
    // 55, 39.6, 28.5 and 20.5 ms, ending near 0.434 s, inside the 0.65 s line.
    a[0] = int(0.29f * sampleRate);
    a[1] = a[0] + int(p);
    a[2] = a[1] + int(0.72f * p);
    a[3] = a[2] + int(q);
    a[4] = a[3] + int(0.72f * q);
    // One slot more than the longest delay: with only length slots, reading length back would wrap
    // onto the sample just written.
    const int lines = lineLength_ + 1, length = lineLength_;
    const int reads[4] = {length, int(0.72f * float(length)), int(0.5184f * float(length)),
                          int(0.373248f * float(length))};
    const int tap = int(0.05f * 0.373248f * float(length));
    float* buf = input_.data;
    float* net[4] = {lines_[0].data, lines_[1].data, lines_[2].data, lines_[3].data};
    for (int i = 0; i < n; ++i) {
        for (int g = 0; g < kGlides; ++g)
            current_[g] += step[g];
        const float g1 = current_[kG1], g2 = current_[kG2], fb = current_[kFeedback];
        const int e = write_;
        buf[e] = inL[i] + inR[i] + kGuard;
        // The second tap adds an echo 38 ms later at half level.
        const float spring = 0.5f * buf[wrap(e + t2)] + buf[wrap(e + t1)];
        const double low = before_.process(double(spring));
        if (--countdown_ == 0) {
            countdown_ = factor_;
            // The history is filled backwards, so the newest sample sits at historyAt_ and lines
            // up with the first tap of the response.
            historyAt_ = historyAt_ > 0 ? historyAt_ - 1 : kHistory - 1;
            history_[historyAt_] = float(low);
            // The dot product in two straight pieces: to the end of the history, then from its start.
            const int first = std::min(taps_, kHistory - historyAt_);
            held_ = dot(response_, history_ + historyAt_, first) + dot(response_ + first, history_, taps_ - first);
        }
        // held_ repeats between convolutions; this second low-pass smooths the steps that leaves.
        const float r = float(after_.process(double(held_)));
        lowState_ += current_[kLowCoef] * (r - lowState_);
        const float w = r + current_[kLowGain] * lowState_ + kGuard;

        // Each all-pass reads the far end of its stretch before the next one stores its own input
        // in that same slot. Swapping a read with the following store would lose the delayed
        // value.
        const float y1 = buf[wrap(e + a[1])] - g1 * w;
        buf[wrap(e + a[0])] = g1 * y1 + w;
        const float y2 = buf[wrap(e + a[2])] - g1 * y1;
        buf[wrap(e + a[1])] = g1 * y2 + y1;
        const float y3 = buf[wrap(e + a[3])] - g2 * y2;
        buf[wrap(e + a[2])] = g2 * y3 + y2;
        const float x = buf[wrap(e + a[4])] - g2 * y3;
        buf[wrap(e + a[3])] = g2 * x + y3;
        write_ = e > 0 ? e - 1 : len - 1;

        net_ = net_ > 0 ? net_ - 1 : lines - 1;
        // Each line receives half the sum of all four outputs minus its own. That mix preserves
        // energy, so the decay comes from fb (0.5 to 0.9) and the damping of the last two lines.
        const float m = ((d_[0] + d_[1] + d_[2] + d_[3]) * fb + x) * 0.5f;
        for (int j = 0; j < 4; ++j)
            net[j][net_] = m - fb * d_[j];
        const auto at = [&](int offsetBack) {
            const int k = net_ + offsetBack;
            return k >= lines ? k - lines : k;
        };
        d_[0] = net[0][at(reads[0])];
        d_[1] = net[1][at(reads[1])];
        d_[2] += damping_ * (net[2][at(reads[2])] - d_[2]);
        d_[3] += damping_ * (net[3][at(reads[3])] - d_[3]);
        const float b1 = net[0][at(tap)], b2 = net[1][at(tap)];

        // At Width 0 the gain is 0.5 and both sides get the mean of b1 and b2, a mono tail. At
        // Width 1 it is 0, leaving b1 on the left and b2 on the right.
        const float z = (b2 - b1) * current_[kWidthGain];
        outL[i] = (z + w + b1) * current_[kWet] + current_[kDry] * inL[i];
        outR[i] = (w - z + b2) * current_[kWet] + current_[kDry] * inR[i];
    }
}

} // namespace Orb::Zx
