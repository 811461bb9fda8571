#include "engine/effects/lofi/Vinyl.h"

#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kGuard = 1e-8f;
constexpr float kInputPresent = 0.003f; // |L + R| above this brings the noise in
constexpr float kClickGain = 40.0f;
constexpr float kRumbleHz = 500.0f, kThumpDecayHz = 32.0f;
constexpr float kEconomyRelease = 7.3f; // per second
// The rate the noise's per-sample figures (the click chance, the impulses, the white noise's
// level) are set for; at other rates they are scaled so that it sounds the same.
constexpr float kNoiseReferenceRate = 44100.0f;
// The wear shapes at most this much of the band: beyond it the quadratic term ran away (a
// full-scale high band at Drive 100 % added more than 40).
constexpr float kWearLimit = 0.5f;
} // namespace

void VinylCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    bandL_[0] = bandL_[1] = bandR_[0] = bandR_[1] = 0.0f;
    clickL_[0] = clickL_[1] = clickR_[0] = clickR_[1] = 0.0f;
    rumble_[0] = rumble_[1] = 0.0f;
    clickCountdown_ = 0;
    thump_ = 0.0f;
    rumbleCoef_ = kRumbleHz / sampleRate_;
    // An impulse through a filter fixed in Hz carries energy in proportion to 1 / rate, white
    // noise through it power in proportion to 1 / rate: the impulses scale by the rate and the
    // noise by its square root, and a click per sample comes at a chance that keeps the clicks
    // per second.
    impulseScale_ = sampleRate_ / kNoiseReferenceRate;
    whiteScale_ = std::sqrt(impulseScale_);
    clickScale_ = impulseScale_;
    setClickChance();
    thumpDecay_ = kThumpDecayHz / sampleRate_;
    // The module applied its values before the rate was known here: derive them again.
    setFreq(freqX_);
    setTone(toneX_);
    setHold(holdX_);
    setRelease(releaseX_);
    setNoise(noiseX_);
    drive_ = driveT_;
    crackle_ = 0.25f * noiseTarget_;
    noiseLevel_ = 0.0f;
    holdCounter_ = holdLength_;
    thumpRoute_ = 0;
    thumpMarker_ = -1;
    thumpCountdown_ = int(draw() * sampleRate_);
}

void VinylCore::setDrive(float drive, float reso) {
    damping_ = 1.0f - 0.7f * reso;
    driveT_ = (16.0f * drive - 4.8f * drive * reso) * drive;
}

void VinylCore::setFreq(float x) {
    freqX_ = x;
    bandCoef_ = std::min(50.0f * std::exp(4.60517f * x) * 6.2831855f / sampleRate_, 1.0f);
}

void VinylCore::setNoise(float x) {
    noiseX_ = x;
    noiseTarget_ = x < 0.5f ? x * x : 10.0f * (x - 0.5f) * (x - 0.5f) + 0.25f;
    retrigger_ = true;
}

void VinylCore::setDensity(float x) {
    clickInterval_ = std::exp(1.69f - 4.69f * x);
    clickGain_ = kClickGain;
    clickThreshold_ = 0.07f * x + 0.01f;
    setClickChance();
}

void VinylCore::setClickChance() {
    clickChance_ = std::min(clickThreshold_ / impulseScale_, 1.0f);
    clickSpread_ = clickThreshold_ / clickChance_;
}

namespace {
// The energy (sum of squares) of the click filter's output for a unit impulse: the filter's
// state after the impulse, v = (c, c^2), weighed by P = A'PA + e e' (A the filter's step, e its
// output), solved in closed form. 0 when the filter does not settle.
double clickFilterEnergy(double c, double d) {
    const double a11 = 1.0 - c * d, a12 = -c, a21 = c * (1.0 - c * d), a22 = 1.0 - c * c;
    // (I - A'(.)A) [p q s] = [0 0 1]
    const double m[3][3] = {{1.0 - a11 * a11, -2.0 * a11 * a21, -a21 * a21},
                            {-a11 * a12, 1.0 - (a11 * a22 + a12 * a21), -a21 * a22},
                            {-a12 * a12, -2.0 * a12 * a22, 1.0 - a22 * a22}};
    auto det3 = [](const double (&k)[3][3]) {
        return k[0][0] * (k[1][1] * k[2][2] - k[1][2] * k[2][1]) - k[0][1] * (k[1][0] * k[2][2] - k[1][2] * k[2][0]) +
               k[0][2] * (k[1][0] * k[2][1] - k[1][1] * k[2][0]);
    };
    const double det = det3(m);
    if (!(std::abs(det) > 1e-12) || !(std::abs(a11 + a22) < 1.0 + a11 * a22 - a12 * a21) ||
        !(a11 * a22 - a12 * a21 < 1.0))
        return 0.0;
    double solved[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mk[i][j] = j == k ? (i == 2 ? 1.0 : 0.0) : m[i][j];
        solved[k] = det3(mk) / det;
    }
    const double v0 = c, v1 = c * c;
    return solved[0] * v0 * v0 + 2.0 * solved[1] * v0 * v1 + solved[2] * v1 * v1;
}
} // namespace

float VinylCore::clickScaleFor(float spread) const {
    if (impulseScale_ == 1.0f)
        return 1.0f;
    // The impulses scale so that a click carries the energy per second it has at 44.1 kHz; the
    // click filter's coefficient does not follow the rate exactly near Nyquist, so the energy of
    // its response is compared as well.
    const double here = clickFilterEnergy(spread * toneCoef_, clickDamping_);
    const double reference = clickFilterEnergy(spread * toneCoefReference_, clickDamping_);
    if (!(here > 0.0) || !(reference > 0.0))
        return impulseScale_;
    return float(std::sqrt(double(impulseScale_) * reference / here));
}

void VinylCore::setTone(float x) {
    toneX_ = x;
    toneSpread_ = 0.5f * x + 0.16f;
    clickDamping_ = 0.35f * (x + 1.0f);
    const float e = 3500.0f * std::exp(1.3862944f * x) / sampleRate_;
    toneCoef_ = (6.7f - 8.0f * e) * e;
    const float eReference = e * sampleRate_ / kNoiseReferenceRate;
    toneCoefReference_ = (6.7f - 8.0f * eReference) * eReference;
    retrigger_ = true;
}

void VinylCore::setHold(float x) {
    holdX_ = x;
    holdLength_ = int(0.01f * std::exp(6.907755f * x) * sampleRate_);
}

void VinylCore::setRelease(float x) {
    releaseX_ = x;
    release_ = std::exp(-std::exp(5.44f - 6.9077f * x) / sampleRate_);
}

void VinylCore::economise() {
    holdLength_ = std::min(holdLength_, int(sampleRate_));
    if (releaseX_ > 0.5f)
        release_ = std::exp(-kEconomyRelease / sampleRate_);
}

void VinylCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (retrigger_ || float(clickCountdown_) > sampleRate_ * clickInterval_) {
        clickCountdown_ = 0;
        retrigger_ = false;
    }
    crackle_ = std::min(crackle_, 0.4f * noiseLevel_);
    const float pops = 4.0f * pops_ * pops_;
    for (int i = 0; i < n; ++i) {
        float l = inL[i] + kGuard, r = inR[i] + kGuard;
        if (drive_ != driveT_)
            followTarget(drive_, driveT_, smoothing_);
        // The noise follows the input.
        if (std::abs(l + r) > kInputPresent) {
            noiseLevel_ = noiseTarget_;
            holdCounter_ = 0;
            if (crackle_ < 0.2f * noiseTarget_)
                crackle_ = 0.4f * noiseTarget_;
        } else if (holdCounter_ < holdLength_) {
            ++holdCounter_;
        } else {
            noiseLevel_ *= release_;
        }
        // Wear: an even-order shaping of each channel's high band.
        auto wear = [&](float x, float* s) {
            const float h = x - damping_ * s[0] - s[1];
            s[0] += bandCoef_ * h;
            s[1] += bandCoef_ * s[0];
            const float a = std::min(std::abs(h), kWearLimit);
            return (4.0f * a * a - a) * shape_ + a;
        };
        const float wl = wear(l, bandL_), wr = wear(r, bandR_);
        l += drive_ * wl;
        r += drive_ * wideSign_ * wr;

        const float u = draw();
        // Thumps: a countdown of 0.8 .. 1.8 s, sometimes with a second thump just before.
        --thumpCountdown_;
        if (thumpCountdown_ < 0 || thumpCountdown_ == thumpMarker_) {
            thump_ += (u - 0.5f) * pops * noiseLevel_;
            if (thumpCountdown_ < 0)
                thumpCountdown_ = int((u + 0.8f) * sampleRate_);
            const float m = draw();
            thumpMarker_ = m > 0.75f ? -1 : int(0.04f * sampleRate_ * m + 0.02f);
            thumpRoute_ = (thumpMarker_ & 1) != 0 ? 1 : 0;
        }
        thump_ += (kGuard - thump_) * thumpDecay_;
        // Rumble.
        const float rumbleIn = (thump_ * float(thumpRoute_) + (u - 0.5f) * whiteScale_) * crackle_ + kGuard;
        rumble_[0] += (rumbleIn - rumble_[0] - rumble_[1]) * rumbleCoef_;
        rumble_[1] += rumble_[0] * rumbleCoef_;
        l += rumble_[1];
        r += rumble_[1];
        // Clicks.
        float pL = kGuard, pR = kGuard;
        if (u < clickChance_) {
            // u spread back over 0 .. threshold: the same click sizes at every rate
            const float g = (u * clickSpread_ - clickThreshold_) * clickGain_ * clickScale_;
            pL = (rumble_[0] + rumble_[1]) * g;
            pR = (rumble_[1] - rumble_[0]) * g;
        }
        if (--clickCountdown_ < 0) {
            const float spread = (u - 1.0f) * toneSpread_ + 1.0f;
            clickCoef_ = spread * toneCoef_;
            clickScale_ = clickScaleFor(spread);
            crackle_ += (0.4f * noiseLevel_ * u - crackle_) * 0.33f;
            clickCountdown_ = int(u * u * u * u * clickInterval_ * sampleRate_);
            const float a = draw(), b = draw();
            pL = a * a * u * u * noiseLevel_ * clickScale_;
            pR = b * b * u * u * noiseLevel_ * clickScale_;
        }
        const float x = float(1 - thumpRoute_) * thump_;
        clickL_[0] += (x + pL - clickL_[0] * clickDamping_ - clickL_[1]) * clickCoef_;
        clickL_[1] += clickL_[0] * clickCoef_;
        clickR_[0] += (x + pR - clickR_[0] * clickDamping_ - clickR_[1]) * clickCoef_;
        clickR_[1] += clickR_[0] * clickCoef_;
        outL[i] = l + clickL_[1];
        outR[i] = r + clickR_[1];
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kFreqType(nullptr, "Hz", 50.0f, 5000.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeExp kToneType(nullptr, "Hz", 3500.0f, 14000.0f);
const kxParameterTypeExp kTimeType(nullptr, "s", 0.01f, 10.0f);
} // namespace

const kxParameterInfo Vinyl::kParameters[kParameterCount] = {
    {.index = kDrive, .id = "Drive", .defaultValue = 0.0f, .name = "Drive", .type = &kPercentType},
    {.index = kFreq, .id = "Freq", .defaultValue = 0.5f, .name = "Freq", .type = &kFreqType},
    {.index = kReso, .id = "Reso", .defaultValue = 0.5f, .name = "Reso", .type = &kPercentType},
    {.index = kSaturation, .id = "Saturation", .defaultValue = 0.5f, .name = "Saturation", .type = &kPercentType},
    {.index = kWide, .id = "Wide", .defaultValue = 1.0f, .name = "Wide", .type = &kOnOffType},
    {.index = kNoise, .id = "Noise", .defaultValue = 0.5f, .name = "Noise Level", .type = &kPercentType},
    {.index = kDensity, .id = "Density", .defaultValue = 0.5f, .name = "Density", .type = &kPercentType},
    {.index = kTone, .id = "Tone", .defaultValue = 1.0f, .name = "Tone", .type = &kToneType},
    {.index = kPops, .id = "Pops", .defaultValue = 0.33f, .name = "Pops", .type = &kPercentType},
    {.index = kHold, .id = "Hold", .defaultValue = 0.334f, .name = "Hold", .type = &kTimeType},
    {.index = kRelease, .id = "Release", .defaultValue = 0.667f, .name = "Release", .type = &kTimeType},
};

Vinyl::Vinyl(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

void Vinyl::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (economyRequest_.exchange(false, std::memory_order_acquire))
        core_.economise();
    const bool audible = core_.changing();
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
    if (audible)
        *status &= ~orbPlugin::kStatusOutputSilent;
}

bool Vinyl::setData(uint32_t code, const void* data, int size) {
    if (code != orb::fourCC("Zxzz"))
        return ZxEffect::setData(code, data, size);
    economyRequest_.store(true, std::memory_order_release);
    return true;
}

void Vinyl::applyParameter(int index, float value) {
    switch (index) {
    case kDrive:
    case kReso:
        (index == kDrive ? driveX_ : resoX_) = value;
        core_.setDrive(driveX_, resoX_);
        break;
    case kFreq:
        core_.setFreq(value);
        break;
    case kSaturation:
        core_.setSaturation(value);
        break;
    case kWide:
        core_.setWide(kOnOffType.toIndex(value) != 0);
        break;
    case kNoise:
        core_.setNoise(value);
        break;
    case kDensity:
        core_.setDensity(value);
        break;
    case kTone:
        core_.setTone(value);
        break;
    case kPops:
        core_.setPops(value);
        break;
    case kHold:
        core_.setHold(value);
        break;
    case kRelease:
        core_.setRelease(value);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
