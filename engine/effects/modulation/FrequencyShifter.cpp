/*
 * Shifts the spectrum of a stereo signal by a number of hertz, or ring-modulates it, with a
 * feedback loop around each channel. The feedback, mix and mode setters store targets, while a new
 * shift changes the oscillator's increment at once. process cuts a block into pieces and glides
 * feedback and mix in each. A new mode waits until the wet signal has faded, then the loop is
 * cleared before it takes over. The module turns parameter values into plain ones and hands them
 * to the core.
 */
#include "engine/effects/modulation/FrequencyShifter.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kDenormalGuard = 1e-8f;
constexpr float kNetworkGuard = 1e-10f; // flips sign every block
constexpr float kDcCutoff = 250.0f;     // the loop's DC blocker, as a one-pole rate in Hz
constexpr float kFeedbackScale = 0.95f;
constexpr float kRingFeedbackLoss = 0.7f; // ring modulation: the wet level drops with feedback
constexpr double kMinRatio = 2e-6;        // of the sample rate: below it nothing shifts
constexpr double kMaxRatio = 0.996;       // twice the shift over the rate: just under Nyquist
constexpr double kTwoTo31 = 2147483648.0;
constexpr float kModeFadeFloor = 0.01f; // a mode change waits for the mix to fall below this

// sin(pi p / 2^32) of the oscillator phase p read as a signed integer (an odd polynomial).
inline float halfSine(uint32_t phase) {
    // Read as signed, the phase spans -2^31 to 2^31, where the sine runs from -1 to 1. The result
    // jumps in sign where the phase wraps, but the callers square it, which removes the jump and
    // doubles the angle.
    const float p = float(int32_t(phase));
    const float u = p * p * 2.1684043e-19f; // 2^-62
    return p * (7.3145834e-10f + u * (-3.007804e-10f + u * (3.701433e-11f - u * 2.0314362e-12f)));
}
} // namespace

void FrequencyShifterCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    // No factor of 2 pi is applied, so the blocker's corner lies near 250 / 6.283, about 40 Hz.
    // The limit of 1 keeps it from overshooting at very low rates.
    dcCoef_ = std::min(kDcCutoff / sampleRate_, 1.0f);
    setShiftHz(shiftHz_);
    phase_ = 0;
    mode_ = modeTarget_;
    feedback_ = feedbackTarget_;
    mix_ = mixTarget_;
    resetLoop();
}

void FrequencyShifterCore::resetLoop() {
    for (Channel& c : ch_) {
        c.network.init();
        c.previous = c.dc = 0.0f;
    }
}

void FrequencyShifterCore::setMode(int mode) {
    modeTarget_ = std::clamp(mode, int(kUp), int(kStereo));
}

// The oscillator turns once per 2^32, so the increment is hz / sampleRate * 2^32: 1000 Hz at 48
// kHz gives r = 0.041667 and 89478485. The sign of hz is dropped, as the direction comes from the
// mode.
void FrequencyShifterCore::setShiftHz(float hz) {
    shiftHz_ = hz;
    double r = std::fabs(2.0 * double(hz) / sampleRate_);
    // The negated comparison also turns a NaN into 0.
    if (!(r >= kMinRatio))
        r = 0.0;
    r = std::min(r, kMaxRatio);
    increment_ = uint32_t(r * kTwoTo31);
}

void FrequencyShifterCore::setFeedback(float v) {
    feedbackTarget_ = kFeedbackScale * v;
}

void FrequencyShifterCore::setMix(float v) {
    mixTarget_ = v;
}

// Nothing of the old mode is heard in a skipped block, so a pending one is taken without the fade.
void FrequencyShifterCore::settle() {
    if (mode_ != modeTarget_) {
        mode_ = modeTarget_;
        resetLoop();
    }
    mix_ = mixTarget_;
    feedback_ = feedbackTarget_;
}

void FrequencyShifterCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    for (Channel& c : ch_)
        c.network.offset = c.network.offset <= 0.0f ? kNetworkGuard : -kNetworkGuard;
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
}

void FrequencyShifterCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // A mode change fades the wet signal out, restarts the networks and the loop, and fades back.
    if (mode_ != modeTarget_ && mix_ < kModeFadeFloor) {
        mode_ = modeTarget_;
        resetLoop();
    }
    // If the old mode is chosen again before the fade ends, the aim returns to mixTarget_ and
    // nothing is cleared.
    const float aim = mode_ != modeTarget_ ? 0.0f : mixTarget_;
    const float mixStep = glideStep(aim, mix_, smoothing_);
    // The feedback glides like the mix: a jump of it is no click.
    const float fbStep = glideStep(feedbackTarget_, feedback_, smoothing_);
    float& fb = feedback_;
    Channel& l = ch_[0];
    Channel& r = ch_[1];
    if (mode_ == kUpDown) {
        for (int i = 0; i < n; ++i) {
            // At the largest feedback, 0.95, the wet level falls to 1 - 0.7 * 0.95 = 0.335.
            const float wetScale = 1.0f - kRingFeedbackLoss * fb;
            phase_ += increment_;
            const float h = halfSine(phase_);
            const float c = 2.0f * h * h - 1.0f;
            const float* in[2] = {inL, inR};
            float* out[2] = {outL, outR};
            for (int k = 0; k < 2; ++k) {
                Channel& ch = ch_[k];
                const float x = in[k][i];
                // Since 2 cos a cos b = cos(a + b) + cos(a - b), the doubled input yields both
                // sidebands at its own level, without the networks.
                const float y = (2.0f * (x + kDenormalGuard) + fb * ch.previous) * c - ch.dc;
                ch.dc += y * dcCoef_;
                ch.previous = y;
                out[k][i] = x + mix_ * (y * wetScale - x);
            }
            mix_ += mixStep;
            fb += fbStep;
        }
        return;
    }
    // The sign of the first product decides which sideband cancels. Left goes up only in Up and
    // right goes down only in Down, so Stereo moves them apart.
    const float signL = mode_ == kUp ? 1.0f : -1.0f;
    const float signR = mode_ == kDown ? -1.0f : 1.0f;
    for (int i = 0; i < n; ++i) {
        float iL, qL, iR, qR;
        l.network.process(inL[i] + kDenormalGuard + fb * l.previous, iL, qL);
        r.network.process(inR[i] + kDenormalGuard + fb * r.previous, iR, qR);
        phase_ += increment_;
        // 2^30 is a quarter of the oscillator's cycle, so one polynomial gives both halves of the
        // quadrature pair.
        const float hc = halfSine(phase_), hs = halfSine(phase_ + (1u << 30));
        const float c = 2.0f * hc * hc - 1.0f; // -cos of the oscillator angle
        const float s = 2.0f * hs * hs - 1.0f; // +sin
        const float yL = signL * s * iL + c * qL - l.dc;
        l.dc += yL * dcCoef_;
        l.previous = yL;
        const float yR = signR * s * iR + c * qR - r.dc;
        r.dc += yR * dcCoef_;
        r.previous = yR;
        // Both dry values are read before either output is written, so the outputs may be the
        // input buffers.
        const float dryL = inL[i] + kDenormalGuard, dryR = inR[i] + kDenormalGuard;
        outL[i] = dryL + mix_ * (yL - dryL);
        outR[i] = dryR + mix_ * (yR - dryR);
        mix_ += mixStep;
        fb += fbStep;
    }
}

namespace {
// The order must follow the core's Mode values, because toIndex goes straight to setMode.
const kxParameterTypeString kModeType("Up|Down|Up & Down|Stereo");
const kxParameterTypeExp kFreqType(nullptr, "Hz", 0.01f, 10000.0f);
} // namespace

const kxParameterInfo FrequencyShifter::kParameters[kParameterCount] = {
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType},
    {.index = kFreq, .id = "Freq", .defaultValue = 0.25f, .name = "Freq", .type = &kFreqType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.0f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kEffectPercentType},
};

void FrequencyShifter::applyParameter(int index, float value) {
    switch (index) {
    case kMode:
        core_.setMode(kModeType.toIndex(value));
        break;
    case kFreq:
        core_.setShiftHz(kFreqType.toPlain(value));
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

} // namespace Orb::Zx
