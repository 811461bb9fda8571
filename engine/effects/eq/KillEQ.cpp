/*
 * Splits stereo sound into three bands, weights each by a gliding gain and adds them up again. A
 * control value enters through set and is turned by derive into gain targets or crossover
 * positions; process retunes the filters to those positions at the start of a block, then moves
 * the gains toward their targets frame by frame. Values set before prepare are only stored, since
 * the crossovers depend on the sample rate.
 */
#include "engine/effects/eq/KillEQ.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
// Crossovers are normalised so that 1 is Nyquist; at 44.1 kHz this cap is 19845 Hz.
constexpr float kMaxCrossover = 0.9f; // fraction of the Nyquist frequency
constexpr float kInputGuard = 1e-8f;

const kxParameterTypeString kThruKillType("Thru|Kill");
const kxParameterTypedB kBandGainType("%+.1f", "dB", -100.0f, 12.0f);
// The two frequency types do more than format text: derive reads their min and logRange, so a new
// range here also moves the crossovers.
const kxParameterTypeExp kLowFreqType(nullptr, "Hz", 50.0f, 800.0f);
const kxParameterTypeExp kHighFreqType(nullptr, "Hz", 500.0f, 8000.0f);
const kxParameterTypeBiPercent kOffsetType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeCutBoost kOutputType("%+.1f", "dB", -20.0f, 20.0f);

// Exactly 0.5 still counts as Thru.
bool killed(float x) { return x > 0.5f; }
} // namespace

void KillEqCore::prepare(const ZxEffectSetup& setup) {
    rate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    prepared_ = true;
    // kOutput comes last, so band gains computed with the previous output factor are computed
    // again with the new one.
    for (int i = 0; i < kControls; ++i)
        derive(i);
    lowApplied_ = highApplied_ = phaseApplied_ = -1.0f;
    tuneStereo(lowSplit_[0], lowSplit_[1], lowCross_, lowApplied_);
    tuneStereo(highPhase_[0], highPhase_[1], lowCross_, phaseApplied_);
    tuneStereo(highSplit_[0], highSplit_[1], highCross_, highApplied_);
    std::copy(std::begin(target_), std::end(target_), gain_);
    gainsChanged_ = false;
}

void KillEqCore::set(int index, float x) {
    if (index < 0 || index >= kControls)
        return;
    x_[index] = x;
    if (prepared_)
        derive(index);
    // Raised for frequency controls too; process lowers it once all three glide steps are zero.
    gainsChanged_ = true;
}

void KillEqCore::derive(int index) {
    auto bandGain = [&](Band band, int gainIndex, int killIndex) {
        const float g = x_[gainIndex];
        // With the output factor at 4, a control at 0.5 gives 0.25 x 4 = 1, and at 1 it gives 4,
        // about +12 dB.
        target_[band] = killed(x_[killIndex]) ? 0.0f : g * g * outputFactor_;
    };
    // A crossover at its control's position moved by the offset, 16^(4 offset - 2) times (the
    // argument of the frequency law is not clamped).
    auto crossover = [&](const kxParameterTypeExp& type, int freqIndex) {
        const float hz = type.min * std::exp(type.logRange * (x_[freqIndex] + 4.0f * x_[kFreqOffset] - 2.0f));
        // With the offset centred, the low control at 0.5 gives 200 Hz, or 0.0091 at 44.1 kHz.
        // Full offset makes that 51200 Hz, which the cap holds below Nyquist.
        return std::min(2.0f * hz / rate_, kMaxCrossover);
    };
    switch (index) {
    case kLow:
    case kLowGain:
        bandGain(kBandLow, kLowGain, kLow);
        break;
    case kMid:
    case kMidGain:
        bandGain(kBandMid, kMidGain, kMid);
        break;
    case kHigh:
    case kHighGain:
        bandGain(kBandHigh, kHighGain, kHigh);
        break;
    case kLowFreq:
        lowCross_ = crossover(kLowFreqType, kLowFreq);
        break;
    case kHighFreq:
        highCross_ = crossover(kHighFreqType, kHighFreq);
        break;
    case kFreqOffset:
        lowCross_ = crossover(kLowFreqType, kLowFreq);
        highCross_ = crossover(kHighFreqType, kHighFreq);
        break;
    case kOutput:
        // Runs from 0.4 to 40 with 4 at the centre, so 20 dB either way. It must be set before the
        // three gains below read it.
        outputFactor_ = 0.4f * std::exp(4.60517f * x_[kOutput]);
        bandGain(kBandLow, kLowGain, kLow);
        bandGain(kBandMid, kMidGain, kMid);
        bandGain(kBandHigh, kHighGain, kHigh);
        break;
    default:
        break;
    }
}

// Jumps to the targets without a glide and clears the flag, so changing() reports false.
void KillEqCore::settle() {
    std::copy(std::begin(target_), std::end(target_), gain_);
    gainsChanged_ = false;
}

void KillEqCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    tuneStereo(lowSplit_[0], lowSplit_[1], lowCross_, lowApplied_);
    // Follows the low crossover although it filters the high band, because it must match the phase
    // lowSplit_ gives the other two.
    tuneStereo(highPhase_[0], highPhase_[1], lowCross_, phaseApplied_);
    tuneStereo(highSplit_[0], highSplit_[1], highCross_, highApplied_);
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    auto piece = [&](int from, int m, const float* step) {
        for (int i = from; i < from + m; ++i) {
            for (int b = 0; b < kBands; ++b)
                gain_[b] += step[b];
            for (int c = 0; c < 2; ++c) {
                float lower, high, low, mid, phaseA, phaseB;
                // Each channel's input frame is read before its output frame is written, which
                // lets a channel run in place.
                highSplit_[c].process(in[c][i] + kInputGuard, lower, high);
                lowSplit_[c].process(lower, low, mid);
                highPhase_[c].process(high, phaseA, phaseB);
                high = phaseA + phaseB; // twice branch A of the halved input: the all-pass
                out[c][i] = low * gain_[kBandLow] + mid * gain_[kBandMid] + high * gain_[kBandHigh];
            }
        }
    };
    if (!gainsChanged_) {
        const float none[kBands] = {};
        piece(0, n, none);
        return;
    }
    forEachGlidePiece(n, coef_, [&](int from, int m) {
        // Restarted for each piece, so after the call the flag tells only whether the last piece
        // still moved a gain.
        gainsChanged_ = false;
        float step[kBands];
        for (int b = 0; b < kBands; ++b) {
            step[b] = glideStep(target_[b], gain_[b], coef_);
            gainsChanged_ = gainsChanged_ || step[b] != 0.0f;
        }
        piece(from, m, step);
    });
}

// Rows, Parameter and KillEqCore::Control share one order, as applyParameter passes the index on
// unchanged; the defaults repeat those of x_.
const kxParameterInfo KillEQ::kParameters[kParameterCount] = {
    {kLow, "Low", 0, 0.0f, "Low", &kThruKillType, nullptr, 0},
    {kMid, "Mid", 0, 0.0f, "Mid", &kThruKillType, nullptr, 0},
    {kHigh, "High", 0, 0.0f, "High", &kThruKillType, nullptr, 0},
    {kLowGain, "LowGain", 0, 0.5f, "Low Gain", &kBandGainType, nullptr, 0},
    {kLowFreq, "LowFreq", 0, 0.5f, "Low Freq", &kLowFreqType, nullptr, 0},
    {kMidGain, "MidGain", 0, 0.5f, "Mid Gain", &kBandGainType, nullptr, 0},
    {kHighFreq, "HighFreq", 0, 0.5f, "High Freq", &kHighFreqType, nullptr, 0},
    {kHighGain, "HighGain", 0, 0.5f, "High Gain", &kBandGainType, nullptr, 0},
    {kFreqOffset, "FreqOffset", 0, 0.5f, "Freq Offset", &kOffsetType, nullptr, 0},
    {kOutput, "Output", 0, 0.5001f, "Output", &kOutputType, nullptr, 0},
};

} // namespace Orb::Zx
