#include "engine/effects/vocal/Vocoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kWindowStep = 0.008714542724192142f; // about 2 pi / 721
constexpr float kMaxBandAngle = 6.0f;                // radians per decimated sample
constexpr float kFrameGain = 28.0f;
constexpr float kGuard = 1e-8f;
// A safety bound far above any sensible level (+24 dB): the high-band gains reach 500 x^2.
constexpr float kOutputLimit = 15.9f;
constexpr float kGainGlideSeconds = 0.005f;
constexpr float kModulatorEdgeHz = 11025.0f; // the modulator filter's edge at 44.1 kHz
constexpr float kSilentFrameEnergy = 1e-10f; // per sample: -100 dB
constexpr float kLayoutFadeSeconds = 0.01f;   // a band re-lay's crossfade
// The input a retuned band's filters are warmed up on: several of their time constants at the
// default resonance, even for the lowest band.
constexpr float kWarmUpSeconds = 0.09f;

// Rates above this hold the full-rate high bands to what a stream at kHighBandTopRate carries.
constexpr float kHighBandLimitRate = 50000.0f, kHighBandTopRate = 44100.0f;

// The Digital pre-emphasis: a one-pole high-pass whose slope below its corner is the same at
// every rate, the slope the 9 kHz design has at 44.1 kHz (its low-frequency gain grew with the
// rate, by 2 dB at 96 kHz and 3.5 dB at 192 kHz, and the level with it).
float digitalEmphasisCoef(float sampleRate) {
    const double at441 = onePoleCoef(9000.0 / 44100.0);
    return float(1.0 / (1.0 + double(sampleRate) / 44100.0 * (1.0 - at441) / at441));
}

// Whether a band-pass section retuned from coefficient `from` to `to` moves by more than its own
// bandwidth (the damping, relative to its frequency; the coefficient grows with the frequency).
bool retunedBeyondBand(float from, float to, float damping) {
    return std::abs(to - from) > damping * std::min(from, to);
}

// Coefficient of a band-pass section tuned to theta radians per sample at the given damping.
float bandCoefficient(float theta, float damping) {
    const float oneMinusCos = 1.0f - std::cos(theta);
    const float q = damping * 0.5f * oneMinusCos;
    return std::sqrt(q * q + 2.0f * oneMinusCos) - q;
}
} // namespace

VocoderCore::VocoderCore() {
#if LUMORA_WIDE_BANDS
    wideBands_ = __builtin_cpu_supports("avx2");
#endif
    float theta = 0.0f;
    for (int i = 0; i < kFrame; ++i) {
        theta += kWindowStep;
        window_[i] = 0.5f - 0.5f * std::cos(theta);
    }
}

void VocoderCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    // The decimated rate stays near 22 kHz; below that the full rate is used.
    decimation_ = std::max(1, int(sampleRate_ * 4.545454e-5f));
    countdown_ = decimation_;
    held_ = emphasis_ = prevMod_ = prevCar_ = highEnv_ = 0.0f;
    sigma_ = kGuard;
    carrierFilter_.init();
    modulatorFilter_.init();
    outputFilter_.init();
    highLimitL_.init();
    highLimitR_.init();
    // Above 50 kHz the full-rate high bands are held to the band a 44.1 kHz stream carries.
    limitHighBands_ = sampleRate_ > kHighBandLimitRate;
    highLimitL_.setCutoff(kHighBandTopRate / sampleRate_);
    highLimitR_.setCutoff(kHighBandTopRate / sampleRate_);
    std::fill(std::begin(carrierA_), std::end(carrierA_), 0.0f);
    std::fill(std::begin(carrierB_), std::end(carrierB_), 0.0f);
    std::fill(std::begin(modA_), std::end(modA_), 0.0f);
    std::fill(std::begin(modB_), std::end(modB_), 0.0f);
    lattice_.setup(k_, kOrder, &latticeGain_, 1);
    if (lattice_.stateBuffer)
        std::fill(lattice_.stateBuffer, lattice_.stateBuffer + (kOrder + 1), 0.0f);
    indexA_ = 0;
    indexB_ = kFrame / 2;
    bank_ = BandBank{};
    for (int i = 0; i < kParameterCount; ++i)
        derive(i);
    gainGlide_ = 1.0f - std::exp(-1.0f / (kGainGlideSeconds * sampleRate_));
    const float targets[kGainCount] = {modHigh_, modMix_, vocHigh_, carMix_, vocMix_};
    std::copy(std::begin(targets), std::end(targets), std::begin(gains_));
    activeBands_ = 0;
    sweepBands_ = sweepFrames_ = 0;
    fadeLanes_ = fadeLeft_ = 0;
    fadeLength_ = std::max(1, int(kLayoutFadeSeconds * sampleRate_ / float(decimation_)));
    warmLength_ = std::clamp(int(kWarmUpSeconds * sampleRate_ / float(decimation_)), 1, kHistory);
    historyAt_ = historyCount_ = 0;
    dirty_ = true;
}

void VocoderCore::set(int index, float x) {
    if (index < 0 || index >= kParameterCount)
        return;
    x_[index] = x;
    derive(index);
}

void VocoderCore::derive(int index) {
    const float x = x_[index];
    const float sr = sampleRate_;
    switch (index) {
    case kModulator:
        modRight_ = x >= 0.5f;
        break;
    case kMode:
        digital_ = x < 0.5f;
        sweepBands_ = kMaxBands;
        sweepFrames_ = kFrame;
        emphasisCoef_ = digital_ ? digitalEmphasisCoef(sr) : onePoleCoef(double(300.0f / sr));
        // Digital: the modulator band ends at the decimated Nyquist frequency (the half band up
        // to a decimation of 2), so nothing folds into the analysis.
        // Its edge stays at 11.025 kHz below 44.1 kHz (the whole band at 22.05 kHz): at half the
        // Nyquist frequency there, the modulator's high band took tones from 5.5 kHz on.
        {
            const float band = std::min(1.0f, std::max(0.5f, kModulatorEdgeHz / (0.5f * sr)));
            modulatorFilter_.setCutoff(digital_ ? std::min(band, 1.0f / float(decimation_)) : band);
        }
        break;
    case kBands:
        bandSetting_ = 4 + std::min(20, int(20.0f * x + 0.5f));
        break;
    case kLowBand:
        lowW_ = 50.0f * std::pow(16.0f, x) * kTwoPi / sr;
        break;
    case kHighBand:
        highW_ = 2.0f * std::pow(4.0f, x) * 6283.1855f / sr;
        break;
    case kLogLin:
        logLin_ = x * x;
        break;
    case kResonance:
        damping_ = 0.4f * (1.0f - x) * (1.0f - x) + 0.05f;
        break;
    case kAttack:
        attack_ = 1.0f - std::exp(-std::exp(9.0f - 6.0f * x) / sr);
        break;
    case kRelease:
        release_ = x >= 0.99f ? 0.0f : 1.0f - std::exp(-std::exp(6.0f - 6.0f * x) / sr);
        break;
    case kFormant:
        formantRatio_ = std::exp(-0.0577622652f * (24.0f * x - 12.0f));
        break;
    case kModMix:
        modMix_ = 4.0f * x * x;
        break;
    case kModHigh:
        modHigh_ = 40.0f * x * x;
        break;
    case kVocMix:
        vocMix_ = 1.2f * x * x;
        break;
    case kVocHigh:
        vocHigh_ = 500.0f * x * x;
        break;
    case kCarMix:
        carMix_ = 4.0f * x * x;
        break;
    default:
        break;
    }
    if (index >= kBands && index <= kFormant)
        dirty_ = true;
}

float VocoderCore::bandHz(int k) const {
    if (k < 0 || k >= activeBands_)
        return 0.0f;
    // The carrier coefficient c = sqrt(q^2 + 2 (1 - cos t)) - q gives back 1 - cos t.
    const float c = bank_.c[k];
    const float oneMinusCos = c * c / (2.0f - bank_.damping * c);
    const float theta = std::acos(std::clamp(1.0f - oneMinusCos, -1.0f, 1.0f));
    return theta * sampleRate_ / (kTwoPi * float(decimation_));
}

void VocoderCore::layout() {
    dirty_ = false;
    const float cut = (11000.0f + 7000.0f * x_[kHighBand]) / sampleRate_;
    carrierFilter_.setCutoff(cut);
    outputFilter_.setCutoff(cut);
    const int n = bandSetting_;
    // In the analog mode a sounding layout fades out on a copy while the new one fades in; a
    // re-lay during a fade (a swept control) changes the fading-in layout and lets the fade run on.
    if (!digital_ && activeBands_ > 0 && fadeLeft_ == 0) {
        fadeBank_ = bank_;
        fadeLanes_ = laneBands_;
        fadeGain_ = bandGain_;
        fadeLeft_ = fadeLength_;
    }
    // Bands that become active start from rest; inactive ones rest.
    const int kept = std::min(activeBands_, n);
    for (int k = kept; k < kMaxBands; ++k)
        bank_.clear(k);
    // The coefficients the kept bands ran with: a band retuned by more than its bandwidth restarts
    // its filters from rest (see below).
    float oldC[kMaxBands], oldM[kMaxBands];
    std::copy(bank_.c, bank_.c + kept, oldC);
    std::copy(bank_.m, bank_.m + kept, oldM);
    bool restartC[kMaxBands] = {}, restartM[kMaxBands] = {};
    bool restarted = false;
    activeBands_ = n;
    laneBands_ = (n + kLanes - 1) / kLanes * kLanes;
    const float r = 1.0f - x_[kResonance];
    bandGain_ = ((x_[kBands] + 0.5f) * r * r + 0.75f) * kFrameGain / float(n);
    const float d = float(decimation_);
    float linear = lowW_ * d, geometric = lowW_ * d;
    const float linearStep = (highW_ - lowW_) * d / float(n - 1);
    const float geometricStep = std::pow(highW_ / lowW_, 1.0f / float(n - 1));
    bank_.damping = damping_;
    bank_.attack = attack_;
    bank_.release = release_;
    for (int k = 0; k < kMaxBands; ++k) {
        if (k >= n) {
            bank_.c[k] = bank_.c2[k] = bank_.m[k] = bank_.m2[k] = bank_.sign[k] = 0.0f;
            continue;
        }
        const float theta = geometric + (linear - geometric) * logLin_;
        bank_.c[k] = bandCoefficient(theta, damping_);
        bank_.c2[k] = 0.95f * bank_.c[k];
        bank_.m[k] = bandCoefficient(std::min(theta * formantRatio_, kMaxBandAngle), damping_);
        bank_.m2[k] = 0.95f * bank_.m[k];
        // The output alternates the bands' signs, the highest band positive.
        bank_.sign[k] = (n - 1 - k) % 2 == 0 ? 1.0f : -1.0f;
        // A filter's state is a ring at its own tuning: within the band's width of it (a swept
        // control, a block at a time) it carries on; beyond it (a jumped layout, a formant shift)
        // it would ring on at the new tuning, at the level of the band it was (Log / Lin 0 -> 1
        // stepped by twice the sound's own steps): such a filter restarts, warmed up on the
        // recent input, while the old layout fades out. The envelope, the band's level, carries
        // on either way.
        if (k < kept) {
            restartC[k] = retunedBeyondBand(oldC[k], bank_.c[k], damping_);
            restartM[k] = retunedBeyondBand(oldM[k], bank_.m[k], damping_);
            restarted = restarted || restartC[k] || restartM[k];
        }
        linear += linearStep;
        geometric *= geometricStep;
    }
    if (restarted)
        warmUp(restartC, restartM);
}

void VocoderCore::warmUp(const bool* carrier, const bool* modulator) {
    // The restarted filters run from rest over the last inputs on a copy of the bank (its other
    // bands' states and every envelope are left as they are), and take the states they end with.
    BandBank warm = bank_;
    for (int k = 0; k < activeBands_; ++k) {
        if (carrier[k])
            warm.clearCarrier(k);
        if (modulator[k])
            warm.clearModulator(k);
    }
    const int count = std::min(historyCount_, warmLength_);
    for (int i = count; i > 0; --i) {
        const int at = (historyAt_ - i) & (kHistory - 1);
        runBank(warm, laneBands_, historyC_[at], historyM_[at]);
    }
    for (int k = 0; k < activeBands_; ++k) {
        if (carrier[k]) {
            bank_.cBand[k] = warm.cBand[k], bank_.cLow[k] = warm.cLow[k];
            bank_.cBand2[k] = warm.cBand2[k], bank_.cLow2[k] = warm.cLow2[k];
        }
        if (modulator[k]) {
            bank_.mBand[k] = warm.mBand[k], bank_.mLow[k] = warm.mLow[k];
            bank_.mBand2[k] = warm.mBand2[k], bank_.mLow2[k] = warm.mLow2[k];
        }
    }
}

void VocoderCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (dirty_)
        layout();
    const float* modIn = modRight_ ? inR : inL;
    const float* carIn = modRight_ ? inL : inR;
    sigma_ = kGuard;
    if (digital_) {
        run<true>(modIn, carIn, outL, outR, n);
        fadeLeft_ = 0;
        historyCount_ = 0; // the bands' inputs are recorded in the analog mode only
        if (sweepBands_ > 0)
            bank_.clear(--sweepBands_);
    } else {
        // The analog mode leaves the frame buffers alone: clear them a block's length at a time.
        for (int i = std::min(n, sweepFrames_); i > 0; --i) {
            --sweepFrames_;
            carrierA_[sweepFrames_] = carrierB_[sweepFrames_] = modA_[sweepFrames_] = modB_[sweepFrames_] =
                0.0f;
        }
        run<false>(modIn, carIn, outL, outR, n);
    }
    // Over a silent input the band states fade towards 0: keep them out of the subnormal range.
    for (float* v : {bank_.cBand, bank_.cBand2, bank_.mBand, bank_.mBand2, bank_.env})
        for (int k = 0; k < laneBands_; ++k)
            v[k] = std::abs(v[k]) < 1e-20f ? 0.0f : v[k];
    if (fadeLeft_ > 0)
        for (float* v : {fadeBank_.cBand, fadeBank_.cBand2, fadeBank_.mBand, fadeBank_.mBand2, fadeBank_.env})
            for (int k = 0; k < fadeLanes_; ++k)
                v[k] = std::abs(v[k]) < 1e-20f ? 0.0f : v[k];
    if (std::abs(highEnv_) < 1e-20f)
        highEnv_ = 0.0f;
}

namespace {
// One decimated sample through every band (see VocoderCore::BandBank): returns the bands' signed
// sum. Compiled once for the base instruction set and, where the compiler allows it, once more for
// wider vectors; both compute the same operations in the same order.
template <class Bank>
[[gnu::always_inline]] inline float runBands(Bank& b, int lanes, float xc, float xm) {
    constexpr int kLanes = Bank::kLanes;
    const float damping = b.damping, attack = b.attack, release = b.release;
    // The bands run kLanes side by side, each lane summing its own bands' outputs.
    float lane[kLanes] = {};
    for (int k0 = 0; k0 < lanes; k0 += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            const int k = k0 + j;
            const float c = b.c[k], c2 = b.c2[k], m = b.m[k], m2 = b.m2[k];
            const float cBand = b.cBand[k] + c * (xc - damping * b.cBand[k] - b.cLow[k]);
            const float cLow = b.cLow[k] + c * cBand;
            const float mBand = b.mBand[k] + m * (xm - damping * b.mBand[k] - b.mLow[k]);
            const float mLow = b.mLow[k] + m * mBand;
            const float magnitude = std::abs(b.mBand2[k]);
            const float env = b.env[k] + (magnitude - b.env[k]) * (magnitude > b.env[k] ? attack : release);
            const float cBand2 = b.cBand2[k] + c2 * (damping * (cBand - b.cBand2[k]) - b.cLow2[k]);
            const float cLow2 = b.cLow2[k] + c2 * cBand2;
            const float mBand2 = b.mBand2[k] + m2 * (damping * (mBand - b.mBand2[k]) - b.mLow2[k]);
            const float mLow2 = b.mLow2[k] + m2 * mBand2;
            b.cBand[k] = cBand, b.cLow[k] = cLow, b.mBand[k] = mBand, b.mLow[k] = mLow, b.env[k] = env;
            b.cBand2[k] = cBand2, b.cLow2[k] = cLow2, b.mBand2[k] = mBand2, b.mLow2[k] = mLow2;
            lane[j] += b.sign[k] * cBand2 * env;
        }
    }
    static_assert(kLanes == 8);
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}
} // namespace

float VocoderCore::runBandsBase(BandBank& b, int lanes, float xc, float xm) {
    return runBands(b, lanes, xc, xm);
}

#if LUMORA_WIDE_BANDS
[[gnu::target("avx2")]] float VocoderCore::runBandsWide(BandBank& b, int lanes, float xc, float xm) {
    return runBands(b, lanes, xc, xm);
}
#endif

float VocoderCore::runBank(BandBank& b, int lanes, float xc, float xm) const {
#if LUMORA_WIDE_BANDS
    return wideBands_ ? runBandsWide(b, lanes, xc, xm) : runBandsBase(b, lanes, xc, xm);
#else
    return runBandsBase(b, lanes, xc, xm);
#endif
}

float VocoderCore::analogStep(float car, float mod) {
    const float xc = car + prevCar_;
    const float xm = mod + prevMod_ + sigma_;
    sigma_ = -sigma_;
    prevCar_ = car;
    prevMod_ = mod;
    historyC_[historyAt_] = xc;
    historyM_[historyAt_] = xm;
    historyAt_ = (historyAt_ + 1) & (kHistory - 1);
    historyCount_ = std::min(historyCount_ + 1, kHistory);
    const float bands = runBank(bank_, laneBands_, xc, xm);
    if (fadeLeft_ > 0) {
        const float old = runBank(fadeBank_, fadeLanes_, xc, xm);
        const float g = float(--fadeLeft_) / float(fadeLength_);
        return (1.0f - g) * (bands + (activeBands_ % 2 ? -kGuard : kGuard)) * bandGain_ + g * old * fadeGain_;
    }
    // The alternating sum starts from the guard offset and ends with its sign.
    const float guard = activeBands_ % 2 ? -kGuard : kGuard;
    return (bands + guard) * bandGain_;
}

// The per-sample loop, its state in locals.
template <bool Digital>
void VocoderCore::run(const float* modIn, const float* carIn, float* outL, float* outR, int n) {
    ZxQuadFilter carrier = carrierFilter_, modulator = modulatorFilter_, output = outputFilter_;
    ZxQuadFilter modLimit = highLimitL_, carLimit = highLimitR_;
    const bool limitHigh = Digital && limitHighBands_;
    float emphasis = emphasis_, highEnv = highEnv_, held = held_;
    int countdown = countdown_;
    const int decimation = decimation_;
    const float scale = 1.0f / float(std::max(1, countdown));
    const float emphasisCoef = emphasisCoef_, attack = attack_ * scale, release = release_ * scale;
    // The gains glide per sample: a jumped mix or high-band level moves the output without a step.
    // The vocoder mix scales the decimated signal after the output filter, at the full rate.
    const float targetModHigh = modHigh_, targetModMix = modMix_, targetVocHigh = vocHigh_, targetCarMix = carMix_;
    const float targetVocMix = vocMix_;
    const float glide = gainGlide_;
    float modHigh = gains_[0], modMix = gains_[1], vocHigh = gains_[2], carMix = gains_[3], vocMix = gains_[4];
    for (int i = 0; i < n; ++i) {
        followTarget(modHigh, targetModHigh, glide);
        followTarget(modMix, targetModMix, glide);
        followTarget(vocHigh, targetVocHigh, glide);
        followTarget(carMix, targetCarMix, glide);
        followTarget(vocMix, targetVocMix, glide);
        const float mod = modIn[i], car = carIn[i];
        emphasis += emphasisCoef * (mod - 1e-6f - emphasis);
        const float fm = modulator.process(mod - emphasis);
        const float fc = carrier.process(car + 1e-6f);
        if (--countdown <= 0) {
            countdown = decimation;
            held = Digital ? digitalStep(fc, fm) : analogStep(fc, fm);
        }
        float h = float(modulator.highPass()) + kGuard;
        float g = float(carrier.highPass() + 1e-8); // (the double may be far below a float's range)
        if (limitHigh) {
            h = modLimit.process(h);
            g = carLimit.process(g);
        }
        const float a = std::abs(h);
        // (a select, not a branch: the comparison follows the signal)
        highEnv += (a - highEnv) * (release + (attack - release) * float(a > highEnv));
        const float y =
            modHigh * h + modMix * mod + vocMix * output.process(held) + vocHigh * g * highEnv + carMix * car;
        outL[i] = outR[i] = std::clamp(y, -kOutputLimit, kOutputLimit);
    }
    carrierFilter_ = carrier;
    modulatorFilter_ = modulator;
    outputFilter_ = output;
    highLimitL_ = modLimit;
    highLimitR_ = carLimit;
    emphasis_ = emphasis;
    highEnv_ = highEnv;
    held_ = held;
    gains_[0] = modHigh;
    gains_[1] = modMix;
    gains_[2] = vocHigh;
    gains_[3] = carMix;
    gains_[4] = vocMix;
    countdown_ = countdown;
}

float VocoderCore::digitalStep(float car, float mod) {
    const float w = window_[indexA_];
    const float oA = carrierA_[indexA_], oB = carrierB_[indexB_];
    carrierA_[indexA_] = car;
    carrierB_[indexB_] = car;
    modA_[indexA_] = w * mod;
    modB_[indexB_] = (1.0f - w) * mod;
    if (++indexA_ >= kFrame) {
        analyse(carrierA_, modA_);
        indexA_ = 0;
    }
    if (++indexB_ >= kFrame) {
        analyse(carrierB_, modB_);
        indexB_ = 0;
    }
    return w * oA + (1.0f - w) * oB;
}

void VocoderCore::analyse(float* carrier, const float* modulator) {
    const float* x = modulator;
    int length = kFrame;
    float gainScale = 1.0f;
    if (formantRatio_ < 0.999f || formantRatio_ > 1.001f) {
        // The modulator read at 1 / ratio of its speed: its formants move by the ratio.
        const float step = 1.0f / formantRatio_;
        int j = 0;
        float f = 0.0f;
        length = 0;
        while (j < kFrame - 1 && length < 2 * kFrame) {
            resampled_[length++] = modulator[j] + (modulator[j + 1] - modulator[j]) * f;
            f += step;
            for (int turns = 0; turns < 2 && f > 1.0f; ++turns) {
                f -= 1.0f;
                ++j;
            }
        }
        x = resampled_;
        gainScale = step;
    }
    float r[kOrder + 1];
    for (int lag = 0; lag <= kOrder; ++lag) {
        float sum = 0.0f;
        for (int i = 0; i + lag < length; ++i)
            sum += x[i + lag] * x[i];
        r[lag] = sum;
    }
    // A frame whose modulator stays below -100 dB holds only the guard offsets: it is silent.
    const float g = r[0] > kSilentFrameEnergy * float(length) ? computeLatticeCoefficients(k_, r) : 0.0f;
    latticeGain_ = std::isfinite(g) ? g * kFrameGain * gainScale : 0.0f;
    if (lattice_.stateBuffer)
        std::fill(lattice_.stateBuffer, lattice_.stateBuffer + (kOrder + 1), 0.0f);
    lattice_.process(carrier);
}

// ---- the two registered types ----

namespace {
// The display types, one set per registered type.
template <int Copy> struct VocoderTypes {
    static inline const kxParameterTypeString modulator{"Left|Right"};
    static inline const kxParameterTypeString mode{"Digital|Analog"};
    static inline const kxParameterTypeInt bands{"%d", nullptr, 4, 20};
    static inline const kxParameterTypeExp lowBand{"%.0f", "Hz", 50.0f, 800.0f};
    static inline const kxParameterTypeExp highBand{"%.1f", "kHz", 2.0f, 8.0f};
    static inline const kxParameterTypePercent percent{"%.0f", "%", 0.0f, 100.0f};
    static inline const kxParameterTypeFloat formant{"%+.2f", "", -12.0f, 12.0f};
    static inline const kxParameterTypedB level{"%+.1f", "dB", -100.0f, 12.0f, "-Inf"};
};
} // namespace

template <int Copy>
const kxParameterInfo VocoderModule<Copy>::kParameters[kParameterCount] = {
    {.index = VocoderCore::kModulator,
     .id = "Modulator",
     .defaultValue = 0.0f,
     .name = "Modulator",
     .type = &VocoderTypes<Copy>::modulator},
    {.index = VocoderCore::kMode,
     .id = "Mode",
     .defaultValue = 1.0f,
     .name = "Mode",
     .type = &VocoderTypes<Copy>::mode},
    {.index = VocoderCore::kBands,
     .id = "Bands",
     .defaultValue = 0.5f,
     .name = "Bands",
     .type = &VocoderTypes<Copy>::bands},
    {.index = VocoderCore::kLowBand,
     .id = "LowBand",
     .defaultValue = 0.25f,
     .name = "Low Band",
     .type = &VocoderTypes<Copy>::lowBand},
    {.index = VocoderCore::kHighBand,
     .id = "HighBand",
     .defaultValue = 0.793f,
     .name = "High Band",
     .type = &VocoderTypes<Copy>::highBand},
    {.index = VocoderCore::kLogLin,
     .id = "LogLin",
     .defaultValue = 0.0f,
     .name = "Log / Lin",
     .type = &VocoderTypes<Copy>::percent},
    {.index = VocoderCore::kResonance,
     .id = "Resonance",
     .defaultValue = 0.5f,
     .name = "Resonance",
     .type = &VocoderTypes<Copy>::percent},
    {.index = VocoderCore::kAttack,
     .id = "Attack",
     .defaultValue = 0.2f,
     .name = "Attack",
     .type = &VocoderTypes<Copy>::percent},
    {.index = VocoderCore::kRelease,
     .id = "Release",
     .defaultValue = 0.2f,
     .name = "Release",
     .type = &VocoderTypes<Copy>::percent},
    {.index = VocoderCore::kFormant,
     .id = "Formant",
     .defaultValue = 0.5f,
     .name = "Formant Shift",
     .type = &VocoderTypes<Copy>::formant},
    {.index = VocoderCore::kModMix,
     .id = "ModMix",
     .defaultValue = 0.0f,
     .name = "Modulator Mix",
     .type = &VocoderTypes<Copy>::level},
    {.index = VocoderCore::kModHigh,
     .id = "ModHigh",
     .defaultValue = 0.0f,
     .name = "Modulator Hi",
     .type = &VocoderTypes<Copy>::level},
    {.index = VocoderCore::kVocMix,
     .id = "VocMix",
     .defaultValue = 0.5f,
     .name = "Vocoder Mix",
     .type = &VocoderTypes<Copy>::level},
    {.index = VocoderCore::kVocHigh,
     .id = "VocHigh",
     .defaultValue = 0.5f,
     .name = "Vocoder Hi",
     .type = &VocoderTypes<Copy>::level},
    {.index = VocoderCore::kCarMix,
     .id = "CarMix",
     .defaultValue = 0.0f,
     .name = "Carrier Mix",
     .type = &VocoderTypes<Copy>::level},
};

template class VocoderModule<0>;
template class VocoderModule<1>;

} // namespace Orb::Zx
