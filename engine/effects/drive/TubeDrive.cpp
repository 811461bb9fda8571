#include "engine/effects/drive/TubeDrive.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/TubeCurve.h"
#include "framework/kxParameterType.h"

#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kBias = 0.22f;          // subtracted before the curve: even harmonics
constexpr float kLimit = 2.0f;          // the curve's monotonic range
constexpr float kDcRate = 250.0f;       // DC tracker, 1/s
constexpr float kEmphasisAmount = 3.0f; // treble lift before the curve
constexpr float kDeemphasis = 0.75f;    // share of the de-emphasised signal in the output
constexpr float kDenormalGuard = 1e-8f;
} // namespace

void TubeDriveCore::prepare(float sampleRate, float smoothingCoef) {
    sampleRate_ = sampleRate;
    coef_ = smoothingCoef;
    dcCoef_ = kDcRate / sampleRate;
    ch_[0] = ch_[1] = Channel{};
    settle();
}

void TubeDriveCore::setGains(float drive, float headroom, float output) {
    headroom_ = 24.0f * std::exp(2.0f - 4.0f * headroom);
    companion_ = 6.66667f / headroom_;
    const float b = drive * drive * drive + 0.5f * drive + 0.072f;
    // Louder drive settings are brought down again, so that the level stays about the same.
    const float k = b >= 0.1f ? 0.5f - std::log10(b) : 0.15f / b;
    outputT_ = std::exp(4.6f * (output - 0.5f)) * companion_ * k;
    driveT_ = (0.072f + 2.0f * (b - 0.072f) * headroom) * headroom_;
}

void TubeDriveCore::setSaturation(float x) {
    const float s = onePoleCoef(std::exp(9.9 - 4.38 * double(x)) / sampleRate_); // 19.9 kHz .. 250 Hz
    emphT_ = s;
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
    const float dEmph = glideStep(emphT_, emph_, coef_), dDeemph = glideStep(deemphT_, deemph_, coef_);
    const float dDrive = glideStep(driveT_, drive_, coef_), dOut = glideStep(outputT_, output_, coef_);
    auto tick = [&](Channel& c, float x) {
        x += kDenormalGuard;
        c.lp += emph_ * (x - c.lp);
        float e = (x + kEmphasisAmount * (x - c.lp)) * drive_ - kBias;
        if (!(std::fabs(e) < kLimit)) // NaN and infinities too
            e = std::copysign(kLimit, e);
        float y = tubeCurve(e);
        c.dc += dcCoef_ * (y - c.dc);
        y = (y - c.dc) * output_;
        c.z += deemph_ * (y - c.z);
        return y - kDeemphasis * (y - c.z);
    };
    for (int i = 0; i < n; ++i) {
        const float l = tick(ch_[0], inL[i]);
        const float r = tick(ch_[1], inR[i]);
        outL[i] = l;
        outR[i] = r;
        emph_ += dEmph;
        deemph_ += dDeemph;
        drive_ += dDrive;
        output_ += dOut;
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

TubeDrive::TubeDrive(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffect(parent, streamInfo) {
    setParameterTable(kParameters, kParameterCount, kParameterCount);
    TubeDrive::prepare(streamInfo);
}

bool TubeDrive::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    core_.prepare(sampleRate, smoothingCoef);
    for (int i = 0; i < kParameterCount; ++i)
        TubeDrive::setParameter(i, values[i]);
    core_.settle();
    return true;
}

void TubeDrive::setParameter(int index, float value) {
    value = normalisedControl(value);
    kxDSP::setParameter(index, value);
    switch (index) {
    case kHeadroom:
    case kOutput:
        // The gains follow through Drive, which observers hear about again.
        kxDSP::setParameter(kDrive, values[kDrive]);
        [[fallthrough]];
    case kDrive:
        core_.setGains(values[kDrive], values[kHeadroom], values[kOutput]);
        break;
    case kSaturation:
        core_.setSaturation(value);
        break;
    default:
        break;
    }
}

void TubeDrive::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (!runSilenceTail(frames, status)) {
        core_.settle();
        return;
    }
    const StereoBlock b(inputs, outputs, offset);
    core_.process(b.inL, b.inR, b.outL, b.outR, frames);
}

kxDSP* createTubeDrive(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return new TubeDrive(parent, streamInfo);
}

} // namespace Orb::Zx
