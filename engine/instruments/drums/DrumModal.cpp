/*
 * Renders a struck tone as a sum of up to six partials that share one gliding increment, one spike
 * gain and one modulation factor. derive converts normalised values to coefficients; start copies
 * them, sets the phases and picks a mode that leaves out parts set near zero. For each block the
 * owner calls beginBlock, then tick per sample, then endBlock, which moves to a lighter mode once
 * overtones, modulation or distortion have faded. The phases grow unwrapped in tick, so without
 * beginBlock they would lose precision.
 */
#include "engine/instruments/drums/DrumModal.h"

#include <algorithm>
#include <cmath>

#include "engine/instruments/drums/DrumKick.h"

namespace Orb::Zx {

namespace {

float glideCoef(float k, float sampleRate) { return drumRiseCoef(8.16f, k, sampleRate); }
// Geometric from 0.125 to 100 times the carrier increment; the middle position gives about 3.54.
float modRatio(float x) { return 0.125f * std::exp(std::log(800.0f) * x); }

constexpr float kThreshold = 0.01f; // below it a part counts as off when the mode is chosen
constexpr float kShaperDrive = 1.5f;

} // namespace

void DrumModalSettings::derive(int parameter) {
    const float x = value[parameter];
    const float sr = sampleRate;
    switch (parameter) {
    case On: on = x > 0.5f; break;
    case Level: level = 0.5f * x * x; break;
    case Freq: freq = value[FreqX10] > 0.5f ? 300.0f + 9700.0f * x : 30.0f + 970.0f * x; break;
    // The switch takes effect through Freq, whose stored value is read again: 0.1 means 127 Hz in
    // the low range and 1270 Hz in the high one.
    case FreqX10: derive(Freq); break;
    case Decay: decayCoef = drumDecayCoef(4.95f, 4.4f, x, sr); break;
    case Release: releaseCoef = std::exp(-std::exp(4.95f - 3.85f * x) / sr); break;
    case Attack:
        // Up to 0.9 the value sets only the lead-in, at most 0.9 ms. Beyond that the lead-in stays
        // there and a fade-in grows, reaching 50 ms at 1.
        if (x < 0.90001f) {
            leadIn = 0.001f * x;
            fadeIn = 0.0f;
        } else {
            leadIn = 0.0009f;
            fadeIn = (x - 0.9f) * 0.5f;
        }
        break;
    case Spike:
        // The normaliser offsets most of the spike: at 1 the spike starts at 32 and the gain is
        // 1/16, so their product only doubles, from 1 to 2.
        spikeStart = 31.0f * x * x + 1.0f;
        normaliser = 1.0f / (15.0f * x * x + 1.0f);
        break;
    case SpikeDecay: spikeCoef = glideCoef(0.6f * x, sr); break;
    case HarmLevel: overtoneLevel = x * x; break;
    case HarmDamp: overtoneDamping = drumDecayCoef(5.5f, 3.3000002f, x, sr); break;
    case HarmHigh: overtoneSlope = (2.0f - x * x) * 0.5f; break;
    case HarmWidth: width = x; break;
    case Spectrum: spectrum = x > 0.5f ? 1 : 0; break;
    case HarmonizeSpeed: harmonizeCoef = x < 0.01f ? 0.0f : glideCoef(1.0f - x, sr); break;
    case Pitch: startPitch = 7.0f * x + 1.0f; break;
    case PitchDecay: pitchCoef = glideCoef(0.65f * x, sr); break;
    case FM: fmAmount = 4.0f * x; break;
    case FMModFreq: fmRatio = modRatio(x); break;
    case FMModShape: fmShape = x; break;
    case FMDecay: fmDecay = drumDecayCoef(5.5f, 5.5f, x, sr); break;
    case FMModPitchTrack: fmTrack = x > 0.5f; break;
    case FM2: fm2Amount = 4.0f * x; break;
    case FM2ModFreq: fm2Ratio = modRatio(x); break;
    case FM2ModShape: fm2Shape = x; break;
    case FM2Decay: fm2Decay = drumDecayCoef(5.5f, 5.5f, x, sr); break;
    case FM2ModPitchTrack: fm2Track = x > 0.5f; break;
    case FM2ToFM1: fm2ToFm1 = x > 0.5f; break;
    case Dist: distortion = 2.0f * x; break;
    case DistDecay: distDecay = drumDecayCoef(5.5f, 5.5f, x, sr); break;
    case Hold: hold = 0.5f * x; break;
    default: break; // stored only
    }
}

void DrumModal::start(const DrumModalSettings& settings, float samplePeriod, float ratio) {
    s = settings;
    T = samplePeriod;
    const float sr = 1.0f / T;
    baseIncrement = T * ratio * s.freq;
    increment = baseIncrement * s.startPitch;
    left[0] = right[0] = 0.75f;
    amp[0] = 1.0f;
    float a = s.overtoneLevel;
    // Each further overtone starts at the slope times the one before: 0.64 and 0.755 give 0.64,
    // 0.483 and 0.365. Width scales the detuning, so 0.5 turns 1.02 into 1.01 and 0 removes it.
    for (int k = 1; k < kPartials; ++k) {
        left[k] = right[k] = 0.0f;
        amp[k] = a;
        a *= s.overtoneSlope;
        detune[k] = 1.0f + s.width * (kDetune[k] - 1.0f);
    }
    detune[0] = 1.0f;
    spike = s.spikeStart;
    harmonize = 0.0f;
    elapsed = 0.0f;
    fmPhase = fm2Phase = 0.0f;
    fmDepth = 7e-6f * sr * s.fmAmount * s.fmAmount;
    fm2Depth = 7e-6f * sr * s.fm2Amount * s.fm2Amount;
    fmDecay = s.fmDecay;
    fm2Decay = s.fm2Decay;
    // The smoothing coefficient of the noise is a one-pole's only up to half the rate (v 0.5,
    // c about 0.93); above that (22 kHz at rates below 44 kHz) it would grow without bound.
    const float v = std::clamp(std::min(ratio * s.freq * s.fm2Ratio, 22000.0f) * T, 0.0f, 0.5f);
    noiseCoef = ((v * v - v) * 17.7f + 6.2831853f) * v;
    noiseState = 0.0f;
    if (s.fadeIn <= 0.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    } else {
        fade = 0.0f;
        fadeStep = T / s.fadeIn;
    }
    outputGain = s.level * s.normaliser;
    distortion = s.distortion;
    distDecay = s.distDecay;
    damping = s.overtoneDamping;

    const bool narrow = s.width < kThreshold, few = s.overtoneLevel < kThreshold;
    const bool noFm = s.fmAmount < kThreshold && s.fm2Amount < kThreshold;
    // Later tests overrule earlier ones, so their order matters. With narrow, few and noFm all
    // true the mode passes through Mono, Fundamental and MonoPlain and ends as FundamentalPlain.
    // The last two tests refine only a result of Mono or Full.
    mode = Full;
    if (narrow || few)
        mode = Mono;
    if (narrow && few)
        mode = Fundamental;
    if (narrow && noFm)
        mode = MonoPlain;
    if (narrow && noFm && few)
        mode = FundamentalPlain;
    if (mode == Mono && s.distortion < kThreshold)
        mode = MonoClean;
    if (mode == Full && noFm)
        mode = StereoPlain;
}

void DrumModal::beginBlock() {
    for (int k = 0; k < kPartials; ++k)
        wrapPhases(left[k], right[k]);
    wrapPhases(fmPhase, fm2Phase);
}

void DrumModal::tick(float& outLeft, float& outRight) {
    float l, r;
    const float a1 = s.leadIn;
    // The lead-in rises along a parabola towards the spike's start value while partials,
    // modulators and decays stand still. A zero lead-in skips this branch and its division.
    if (elapsed < a1) {
        const float o = 1.0f - elapsed / a1;
        l = r = (1.0f - o * o) * spike;
    } else {
        const bool modulated = mode != MonoPlain && mode != FundamentalPlain && mode != StereoPlain;
        const bool allPartials = mode != Fundamental && mode != FundamentalPlain;
        const bool stereo = mode == Full || mode == StereoPlain;
        const float dist = mode == MonoClean ? 0.0f : distortion;
        float m = 1.0f;
        if (modulated) {
            const float d = drumNoisyOsc(fm2Phase, s.fm2Shape, noiseState, noiseCoef);
            fm2Phase += (s.fm2Track ? increment : baseIncrement) * s.fm2Ratio;
            const float e = DrumWaveTable::morph(fmPhase, s.fmShape);
            // The second modulator has one target at a time: it either varies the first
            // modulator's rate here or adds to the partials' factor m below.
            fmPhase += (s.fmTrack ? increment : baseIncrement) * s.fmRatio * (1.0f + d * (s.fm2ToFm1 ? fm2Depth : 0.0f));
            m = d * (s.fm2ToFm1 ? 0.0f : fm2Depth) + e * fmDepth + 1.0f;
        }
        const float* nat = kNatural[s.spectrum];
        const float* har = kHarmonic[s.spectrum];
        // harmonize blends the two ratio tables, so a partial at 2.44 halfway towards 2.5 runs at
        // 2.47.
        const float r0 = ((1.0f - harmonize) * nat[0] + harmonize * har[0]) * increment;
        l = drumBend(kShaperDrive, DrumWaveTable::S(left[0]), dist) * spike * amp[0];
        r = l;
        left[0] += r0 * m;
        if (allPartials) {
            for (int k = 1; k < kPartials; ++k) {
                const float rk = ((1.0f - harmonize) * nat[k] + harmonize * har[k]) * increment;
                const float before = amp[k];
                amp[k] *= damping;
                l += std::clamp(drumBend(kShaperDrive, DrumWaveTable::S(left[k]), dist), -1.0f, 1.0f) * spike * before;
                left[k] += rk * m;
                if (stereo) {
                    // The right channel's overtones are detuned and carry the damped amplitude.
                    r += std::clamp(drumBend(kShaperDrive, DrumWaveTable::S(right[k]), dist), -1.0f, 1.0f) * spike *
                         amp[k];
                    right[k] += rk * detune[k] * m;
                }
            }
        }
        if (!stereo)
            r = l;
        // These move after the sample is formed, so the first one uses the start values. Each
        // glide covers a fixed fraction of the distance still left.
        harmonize += (1.0f - harmonize) * s.harmonizeCoef;
        increment += (baseIncrement - increment) * s.pitchCoef;
        spike += (1.0f - spike) * s.spikeCoef;
        fm2Depth *= fm2Decay;
        fmDepth *= fmDecay;
        distortion *= distDecay;
    }
    elapsed += T;
    fade = std::min(fade + fadeStep, 1.0f);
    outLeft = fade * l * outputGain;
    outRight = fade * r * outputGain;
}

void DrumModal::endBlock() {
    bool overtones = false;
    for (int k = 1; k < kPartials; ++k)
        overtones = overtones || amp[k] > 1e-4f;
    const bool fmGone = fmDepth < 1e-5f && fm2Depth < 1e-5f;
    // The chain takes at most one step per call: a Full tone whose overtones and modulation are
    // both gone becomes Fundamental now and FundamentalPlain at the next block.
    if (!overtones && (mode == Full || mode == Mono || mode == MonoClean || mode == MonoPlain || mode == StereoPlain)) {
        mode = Fundamental;
        damping = 0.0f;
    } else if (mode == Fundamental && fmGone) {
        mode = FundamentalPlain;
    } else if (mode == Mono && distortion < 1e-5f) {
        mode = MonoClean;
    } else if (mode == Full && fmGone) {
        mode = StereoPlain;
    }
    // Once negligible, depth and factor both become zero, so the decay does not run on into
    // subnormal numbers, which can be slow to compute.
    if (fmDepth < 1e-8f) {
        fmDepth = 0.0f;
        fmDecay = 0.0f;
    }
    if (fm2Depth < 1e-8f) {
        fm2Depth = 0.0f;
        fm2Decay = 0.0f;
    }
    if (distortion < 1e-8f) {
        distortion = 0.0f;
        distDecay = 0.0f;
    }
}

} // namespace Orb::Zx
