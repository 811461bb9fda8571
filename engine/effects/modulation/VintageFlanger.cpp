/*
 * Mixes each input channel with its own delayed copy, read from a line of interleaved left and
 * right cells into which one mono feedback signal is also written. Before each block the module
 * takes parameters and any pending cap request, then decides from the count of silent frames
 * whether the feedback is held down, and only then runs the core. Mix and input gain glide and the
 * delay trails the LFO, but a new feedback gain applies at once.
 */
#include "engine/effects/modulation/VintageFlanger.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kLineSeconds = 0.015f; // a channel
constexpr int kGuard = 2;
constexpr float kSweepSmoothingHz = 25.0f; // the delay follows the LFO sluggishly
constexpr float kBandPassHz = 16000.0f;    // coefficient of the feedback band-pass: this / rate
// The band-pass section is stable for coefficients below 0.83 (rates above 19.3 kHz); lower
// rates keep this one.
constexpr float kMaxBandPassCoef = 0.8f;
constexpr float kMessageFeedbackLimit = 0.85f;
// The fed-back signal never leaves -4..4: at full feedback the clipped band-pass holds the loop
// within about 2 at 44.1 kHz and above, but at lower rates its positive swing runs away.
constexpr float kLoopLimit = 4.0f;
constexpr float kDenormalGuard = 1e-8f;
} // namespace

void VintageFlangerCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    holdFeedbackDown(false);
    setRate(rateValue_);
    deriveSweep();
    dc_ = band_ = low_ = 0.0f;
    phase_ = 0.0;
    p_ = std::min(kBandPassHz / sampleRate_, kMaxBandPassCoef);
    // Two cells a frame make the count even, 1322 at 44.1 kHz. Stepping by 2 from 1 therefore
    // keeps write_ odd, on the right channel's cell, with the left one just below.
    cells_ = 2 * std::max(int(kLineSeconds * sampleRate_), 4);
    line_.allocate(cells_, kGuard);
    delay_ = base_;
    mix_ = mixTarget_;
    input_ = inputTarget_;
    k_ = std::min(kSweepSmoothingHz / sampleRate_, 1.0f);
    write_ = 1;
}

void VintageFlangerCore::setRate(float v) {
    rateValue_ = v;
    // The factor exp(6.43775) is 625, so the rate runs from 0.016 to 10 Hz, with 0.4 Hz at v =
    // 0.5. kRateType shows the same range and has to change with it.
    increment_ = 0.016 * std::exp(6.43775 * double(v)) / sampleRate_;
}

void VintageFlangerCore::setDepth(float v) {
    depthValue_ = v;
    deriveSweep();
}

void VintageFlangerCore::deriveSweep() {
    const float a = (1.0f - depthValue_) * (1.0f - depthValue_);
    // Full depth gives a base of 0.1 ms and a span of 13.5 ms. The triangle peaks at 0.5, so the
    // sweep tops out at 6.85 ms, well inside the line.
    base_ = (0.0001f + 0.0007f * a) * sampleRate_;
    span_ = (0.0135f - 0.0134f * a) * sampleRate_;
}

void VintageFlangerCore::setFeedback(float v) {
    // The gain reaches 1 near v = 0.91 and ends at 1.135, while the input gain falls from 1 at v =
    // 0.6 to 0.5 at v = 1.
    feedbackSet_ = v <= 0.91f ? 1.1f * v : 1.0f + 1.5f * (v - 0.91f);
    feedbackGain_ = feedbackHeld_ ? std::min(feedbackSet_, kMessageFeedbackLimit) : feedbackSet_;
    inputTarget_ = v < 0.6f ? 1.0f : 1.0f - 3.125f * (v - 0.6f) * (v - 0.6f);
}

void VintageFlangerCore::limitFeedback() {
    // The set value is lowered too, or releasing the hold would bring the higher gain back. The
    // cap lasts until the next setFeedback.
    feedbackSet_ = std::min(feedbackSet_, kMessageFeedbackLimit);
    feedbackGain_ = std::min(feedbackGain_, kMessageFeedbackLimit);
}

void VintageFlangerCore::holdFeedbackDown(bool held) {
    feedbackHeld_ = held;
    feedbackGain_ = held ? std::min(feedbackSet_, kMessageFeedbackLimit) : feedbackSet_;
}

void VintageFlangerCore::setHeadroom(float v) {
    // The clip level runs from about -0.016 at v = 0 to -0.19 at v = 1.
    floor_ = -std::exp(2.5f * v - 4.15f);
}

void VintageFlangerCore::setMix(float v) {
    mixTarget_ = v;
}

inline float VintageFlangerCore::sweepAt(double phase) const {
    const float t = float(phase <= 0.5 ? phase : 1.0 - phase);
    return t * span_ + base_;
}

void VintageFlangerCore::settle(int n) {
    phase_ = wrapUnit(phase_ + double(n) * increment_);
    mix_ = mixTarget_;
    input_ = inputTarget_;
    delay_ = sweepAt(phase_);
}

void VintageFlangerCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return;
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        const float mixStep = glideStep(mixTarget_, mix_, smoothing_);
        const float inputStep = glideStep(inputTarget_, input_, smoothing_);
        float* b = line_.data;
        // Interpolation also reads the next older frame, so the limit stops one short of the
        // oldest. A read from the last pair of cells then ends in the two guard cells, refreshed
        // at each wrap.
        const float maxDelay = float(cells_ / 2 - 2);
        for (int i = done; i < done + m; ++i) {
            const float w = std::clamp(band_ * feedbackGain_, -kLoopLimit, kLoopLimit);
            // Subtracting this slow average takes the offset out of the feedback, which one-sided
            // clipping would otherwise build up.
            dc_ += (w - dc_) * k_;
            const float fed = w - dc_;
            b[write_] = inR[i] * input_ + fed;
            b[write_ - 1] = inL[i] * input_ + fed;
            const int left = write_ - 1;
            input_ += inputStep;
            phase_ += increment_;
            if (phase_ > 1.0)
                phase_ -= 1.0;
            delay_ += (sweepAt(phase_) - delay_) * k_;
            const float d = std::clamp(delay_, 0.0f, maxDelay);
            const int whole = int(d);
            const float f = d - float(whole);
            int c = left + 2 * whole;
            if (c >= cells_)
                c -= cells_;
            const float yL = b[c] + (b[c + 2] - b[c]) * f;
            const float yR = b[c + 1] + (b[c + 3] - b[c + 1]) * f;
            write_ -= 2;
            if (write_ < 0) {
                b[cells_] = b[0];
                b[cells_ + 1] = b[1];
                write_ = cells_ - 1;
            }
            // The band-pass state is clipped from below before each update: the headroom.
            const float h = std::max(band_, floor_);
            // On steady input low_ settles at yL + yR and band_ at 0, so the stage itself passes
            // no DC.
            band_ = h + p_ * (yL + yR + kDenormalGuard - low_ - 2.0f * h);
            low_ += p_ * band_;
            outL[i] = inL[i] + mix_ * (yL - inL[i]);
            outR[i] = inR[i] + mix_ * (yR - inR[i]);
            mix_ += mixStep;
        }
    });
}

namespace {
const kxParameterTypeExp kRateType("%.2f", "Hz", 0.016f, 10.0f);
const kxParameterTypeFloat kHeadroomType("%.1f", "dB FS", -20.0f, 0.0f);
} // namespace

const kxParameterInfo VintageFlanger::kParameters[kParameterCount] = {
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kEffectPercentType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kHeadroom, .id = "Headroom", .defaultValue = 0.5f, .name = "Headroom", .type = &kHeadroomType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

void VintageFlanger::applyParameter(int index, float value) {
    switch (index) {
    case kRate:
        core_.setRate(value);
        break;
    case kDepth:
        core_.setDepth(value);
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kHeadroom:
        core_.setHeadroom(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

void VintageFlanger::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // The cap follows the parameters because setFeedback would overwrite it. The exchange reads
    // and clears the flag in one step, so several requests before a block count as one.
    if (limitRequest_.exchange(false, std::memory_order_acquire))
        core_.limitFeedback();
    const int64_t silent = silentInput_.count(inputs, offset, frames, *status);
    // Called for every block, so the set gain returns as soon as the count is no longer above one
    // second of frames.
    core_.holdFeedbackDown(silent > int64_t(kRingOutSeconds * sampleRate));
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

bool VintageFlanger::setData(uint32_t code, const void* data, int size) {
    if (code != orb::fourCC("Zxzz"))
        return ZxEffect::setData(code, data, size);
    // Only the flag is raised here; the gain is left to process, so the two threads never both
    // write it.
    limitRequest_.store(true, std::memory_order_release);
    return true;
}

} // namespace Orb::Zx
