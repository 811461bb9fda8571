/*
 * Turns a guitar or bass signal into an amplified, cabinet-coloured one, sample by sample, and
 * binds that signal path to a parameter table. Setters leave targets and coefficients in the core;
 * process() glides the working copies towards them, then sends each sample through the preamp
 * stages, power clip, tone stack and cabinet, and writes the result to a delay line that feeds the
 * input a few milliseconds later. Both amps share the coefficients and the comb write index but
 * keep their own filter states. After a prepare the parameters must be applied again before
 * settle() and preroll(), because most coefficients depend on the sample rate.
 */
#include "engine/effects/drive/AmpSimulator.h"

#include "framework/FourCC.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
// The starts are the trackers' resting points on silence. With bias 0.1 and w1 = -0.97014, stage 1
// sees x = -1.02986 * 0.1 - 0.97014 = -1.07313, and x - x^3/12 gives -0.97014 again. Stage 2 rests
// on an input of -0.5, where -0.5 + 0.01042 = -0.48958. A change to either curve or offset moves
// these points. kGuard is a tiny offset added ahead of the cabinet filters.
constexpr float kW1Start = -0.97014f, kW2Start = -0.48958f, kGuard = 1e-8f;
// The stages settle on silence within about 65 ms at any rate and drive (the grid trackers at 30
// and 60 Hz, the DC tracker and the cabinet's low cut); the pre-roll runs four times as long.
constexpr float kPrerollSeconds = 0.25f;
constexpr int kPrerollBlock = 256;

// Magnitude held below 2, sign kept (the preamp and power limits).
inline float limit(float x) {
    // The bound belongs to the curve x - x^3/12: its slope 1 - x^2/4 reaches zero at 2, where the
    // output peaks at 4/3. Larger inputs would fold back down instead of saturating.
    return std::clamp(x, -2.0f, 2.0f);
}
inline float cube12(float x) {
    return x * x * x / 12.0f;
}
// Two-pole section coefficient for 1 - cos(w).
inline float sectionCoef(double h) {
    // Positive root of f^2 + h f - 2h = 0, which fits a section with damping 1. It gives 0 for h =
    // 0 and sqrt(2.25) - 0.5 = 1 for h = 1, a corner at a quarter of the sample rate.
    return float(std::sqrt(h * h / 4.0 + 2.0 * h) - h / 2.0);
}
} // namespace

void AmpSimulatorCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    // Holds 50 ms although the loop reads only 1/220 s back: at 48 kHz the delay is 218.18
    // samples, kept as 218 whole samples and a fraction of 0.18 for interpolation.
    feedbackLine_.assign(size_t(int(0.05f * sampleRate_) + 1), 0.0f);
    feedbackWrite_ = 0;
    const float delay = sampleRate_ * 0.0045454544f;
    feedbackDelay_ = std::min(int(delay), int(feedbackLine_.size()) - 1);
    feedbackFraction_ = delay - float(int(delay));
    combLength_ = int(0.01f * sampleRate_);
    c30_ = onePoleCoef(30.0 / sampleRate_);
    c60_ = onePoleCoef(60.0 / sampleRate_);
    c5500_ = onePoleCoef(5500.0 / sampleRate_);
    for (Amp& a : amp_)
        a.comb.assign(size_t(combLength_ + 1), 0.0f);
    // Needs the comb buffers sized above, since it keeps their storage. The bias of 0.1 set next
    // is the one the tracker start values belong to.
    clearAmps();
    bias_ = 0.1f;
    settle();
    combWrite_ = 0;
    // The delays may still come from an earlier sample rate, so they are brought inside the new
    // comb line. settle() has already copied the unclamped ones into tone_, hence the second copy
    // below.
    combDelay_[0] = std::clamp(combDelay_[0], 1, std::max(1, combLength_));
    combDelay_[1] = std::clamp(combDelay_[1], 1, std::max(1, combLength_));
    toneTargets(tone_);
}

// Fills kTones floats in the layout of the Tone enum. The comb delays go in as floats so that they
// can glide through fractional positions like the other values.
void AmpSimulatorCore::toneTargets(float* t) const {
    t[kBassGain] = bassGain_, t[kBassCoef] = bassCoef_, t[kMidGain] = midGain_, t[kMidCoef] = midCoef_;
    t[kTrebleCoef] = trebleCoef_, t[kCabMidCoef] = cabMidCoef_, t[kCabMidDamping] = cabMidDamping_;
    t[kMidPeak] = midPeak_, t[kMidShelf] = midShelf_, t[kCombGain] = combGain_, t[kHighCoef] = highCoef_;
    t[kHighDamping] = highDamping_, t[kLowCoef] = lowCoef_, t[kLowDamping] = lowDamping_;
    t[kComb0] = float(combDelay_[0]), t[kComb1] = float(combDelay_[1]);
}

// Jumps instead of gliding, and clears changed_ so that process() computes no steps until a setter
// moves a gain again.
void AmpSimulatorCore::settle() {
    toneTargets(tone_);
    std::copy(target_, target_ + kValues, value_);
    updateCompensation();
    changed_ = false;
}

void AmpSimulatorCore::preroll() {
    // The bias glides at a tenth of the smoothing rate, so it is set directly; otherwise the
    // trackers would settle around a point that is still moving.
    bias_ = biasTarget_;
    // Stereo runs both amps (the left one as Mono does), so a later switch of mode finds the
    // right one settled too.
    const bool stereo = stereo_;
    stereo_ = true;
    const float quiet[kPrerollBlock] = {};
    float left[kPrerollBlock], right[kPrerollBlock];
    const int total = int(kPrerollSeconds * sampleRate_);
    // The last block may be shorter: at 48 kHz, 12000 samples make 46 blocks of 256 and one of
    // 224. The output is discarded; only the states left behind matter.
    for (int done = 0; done < total; done += kPrerollBlock)
        process(quiet, quiet, left, right, std::min(kPrerollBlock, total - done));
    stereo_ = stereo;
}

void AmpSimulatorCore::clearAmps() {
    for (Amp& a : amp_) {
        // The buffer is moved out and back so that resetting the struct keeps its allocation and
        // size, which cabinet() indexes without checking.
        std::vector<float> comb = std::move(a.comb);
        std::fill(comb.begin(), comb.end(), 0.0f);
        a = Amp{};
        a.comb = std::move(comb);
        a.w1 = kW1Start;
        a.w2 = kW2Start;
    }
}

void AmpSimulatorCore::setDrive(float drive, float softClip) {
    // With softClip at 0, g is 0 and the preamp gain stays at 0.25 whatever the drive, leaving
    // drive to act on the power stage alone. For drive 1 and softClip 0.5: g = 0.75, preamp gain
    // 9.25, inter-stage corner 5125 Hz, h = 0.75, cubic 0.0625 and power gain 5. The corner takes
    // effect at once, while the three gains ramp.
    const float g = (2.0f * softClip - softClip * softClip) * drive;
    target_[kDrive] = 16.0f * g * g + 0.25f;
    driveCoef_ = onePoleCoef((18000.0 * (1.0 - g) * (1.0 - g) + 4000.0) / sampleRate_);
    const float h = (1.0f - 0.5f * softClip) * drive;
    // For controls within 0 to 1 this stays at or below 1/12, so p - k p^3 keeps rising up to the
    // limit of 2 and does not fold over.
    target_[kCubic] = 0.083333f * h;
    target_[kSoft] = 8.0f * h * h + 0.5f;
    changed_ = true;
}

void AmpSimulatorCore::setBass(float x) {
    // Above the middle a 150 Hz low-pass is added with a gain from 0 to 3. At or below it the
    // low-pass is subtracted whole, which makes a high-pass whose corner climbs from 20 Hz at 0.5
    // to 270 Hz at 0.
    bassGain_ = x > 0.5f ? 4.0f * x * x - 1.0f : -1.0f;
    const double b = x > 0.5f ? 150.0 : 1000.0 * (0.5 - x) * (0.5 - x) + 20.0;
    bassCoef_ = onePoleCoef(b / sampleRate_);
}

void AmpSimulatorCore::setMidFrequency(float hz) {
    midCoef_ = sectionCoef(1.0 - std::cos(2.0 * M_PI * std::min(double(hz), 0.45 * sampleRate_) / sampleRate_));
}

void AmpSimulatorCore::setTreble(float x) {
    // The corner runs from 2000 Hz at 0 to 7000 Hz at 1, with 3250 Hz in the middle. The cap of
    // 0.9 pi keeps it below half the sample rate when the rate is low.
    const double w = std::min((31415.928 * x * x + 12566.371) / sampleRate_, 0.9 * M_PI);
    trebleCoef_ = sectionCoef(1.0 - std::cos(w));
}

void AmpSimulatorCore::setOutput(float output, float trim) {
    // The exponential spans a quarter to four times around the middle. Output and trim both at 0.5
    // give 0.0435, the value the gain is initialised with.
    target_[kOutput] = std::exp(2.7726f * (output - 0.5f)) * trim * 0.087f;
    changed_ = true;
}

void AmpSimulatorCore::setLowFrequency(float x) {
    lowCoef_ = onePoleCoef((1000.0 * x * x + 20.0) / sampleRate_);
}

void AmpSimulatorCore::setCabinetMidFrequency(float x) {
    cabMidCoef_ = onePoleCoef((6000.0 * x * x + 100.0) / sampleRate_);
}

// Comb delays in whole samples, held to the comb line (at least 1, at most its length).
void AmpSimulatorCore::setCombs(float comb1, float comb2) {
    // At 48 kHz with both controls at 0.5, the first tap falls at 480 * 0.25 = 120 samples and the
    // second at half of that, 60. A comb1 of 1 puts both taps at the minimum of one sample.
    float g = 0.01f * sampleRate_ * (1.0f - comb1) * (1.0f - comb1);
    for (int k = 0; k < 2; ++k) {
        combDelay_[k] = g > 1.5f ? std::clamp(int(g + 0.5f), 1, std::max(1, combLength_)) : 1;
        g *= 1.0f - comb2;
    }
}

void AmpSimulatorCore::setHighCut(float frequency, float q) {
    const double w = std::min((113097.336 * frequency * frequency + 12566.371) / sampleRate_, 0.9 * M_PI);
    const double l = std::cos(w);
    // The damping has to be known first because the coefficient is solved for it: f is the
    // positive root of f^2 + 2k f - 2(1 - l) = 0. With damping 1 this equals sectionCoef().
    highDamping_ = 1.0f - 0.8f * q;
    const double k = (1.0 - l) * 0.5 * highDamping_;
    highCoef_ = float(std::sqrt(k * k + 2.0 * (1.0 - l)) - k);
}

// Stage 1, the inter-stage filter and the treble boost; returns the second stage's drive input.
inline float AmpSimulatorCore::preampAndInterstage(Amp& a, float in, float c, bool light) const {
    const float d = value_[kDrive];
    // Drive is applied here and again in the return value, so small signals gain drive squared.
    // The callers multiply by compensation_, which below a drive of 4 is 16 / drive^2: at 0.25
    // that is 0.0625 * 256 = 16.
    float x = in * d - (a.w1 + 2.0f) * bias_ + a.w1;
    float b = limit((x + a.previousA) * 0.5f);
    a.previousA = x;
    x = limit(x);
    // The halfway value b comes first in time, so the tracker moves by it before x is measured: x
    // subtracts w1 + c b, although w1 itself is stored only afterwards. Swapping these lines would
    // count the first half-step twice.
    b = b - cube12(b) - a.w1;
    x = x - cube12(x) - (a.w1 + c * b);
    a.w1 += c * b + (light ? 0.5f : 1.0f) * c * x;
    a.y1 += driveCoef_ * ((x + b) * 0.5f - a.y1);
    a.tBp += c5500_ * (a.y1 - a.tBp - a.tLp);
    a.tLp += c5500_ * a.tBp;
    return (a.y1 + value_[kTop] * a.tBp) * d - 0.5f;
}

// Tone stack, cabinet mid, combs, high cut and low cut; returns the low cut's high-pass output.
// The comb taps read between samples while their delays glide (on whole samples once settled).
inline float AmpSimulatorCore::cabinet(Amp& a, float out, int combWrite) const {
    const float* t = tone_;
    a.bass += t[kBassCoef] * (out - a.bass);
    a.mBp += t[kMidCoef] * (out - a.mBp - a.mLp);
    a.mLp += t[kMidCoef] * a.mBp;
    const float x = out + t[kBassGain] * a.bass + t[kMidGain] * a.mBp;
    a.trBp += t[kTrebleCoef] * (x - a.trBp - a.trLp);
    a.trLp += t[kTrebleCoef] * a.trBp;
    const float tone = a.trLp;
    // The high-pass output uses the band and low states from before this sample; it then drives
    // both of them and is also what the comb line stores.
    const float hp = tone - t[kCabMidDamping] * a.cBp - a.cLp;
    a.cBp += t[kCabMidCoef] * hp;
    a.cLp += t[kCabMidCoef] * a.cBp;
    const int size = combLength_ + 1;
    a.comb[size_t(combWrite)] = hp;
    // The write index runs downwards, so older samples lie above it. With 481 slots, a write index
    // of 400 and a delay of 100.25, r is 500 - 481 = 19, and a quarter of the way to slot 20 is
    // read.
    const auto tap = [&](float delay) {
        const int whole = int(delay);
        int r = combWrite + whole;
        r -= r >= size ? size : 0;
        const int next = r + 1 < size ? r + 1 : 0;
        const float v = a.comb[size_t(r)];
        return v + (a.comb[size_t(next)] - v) * (delay - float(whole));
    };
    const float y = t[kCombGain] * (tap(t[kComb0]) + tap(t[kComb1])) + t[kMidShelf] * hp + t[kMidPeak] * a.cBp + tone;
    // Adding the previous input cancels content at half the sample rate and doubles the level at
    // low frequencies.
    a.hBp += t[kHighCoef] * ((y + a.previousY) - t[kHighDamping] * a.hBp - a.hLp);
    a.hLp += t[kHighCoef] * a.hBp;
    a.previousY = y;
    const float lHp = a.hLp - t[kLowDamping] * a.lBp - a.lLp;
    a.lBp += t[kLowCoef] * lHp;
    a.lLp += t[kLowCoef] * a.lBp;
    return lHp;
}

inline float AmpSimulatorCore::runLeft(Amp& a, float in) const {
    float x = preampAndInterstage(a, in, c30_, false);
    float b = limit((x + a.previousA2) * 0.5f);
    a.previousA2 = x;
    x = limit(x);
    b = b - cube12(b) - a.w2;
    x = x - cube12(x) - (a.w2 + c30_ * b);
    a.w2 += c30_ * b + c30_ * x;
    a.y2 += driveCoef_ * ((x + b) * 0.5f - a.y2);
    const float k = value_[kCubic];
    // previousP keeps the unlimited value, so the midpoint is formed from raw samples and limited
    // separately.
    float p = compensation_ * value_[kSoft] * a.y2;
    float q = (p + a.previousP) * 0.5f;
    a.previousP = p;
    q = limit(q), p = limit(p); // always: unlimited, the low-drive gain of 256 thumps at full scale
    a.dc += c30_ * (q - k * q * q * q - a.dc);
    p = p - k * p * p * p;
    // The DC tracker takes a half-step on the midpoint and another on the sample; the mean of the
    // two states is what gets subtracted.
    const float dc2 = a.dc + c30_ * (p - a.dc);
    const float out = p - (a.dc + dc2) * 0.5f + kGuard;
    a.dc = dc2;
    return cabinet(a, out, combWrite_);
}

inline float AmpSimulatorCore::runRight(Amp& a, float in) const {
    // The lighter path evaluates stage 2 and the power clip once per sample, without midpoints.
    // Their trackers therefore use the 60 Hz coefficient once where the left amp uses the 30 Hz
    // one twice.
    float x = limit(preampAndInterstage(a, in, c60_, true));
    x = x - cube12(x) - a.w2;
    a.w2 += c60_ * x;
    a.y2 += driveCoef_ * (x - a.y2);
    const float k = value_[kCubic];
    float p = compensation_ * value_[kSoft] * a.y2;
    p = limit(p);
    p = p - k * p * p * p;
    a.dc += c60_ * (p - a.dc);
    return cabinet(a, p - a.dc + kGuard, combWrite_);
}

void AmpSimulatorCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int lineSize = int(feedbackLine_.size());
    // While held, the line is still written below, so releasing it resumes with recent output
    // rather than old samples.
    const float feedback = feedbackHeld_ ? 0.0f : feedback_;
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        float step[kValues] = {};
        // The flag is rebuilt for each piece from the steps themselves and drops only when every
        // gain's step is zero. The steps then stay constant for the piece.
        if (changed_) {
            changed_ = false;
            for (int k = 0; k < kValues; ++k) {
                step[k] = glideStep(target_[k], value_[k], smoothing_);
                changed_ = changed_ || step[k] != 0.0f;
            }
        }
        const bool ramping = changed_;
        if (!ramping)
            updateCompensation();
        float toneTarget[kTones];
        toneTargets(toneTarget);
        // The tone setters raise no flag, so a move is found by comparing. At rest the per-sample
        // loop over the coefficients is skipped.
        const bool toneMoving = !std::equal(toneTarget, toneTarget + kTones, tone_);
        for (int i = done; i < done + m; ++i) {
            if (toneMoving)
                for (int k = 0; k < kTones; ++k)
                    followTarget(tone_[k], toneTarget[k], smoothing_);
            if (ramping) {
                for (int k = 0; k < kValues; ++k)
                    value_[k] += step[k];
                updateCompensation();
            }
            bias_ += 0.1f * smoothing_ * (biasTarget_ - bias_);
            int r = feedbackWrite_ + feedbackDelay_;
            r -= r >= lineSize ? lineSize : 0;
            const int r1 = r + 1 < lineSize ? r + 1 : 0;
            // The read happens before this sample's result is written, so the loop hears only past
            // output.
            const float fb = (feedbackLine_[size_t(r)] + (feedbackLine_[size_t(r1)] - feedbackLine_[size_t(r)]) * feedbackFraction_) * feedback;
            const float l = inL[i], rIn = inR[i];
            float into;
            // Stereo doubles each input to match Mono's sum: equal inputs drive the amp at the
            // same level in either mode.
            if (stereo_) {
                const float yl = runLeft(amp_[0], 2.0f * l + fb);
                const float yr = runRight(amp_[1], 2.0f * rIn + fb);
                outL[i] = yl * value_[kOutput];
                outR[i] = yr * value_[kOutput];
                into = 0.5f * (yl + yr);
            } else {
                const float y = runLeft(amp_[0], l + rIn + fb);
                outL[i] = outR[i] = y * value_[kOutput];
                into = y;
            }
            // The loop takes the signal before the output gain, so the Output control changes
            // loudness without changing how the feedback behaves.
            feedbackLine_[size_t(feedbackWrite_)] = into;
            feedbackWrite_ = feedbackWrite_ > 0 ? feedbackWrite_ - 1 : lineSize - 1;
            // Wraps to combLength_, the last of combLength_ + 1 slots. It advances once per
            // sample, after both amps have used it.
            combWrite_ = combWrite_ > 0 ? combWrite_ - 1 : combLength_;
        }
    });
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeFloat kDriveType("%.1f", nullptr, 0.0f, 11.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeFloat kDbType("%.1f", "dB", -12.0f, 12.0f);
const kxParameterTypeExp kMidFreqType(nullptr, "Hz", 250.0f, 4000.0f);
// The order of these names must match the rows of kCabinets, because the chosen index selects the
// row directly.
const kxParameterTypeString kCabinetType("D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio");
const kxParameterTypeString kModeType("Mono|Stereo");

constexpr kxParameterInfo record(int index, const char* id, float value, const char* name, const kxParameterType* type) {
    return {.index = index, .id = id, .defaultValue = value, .name = name, .type = type};
}
} // namespace

// Entries follow the Parameter enum, with the twelve public ones first, as the constructor passes
// kPublicParameters as a count.
const kxParameterInfo AmpSimulator::kParameters[kParameterCount] = {
    record(kDrive, "Drive", 0.0f, "Drive", &kDriveType),
    record(kSoftClip, "SoftClip", 0.0f, "Soft Clip", &kPercentType),
    record(kTopBoost, "TopBoost", 0.0f, "Top Boost", &kPercentType),
    {.index = kBias,
     .id = "Bias",
     .defaultValue = 0.0f,
     .name = "Edge",
     .type = &kPercentType,
     .description = "Adjust dc bias for assymetric clipping"},
    record(kFeedback, "Feedback", 0.0f, "Feedback", &kPercentType),
    record(kBass, "Bass", 0.5f, "Bass", &kDbType),
    record(kMid, "Mid", 0.5f, "Mid", &kDbType),
    record(kMidFreq, "MidFreq", 0.5f, "Mid Freq", &kMidFreqType),
    record(kTreble, "Treble", 0.5f, "Treble", &kDbType),
    record(kOutput, "Output", 0.5f, "Output", &kDbType),
    record(kCabModel, "CabModel", 0.1f, "Cab Model", &kCabinetType),
    record(kStereo, "Stereo", 0.0f, "Mode", &kModeType),
    record(kLowF, "LowF", 0.25f, "Low Freq", &kPercentType),
    record(kLowQ, "LowQ", 0.5f, "Low Q", &kPercentType),
    record(kMidF, "MidF", 0.5f, "Mid Freq", &kPercentType),
    record(kMidQ, "MidQ", 0.5f, "Mid Q", &kPercentType),
    record(kMidG, "MidG", 0.5f, "Mid Gain", &kDbType),
    record(kMidShelf, "MidShelf", 0.5f, "Mid Shelf", &kDbType),
    record(kComb1, "Comb1", 1.0f, "Comb 1", &kPercentType),
    record(kComb2, "Comb2", 1.0f, "Comb 2", &kPercentType),
    record(kCombMix, "CombMix", 0.5f, "Comb Mix", &kDbType),
    record(kHighF, "HighF", 0.5f, "High Freq", &kPercentType),
    record(kHighQ, "HighQ", 0.5f, "High Q", &kPercentType),
    record(kTrim, "Trim", 0.5f, "Trim", &kDbType),
};

// Columns run from kLowF to kTrim in enum order, and setParameter() relies on that. In the first
// row CombMix is 0.5, which makes the comb gain 0 and mutes both taps.
const float AmpSimulator::kCabinets[kCabinetModels][kCabinetValues] = {
    {0, 0.5f, 1, 0, 0.477f, 0.758f, 1, 1, 0.5f, 0.697f, 0.636f, 0.386f},
    {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},
    {0.235f, 0.886f, 0.318f, 0.409f, 0, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f},
    {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f},
    {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},
    {0.205f, 0.689f, 0.455f, 0, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},
    {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},
    {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},
    {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1},
    {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0, 0, 1},
    {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},
};

AmpSimulator::AmpSimulator(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

bool AmpSimulator::prepare(kxStreamInfo* info) {
    ZxEffectModule::prepare(info);
    applyAllParameters();
    // Gains must be at their targets before the pre-roll, so that the stages settle under the
    // values that will be played.
    core_.settle();
    core_.preroll();
    return true;
}

void AmpSimulator::setParameter(int index, float value) {
    ZxEffectModule::setParameter(index, value);
    // A NaN stops here because clamp would pass it on to the index conversion. The cabinet values
    // go through the base method, so the twelve calls do not re-enter this override.
    if (index != kCabModel || std::isnan(value))
        return;
    const int model = std::clamp(int(kCabinetType.toIndex(std::clamp(value, 0.0f, 1.0f))), 0, kCabinetModels - 1);
    for (int i = 0; i < kCabinetValues; ++i)
        ZxEffectModule::setParameter(kLowF + i, kCabinets[model][i]);
}

void AmpSimulator::applyParameter(int index, float value) {
    // Stored before the switch because Drive with Soft Clip, Output with Trim, the two combs and
    // the high cut pair each share a setter that needs both current values.
    values_[index] = value;
    const float* v = values_;
    switch (index) {
    case kDrive:
    case kSoftClip:
        core_.setDrive(v[kDrive], v[kSoftClip]);
        break;
    case kTopBoost:
        core_.setTopBoost(value);
        break;
    case kBias:
        core_.setBias(value);
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kBass:
        core_.setBass(value);
        break;
    case kMid:
        core_.setMid(value);
        break;
    case kMidFreq:
        core_.setMidFrequency(kMidFreqType.toPlain(value));
        break;
    case kTreble:
        core_.setTreble(value);
        break;
    case kOutput:
    case kTrim:
        core_.setOutput(v[kOutput], v[kTrim]);
        break;
    case kCabModel:
        break; // its row of cabinet values (and the output gain's Trim) glide in like any other
    case kStereo:
        core_.setStereo(kModeType.toIndex(value) != 0);
        break;
    case kLowF:
        core_.setLowFrequency(value);
        break;
    case kLowQ:
        core_.setLowQ(value);
        break;
    case kMidF:
        core_.setCabinetMidFrequency(value);
        break;
    case kMidQ:
        core_.setCabinetMidQ(value);
        break;
    case kMidG:
        core_.setMidPeak(value);
        break;
    case kMidShelf:
        core_.setMidShelf(value);
        break;
    case kComb1:
    case kComb2:
        core_.setCombs(v[kComb1], v[kComb2]);
        break;
    case kCombMix:
        core_.setCombMix(value);
        break;
    case kHighF:
    case kHighQ:
        core_.setHighCut(v[kHighF], v[kHighQ]);
        break;
    default:
        break;
    }
}

void AmpSimulator::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Comes after takeParameters() so that a feedback value taken there does not undo the request.
    // The exchange clears the flag, so several requests between two blocks act as one, and the
    // amount stays at zero until Feedback is applied again.
    if (silenceRequest_.exchange(false, std::memory_order_acquire))
        core_.silenceFeedback();
    // A loop that sustains itself at a high Feedback is opened after half the silence tail of
    // silent input (flagged, or zeros), so that it has died away when the tail reports silence.
    const int64_t silent = silentInput_.count(inputs, offset, frames, *status);
    // At 48 kHz the loop opens once more than 4800 silent samples have been counted; when the
    // count falls back, the stored amount applies again.
    core_.holdFeedbackDown(silent > int64_t(kRingOutSeconds * sampleRate));
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

bool AmpSimulator::setData(uint32_t code, const void*, int) {
    if (code != orb::fourCC("Zxzz"))
        return false;
    // Only raises a flag, since the caller may be on any thread while the core belongs to the
    // audio thread. The data pointer and size are ignored.
    silenceRequest_.store(true, std::memory_order_release);
    return true;
}

} // namespace Orb::Zx
