/*
 * Compresses a stereo signal with one gain shared by both channels, computed on levels in octaves.
 * Control changes rebuild a target set of curve coefficients, and the audio loop glides a smoothed
 * copy towards it, so process() works on the copy while gainChange() answers from the target. For
 * each sample, the louder channel feeds an envelope, a table turns that into a level, the curve
 * gives a gain change, and makeup is added before the single conversion to linear gain. The loop
 * also gathers output peaks and lowest gains in atomics, which getData() reads on the main thread.
 */
#include "engine/effects/dynamics/Dyn3Compressor.h"

#include "engine/effects/EffectCommon.h"
#include "framework/CLocale.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

void kxParameterTypeRatioDyn3::toText(char* out, int size, float x) const {
    orb::formatC(out, size, format, double(toPlain(x)));
}

namespace {
constexpr double kOctavesPer60Db = 9.965784; // 60 dB in octaves of amplitude
constexpr double kOctavesPer30Db = 4.982892;
constexpr float kLn2 = 0.6931472f;
constexpr float kLn10 = 2.3025851f;
constexpr float kSmoothingRate = 265.0f; // per 8 samples
constexpr int kSmoothingInterval = 8;
constexpr float kEnvelopeFloor = 1e-10f; // added to the detector
constexpr float kMaxEnvelope = 1e6f;     // 120 dB above full scale: keeps the envelope finite
constexpr float kEpsilon = 1e-14f;       // added to every coefficient
constexpr float kMeterScale = -0.15f;    // reduction meter: 1 at none, 0 at 40 dB
constexpr float kSilentLevel = -10.0f;   // octaves of an envelope of 0
} // namespace

Dyn3CompressorCore::Dyn3CompressorCore() {
    // Entry 0 needs a fixed value because log2(0) is minus infinity, which interpolation would
    // spread over the whole first segment.
    logTable_[0] = kSilentLevel;
    for (int k = 1; k <= kLogTableSize; ++k)
        logTable_[k] = float(std::log2(double(k) / kLogTableSize));
}

// The setters must run before the smoothed values are copied, since they fill the targets; only
// the last rebuild sees all of the new threshold, ratio and knee. Without the copies, playback
// would start with an audible glide from the old settings.
void Dyn3CompressorCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    // One update every 8 samples by this fraction gives a time constant of about 8 / 265 s, or 30
    // ms, at any sample rate. At 44100 Hz the fraction is about 0.006.
    smoothing_ = kSmoothingRate / setup.sampleRate;
    countdown_ = 1;
    setThreshold(thresholdX_);
    setRatio(ratioX_);
    setKnee(kneeX_);
    setAttack(attackSeconds_);
    setRelease(releaseSeconds_);
    setOutput(outputX_);
    envelope_ = 0.1f;
    smoothed_ = target_;
    makeup_ = makeupT_;
    attack_ = attackT_;
    peak_[0].store(0.0f, std::memory_order_relaxed);
    peak_[1].store(0.0f, std::memory_order_relaxed);
    reductionMin_.store(1.0f, std::memory_order_relaxed);
    lastReduction_ = 1.0f;
    gainMeter_.reset(1.0f);
}

void Dyn3CompressorCore::setThreshold(float x) {
    thresholdX_ = x;
    // x = 0.5 gives about -4.98 octaves, which is -30 dB; a larger x means a lower threshold.
    threshold_ = float(-kOctavesPer60Db * x);
    rebuild();
}

void Dyn3CompressorCore::setRatio(float x) {
    ratioX_ = x;
    ratio_ = 1.0f / (1.0f - 0.99f * x);
    rebuild();
}

void Dyn3CompressorCore::setKnee(float x) {
    kneeX_ = x;
    knee_ = float(kOctavesPer30Db * x);
    rebuild();
}

void Dyn3CompressorCore::setAttack(float t) {
    attackSeconds_ = t;
    // One-pole coefficient ln 10 / (ln 10 + samples): a step is about 90% covered after t seconds.
    // 1 ms at 44100 Hz gives 2.303 / (2.303 + 44.1), about 0.05, and t = 0 gives 1, an immediate
    // jump. This sets just the target, which process() approaches gradually.
    attackT_ = -kLn10 / (-kLn10 - t * sampleRate_);
}

void Dyn3CompressorCore::setRelease(float t) {
    releaseSeconds_ = t;
    // Same formula as the attack, but used without a glide. The envelope falls to about a tenth,
    // 20 dB, in t seconds.
    release_ = -kLn10 / (-kLn10 - t * sampleRate_);
}

void Dyn3CompressorCore::setOutput(float x) {
    outputX_ = x;
    // 0.4 log2(x^2 + 0.00233) + 3.5 octaves: about 0 at x = 0, 2.7 at 0.5, 3.5 at 1.
    makeupT_ = 1.3287712f * std::log10(x * x + 0.00233f) + 3.5f;
}

// Derives the three parabolas from threshold T, knee width W and slope c = 1 / ratio. The knee
// expands to -e (level - lo)^2, which meets the upper line at hi in both value and slope. With T =
// -4, W = 2 and ratio 4, e is 0.1875 and hi is -3: the knee gives -0.1875 * 4 = -0.75 there, and
// the line gives (0.25 - 1) * 1 = -0.75.
void Dyn3CompressorCore::rebuild() {
    const double T = threshold_, W = knee_;
    const double hi = T + W / 2.0, lo = T - W / 2.0;
    const double c = 1.0 / double(ratio_);
    // A hard knee has W = 0, so the division is skipped; lo equals hi then, and segmentGain()
    // never picks the middle segment.
    const double e = W > 0.0 ? 0.5 / W * (1.0 - c) : 0.0;
    const double coefs[9] = {
        0.0,
        0.0,
        0.0, // below: no change
        -e,
        2.0 * e * (lo - hi),
        e * (2.0 * hi * lo - hi * hi - lo * lo), // knee, x = level - hi
        0.0,
        c - 1.0,
        hi * (c - 1.0) + T * (1.0 - c), // above: (c - 1)(level - T)
    };
    // The offset keeps coefficients that glide towards zero from sinking into denormals.
    for (int i = 0; i < 9; ++i)
        target_.c[i] = float(coefs[i]) + kEpsilon;
    target_.lo = float(lo);
    target_.width = float(hi - lo);
}

void Dyn3CompressorCore::settle() {
    peak_[0].store(0.0f, std::memory_order_relaxed);
    peak_[1].store(0.0f, std::memory_order_relaxed);
    envelope_ = 0.0f;
    makeup_ = makeupT_;
    attack_ = attackT_;
    smoothed_.lo = target_.lo;
    smoothed_.width = target_.width;
}

float Dyn3CompressorCore::levelOctaves(float envelope) const {
    const float p = envelope * 4095.999f;
    // NaN and negative envelopes read the first entry; above full scale the last segment goes on.
    const int i = p >= 0.0f ? (p < float(kLogTableSize - 1) ? int(p) : kLogTableSize - 1) : 0;
    // An envelope of 0.5 gives p just under 2048 and reads about -1 octave.
    const float frac = p >= 0.0f ? p - float(i) : 0.0f;
    return logTable_[i] + (logTable_[i + 1] - logTable_[i]) * frac;
}

namespace {
// The gain change in octaves of one level against a set of segments.
inline float segmentGain(const float* c, float lo, float width, float level) {
    // The knee and upper segments are written relative to hi, hence the second subtraction. Below
    // the knee x stays relative to lo, which makes no difference as those coefficients are
    // practically zero.
    float x = level - lo;
    const float* abc = c;
    if (x >= 0.0f) {
        x -= width;
        abc = x >= 0.0f ? c + 6 : c + 3;
    }
    return (abc[0] * x + abc[1]) * x + abc[2];
}
} // namespace

float Dyn3CompressorCore::gainChange(float level) const {
    return segmentGain(target_.c, target_.lo, target_.width, level);
}

void Dyn3CompressorCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float env = envelope_;
    float peakL = peak_[0].load(std::memory_order_relaxed), peakR = peak_[1].load(std::memory_order_relaxed);
    float reduction = reductionMin_.load(std::memory_order_relaxed);
    float lowestChange = 0.0f;
    for (int i = 0; i < n; ++i) {
        // The countdown is a member, so the 8-sample spacing carries on across blocks of any
        // length.
        if (--countdown_ <= 0) {
            countdown_ = kSmoothingInterval;
            makeup_ -= (makeup_ - makeupT_) * smoothing_;
            for (int k = 0; k < 9; ++k)
                smoothed_.c[k] -= (smoothed_.c[k] - target_.c[k]) * smoothing_;
            smoothed_.lo -= (smoothed_.lo - target_.lo) * smoothing_;
            smoothed_.width -= (smoothed_.width - target_.width) * smoothing_;
            // The attack coefficient spans four decades (10 us .. 0.3 s): it glides along equal
            // ratios, so that a shortened attack draws the envelope up to the peaks over the
            // glide instead of at once.
            attack_ *= glideRatio(attackT_, attack_, smoothing_);
        }
        // Both inputs are read before either output is written, because the buffers may be the
        // same.
        const float L = inL[i], R = inR[i];
        const float d = std::max(std::fabs(L), std::fabs(R)) + kEnvelopeFloor - env;
        if (d >= 0.0f)
            env += d * attack_;
        else
            env -= env * release_;
        // The negated comparison is also true for NaN, which would otherwise stay in the envelope
        // for good.
        if (!(env <= kMaxEnvelope))
            env = kMaxEnvelope;
        const float C = segmentGain(smoothed_.c, smoothed_.lo, smoothed_.width, levelOctaves(env));
        // A change of -2 octaves, about 12 dB, gives 1 - 0.3 = 0.7.
        reduction = std::min(reduction, 1.0f - C * kMeterScale);
        lowestChange = std::min(lowestChange, C);
        // Adding octaves multiplies gains, so one exp2 covers both: -2 plus 3 of makeup gives a
        // factor of 2.
        const float gain = std::exp2(C + makeup_);
        const float oL = gain * L, oR = gain * R;
        outL[i] = oL;
        outR[i] = oR;
        peakL = std::max(peakL, std::fabs(oL));
        peakR = std::max(peakR, std::fabs(oR));
    }
    envelope_ = env;
    peak_[0].store(peakL, std::memory_order_relaxed);
    peak_[1].store(peakR, std::memory_order_relaxed);
    reductionMin_.store(reduction, std::memory_order_relaxed);
    gainMeter_.publish(std::exp2(lowestChange));
}

// Each read moves the stored minimum a tenth of the way to 1, so 0.7 returns 0.3 and leaves 0.73.
// The right reading reuses lastReduction_, so it is current only when queried after this one.
float Dyn3CompressorCore::readReductionLeft() {
    lastReduction_ = reductionMin_.load(std::memory_order_relaxed);
    reductionMin_.store(0.9f * lastReduction_ + 0.1f, std::memory_order_relaxed);
    return 1.0f - lastReduction_;
}

// Halving the stored peak makes the display fall by about 6 dB per read until louder output
// arrives. A peak of 1 gives 20 log10(0.2), about -14 dB, and returns 0.86; zero skips the
// logarithm and returns 0.
float Dyn3CompressorCore::readOutputPeak(int channel) {
    const float last = peak_[channel].load(std::memory_order_relaxed);
    peak_[channel].store(last * 0.5f, std::memory_order_relaxed);
    const float db = last > 0.0f ? 20.0f * std::log10(0.8f * 0.25f * last) : -100.0f;
    return std::max(db, -100.0f) * 0.01f + 1.0f;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeFloat kThresholdType("%.1f", "dB", 0.0f, -60.0f);
const kxParameterTypeRatioDyn3 kRatioType;
const kxParameterTypePercent kKneeType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kAttackType(nullptr, "s", 0.00001f, 0.3f);
const kxParameterTypeExp kReleaseType(nullptr, "s", 0.005f, 4.0f);
const kxParameterTypeFloat kOutputType("%.1f", "dB", 0.0f, 30.0f);
} // namespace

const kxParameterInfo Dyn3Compressor::kParameters[kParameterCount] = {
    {kThreshold, "Threshold", 0, 0.8f, "Threshold", &kThresholdType, nullptr, 0},
    {kRatio, "Ratio", 0, 0.75f, "Ratio", &kRatioType, nullptr, 0},
    {kKnee, "Knee", 0, 0.5f, "Knee", &kKneeType, nullptr, 0},
    {kAttack, "Attack", 0, 0.5f, "Attack", &kAttackType, nullptr, 0},
    {kRelease, "Release", 0, 0.5f, "Release", &kReleaseType, nullptr, 0},
    {kOutput, "Output", 0, 0.5f, "Output", &kOutputType, nullptr, 0},
};

void Dyn3Compressor::applyParameter(int index, float x) {
    switch (index) {
    case kThreshold:
        core_.setThreshold(x);
        break;
    case kRatio:
        core_.setRatio(x);
        break;
    case kKnee:
        core_.setKnee(x);
        break;
    case kAttack:
        // The core takes times in seconds, so the parameter type that displays them also converts
        // them, keeping display and sound in step.
        core_.setAttack(kAttackType.toPlain(x));
        break;
    case kRelease:
        core_.setRelease(kReleaseType.toPlain(x));
        break;
    case kOutput:
        core_.setOutput(x);
        break;
    default:
        break;
    }
}

// The four meter codes share answer_, so a later query among them overwrites the earlier value.
// Reading also changes the meters, except for 'rmtr'.
const void* Dyn3Compressor::getData(uint32_t code, int* size) {
    switch (code) {
    case orb::fourCC("rmtl"):
        answer_ = core_.readReductionLeft();
        break;
    case orb::fourCC("rmtr"):
        answer_ = core_.readReductionRight();
        break;
    case orb::fourCC("omtl"):
        answer_ = core_.readOutputPeak(0);
        break;
    case orb::fourCC("omtr"):
        answer_ = core_.readOutputPeak(1);
        break;
    case orb::fourCC("metr"):
        core_.gainMeter().read();
        return dataAnswer(size, core_.gainMeter().answer(), int(sizeof(float)));
    default:
        return dataAnswer(size, nullptr, 0);
    }
    return dataAnswer(size, &answer_, int(sizeof(float)));
}

} // namespace Orb::Zx
