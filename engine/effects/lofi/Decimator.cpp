#include "engine/effects/lofi/Decimator.h"

#include "engine/effects/modulation/TempoLock.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kGuard = 1e-8f;
constexpr float kControlSeconds = 0.00073f;
constexpr float kLowestHeldHz = 440.0f;
constexpr float kLowestRateHz = 500.0f, kRateRangeLn = 4.60517f; // 500 Hz .. 50 kHz
constexpr float kDcHz = 100.0f;
constexpr float kFilterDamping = 0.32f, kFilterResonance = 1.7f;
// The largest magnitude the quantiser's integer conversion may meet.
constexpr float kQuantiseLimit = 2.0e9f;
} // namespace

float DecimatorCore::Filter::tick(float x, float coef) {
    s1 += (x - s2 - s1) * coef;
    s2 += s1 * coef;
    a += (s2 - kFilterDamping * a - b + prev) * kFilterResonance * coef;
    prev = s2;
    b += kFilterResonance * coef * a;
    return b;
}

void DecimatorCore::prepare(const ZxEffectSetup& setup) {
    bandLimitedImpulse(); // built here, never on the audio thread
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    countdown_ = 1;
    interval_ = std::max(1, int(kControlSeconds * sampleRate_));
    hold_ = 0.5f;
    maxPeriod_ = std::max(1.0f, sampleRate_ / kLowestHeldHz);
    dcCoef_ = kDcHz / sampleRate_;
    for (Channel& c : ch_)
        c = Channel{};
    peak_ = envelope_ = 0.0f;
    // The module applied its values before the rate was known here: derive them again.
    setSampleRate(sampleRateX_);
    setEnvAttack(attackX_);
    setEnvRelease(releaseX_);
    setLfo(sync_, rateX_, wave_, beatsPerSample_);
    period_ = std::clamp(std::exp(logPeriodT_), 1.0f, maxPeriod_);
    mix_ = mixT_;
    drive_ = driveT_;
    rectify_ = rectifyT_;
    clip_ = drive_ > 4.0f ? 0.125f : 0.5f / drive_;
    preCoef_ = std::min(preFactor_ / period_, 1.0f);
    postCoef_ = std::min(postFactor_ / period_, 1.0f);
}

void DecimatorCore::setBitDepth(float x) {
    levels_ = std::exp(15.942f * x * x);
    step_ = levels_ >= 4.0f ? 1.0f / levels_ : 0.25f;
}

void DecimatorCore::setSampleRate(float x) {
    sampleRateX_ = x;
    logPeriodT_ = std::log(sampleRate_ / kLowestRateHz) - kRateRangeLn * x;
}

void DecimatorCore::setLfo(bool sync, float rateX, int wave, double beatsPerSample) {
    sync_ = sync;
    rateX_ = rateX;
    wave_ = std::clamp(wave, 0, int(kRandom));
    beatsPerSample_ = beatsPerSample;
    cyclesPerBeat_ = syncedCyclesPerBeat(rateX);
    const double perSample = sync ? beatsPerSample * cyclesPerBeat_ : ControlLfo::freeRate(rateX, sampleRate_);
    lfo_.setRate(perSample, interval_, wave_ >= kMorse);
}

void DecimatorCore::setLfoDepth(float x) {
    const float y = 2.0f * x - 1.0f;
    lfoDepth_ = kRateRangeLn * y * y * y;
}

void DecimatorCore::setEnvDepth(float x) {
    const float b = x - 0.5f;
    envDepth_ = 36.84136f * std::abs(b) * b;
}

void DecimatorCore::lockToSong(double beats) {
    if (!sync_)
        return;
    lfo_.lock(beats, cyclesPerBeat_, wave_ != kRandom);
}

void DecimatorCore::settle(int frames) {
    if (!sync_)
        lfo_.skip(frames, interval_);
    peak_ = envelope_ = 0.0f;
}

void DecimatorCore::control() {
    envelope_ += (peak_ - envelope_) * (peak_ > envelope_ ? attack_ : release_);
    peak_ = 0.9f * peak_ + kGuard;
    const float v = lfo_.tick(ControlLfo::Shape(wave_), [this] { return random_.nextUnit(); });
    const float p = std::exp(logPeriodT_ - v * lfoDepth_ - envDepth_ * envelope_);
    period_ = p >= 1.0f ? std::min(p, maxPeriod_) : 1.0f; // NaN counts as 1
    preCoef_ = std::min(preFactor_ / period_, 1.0f);
    postCoef_ = std::min(postFactor_ / period_, 1.0f);
}

float DecimatorCore::quantise(float v, float scale) const {
    const float x = std::clamp(scale * levels_ * v + bias_, -kQuantiseLimit, kQuantiseLimit);
    return (float(int(x)) - bias_) * step_;
}

// One channel's new held value: noise-modulated and clipped when shaped, quantised, rectified.
float DecimatorCore::take(float v, float n, float rectify, float drive, float clip, bool shaped) const {
    if (shaped) {
        v = (v + (n * v - v) * noise_) * drive;
        v = (std::abs(v + 1.0f) - std::abs(v - 1.0f)) * clip;
    }
    const float q = quantise(v, antiAlias_ ? 0.5f : 1.0f);
    return q + (2.0f * std::abs(q) - q) * rectify;
}

void DecimatorCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        runPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
    if (!antiAlias_)
        for (Channel& c : ch_) {
            c.pre = c.post = Filter{};
            c.prevB = c.prevQ = 0.0f;
            takeBandLimitedStep(&c.steps);
        }
    for (Channel& c : ch_)
        if (std::abs(c.dc) < kGuard)
            c.dc = 0.0f;
}

void DecimatorCore::runPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float dMix = glideStep(mixT_, mix_, smoothing_);
    const float dDrive = glideStep(driveT_, drive_, smoothing_);
    const float clipT = driveT_ > 4.0f ? 0.125f : 0.5f / driveT_;
    const float dClip = glideStep(clipT, clip_, smoothing_);
    const float dRectify = glideStep(rectifyT_, rectify_, smoothing_);
    const bool shaped = driveT_ > 1.01f || dDrive != 0.0f || noise_ > 0.01f;
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    for (int i = 0; i < n; ++i) {
        float x[2] = {in[0][i], in[1][i]};
        float b[2] = {x[0], x[1]};
        if (antiAlias_)
            for (int c = 0; c < 2; ++c)
                b[c] = ch_[c].pre.tick(x[c] + kGuard, preCoef_);
        peak_ = std::max(peak_, std::abs(b[0] + b[1]));
        if (--countdown_ <= 0) {
            countdown_ = interval_;
            control();
        }
        hold_ -= 1.0f;
        if (hold_ < 0.0f) {
            const float ph = std::max(hold_, -1.0f);
            float noise[2] = {0.0f, 0.0f};
            if (shaped) {
                noise[0] = random_.nextUnit();
                noise[1] = noise[0] > 0.5f ? noise[0] - 0.5f : noise[0] + 0.5f;
            }
            for (int c = 0; c < 2; ++c) {
                Channel& k = ch_[c];
                if (!antiAlias_) {
                    k.held = take(x[c], noise[c], rectify_, drive_, clip_, shaped);
                    continue;
                }
                const float q = take(b[c] + (b[c] - k.prevB) * ph, noise[c], rectify_, drive_, clip_, shaped);
                addScaledBandLimitedStep(&k.steps, -ph, q - k.prevQ);
                k.prevQ = q;
            }
            hold_ += period_;
        }
        for (int c = 0; c < 2; ++c) {
            Channel& k = ch_[c];
            float held = k.held;
            if (antiAlias_) {
                k.prevB = b[c];
                k.held += takeBandLimitedStep(&k.steps) + kGuard - k.held * dcCoef_;
                held = k.post.tick(0.5f * k.held, postCoef_);
            }
            k.dc += (held - k.dc) * dcCoef_;
            out[c][i] = ((held - k.dc) - x[c]) * mix_ + x[c];
        }
        mix_ += dMix;
        drive_ += dDrive;
        clip_ += dClip;
        rectify_ += dRectify;
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeSquared kBitsType("%.1f", "bit", 1.0f, 16.0f);
const kxParameterTypeFloat kClipType("%.1f", "dB", 0.0f, 40.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kRateType(nullptr, "Hz", 500.0f, 50000.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeExp kFilterType("%.2f", "Fs", 0.125f, 2.0f);
const kxParameterTypeLfoRate kLfoRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeString kWaveType("Sine|Tri|Saw|Square|Morse|S&H|Random");
const kxParameterTypeBiPercent kBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kEnvType("%.1f", "s", 0.1f, 10.0f);
const kxParameterTypeSquared kBiasType("%.2f", "lsb", 0.001f, 0.5f);
} // namespace

const kxParameterInfo Decimator::kParameters[kParameterCount] = {
    {.index = kBitDepth, .id = "BitDepth", .defaultValue = 1.0f, .name = "Bit Depth", .type = &kBitsType},
    {.index = kClip, .id = "Clip", .defaultValue = 0.0f, .name = "Clip", .type = &kClipType},
    {.index = kRectify, .id = "Rectify", .defaultValue = 0.0f, .name = "Rectify", .type = &kPercentType},
    {.index = kNoise, .id = "Noise", .defaultValue = 0.0f, .name = "Noise Mod", .type = &kPercentType},
    {.index = kSampleRate, .id = "SampleRate", .defaultValue = 1.0f, .name = "Sample Rate", .type = &kRateType},
    {.index = kAntiAlias, .id = "AntiAlias", .defaultValue = 0.0f, .name = "Anti-Alias", .type = &kOnOffType},
    {.index = kPreFilter, .id = "PreFilter", .defaultValue = 0.5f, .name = "Pre", .type = &kFilterType},
    {.index = kPostFilter, .id = "PostFilter", .defaultValue = 0.75f, .name = "Post", .type = &kFilterType},
    {.index = kLfoSync, .id = "LfoSync", .defaultValue = 0.0f, .name = "LFO Sync", .type = &kOnOffType},
    {.index = kLfoRate, .id = "LfoRate", .defaultValue = 0.5f, .name = "LFO Rate", .type = &kLfoRateType},
    {.index = kLfoWave, .id = "LfoWave", .defaultValue = 0.0f, .name = "LFO Wave", .type = &kWaveType, .flags = 0x2},
    {.index = kLfoDepth, .id = "LfoDepth", .defaultValue = 0.5f, .name = "LFO Depth", .type = &kBiPercentType},
    {.index = kEnvAttack, .id = "EnvAttack", .defaultValue = 0.33f, .name = "Env Attack", .type = &kEnvType},
    {.index = kEnvRelease, .id = "EnvRelease", .defaultValue = 0.33f, .name = "Env Release", .type = &kEnvType},
    {.index = kEnvDepth, .id = "EnvDepth", .defaultValue = 0.5f, .name = "Env Depth", .type = &kBiPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
    {.index = kDcBias, .id = "DcBias", .defaultValue = 0.5f, .name = "DC Bias", .type = &kBiasType},
};

Decimator::Decimator(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

void Decimator::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    lfoControls_.follow(core_, kWaveType, streamInfo);
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

void Decimator::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffectModule::hostInfoChanged(changeMask, value);
    if (!lfoControls_.sync)
        return;
    notifyObservers(kxEventParameter, kLfoRate, values[kLfoRate]);
    lfoControls_.beatsPerSample = safeBeatsPerSample(streamInfo);
    lfoControls_.apply(core_, kWaveType);
}


void Decimator::applyParameter(int index, float value) {
    if (lfoControls_.take(core_, kWaveType, index, kLfoSync, value))
        return;
    switch (index) {
    case kBitDepth:
        core_.setBitDepth(value);
        break;
    case kClip:
        core_.setClip(value);
        break;
    case kRectify:
        core_.setRectify(value);
        break;
    case kNoise:
        core_.setNoise(value);
        break;
    case kSampleRate:
        core_.setSampleRate(value);
        break;
    case kAntiAlias:
        core_.setAntiAlias(kOnOffType.toIndex(value) != 0);
        break;
    case kPreFilter:
        core_.setPreFilter(value);
        break;
    case kPostFilter:
        core_.setPostFilter(value);
        break;
    case kLfoDepth:
        core_.setLfoDepth(value);
        break;
    case kEnvAttack:
        core_.setEnvAttack(value);
        break;
    case kEnvRelease:
        core_.setEnvRelease(value);
        break;
    case kEnvDepth:
        core_.setEnvDepth(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    case kDcBias:
        core_.setDcBias(kBiasType.toPlain(value));
        break;
    default:
        break;
    }
}

const kxParameterType* Decimator::displayType(int index, const float* values) {
    if (index == kLfoRate && kOnOffType.toIndex(values[kLfoSync]) != 0)
        return &kSyncedRateType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
