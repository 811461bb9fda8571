/*
 * A one-voice bass synthesizer: saw/square and sine oscillators with a fifth and a sub-octave run
 * through a peaking EQ, a low-pass, an amplifier and a drive stage. prepare sets the sample rate
 * first, because applyParameter turns the 0..1 settings into per-sample coefficients with it.
 * handleMidi keeps the held notes and, through noteOn and trigger, loads the start values of the
 * envelopes; process moves them on sample by sample. quietTail ends the sound and forgets the held
 * notes once the amplifier has faded. The preset name, path and chunk are stored beside this and
 * do not touch the audio.
 */
#include "engine/instruments/bass/BasslineMKII.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/effects/EffectCommon.h"
#include "engine/instruments/ShownText.h"
#include "framework/DSPInterfaces.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

// The waveform's text: saw with octave, saw, square and sine zones in thirds of the range.
class kxParameterTypeWaveform : public kxParameterTypeFloat {
public:
    kxParameterTypeWaveform() : kxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void toText(char* out, int size, float x) const override {
        if (!out || size <= 0)
            return;
        // Each blend zone spans about a third, so a distance times 300 is a percentage: 0.13 gives
        // (0.33 - 0.13) * 300 = 60 and reads "60%Oct 40%Sw". The narrow zones between the blends
        // show the pure shapes.
        if (x < 0.01f)
            std::snprintf(out, size_t(size), "Saw Oct");
        else if (x < 0.33f)
            std::snprintf(out, size_t(size), "%.0f%%Oct %.0f%%Sw", (0.33f - x) * 300.0f, 100.0f - (0.33f - x) * 300.0f);
        else if (x < 0.34f)
            std::snprintf(out, size_t(size), "Saw");
        else if (x < 0.66f)
            std::snprintf(out, size_t(size), "%.0f%%Sw %.0f%%Squ", 100.0f - (x - 0.34f) * 300.0f, (x - 0.34f) * 300.0f);
        else if (x < 0.67f)
            std::snprintf(out, size_t(size), "Square");
        else if (x < 0.99f)
            std::snprintf(out, size_t(size), "%.0f%%Sq %.0f%%Sn", 100.0f - (x - 0.67f) * 300.0f, (x - 0.67f) * 300.0f);
        else
            std::snprintf(out, size_t(size), "Sine");
    }
    // The shown wordings are tried first, since the base class's number format does not describe
    // them; its parse is the fallback.
    float fromText(const char* text, float current) const override {
        float x = current;
        return findShownValue(*this, text, &x) ? x : kxParameterTypeFloat::fromText(text, current);
    }
};

// A bipolar control with a neutral middle: below it the first wording, above it the second.
class kxParameterTypeCentred : public kxParameterTypeFloat {
public:
    // The pointers are kept without a copy, so the texts must outlive the object. below and above
    // are used as formats and need exactly one floating-point conversion each; middle is printed
    // as plain text.
    kxParameterTypeCentred(const char* below, const char* middle, const char* above)
        : kxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f), below_(below), middle_(middle), above_(above) {}
    void toText(char* out, int size, float x) const override {
        if (!out || size <= 0)
            return;
        // The distance from the middle is scaled to 0..100, so 0.25 shows 50 in the lower wording
        // and 0.75 shows 50 in the upper. Only exactly 0.5 counts as the middle, the same test the
        // attack uses in applyParameter.
        if (x < 0.5f)
            std::snprintf(out, size_t(size), below_, (0.5f - x) * 200.0f);
        else if (x == 0.5f)
            std::snprintf(out, size_t(size), "%s", middle_);
        else
            std::snprintf(out, size_t(size), above_, (x - 0.5f) * 200.0f);
    }
    float fromText(const char* text, float current) const override {
        float x = current;
        return findShownValue(*this, text, &x) ? x : kxParameterTypeFloat::fromText(text, current);
    }

private:
    const char* below_;
    const char* middle_;
    const char* above_;
};

// The boost envelope's text: gain below the middle, frequency above.
class kxParameterTypeEQEnv : public kxParameterTypeCentred {
public:
    kxParameterTypeEQEnv() : kxParameterTypeCentred("Gain %.0f%%", "Off", "Freq %.0f%%") {}
};

// The attack's text: soft below the middle, hard above.
class kxParameterTypeAttck : public kxParameterTypeCentred {
public:
    kxParameterTypeAttck() : kxParameterTypeCentred("%.0f%% Soft", "Neutral", "%.0f%% Hard") {}
};

namespace {

// The parameter table holds the addresses of these objects, so they need static lifetime. The
// boost, high-pass and bend ranges repeat the formulas in applyParameter (48 * x, 240 to the power
// x, 10 * 50 to the power x, 12 steps); a change to one side needs the same change on the other.
const kxParameterTypeWaveform kWaveform;
const kxParameterTypeEQEnv kEqEnv;
const kxParameterTypeAttck kAttck;
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeString kStartPhases("Free|0 Degr|180 Degr");
const kxParameterTypeString kDriveTypes("Overdrive|Clip");
const kxParameterTypeExp kGlideTime(nullptr, "s", 0.01f, 2.0f);
const kxParameterTypeFloat kBoostDb("%.1f", "dB", 0.0f, 48.0f);
const kxParameterTypeExp kBoostFreq("* %.1f", nullptr, 1.0f, 240.0f);
const kxParameterTypeExp kCutoffHz(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypeExp kHighPassHz(nullptr, "Hz", 10.0f, 500.0f);
const kxParameterTypeInt kBendRange("%d", nullptr, 0, 12);
const kxParameterTypedB kLevelDb("%+.1f", "dB", -100.0f, 6.0f);

// The share of the remaining gap to close in one sample, so that a smoother takes the same time at
// any sample rate. 48.42 per second at 44100 Hz gives about 0.0011.
float approach(float perSecond, float invRate) {
    return 1.0f - std::exp(-perSecond * invRate);
}

// The soft-knee curve with knee k and gain G (threshold 1): linear up to 1 - k, a parabola that
// meets both ends smoothly, flat from 1 + k.
float softKnee(float x, float k, float G) {
    const float v = G * x;
    const float a = std::fabs(v);
    const float s = v < 0.0f ? -1.0f : 1.0f;
    if (a > 1.0f + k)
        return s;
    // With k = 0.2 the parabola gives 0.8 at a = 0.8, 0.95 at 1 and 1 at 1.2, so it meets the
    // straight and the flat part without a jump.
    if (a > 1.0f - k)
        return s * ((-0.25f / k) * a * a + 0.5f * (1.0f / k + 1.0f) * a + 0.25f * ((2.0f - k) - 1.0f / k));
    return v;
}

// One sine-like cycle for p from -1 to 1: zero at -1, 0 and 1, with a peak of about 0.33 near 0.5.
// Outside that range the polynomial runs away, so process wraps the sine phases before calling it.
float sineShape(float p) {
    const float p2 = p * p;
    return p * (1.0f - 1.5f * p2 + 0.5f * p2 * p2);
}

// Velocity 127 gives x = 0.618 and a result of 1; velocity 64 gives about 0.41.
float velocityCurve(int v) {
    const float x = 0.0048664f * float(v);
    return (x + 1.0f) * x;
}

// Rounds to the nearest step: 0.2 with 12 steps is 2.4 + 0.5, cut to 2. The result runs from 0 to
// steps, so there is one choice more than steps.
int stepIndex(float x, int steps) {
    return int(std::clamp(x, 0.0f, 1.0f) * float(steps) + 0.5f);
}

} // namespace

const kxParameterInfo BasslineMKII::kParameters[kParameterCount] = {
    {kWave, "Wave", 0, 0.5f, "Waveform", &kWaveform, nullptr, 0},
    {kSub, "Sub", 0, 0.0f, "Sub-Octave", &kPercent, nullptr, 0},
    {kFifth, "Fifth", 0, 0.0f, "Fifth", &kPercent, nullptr, 0},
    {kStartPhaseMode, "StartPhaseMode", 0, 0.0f, "Start Phase", &kStartPhases, nullptr, 0},
    {kGlide, "Glide", 0, 0.5f, "Glide Time", &kGlideTime, nullptr, 0},
    {kEQGain, "EQGain", 0, 0.0f, "Boost", &kBoostDb, nullptr, 0},
    {kEQFreq, "EQFreq", 0, 0.5f, "Boost Freq", &kBoostFreq, nullptr, 0},
    {kEQEnv, "EQEnv", 0, 0.5f, "Boost Env", &kEqEnv, nullptr, 0},
    {kCutoff, "Cutoff", 1, 0.5f, "Cutoff", &kCutoffHz, nullptr, 0},
    {kReso, "Reso", 1, 0.5f, "Reso", &kPercent, nullptr, 0},
    {kEnvMod, "EnvMod", 1, 0.75f, "Filter Env", &kBiPercent, nullptr, 0},
    {kHPFCutoff, "HPFCutoff", 1, 0.0f, "HP Cutoff", &kHighPassHz, nullptr, 0},
    {kAttack, "Attack", 2, 0.5f, "Attack", &kAttck, nullptr, 0},
    {kAmpDecay, "AmpDecay", 2, 0.88413f, "Amp Decay", &kPercent, nullptr, 0},
    {kFilterDecay, "FilterDecay", 2, 0.5f, "Filter Decay", &kPercent, nullptr, 0},
    {kPitchAttack, "PitchAttack", 2, 0.0f, "Pitch Mod", &kPercent, nullptr, 0},
    {kDrive, "Drive", 3, 0.0f, "Drive", &kPercent, nullptr, 0},
    {kDriveType, "DriveType", 3, 0.0f, "Drive Type", &kDriveTypes, nullptr, 0},
    {kVeloToAmp, "VeloToAmp", 4, 0.5f, "Velo-Amp", &kPercent, nullptr, 0},
    {kVeloToFilter, "VeloToFilter", 4, 0.0f, "Velo-Filter", &kPercent, nullptr, 0},
    {kVeloToEQ, "VeloToEQ", 4, 0.0f, "Velo-Boost", &kPercent, nullptr, 0},
    {kRetriggerEnv, "RetriggerEnv", 5, 0.0f, "Env Retrigger", &kxOnOffType, nullptr, 0},
    {kPitchBendRange, "PitchBendRange", 5, 0.2f, "Bend Range", &kBendRange, nullptr, 0},
    {kLevel, "Level", 5, 0.7071f, "Level", &kLevelDb, nullptr, 0},
};

BasslineMKII::BasslineMKII(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<BasslineMKII, kxDSP>(parent, streamInfo) {
    notes_.mode = ZxNoteStack::kLast;
    bandLimitedImpulse(); // built here, so the first note allocates nothing
    presetName_ = "-";
    static const char kDefault[] = "Default";
    // The path has no separator, so setPresetPath makes it the preset name too.
    setPresetPath(kDefault, int(sizeof kDefault));
}

bool BasslineMKII::prepare(kxStreamInfo* streamInfo) {
    kxDSP::prepare(streamInfo);
    // The member is read through this because the parameter of the same name hides it. A missing
    // or unusable rate falls back to 44100, so the divisions by it stay finite.
    const float sr = this->streamInfo ? this->streamInfo->getSampleRate() : 0.0f;
    const float rateHz = sr > 0.0f && std::isfinite(sr) ? sr : 44100.0f;
    invSampleRate_ = 1.0f / rateHz;
    notes_.clear();
    bendFactor_ = 1.0f;
    modWheel_ = modSmoothed_ = 0.0f;
    impulses_ = fifthImpulses_ = BandLimitedStepBuffer{};
    subStep_ = oscillator_ = sinePhase_ = fifthSinePhase_ = subSinePhase_ = 0.0f;
    midStepDone_ = fifthMidStepDone_ = false;
    filterEnv_ = 0.0f;
    filter_ = bass::Filter{};
    ampEnv_ = ampSmoothed_ = attackStep_ = attackRate_ = dcState_ = 0.0f;
    eqState1_ = eqState2_ = 0.0f;
    std::fill(std::begin(eqStep_), std::end(eqStep_), 0.0f);
    previousEq_ = previousDriveInput_ = previousClipInput_ = lastOutput_ = 0.0f;
    legatoRetrigger_ = false;
    phase_ = fifthPhase_ = midThreshold_ = fifthMidThreshold_ = 0.5f;
    targetIncrement_ = currentIncrement_ = 65.406395f * invSampleRate_; // note 36
    attackRamp_ = 1.0f;
    ampDecayCoef_ = std::exp(-0.583f * invSampleRate_);
    eqFreqBase_ = 1000.0f;
    velocityGain_ = 1.0f;
    hpfCoef_ = 440.0f * invSampleRate_;
    // eqRampSteps_ and eqRampLength_ must hold the same number: updateEq divides by the length and
    // counts up to the steps.
    eqRampSteps_ = 8;
    eqRampCount_ = 0;
    eqRampLength_ = 8.0f;
    clipKnee_ = 0.1f;
    // This needs invSampleRate_ and must come before the lines below that copy its results, such
    // as ampDecayCoef_ and the drive targets.
    applyAllParameters();
    fastCoef_ = tailCoef_ = std::exp(-100.12f * invSampleRate_);
    ampDecayMulStep_ = 1.0f;
    // The amplifier's other speeds are multiples of this distance from 1. At 44100 Hz d is about
    // 0.00227, so 25 * d leaves a quick 0.943 per sample and 2 * d a slow 0.9955.
    const float d = 1.0f - fastCoef_;
    legatoRiseCoef_ = 1.0f - 25.0f * d;
    silenceCoef_ = 1.0f - 2.0f * d;
    releaseMulStep_ = 1.0f - 0.01f * d;
    releaseSmoothCoef_ = 1.0f - 8.0f * d;
    ampDecayMul_ = ampDecayCoef_;
    ampSmoothCoef_ = fastCoef_;
    pitchEnvCoef_ = std::exp(-89.38f * invSampleRate_);
    pitchEnv_ = 0.0f;
    smoothCoef_ = approach(48.42422f, invSampleRate_);
    filterEnvStart_ = filterEnvTarget_ = cutoffRatio_ = 0.0f;
    const int block = this->streamInfo ? this->streamInfo->getBlockSize() : 0;
    // process adds the gap times this value on every sample of a block. At 44100 Hz a block above
    // 1378 samples would overshoot its target, so there the gap is spread over exactly one block.
    rampCoef_ = 32.0f * invSampleRate_;
    if (block > 0 && 32.0f * float(block) * invSampleRate_ > 1.0f)
        rampCoef_ = 1.0f / float(block);
    // The smoothed values start on their targets, so the first block does not slide in from old
    // settings.
    driveShape_ = driveShapeTarget_;
    clipMakeup_ = clipMakeupTarget_;
    driveGain_ = driveTarget_;
    eqStarted_ = false;
    std::copy(std::begin(eqNew_), std::end(eqNew_), std::begin(eqCurrent_));
    outputGain_ = volume_ * levelTarget_;
    return true;
}

// ---- parameters ----

void BasslineMKII::applyParameter(int index, float x) {
    const float inv = invSampleRate_;
    // Wave, EQEnv and EnvMod feed into other settings and apply those again after storing their
    // own results. The chain ends there, because Level, EQFreq, EQGain and Cutoff apply nothing
    // further.
    switch (index) {
    case kWave:
        // waveShape_ is the W of the oscillator steps, whose mid-cycle step is W - 1. It falls
        // from 1.5 at x = 0 through 1 (saw, no mid step) at 0.375 to 0 (square, a step of -1) at
        // 0.75; both formulas give 1 where they meet.
        if (x < 0.75f) {
            const float u = x / 0.75f;
            waveShape_ = u >= 0.5f ? 2.0f - 2.0f * u : 1.5f - u;
            squareAmount_ = 1.0f;
            sineAmount_ = 0.0f;
        } else {
            // t runs from 0 to 1 over the last quarter. The factor 2.5 lifts the sine curve's peak
            // of about 0.33 to about 0.82.
            const float t = 4.0f * (x - 0.75f);
            waveShape_ = 0.0f;
            squareAmount_ = (1.0f - t) * (1.0f - t);
            sineAmount_ = 2.5f * t;
        }
        // The level depends on waveShape_, so it has to follow every change of the wave.
        applyParameter(kLevel, appliedValue(kLevel));
        break;
    case kSub:
        subLevel_ = 0.71f * x;
        break;
    case kFifth:
        fifthLevel_ = x;
        break;
    case kStartPhaseMode:
        startPhaseMode_ = stepIndex(x, 2);
        break;
    case kGlide:
        // The speed goes from about 245 per second at x = 0 to about 4.5 at x = 1, time constants
        // of roughly 4 and 223 ms.
        glideCoef_ = approach(std::exp(5.5f - 4.0f * x), inv);
        break;
    case kEQGain:
        eqGainBase_ = 48.0f * std::clamp(x + eqGainOffset_, 0.0f, 1.0f);
        break;
    case kEQFreq:
        // A multiple of the playing pitch, not a frequency: process multiplies it by the current
        // increment and the rate, so the boost follows the note. A setting of 0.5 is about 15.5
        // times the pitch.
        eqFreqBase_ = std::pow(240.0f, std::clamp(x + eqFreqOffset_, 0.0f, 1.0f));
        break;
    case kEQEnv: {
        // One half of the range drives the frequency envelope, the other the gain envelope, and
        // the base is lowered to make room for the sweep. x = 0.25 starts the gain 24 dB above a
        // base that is itself 12 dB lower.
        const float a = x > 0.5f ? 2.0f * x - 1.0f : 0.0f;
        eqFreqOffset_ = -0.5f * a * a;
        eqFreqEnvAmount_ = 100.0f * a * a * a * a;
        eqGainEnvAmount_ = x < 0.5f ? 96.0f * (0.5f - x) : 0.0f;
        eqGainOffset_ = x < 0.5f ? -(0.5f - x) : 0.0f;
        applyParameter(kEQFreq, appliedValue(kEQFreq));
        applyParameter(kEQGain, appliedValue(kEQGain));
        break;
    }
    case kCutoff:
        // A per-sample value: x = 0.5 with no offset is 220 * exp(3), about 4419 Hz, over the
        // rate. trigger later overwrites it with the velocity-scaled cutoff.
        cutoffBase_ = 220.0f * std::exp(6.0f * (x + cutoffCenter_)) * inv;
        break;
    case kReso:
        // Resonance is inverse damping: 1.5 at x = 0 down to 0.02 at x = 1, so the damping never
        // reaches zero.
        damping_ = 1.48f * (1.0f - x) * (1.0f - x) + 0.02f;
        break;
    case kEnvMod: {
        // e is the distance from the middle. Below it the amount stops at -0.99, so the factor 1 +
        // envModAmount_ stays positive and process can divide by the envelope's start value.
        const float e = std::fabs(2.0f * x - 1.0f);
        if (x < 0.5f) {
            cutoffCenter_ = 0.5f * e * e;
            envModAmount_ = -0.99f * e;
        } else {
            cutoffCenter_ = -0.5f * e * e;
            envModAmount_ = 100.0f * e * e * e * e;
        }
        applyParameter(kCutoff, appliedValue(kCutoff));
        break;
    }
    case kHPFCutoff: {
        const float f = 10.0f * std::exp(std::log(50.0f) * x) * inv;
        hpfCoef_ = onePoleCoefficient(f);
        break;
    }
    case kAttack:
        // Below the middle the attack rises from 0, over 50 ms at x = 0 and 25 ms at 0.25. Above
        // it the note starts louder, up to 8 times, and falls to 1; there the rate of -0.1 only
        // marks the direction, and trigger works out the real step from the pitch.
        if (x < 0.5f) {
            attackStart_ = 0.0f;
            // At least one sample: just below the middle the rise would take no time at all.
            attackRate_ = 1.0f / std::max((0.05f - 0.1f * x) * rate(), 1.0f);
        } else if (x == 0.5f) {
            attackStart_ = 1.0f;
            attackRate_ = 0.0f;
        } else {
            attackStart_ = 1.0f + 7.0f * (2.0f * x - 1.0f);
            attackRate_ = -0.1f;
        }
        break;
    case kAmpDecay:
        // Near the top the coefficient is 1 and the note holds without decay. The default 0.88413
        // decays at about 0.583 per second.
        ampDecayCoef_ = x > 0.995f ? 1.0f : std::exp(-std::exp(4.5f - 5.7f * x) * inv);
        break;
    case kFilterDecay:
        // This coefficient also moves the two boost envelopes. At the top it is 0, and all three
        // stay at their start values.
        filterDecayCoef_ = x > 0.995f ? 0.0f : approach(std::exp(4.8f - 4.6f * x), inv);
        break;
    case kPitchAttack:
        // At full setting the pitch starts at 1 + 7 = 8 times the note, three octaves up.
        pitchEnvStart_ = 7.0f * x * x;
        break;
    case kDrive:
        driveTarget_ = 8.0f * x * x + 1.0f;
        clipThreshold_ = x < 0.01f ? 40.0f : 4.0f;
        driveShapeTarget_ = 20.0f * x * x * x + 0.125f;
        // The makeup undoes the small gain of the clip curve up to 0.21, where driveShapeTarget_
        // is 0.3102 and its inverse 3.2235. Holding that value from there on keeps the two parts
        // joined.
        clipMakeupTarget_ = x < 0.21f ? 2.5f / driveShapeTarget_ : 2.5f * 3.2235191f;
        break;
    case kDriveType:
        driveType_ = x > 0.5f;
        break;
    case kVeloToAmp:
        veloToAmp_ = x;
        break;
    case kVeloToFilter:
        veloToFilter_ = x;
        break;
    case kVeloToEQ:
        veloToEq_ = x;
        break;
    case kRetriggerEnv:
        retriggerEnv_ = x > 0.5f;
        break;
    case kPitchBendRange:
        bendRange_ = float(stepIndex(x, 12));
        break;
    case kLevel:
        // The level is squared, and a saw (waveShape_ 1) gets 0.075 where a square gets 0.06.
        levelTarget_ = (0.015f * waveShape_ + 0.06f) * x * x;
        break;
    default:
        break;
    }
}

// ---- preset name, path and chunk ----

// Both texts are read within their size: a missing terminator ends the text at the size.
void BasslineMKII::setPresetName(const char* text, int size) {
    // A null text or a size below 2, which leaves no room for a character and a terminator, clears
    // the name.
    presetName_.assign(text && size >= 2 ? text : "", text && size >= 2 ? strnlen(text, size_t(size)) : 0);
    if (presetName_.size() > 511)
        presetName_.resize(511);
    notifyObservers(kxEventNotify, int(kPresetNameCode), 0.0f);
}

void BasslineMKII::setPresetPath(const char* text, int size) {
    presetPath_.assign(text && size >= 2 ? text : "", text && size >= 2 ? strnlen(text, size_t(size)) : 0);
    // The name follows the last separator; one in the first character does not count.
    const size_t cut = presetPath_.size() > 1 ? presetPath_.find_last_of("/\\") : std::string::npos;
    // "Basses/Deep" gives the name "Deep", "/Deep" is kept whole, and a path that ends in a
    // separator gives an empty name.
    const std::string name = cut == std::string::npos || cut == 0 ? presetPath_ : presetPath_.substr(cut + 1);
    setPresetName(name.c_str(), int(name.size() + 1));
    notifyObservers(kxEventNotify, int(kPresetPathCode), 0.0f);
}

bool BasslineMKII::setData(uint32_t code, const void* data, int size) {
    switch (code) {
    case kPresetNameCode:
        setPresetName(static_cast<const char*>(data), size);
        return true;
    case kPresetPathCode:
        setPresetPath(static_cast<const char*>(data), size);
        return true;
    case kChunkCode:
    case kChunkAliasCode: {
        int32_t version = 0;
        if (!data || size != kChunkSize)
            return false;
        // memcpy reads the version without asking for an aligned data pointer.
        std::memcpy(&version, data, 4);
        if (version != kChunkVersion)
            return false;
        // The path field holds 256 bytes; a path without terminator keeps 255 characters.
        const char* path = static_cast<const char*>(data) + 4;
        const size_t length = std::min(strnlen(path, 256), size_t(255));
        const std::string text(path, length);
        setPresetPath(text.c_str(), int(text.size() + 1));
        return true;
    }
    default:
        return false;
    }
}

const void* BasslineMKII::getData(uint32_t code, int* size) {
    int ignored = 0;
    // Callers may pass no size; the local takes the writes instead. The returned pointers belong
    // to this object, so a later call or a path change can alter what they show.
    if (!size)
        size = &ignored;
    switch (code) {
    case kPresetNameCode: {
        const size_t n = std::min(presetName_.size(), sizeof nameBuffer_ - 1);
        std::memcpy(nameBuffer_, presetName_.data(), n);
        nameBuffer_[n] = 0;
        *size = int(n + 1);
        return nameBuffer_;
    }
    case kPresetPathCode:
        if (presetPath_.empty()) {
            *size = 0;
            return nullptr;
        }
        *size = int(presetPath_.size() + 1);
        return presetPath_.c_str();
    case kChunkCode:
    case kChunkAliasCode: {
        // Clearing first puts zeros after the path. With at most 255 bytes copied into the
        // 256-byte field, a terminator is left for setData to find.
        std::memset(chunk_, 0, sizeof chunk_);
        std::memcpy(chunk_, &kChunkVersion, 4);
        std::memcpy(chunk_ + 4, presetPath_.data(), std::min(presetPath_.size(), size_t(255)));
        *size = kChunkSize;
        return chunk_;
    }
    default:
        *size = 0;
        return nullptr;
    }
}

// ---- notes ----

void BasslineMKII::trigger(int velocity, bool legato) {
    const float vc = velocityCurve(velocity);
    ampDecayMulStep_ = 1.0f;
    attackRamp_ = attackStart_;
    // A hard attack drops (attackStart_ - 1) at three times the increment, so it takes a third of
    // a cycle at any pitch. A soft attack uses its fixed rate.
    attackStep_ = attackRate_ < 0.0f ? -3.0f * targetIncrement_ * (attackStart_ - 1.0f) : attackRate_;
    // The setting blends between no effect and the full curve: at 0.5, velocity 64 gives 0.5 *
    // 0.41 + 0.5, about 0.70.
    velocityGain_ = veloToAmp_ * vc + 1.0f - veloToAmp_;
    // Scales the cutoff setting, not the frequency. With veloToFilter_ at 0 s is 1; at 1 it runs
    // from 0.2 up to 1 at velocity 127.
    const float s = veloToFilter_ * 0.0062992126f * float(velocity) + (1.0f - veloToFilter_) * 0.8f + 0.2f;
    const float c = 220.0f * std::exp(6.0f * (s * appliedValue(kCutoff) + cutoffCenter_)) * invSampleRate_;
    ampDecayMul_ = ampDecayCoef_;
    // Starting from 0, the ratio climbs to its target in process within some tens of milliseconds,
    // which opens the filter smoothly at each trigger.
    cutoffRatio_ = 0.0f;
    // A triggered note starts on its pitch. Glide is heard only when the target changes without a
    // trigger, as in a legato note with retrigger off or a return to a held note.
    currentIncrement_ = targetIncrement_;
    cutoffBase_ = filterEnvTarget_ = c;
    filterEnv_ = filterEnvStart_ = (1.0f + envModAmount_) * c;
    const float ve = veloToEq_ * vc + 1.0f - veloToEq_;
    eqFreqEnv_ = (1.0f + eqFreqEnvAmount_) * eqFreqBase_;
    eqGainTarget_ = ve * eqGainBase_;
    eqGainEnv_ = std::min(ve * eqGainEnvAmount_ + eqGainTarget_, 48.0f);
    pitchEnv_ = pitchEnvStart_;
    ampSmoothCoef_ = fastCoef_;
    // Makes the next updateEq load its coefficients at once instead of ramping from the previous
    // note's.
    eqStarted_ = false;
    ampEnv_ = 1.0f;
    legatoRetrigger_ = legato;
}

void BasslineMKII::noteOn(int note, int velocity, const uint8_t* entry) {
    (void)note;
    notes_.push(entry);
    targetIncrement_ = bass::noteHz(entry) * invSampleRate_;
    // The note is already pushed, so a count above 1 means another was held. The new target pitch
    // is set either way; the envelopes restart only with retrigger on.
    if (notes_.count > 1) {
        if (retriggerEnv_)
            trigger(velocity, true);
        return;
    }
    ampDecayMulStep_ = 1.0f;
    // Taken before trigger, which sets ampEnv_ to 1. Only a voice this quiet has its phases and
    // filter state reset; doing so to a sounding one would click.
    const bool silent = ampSmoothed_ + ampEnv_ < 0.001f;
    if (silent) {
        impulses_ = fifthImpulses_ = BandLimitedStepBuffer{};
        dcState_ = oscillator_ = 0.0f;
        phase_ = fifthPhase_ = 0.5f;
        if (startPhaseMode_ != 0) {
            const bool zero = startPhaseMode_ == 1;
            phase_ = fifthPhase_ = sinePhase_ = fifthSinePhase_ = subSinePhase_ = zero ? 0.5f : 0.0f;
            // A phase of 0 is already past the mid threshold, so that step is marked done; a phase
            // of 0.5 still has it ahead.
            midStepDone_ = fifthMidStepDone_ = !zero;
            subStep_ = 0.0f;
        }
        modSmoothed_ = modWheel_;
        filter_ = bass::Filter{};
    }
    trigger(velocity, false);
    if (silent) {
        // The smoothed amplifier starts on the attack's own start value, so the smoothing does not
        // blunt a neutral or hard attack.
        ampSmoothed_ = attackStart_;
        std::copy(std::begin(eqNew_), std::end(eqNew_), std::begin(eqCurrent_));
        std::fill(std::begin(eqStep_), std::end(eqStep_), 0.0f);
        eqState1_ = eqState2_ = 0.0f;
        clipMakeup_ = clipMakeupTarget_;
        driveShape_ = driveShapeTarget_;
        previousDriveInput_ = previousClipInput_ = previousEq_ = 0.0f;
    }
}

void BasslineMKII::noteOff(int note) {
    const uint8_t* next = notes_.release(note & 0x7F);
    if (next) {
        targetIncrement_ = bass::noteHz(next) * invSampleRate_;
        return;
    }
    if (notes_.count > 0)
        return;
    // The release multiplies the decay factor itself by releaseMulStep_ on each sample, so the
    // fall keeps speeding up.
    ampSmoothCoef_ = releaseSmoothCoef_;
    ampDecayMul_ = fastCoef_;
    ampDecayMulStep_ = releaseMulStep_;
    legatoRetrigger_ = false;
}

bool BasslineMKII::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters(); // a note plays with the values set before it
    switch (m[0] & 0xF0) {
    case kEventNote:
    case 0x90: {
        // A note record is copied whole (32 bytes); a raw note has no transpose or tuning.
        uint8_t entry[ZxNoteStack::kEventSize] = {kEventNote, uint8_t(m[1] & 0x7F)};
        if ((m[0] & 0xF0) == kEventNote)
            std::memcpy(entry, m, sizeof entry);
        entry[0] = kEventNote;
        entry[1] &= 0x7F;
        const int note = entry[1];
        const int velocity = m[2] & 0x7F;
        // A note-on with velocity 0 is a note-off in MIDI. Notes 0 and 1 take the same path and
        // never sound.
        if (velocity == 0 || note < 2)
            noteOff(note);
        else
            noteOn(note, velocity, entry);
        return true;
    }
    case 0x80:
        noteOff(m[1]);
        return true;
    case kEventTuning: {
        ZxTuningEvent e;
        float position = 0.0f, offset = 0.0f;
        if (!bass::readBend(m, &position, &offset, &e))
            return false;
        // A range of 2 with the wheel fully up and no offset gives 2 to the power 2/12, about
        // 1.122. A non-finite event has returned above, so the old factor stays.
        bendFactor_ = std::exp2((bendRange_ * position + offset) / 12.0f);
        return true;
    }
    case 0xB0: {
        const int number = m[1] & 0x7F;
        const int value = m[2];
        // Full modulation is 127 * 0.15748 = 20, which multiplies the cutoff by 21. Controller 7
        // is squared, and 127 gives a volume of 1. Controllers 120 and 123, all sound off and all
        // notes off, fade quickly instead of cutting.
        if (number == 1) {
            modWheel_ = float(value & 0x7F) * 0.15748031f;
        } else if (number == 7) {
            volume_ = float(value * value) * 6.200012e-05f;
        } else if (number == 120 || number == 123) {
            ampDecayMul_ = ampSmoothCoef_ = fastCoef_;
            notes_.clear();
            legatoRetrigger_ = false;
        }
        return true;
    }
    default:
        return false;
    }
}

// ---- audio ----

void BasslineMKII::updateEq(float hz, float gain) {
    // The sines and the root are computed once per 8 samples; the calls between only add the step.
    // Each ramp ends on the coefficients computed at its start, so the EQ trails its envelopes by
    // up to 8 samples.
    if (eqStarted_ && eqRampCount_ != eqRampSteps_) {
        for (int c = 0; c < 5; ++c)
            eqCurrent_[c] += eqStep_[c];
        ++eqRampCount_;
        return;
    }
    const float w = 6.2831855f * hz * invSampleRate_;
    // alpha must be positive for the feedback part to be stable, which holds while hz is below
    // half the rate; process caps it at 0.45. With gain 1, A is 1 and both halves match, so the
    // signal passes unchanged.
    const float alpha = 0.1f * std::sin(w);
    const float A = std::sqrt(gain);
    const float n = 1.0f + alpha / A;
    const float cw = -2.0f * std::cos(w) / n;
    eqNew_[0] = (1.0f + alpha * A) / n;
    eqNew_[1] = cw;
    eqNew_[2] = (1.0f - alpha * A) / n;
    eqNew_[3] = cw;
    eqNew_[4] = (1.0f - alpha / A) / n;
    if (!eqStarted_) {
        std::copy(std::begin(eqNew_), std::end(eqNew_), std::begin(eqCurrent_));
        std::fill(std::begin(eqStep_), std::end(eqStep_), 0.0f);
        // Marks the ramp as complete, so the next call computes fresh coefficients.
        eqRampCount_ = eqRampSteps_;
        return;
    }
    for (int c = 0; c < 5; ++c) {
        eqStep_[c] = (eqNew_[c] - eqCurrent_[c]) / eqRampLength_;
        eqCurrent_[c] += eqStep_[c];
    }
    eqRampCount_ = 1;
}

// Below 1 % the amplifier falls at the silence rate; below 0.1 % the voice is over: the held
// notes are forgotten and the rest of the block is the output's fall to 0. True when the rest of
// the block was rendered that way.
bool BasslineMKII::quietTail(float* left, float* right, int frames, unsigned* status) {
    // While the attack ramp is still moving, a low level is the start of a note and not its end.
    if (attackStep_ != 0.0f || ampSmoothed_ + ampEnv_ >= 0.01f)
        return false;
    ampDecayMul_ = ampSmoothCoef_ = silenceCoef_;
    legatoRetrigger_ = false;
    if (ampSmoothed_ + ampEnv_ >= 0.001f)
        return false;
    driveGain_ = driveTarget_;
    notes_.clear(); // held notes are forgotten once the sound has died
    outputGain_ = volume_ * levelTarget_ * velocityGain_;
    // Nothing is written here, so the silent flag in status is left as it was.
    if (lastOutput_ == 0.0f)
        return true;
    const float fall = 1.0f - 0.2f * (1.0f - tailCoef_);
    for (int n = 0; n < frames; ++n) {
        lastOutput_ *= fall;
        left[n] += lastOutput_;
        right[n] += lastOutput_;
    }
    // Setting an exact 0 lets the test above end the tail; the multiplication alone would go on
    // shrinking the value for a long time.
    if (std::fabs(lastOutput_) < 1e-8f)
        lastOutput_ = 0.0f;
    if (status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    return true;
}

void BasslineMKII::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    if (quietTail(left, right, frames, status))
        return;
    // The steps stay fixed for the block and are worked out again from the remaining gap in the
    // next one. Tiny gaps are dropped.
    float dG = volume_ * levelTarget_ * velocityGain_ - outputGain_;
    float dD = driveTarget_ - driveGain_;
    dG = std::fabs(dG) < 1e-8f ? 0.0f : dG * rampCoef_;
    dD = std::fabs(dD) < 1e-8f ? 0.0f : dD * rampCoef_;
    const float W = waveShape_;
    const float k = damping_;
    // The state-variable stage is stable while g * g + 2 * g * k stays below 4. For k from 0.02 to
    // 1.5 this limit keeps that sum under 3.97.
    const float gLimit = 1.95f - 0.8f * k;
    const float T = clipThreshold_;
    const float sr = rate();
    // The boost stays below the band's top: a peak past half the rate would make the EQ unstable.
    const float eqTop = std::min(20000.0f, 0.45f * sr);
    // This is 1 as long as the cutoff and envelope settings are those the note started with.
    // Doubling cutoffBase_ afterwards makes it 2, so the running envelope follows the control
    // without a restart.
    const float ratioTarget = filterEnvStart_ > 0.0f ? (1.0f + envModAmount_) * cutoffBase_ / filterEnvStart_ : 1.0f;
    for (int n = 0; n < frames; ++n) {
        // The quiet checks run every sample, so the note fades and ends at the same sample
        // whatever the block size.
        if (n > 0 && quietTail(left + n, right + n, frames - n, status)) {
            // The samples before n are already in the output, so the flag is cleared even if the
            // tail itself wrote nothing.
            if (status)
                *status &= ~orbPlugin::kStatusOutputSilent;
            return;
        }
        driveShape_ += (driveShapeTarget_ - driveShape_) * smoothCoef_;
        clipMakeup_ += (clipMakeupTarget_ - clipMakeup_) * smoothCoef_;

        attackRamp_ += attackStep_;
        if ((attackStep_ > 0.0f && attackRamp_ > 1.0f) || (attackStep_ < 0.0f && attackRamp_ < 1.0f)) {
            // The zero step also tells quietTail that the attack is over.
            attackStep_ = 0.0f;
            attackRamp_ = 1.0f;
        }

        currentIncrement_ += (targetIncrement_ - currentIncrement_) * glideCoef_;
        const float p = pitchEnv_;
        pitchEnv_ *= pitchEnvCoef_;
        const float i = (p + 1.0f) * bendFactor_ * currentIncrement_;
        // The saw phases run down over 1 per cycle, the sine phases up over 2. So 2 * i is the
        // note itself, 3 * i the fifth, and i the octave below.
        phase_ -= i;
        fifthPhase_ -= 1.5f * i;
        sinePhase_ += 2.0f * i;
        fifthSinePhase_ += 3.0f * i;
        subSinePhase_ += i;
        // An increment can reach several cycles per sample only at absurd bends; the wraps stay bounded.
        for (float* s : {&sinePhase_, &fifthSinePhase_, &subSinePhase_})
            if (*s > 1.0f)
                *s = std::fmod(*s + 1.0f, 2.0f) - 1.0f;

        bass::mainOscillatorSteps(&impulses_, phase_, midThreshold_, midStepDone_, subStep_, subLevel_, W, i);
        bass::sawSquareSteps(&fifthImpulses_, fifthPhase_, fifthMidThreshold_, fifthMidStepDone_, W, 1.5f * i, 1.0f);
        const float s1 = takeBandLimitedStep(&impulses_);
        const float s2 = takeBandLimitedStep(&fifthImpulses_);
        // The impulse carries kImpulsePhaseSum, not 1: the ramp falls by the same area per cycle,
        // or a saw would drift down by 2.5 % of a step every cycle and the slow leak would let that
        // build into an offset (about -2 at 5 kHz) that pins the EQ's saturation at its ceiling.
        const float ramp = kImpulsePhaseSum * W * i;
        // The steps of one cycle add up to 1 + (W - 1) = W, and the ramp takes the same amount
        // away, so the sum returns to its level each cycle. The sub's steps cancel over two
        // cycles, and hpfCoef_ leaks away what remains.
        oscillator_ = oscillator_ + (s1 - ramp) + fifthLevel_ * (s2 - 1.5f * ramp) - oscillator_ * hpfCoef_;

        float y = oscillator_;
        if (sineAmount_ > 0.0f) {
            y = sineAmount_ * sineShape(sinePhase_) + squareAmount_ * y;
            if (fifthLevel_ + subLevel_ > 0.0f)
                y += sineAmount_ * (fifthLevel_ * sineShape(fifthSinePhase_) + subLevel_ * sineShape(subSinePhase_));
        }

        eqFreqEnv_ += (eqFreqBase_ - eqFreqEnv_) * filterDecayCoef_;
        eqGainEnv_ += (eqGainTarget_ - eqGainEnv_) * filterDecayCoef_;
        // 0.11512925 is ln(10) / 20, turning dB into a factor: 48 dB is about 251. The boost
        // gain's target is set by trigger, so a moved gain control is heard from the next trigger.
        updateEq(std::min(eqFreqEnv_ * i * sr, eqTop), std::exp(0.11512925f * eqGainEnv_));
        eqStarted_ = true;
        // The EQ in direct form II: one pair of past w values serves both the feedback and the
        // feedforward part.
        const float w = y - eqCurrent_[3] * eqState1_ - eqCurrent_[4] * eqState2_;
        const float e = eqCurrent_[0] * w + eqCurrent_[1] * eqState1_ + eqCurrent_[2] * eqState2_;
        eqState2_ = eqState1_;
        eqState1_ = w;
        // The curve is taken halfway between the last two inputs and at the newest one, then
        // averaged, which dampens the aliasing of the saturation. The clip drive below does the
        // same.
        const float c = 0.5f * (softKnee(0.5f * (e + previousEq_), 0.2f, 1.0f) + softKnee(e, 0.2f, 1.0f));
        previousEq_ = e;

        modSmoothed_ += (modWheel_ - modSmoothed_) * smoothCoef_;
        filterEnv_ += (filterEnvTarget_ - filterEnv_) * filterDecayCoef_;
        cutoffRatio_ += (ratioTarget - cutoffRatio_) * smoothCoef_;
        const float g = std::min(cutoffRatio_ * filterEnv_ * (1.0f + modSmoothed_), gLimit);
        const float lowPass = filter_.run(c, g, k);

        const float a = ampEnv_ * attackRamp_;
        // When a held phrase is triggered again, the level climbs at the quicker legatoRiseCoef_,
        // then follows at the normal speed once it has caught up.
        const float q = legatoRetrigger_ && a > ampSmoothed_ ? legatoRiseCoef_ : ampSmoothCoef_;
        ampSmoothed_ = a + (ampSmoothed_ - a) * q;
        ampEnv_ *= ampDecayMul_;
        ampDecayMul_ *= ampDecayMulStep_;
        y = ampSmoothed_ * lowPass;

        const float D = driveGain_;
        if (!driveType_) {
            const float m = 0.5f * (y + previousDriveInput_);
            previousDriveInput_ = y;
            // Up to |D * m| = T the first part is (2 * D + 1) * m; beyond, only m itself still
            // grows. With T = 4 and D = 1, m = 2 gives 6 and m = 6 gives 14.
            y = (std::fabs(T + D * m) + m - std::fabs(D * m - T)) * 0.8040001f + 1.2f * softKnee(y, clipKnee_, driveShape_);
        } else {
            const float x = y;
            y = 0.5f * clipMakeup_ *
                (softKnee(0.5f * (previousClipInput_ + x), clipKnee_, driveShape_) + softKnee(x, clipKnee_, driveShape_));
            previousClipInput_ = x;
        }

        // dcState_ follows the slow part of the signal and is subtracted, a high-pass with the
        // same coefficient as the oscillator's leak.
        const float z = outputGain_ * y + 1e-8f - dcState_;
        dcState_ += z * hpfCoef_;
        left[n] += z;
        right[n] += z;
        // Kept for quietTail, which fades from this value so that the end of the note does not
        // click.
        lastOutput_ = z;
        outputGain_ += dG;
        driveGain_ += dD;
    }
    if (status)
        *status &= ~orbPlugin::kStatusOutputSilent;
}

} // namespace Orb::Zx
