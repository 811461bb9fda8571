/*
 * Saturates a stereo signal through a biased tube curve while holding the level roughly steady as
 * the drive rises. Control setters only move targets; process cuts a block into pieces, and each
 * piece glides the filter coefficients and gains towards those targets while both channels run
 * through the same chain. Drive, Headroom and Output are derived together in one place because
 * each gain depends on more than one of them. prepare has to come before process, since it sets
 * the rate-dependent coefficients and gives the gains non-zero starting values.
 */
#include "engine/effects/drive/TubeDrive.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/TubeCurve.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"

#include <cmath>

namespace Orb::Zx {

namespace {
// TubeDriveCore::kRestingLevel is the curve's value at this bias, so a change here needs a new
// value there; otherwise silence starts with an offset that the DC tracker must first remove.
constexpr float kBias = 0.22f;          // subtracted before the curve: even harmonics
constexpr float kLimit = 2.0f;          // the curve's monotonic range
constexpr float kDcRate = 250.0f;       // DC tracker, 1/s
constexpr float kEmphasisAmount = 3.0f; // treble lift before the curve
constexpr float kDeemphasis = 0.75f;    // share of the de-emphasised signal in the output
constexpr float kDenormalGuard = 1e-8f;
} // namespace

void TubeDriveCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    dcCoef_ = kDcRate / setup.sampleRate;
    ch_[0] = ch_[1] = Channel{};
    deriveGains();
    // Needs sampleRate_ already stored, and has to precede settle, which copies the targets into
    // the running values.
    setSaturation(saturationX_);
    settle();
}

void TubeDriveCore::setDrive(float x) {
    driveX_ = x;
    deriveGains();
}

void TubeDriveCore::setHeadroom(float x) {
    headroomX_ = x;
    deriveGains();
}

void TubeDriveCore::setOutput(float x) {
    outputX_ = x;
    deriveGains();
}

void TubeDriveCore::deriveGains() {
    // Headroom 0.5 gives 24, 0 gives about 177 and 1 about 3.2. companion_ carries the inverse
    // into the output gain, so the two largely cancel for quiet signals.
    headroom_ = 24.0f * std::exp(2.0f - 4.0f * headroomX_);
    companion_ = 6.66667f / headroom_;
    const float d = driveX_;
    // b runs from 0.072 at Drive 0 to 1.572 at Drive 1. The two forms of k meet at b = 0.1, where
    // both give 1.5, so the level has no step there.
    const float b = d * d * d + 0.5f * d + 0.072f;
    // Louder drive settings are brought down again, so that the level stays about the same.
    const float k = b >= 0.1f ? 0.5f - std::log10(b) : 0.15f / b;
    outputT_ = std::exp(4.6f * (outputX_ - 0.5f)) * companion_ * k;
    // At Drive 0 and Output 0.5 the drive and output gains multiply to 1 for any Headroom: 0.072 *
    // 6.66667 * 0.15 / 0.072. At Headroom 0.5 they are 1.728 and about 0.579.
    driveT_ = (0.072f + 2.0f * (b - 0.072f) * headroomX_) * headroom_;
}

void TubeDriveCore::setSaturation(float x) {
    saturationX_ = x;
    const float s = onePoleCoef(std::exp(9.9 - 4.38 * double(x)) / sampleRate_); // 19.9 kHz .. 250 Hz
    emphT_ = s;
    // A polynomial in s yields the de-emphasis coefficient, so it follows the pre-emphasis corner:
    // it is 0 at s = 0 and about 0.993 at s = 1.
    deemphT_ = (s * s * s * s + 0.25f - 0.862f * s * s * s + 0.4452f * s * s + 0.1599f * s) * s;
}

void TubeDriveCore::settle() {
    emph_ = emphT_;
    deemph_ = deemphT_;
    drive_ = driveT_;
    output_ = outputT_;
    ch_[0].dc = ch_[1].dc = kRestingLevel;
}

void TubeDriveCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    forEachGlidePiece(n, coef_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
}

void TubeDriveCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // Steps are worked out afresh for each piece from the current values, so a target changed
    // between blocks is picked up without a jump.
    const float dEmph = glideStep(emphT_, emph_, coef_), dDeemph = glideStep(deemphT_, deemph_, coef_);
    // Drive and output glide along equal ratios: Headroom moves them by up to 35 dB in opposite
    // directions, and straight lines would lift the level by 20 dB halfway.
    const float rDrive = glideRatio(driveT_, drive_, coef_), rOut = glideRatio(outputT_, output_, coef_);
    auto tick = [&](Channel& c, float x) {
        x += kDenormalGuard;
        c.lp += emph_ * (x - c.lp);
        // Lows pass at gain 1, while highs far above the corner, where lp is near 0, reach 1 + 3 =
        // 4.
        float e = (x + kEmphasisAmount * (x - c.lp)) * drive_ - kBias;
        if (!(std::fabs(e) < kLimit)) // NaN and infinities too
            e = std::copysign(kLimit, e);
        float y = tubeCurve(e);
        c.dc += dcCoef_ * (y - c.dc);
        y = (y - c.dc) * output_;
        c.z += deemph_ * (y - c.z);
        // Lows keep gain 1 and highs fall to 1 - 0.75 = 0.25, which offsets the fourfold lift
        // before the curve.
        return y - kDeemphasis * (y - c.z);
    };
    for (int i = 0; i < n; ++i) {
        // Both channels are computed before either output is written, so the outputs may share the
        // input buffers, and both see the same glide values.
        const float l = tick(ch_[0], inL[i]);
        const float r = tick(ch_[1], inR[i]);
        outL[i] = l;
        outR[i] = r;
        emph_ += dEmph;
        deemph_ += dDeemph;
        drive_ *= rDrive;
        output_ *= rOut;
    }
}

namespace {
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeFloat kHeadroomType("%+.1f", "dB", -30.0f, 0.0f);
const kxParameterTypeCutBoost kOutputType("%+.1f", "dB", -20.0f, 20.0f);
} // namespace

const kxParameterInfo TubeDrive::kParameters[kParameterCount] = {
    {kDrive, "Drive", 0, 0.0f, "Drive", &kPercentType, nullptr, 0},
    {kHeadroom, "Headroom", 0, 0.5f, "Headroom", &kHeadroomType, nullptr, 0},
    {kSaturation, "Saturation", 0, 0.5f, "Saturation", &kPercentType, nullptr, 0},
    {kOutput, "Output", 0, 0.5f, "Output", &kOutputType, nullptr, 0},
};

void TubeDrive::setParameter(int index, float value) {
    ZxEffectModule::setParameter(index, value);
    // The base has stored the new value by now; Drive's own value is sent unchanged, only to make
    // its observers refresh.
    if (index == kHeadroom || index == kOutput)
        notifyObservers(kxEventParameter, kDrive, values[kDrive]);
}

void TubeDrive::applyParameter(int index, float value) {
    switch (index) {
    case kDrive:
        core_.setDrive(value);
        break;
    case kHeadroom:
        core_.setHeadroom(value);
        break;
    case kSaturation:
        core_.setSaturation(value);
        break;
    case kOutput:
        core_.setOutput(value);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
