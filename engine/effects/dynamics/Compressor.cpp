/*
 * Compresses a stereo signal with one gain shared by both channels. Knee and Ratio build a static
 * curve, stored as a gain table with one entry per octave of detector power. For each frame,
 * process takes the louder channel's power from an optionally tilted side chain, shapes it with a
 * follower, looks up the table and smooths the result with separate attack and release rates
 * before applying it to the untilted input. The module maps parameters to core setters, stores
 * Punch and Adapt values with each mode, and answers requests for the curve and the gain meter.
 */
#include "engine/effects/dynamics/Compressor.h"

#include "engine/effects/EffectCommon.h"
#include "framework/CLocale.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

// ---- ratio display type ---------------------------------------------------------------------

void kxParameterTypeCompressorRatio::toText(char* out, int size, float x) const {
    // Ratios from roughly 10:1 upwards drop the decimals; x = 0.906 corresponds to about 9.7:1.
    orb::formatC(out, size, x > 0.906f ? "%.0f:1" : format, double(toPlain(x)));
}

float kxParameterTypeCompressorRatio::fromText(const char* text, float current) const {
    float r = 0.0f;
    // Missing, unreadable or NaN text leaves the parameter as it was. Scanning stops at the colon,
    // so "4:1" reads as 4.
    if (!text || orb::scanC(text, "%f", &r) != 1 || std::isnan(r))
        return current;
    if (r < min)
        return 0.0f;
    if (r > max)
        return 1.0f;
    // 1.010101 is 1 / 0.99, which puts 100:1 at x = 1. For 4:1 the result is 0.75 * 1.010101 =
    // 0.758.
    return std::min((1.0f - 1.0f / r) * 1.010101f, 1.0f);
}

// ---- signal core ----------------------------------------------------------------------------

namespace {
// Output levels (dB) of the five knee shapes for inputs -18 + 3i dB relative to the threshold,
// at Knee -100, -50, 0, +50, +100 %: two soft knees, the hard knee, and two shapes whose output
// rises again above the threshold.
constexpr float kKneeRows[5][CompressorCore::kCurvePoints] = {
    {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
    {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
};
constexpr float kFirstInputDb = -18.0f, kInputStepDb = 3.0f;
constexpr float kDbToOctaves = 0.1155245f; // ln 2 / 6: a gain 2^(dB / 6)
constexpr float kUnityLevel = 2.0f;        // detector levels up to this give gain 1
constexpr float kTopLevel = 4294967296.0f; // 2^32: the top of the last table segment
constexpr float kDenormalGuard = 1e-8f;

// One-pole coefficient for a rate r in 1/s.
float rateCoef(double r, float sampleRate) {
    return float(1.0 - std::exp(-r / sampleRate));
}
} // namespace

CompressorCore::CompressorCore() {
    buildCurve();
}

void CompressorCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    lowL_ = lowR_ = highL_ = highR_ = 0.0f;
    // The setters are replayed from the stored controls because their coefficients depend on the
    // rate. Knee, Ratio and Adapt do not, so they are left out.
    setMode(mode_);
    setAttack(attackX_);
    setRelease(releaseX_);
    setLowSens(lowX_);
    setHighSens(highX_);
    setOutput(outputX_);
    setPunch(punchX_);
    setAdaptRate(adaptRateX_);
    // Taken after setOutput, so the first block starts at the target gain instead of gliding to
    // it.
    output_ = outputT_;
    floor_ = follower_ = power_ = 0.0f;
    gain_ = 1.0f;
    meter_.reset(1.0f);
}

void CompressorCore::setMode(int mode) {
    mode_ = mode;
    opto_ = mode == kOpto;
    // RMS averages the power over about 1 ms; with coefficient 1 the other modes follow the
    // squared sample directly.
    detectorCoef_ = mode == kRms ? 1000.0f / sampleRate_ : 1.0f;
    // The threshold factor depends on opto_, so it is derived again once the flag is set.
    setThreshold(thresholdX_);
}

void CompressorCore::setThreshold(float x) {
    thresholdX_ = x;
    // 10^(4 (1.45 - x)) x 2: the detector power relative to the threshold (-40 + 40 x dB), with
    // -18 dB at level 2. Opto doubles it, its gain feeding back into the level.
    thresholdFactor_ = std::exp((1.45f - x) * 9.21034f) * (opto_ ? 4.0f : 2.0f);
}

void CompressorCore::setKnee(float x) {
    kneeX_ = x;
    buildCurve();
}

void CompressorCore::setRatio(float x) {
    ratioX_ = x;
    buildCurve();
}

void CompressorCore::buildCurve() {
    // 3.999 rather than 4 keeps row at 3 or less for Knee 1, so that row + 1 stays inside the
    // table. Knee 0.5 gives k = 1.9995, practically the hard knee.
    const float k = kneeX_ * 3.999f;
    const int row = std::clamp(int(k), 0, 3);
    const float frac = k - float(row);
    for (int i = 0; i < kCurvePoints; ++i) {
        const float f = kFirstInputDb + kInputStepDb * float(i);
        const float l = kKneeRows[row][i] + (kKneeRows[row + 1][i] - kKneeRows[row][i]) * frac;
        // Ratio scales the distance between the 1:1 line and the knee shape. At 6 dB over a hard
        // knee with ratioX_ = 0.505 the output is (0 - 6) * 0.505 + 6 = 2.97 dB, a gain of about
        // 0.70, or 2:1.
        curve_[i] = (l - f) * ratioX_ + f;
        gainTable_[i] = std::exp((curve_[i] - f) * kDbToOctaves);
    }
    // Beyond the curve each octave keeps the last octave's gain step.
    const float q = gainTable_[kCurvePoints - 1] / gainTable_[kCurvePoints - 2];
    for (int i = kCurvePoints; i < kGainEntries; ++i)
        gainTable_[i] = gainTable_[i - 1] * q;
}

void CompressorCore::setAttack(float x) {
    attackX_ = x;
    // x = 0.5 gives exp(7), about 1097 per second or 0.9 ms. Below 0.01 the gain drops to its
    // target within one sample.
    attack_ = x < 0.01f ? 1.0f : rateCoef(std::exp(12.0 - 10.0 * x), sampleRate_);
}

void CompressorCore::setRelease(float x) {
    releaseX_ = x;
    // x = 0.5 gives about 3.2 per second, a time constant near 0.32 s.
    release_ = rateCoef(std::exp(4.5 - 6.7 * x), sampleRate_);
}

void CompressorCore::setLowSens(float x) {
    lowX_ = x;
    // Lows reach the detector at gain 1 + lowGain_ = 4 x^2: none at 0, unchanged at 0.5 and four
    // times (+12 dB) at 1.
    lowGain_ = 4.0f * x * x - 1.0f;
    lowCoef_ = onePoleCoef((x <= 0.5f ? 250.0 : 100.0) / sampleRate_);
    // The flag covers both bands, so each of the two setters has to update it; near-neutral
    // settings skip the filters.
    sideChain_ = std::fabs(lowGain_) + std::fabs(highGain_) > 0.05f;
}

void CompressorCore::setHighSens(float x) {
    highX_ = x;
    highGain_ = 4.0f * x * x - 1.0f;
    highCoef_ = onePoleCoef((x <= 0.5f ? 800.0 : 2500.0) / sampleRate_);
    sideChain_ = std::fabs(lowGain_) + std::fabs(highGain_) > 0.05f;
}

void CompressorCore::setOutput(float x) {
    outputX_ = x;
    outputT_ = std::exp((x - 0.5f) * 4.60517f); // 0.1 .. 10
}

void CompressorCore::setPunch(float x) {
    punchX_ = x;
    // Higher values let the follower fall more slowly: about 2981 per second at 0 and 1 per second
    // at 1.
    punchCoef_ = rateCoef(std::exp(8.0 - 8.0 * x), sampleRate_);
}

void CompressorCore::setAdapt(float x) {
    adapt_ = x;
}

void CompressorCore::setAdaptRate(float x) {
    adaptRateX_ = x;
    adaptCoef_ = rateCoef(std::exp(10.0 - 12.0 * x), sampleRate_);
}

void CompressorCore::settle(int frames) {
    floor_ = follower_ = power_ = 0.0f;
    // Closed form of `frames` release steps towards 1. From gain 0.5 at Release 0.5, one second
    // leaves 1 - 0.0425 * 0.5, about 0.98. Gains above 0.99, boosts included, go straight to 1.
    gain_ = gain_ > 0.99f ? 1.0f : 1.0f - std::pow(1.0f - release_, float(frames)) * (1.0f - gain_);
    meter_.set(gain_);
}

float CompressorCore::staticGain(float v) const {
    // The negated comparison also sends NaN to unity gain.
    if (!(v > kUnityLevel))
        return 1.0f;
    // Past the table's top octave the gain holds its last entry: repeating the last segment in
    // every further octave would raise the gain again with each octave of level.
    if (!(v < kTopLevel))
        return gainTable_[kGainEntries - 1];
    int e = 0;
    const float m = 2.0f * std::frexp(v, &e); // v = m 2^(e - 1), m in [1, 2)
    // Level 2 maps to entry 0 and each doubling of power, 3 dB, to the next, matching
    // kInputStepDb. The clamp keeps idx + 1 inside the table.
    const int idx = std::min(e - 2, kGainEntries - 2);
    const float g = 2.0f - m;
    // The curved weight approximates interpolation in log level. For v = 6, m = 1.5 and idx = 1,
    // so g = 0.5 and entry 1 weighs 0.375, entry 2 0.625; log2(1.5) is 0.585. At m = 1 the weight
    // is 1, so neighbouring octaves join without a step.
    return gainTable_[idx + 1] + (gainTable_[idx] - gainTable_[idx + 1]) * g * (g + 1.0f) * 0.5f;
}

void CompressorCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float low[2] = {lowL_, lowR_}, high[2] = {highL_, highR_};
    float power = power_, floor = floor_, follower = follower_, gain = gain_, out = output_;
    float meterMin = LowestGainMeter::kIdle;
    for (int i = 0; i < n; ++i) {
        const float L = inL[i], R = inR[i];
        float sL = L, sR = R;
        if (sideChain_) {
            // Only the detector hears the tilt; the output is computed from L and R.
            auto tilt = [&](int c, float x) {
                x += kDenormalGuard;
                low[c] += (x - low[c]) * lowCoef_;
                high[c] += (x - high[c]) * highCoef_;
                return x + (x - high[c]) * highGain_ + lowGain_ * low[c];
            };
            sL = tilt(0, L);
            sR = tilt(1, R);
        }
        power += (std::max(sL * sL, sR * sR) - power) * detectorCoef_;
        // With Adapt above 0 a sustained level lifts this floor, and the follower then falls only
        // to that share of the power instead of to nearly zero.
        floor += (power * adapt_ + kDenormalGuard - floor) * adaptCoef_;
        // The follower jumps up to a new peak at once, leaving the attack time to the gain
        // smoothing below.
        if (power > follower)
            follower = power;
        else
            follower += (floor - follower) * punchCoef_;
        float v = follower * thresholdFactor_;
        // Uses the gain of the previous frame, so reduction already applied lowers the level that
        // asks for more.
        if (opto_)
            v *= gain;
        const float g = staticGain(v);
        // A rising gain uses the release rate and a falling one the attack rate, also when a knee
        // shape lifts the gain above 1.
        gain += (g - gain) * (g >= gain ? release_ : attack_);
        meterMin = std::min(meterMin, gain);
        out += (outputT_ - out) * coef_;
        outL[i] = L * gain * out;
        outR[i] = R * gain * out;
    }
    // Parks the unused filter states near zero, so that turning the tilt on later does not start
    // from stale values.
    if (!sideChain_)
        low[0] = low[1] = high[0] = high[1] = kDenormalGuard;
    lowL_ = low[0], lowR_ = low[1], highL_ = high[0], highR_ = high[1];
    power_ = power, floor_ = floor, follower_ = follower, gain_ = gain, output_ = out;
    meter_.publish(meterMin);
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeString kModeType("Peak|RMS|Opto");
const kxParameterTypeBiPercent kKneeType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeFloat kThresholdType("%.1f", "dB", -40.0f, 0.0f);
const kxParameterTypeCompressorRatio kRatioType;
const kxParameterTypeExp kAttackType(nullptr, "s", 0.00001f, 0.1f);
const kxParameterTypeExp kReleaseType(nullptr, "s", 0.01f, 10.0f);
const kxParameterTypeCutBoost kSensType("%+.1f", "dB", -12.0f, 12.0f);
const kxParameterTypeCutBoost kOutputType("%+.1f", "dB", -20.0f, 20.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);

// Punch and Adapt that each mode stores.
struct ModePreset {
    float punch, adapt;
};
// Indexed by mode, so the rows have to keep the order of kModeType: Peak, RMS, Opto.
constexpr ModePreset kModePresets[3] = {{0.0f, 0.75f}, {0.4f, 0.0f}, {0.1f, 0.25f}};
} // namespace

const kxParameterInfo Compressor::kParameters[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Mode", &kModeType, nullptr, kxParamSwitch},
    {kKnee, "Knee", 0, 0.5f, "Knee", &kKneeType, nullptr, 0},
    {kThreshold, "Threshold", 0, 0.5f, "Threshold", &kThresholdType, nullptr, 0},
    {kRatio, "Ratio", 0, 0.505f, "Ratio", &kRatioType, nullptr, 0},
    {kAttack, "Attack", 0, 0.5f, "Attack", &kAttackType, nullptr, 0},
    {kRelease, "Release", 0, 0.5f, "Release", &kReleaseType, nullptr, 0},
    {kLowSens, "LowSens", 0, 0.5f, "Low Sens", &kSensType, nullptr, 0},
    {kHighSens, "HighSens", 0, 0.5f, "High Sens", &kSensType, nullptr, 0},
    {kOutput, "Output", 0, 0.5f, "Output", &kOutputType, nullptr, 0},
    {kPunch, "Punch", 0, 0.5f, "Punch", &kPercentType, nullptr, 0},
    {kAdapt, "Adapt", 0, 0.0f, "Adapt", &kPercentType, nullptr, 0},
    {kAdaptRate, "AdaptRate", 0, 0.33f, "Adapt Rate", &kPercentType, nullptr, 0},
};

Compressor::Compressor(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    publicCount = kPublicCount;
}

bool Compressor::prepare(kxStreamInfo* info) {
    // Setting the mode again stores its Punch and Adapt, so values given to those two before
    // prepare are replaced. With Mode 0 they become 0 and 0.75 rather than the table's defaults.
    Compressor::setParameter(kMode, values[kMode]);
    return ZxEffectModule::prepare(info);
}

void Compressor::setParameter(int index, float value) {
    // The base call comes first because the preset is chosen from values[kMode]. Later edits of
    // Punch or Adapt hold until the mode is set again.
    ZxEffectModule::setParameter(index, value);
    if (index == kMode) {
        const ModePreset& preset =
            kModePresets[std::clamp(int(kModeType.toIndex(values[kMode])), 0, 2)];
        ZxEffectModule::setParameter(kPunch, preset.punch);
        ZxEffectModule::setParameter(kAdapt, preset.adapt);
    }
}

void Compressor::applyParameter(int index, float value) {
    switch (index) {
    case kMode:
        core_.setMode(std::clamp(int(kModeType.toIndex(value)), 0, 2));
        break;
    case kThreshold:
        core_.setThreshold(value);
        break;
    case kKnee:
        core_.setKnee(value);
        break;
    case kRatio:
        core_.setRatio(value);
        break;
    case kAttack:
        core_.setAttack(value);
        break;
    case kRelease:
        core_.setRelease(value);
        break;
    case kLowSens:
        core_.setLowSens(value);
        break;
    case kHighSens:
        core_.setHighSens(value);
        break;
    case kOutput:
        core_.setOutput(value);
        break;
    case kPunch:
        core_.setPunch(value);
        break;
    case kAdapt:
        core_.setAdapt(value);
        break;
    case kAdaptRate:
        core_.setAdaptRate(value);
        break;
    default:
        break;
    }
}

const void* Compressor::getData(uint32_t code, int* size) {
    // Both codes answer the curve's output levels in dB, one float for each knee point, without
    // the extended part of the gain table.
    if (code == orb::fourCC("KNEE") || code == kCurveCode)
        return dataAnswer(size, core_.curve(), int(sizeof(float)) * CompressorCore::kCurvePoints);
    if (code == orb::fourCC("metr")) {
        core_.meter().read();
        return dataAnswer(size, core_.meter().answer(), int(sizeof(float)));
    }
    return dataAnswer(size, nullptr, 0);
}

} // namespace Orb::Zx
