/*
 * Synthesises the noise part of a drum hit, one stereo sample at a time. Normalised parameters
 * become settings ahead of time; start copies those and primes the reader, grains, filters and
 * gains, so it must run before a hit's first render. Each render reads interpolated noise,
 * advances the grain envelope and runs the filters of the chosen layout, then applies the grain
 * level, a gain that only falls, and the fade or spike. The grain generator can also release the
 * filters' envelopes, through a flag that render hands to them.
 */
#include "engine/instruments/drums/DrumNoise.h"

#include <algorithm>
#include <cmath>

#include "engine/instruments/drums/DrumKick.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

constexpr float kLevelFloor = 1e-6f;   // a grain level below it is 0
constexpr int kCoefficientInterval = 8; // samples between filter coefficient updates

// The grains' 16-bit random stream and its value as a factor -1..1.
uint32_t nextGrainRandom(uint32_t s) { return (s * 13709u + 13849u) & 0xFFFFu; }
// The factor is about 2/65535, so 0 gives -1 and 65535 gives 1.
float grainSpread(uint32_t s) { return float(s) * 3.0518044e-5f - 1.0f; }

} // namespace

void DrumNoiseSettings::derive(int parameter) {
    const float x = value[parameter];
    const float sr = sampleRate;
    switch (parameter) {
    case On: on = x > 0.5f; break;
    case Level: level = 0.5f * x * x; break;
    case Width: width = x; break;
    case Hold: hold = 0.5f * x; break;
    case Decay: decayCoef = drumFallCoef(5.5f, 5.5f, x, sr); break;
    case Release: releaseCoef = drumFallCoef(4.95f, 3.85f, x, sr); break;
    case MidFreq: mid = 0.6f * x + 0.3f; break;
    case BandWidth:
        bandWidth = 0.65f * x + 0.15f;
        bandMix = x;
        clapCutoff = 0.6f * x + 0.3f;
        break;
    case FilterReso: resonance = 0.9f * x; break;
    case FilterDecay: filterDecay = 0.8f * x; break;
    case FilterEnvDepth: filterDepth = 3.5f * x; break;
    case GrainSmooth: grainSmoothing = drumRiseCoef(x < 0.05f ? 9.1f : 8.6f, 0.6f * x, sr); break;
    case GrainDecay: grainDecay = x; break;
    case GrainSpeed: grainRate = 2.0f * std::exp(std::log(500.0f) * x); break;
    case GrainSpeedVari: rateVariation = x; break;
    // One value serves two modes: the rate envelope's start, which Count ignores, and the number
    // of grains Count fires. At 0.5 they are 25 and 5.
    case GrainSpeedEnvDepth:
        rateDepth = 100.0f * x * x;
        grainCount = 1 + int(9.0f * x);
        break;
    case GrainSpeedDecay:
        rateCoef = drumRiseCoef(8.16f, 0.7f * x + 0.15f, sr);
        countStepBase = 0.3f * x;
        break;
    case Density: density = x; break;
    case DensityEnvDepth: densityDepth = 0.5f * x; break;
    case DensityDecay: densityCoef = drumDecayCoef(5.2f, 5.2f, x, sr); break;
    // Two straight lines that meet at 1 for x = 0.5: 0 gives 0.25 and 1 gives 4, two octaves
    // either way.
    case Tune: tune = x > 0.5f ? (x - 0.5f) * 6.0f + 1.0f : 1.0f - (0.5f - x) * 1.5f; break;
    case AntiBoost: autoGainStart = 600.0f - 599.0f * x; break;
    case Spike:
        // The upper half is a fade-in without a spike: 0.75 gives y = 0.5 and 20 ms. Past y = 0.8
        // it steepens, from 32 ms to 132 ms at the end.
        if (x >= 0.5f) {
            const float y = 2.0f * x - 1.0f;
            spikeStart = normaliser = 1.0f;
            fadeInMs = y <= 0.8f ? 40.0f * y : (y - 0.8f) * 500.0f + 32.0f;
        } else {
            // The lower half is a spike: at x = 0 it starts at 32 with a normaliser of 1/16, so
            // the hit opens at twice its level and settles to a sixteenth.
            const float k = 2.0f * (0.5f - x), k3 = k * k * k;
            spikeStart = 31.0f * k3 + 1.0f;
            normaliser = 1.0f / (15.0f * k3 + 1.0f);
            fadeInMs = 0.0f;
        }
        // The spike's step depends on which half Spike is in, so it is derived again here.
        derive(SpikeLen);
        break;
    case SpikeLen: spikeCoef = value[Spike] < 0.5f ? drumRiseCoef(8.16f, 0.4f * x + 0.15f, sr) : 1.0f; break;
    // The list also offers "4", "5" and "6", which have no group of their own: they play the last.
    case Spektrum: group = std::min(drumListIndex(x, 6), kGroups - 1); break;
    case Start: startMs = 200.0f * x; break;
    case Bandpass: layout = drumListIndex(x, 6); break;
    case TweakVol: trim = 4.0f * x * x; break;
    case GrainMode: mode = drumListIndex(x, 3); break;
    default: break; // stored only
    }
}

void DrumNoise::start(const DrumNoiseGroup& group, float samplePeriod, const DrumNoiseSettings& settings) {
    s = settings;
    T = samplePeriod;
    const float sr = 1.0f / T;

    // Reader. A start offset beyond a short loaded layer wraps into it (loops) or ends it.
    noise = group;
    const float frames = float(std::max(noise.frames, 0));
    // A loop interpolates its last frame towards frame 0; a one-shot must stop one frame earlier,
    // as its last frame has no successor.
    end = noise.loop ? frames : frames - 1.0f;
    position = s.startMs * 0.001f * sr;
    if (noise.loop && frames > 0.0f)
        position = std::fmod(position, frames);
    speed = kLayerSpeed * s.tune;
    stopped = frames <= 0.0f || position >= end;
    offset = 1e-8f;
    densityEnvelope = s.densityDepth;
    layerPosition = std::min(s.density + s.densityDepth, 1.0f);

    // Grains.
    const bool counting = s.mode == DrumNoiseSettings::Count;
    grainLevel = 1.0f;
    smoothed = 0.0f;
    rateFactor = counting ? 1.0f : s.rateDepth + 1.0f;
    rate = rateFactor * s.grainRate;
    // The fixed seed repeats the same grain pattern on every hit; Env-Rand starts each hit
    // somewhere else in the stream.
    random = s.mode == DrumNoiseSettings::EnvRand ? uint32_t(platform::rand() % 10000) : kGrainSeed;
    accumulator = s.grainDecay;
    grainCoef = drumDecayCoef(8.0f, 8.0f, accumulator, sr);
    // The last grain adds two steps, so the steps total 3 * countStepBase whatever the count: with
    // 4 grains and 0.15, 0.09 three times and then 0.18 make 0.45.
    countStep = 3.0f * s.countStepBase / float(s.grainCount + 1);
    clock = 0.0f;
    fired = 0;

    spike = s.spikeStart;
    fade = 0.0f;
    fadeStep = s.fadeInMs > 0.0f ? 1.0f / (s.fadeInMs * 0.001f * sr) : 1.0f;
    autoGain = s.autoGainStart;
    outputGain = s.level * s.normaliser * s.trim;

    // Filters by layout.
    const float hi = std::clamp(s.mid + 0.5f * s.bandWidth, 0.0f, 1.0f);
    // The band's edges: the default centre 0.6 and width 0.8 give 0.2 and 1.0.
    const float lo = std::clamp(s.mid - 0.5f * s.bandWidth, 0.0f, 1.0f);
    const float r = s.resonance, d = s.filterDecay, D = s.filterDepth;
    const bool mono = s.width < 0.01f;
    switch (s.layout) {
    case DrumNoiseSettings::LowHighResLow:
    case DrumNoiseSettings::LowHighResHigh:
    case DrumNoiseSettings::OnePoleLowHigh: {
        const bool resonantLow = s.layout == DrumNoiseSettings::LowHighResLow;
        filter[0].setup(sr, s.layout == DrumNoiseSettings::OnePoleLowHigh ? 3 : 0, hi, resonantLow ? 0.0f : r, d, D,
                        mono, 1.0f);
        filter[1].setup(sr, 5, lo, resonantLow ? r : 0.0f, d, D, mono, 1.0f);
        filter[2] = filter[1];
        break;
    }
    case DrumNoiseSettings::Clap:
        filter[0].setup(sr, 2, s.clapCutoff, 0.0f, d, D, mono, 1.0f);
        filter[1].setup(sr, 4, s.mid, r, 1.0f, 0.0f, mono, 0.975f);
        filter[2].setup(sr, 5, s.mid, 0.0f, 1.0f, 0.0f, mono, 1.0f);
        break;
    default: // one or two band-passes
        filter[0].setup(sr, 4, s.mid, r, d, D, mono, s.bandMix);
        filter[1] = filter[0];
        break;
    }
    // Zero makes the first render compute the filter coefficients before any filter ticks.
    counter = 0;
    // Clap holds the filter envelopes until Count fires its last grain. The other grain modes
    // never set this flag, so there the envelopes stay held.
    advanceEnvelope = s.layout != DrumNoiseSettings::Clap;
}

void DrumNoise::readNoise(float& left, float& right) {
    if (stopped) {
        offset = -offset;
        left = right = offset;
        return;
    }
    constexpr int kLast = DrumNoiseGroup::kLayers - 1;
    // Blends two neighbouring layers: a position of 0.5 gives q = 5.5, half each of layers 5 and
    // 6. At 1 both indices are 11 and the mix is 0.
    const float q = layerPosition * float(kLast);
    const int l0 = std::clamp(int(q), 0, kLast);
    const int l1 = std::min(l0 + 1, kLast);
    const float mix = q - float(l0);
    const int i = int(position);
    const int j = i + 1 < noise.frames ? i + 1 : 0;
    const float w = position - float(i);
    float l = 0.0f, r = 0.0f;
    for (const auto& [layer, share] : {std::pair{l0, 1.0f - mix}, std::pair{l1, mix}}) {
        if (const int16_t* d = noise.layer[layer]) {
            l += share * ((1.0f - w) * float(d[2 * i]) + w * float(d[2 * j]));
            r += share * ((1.0f - w) * float(d[2 * i + 1]) + w * float(d[2 * j + 1]));
        }
    }
    l *= 1.0f / 32768.0f;
    r *= 1.0f / 32768.0f;
    // Width scales the difference of the sides: 0 puts l + r on both, 1 gives 2l and 2r.
    const float A = (l - r) * s.width;
    left = (l + r) + A;
    right = (l + r) - A;

    position += speed;
    if (position >= end) {
        if (noise.loop)
            position -= end * std::floor(position / end);
        else
            stopped = true;
    }
    densityEnvelope *= s.densityCoef;
    layerPosition = std::min(densityEnvelope + s.density, 1.0f);
}

float DrumNoise::grainStep() {
    // The level from before this step is returned, so a hit's first sample is multiplied by 0 and
    // the smoothing shapes the attack.
    const float out = smoothed;
    grainLevel *= grainCoef;
    // Only the level falls to 0 below the floor: its decay coefficient stays, so that the grains
    // that "Env" and "Env-Rand" fire later still decay.
    if (grainLevel < kLevelFloor)
        grainLevel = 0.0f;
    smoothed += (grainLevel - smoothed) * s.grainSmoothing;
    if (smoothed < kLevelFloor)
        smoothed = 0.0f;

    clock += T * rate;
    if (clock > 1.0f) {
        // The clock restarts from 0 and drops the excess, so grains are whole samples apart: 1000
        // Hz at 44100 fires every 45 samples, about 980 Hz.
        clock = 0.0f;
        if (s.mode == DrumNoiseSettings::Count) {
            if (fired < s.grainCount) {
                const bool last = fired + 1 == s.grainCount;
                accumulator += last ? 2.0f * countStep : countStep;
                if (last)
                    advanceEnvelope = true;
                random = nextGrainRandom(random);
                // A larger accumulator lengthens the decay: 0.5 gives a time constant of about 61
                // ms, 0.95 about 2.2 s. Later grains therefore ring longer, the last one most.
                grainCoef = std::exp(-0.3f * T * std::exp(8.0f - 8.0f * accumulator));
                grainLevel = 1.0f;
                rate = (grainSpread(random) * s.rateVariation + 1.0f) * s.grainRate;
                ++fired;
            } else {
                // A zero rate freezes the clock at 0, so no grain fires again in this hit.
                rate = 0.0f;
            }
        } else {
            grainLevel = 1.0f;
            random = nextGrainRandom(random);
            // The rate envelope is sampled only when a grain fires; its glide below changes the
            // spacing from the next grain on.
            rate = (grainSpread(random) * s.rateVariation + 1.0f) * s.grainRate * rateFactor;
        }
    }
    rateFactor += (1.0f - rateFactor) * s.rateCoef;
    return out;
}

void DrumNoise::render(float& left, float& right) {
    const int layout = s.layout;
    if (counter == 0) {
        filter[0].updateCoefficients();
        // The comparisons rely on the order of the Layout enumerators: all but OneBand use a
        // second filter, and those up to Clap a third.
        if (layout <= DrumNoiseSettings::TwoBands)
            filter[1].updateCoefficients();
        if (layout <= DrumNoiseSettings::Clap) {
            // The third filter never updates itself, so this copy must follow the second filter's
            // update.
            filter[2].g = filter[1].g;
            filter[2].k = filter[1].k;
        }
    }
    counter = (counter + 1) % kCoefficientInterval;

    readNoise(left, right);
    const float grain = grainStep();

    filter[0].tick(left, right, advanceEnvelope);
    if (layout <= DrumNoiseSettings::TwoBands)
        filter[1].tick(left, right, advanceEnvelope);
    if (layout <= DrumNoiseSettings::Clap)
        filter[2].tick(left, right, advanceEnvelope);

    const float g = grain * autoGain;
    left *= g;
    right *= g;
    const float e = std::max(std::fabs(left), std::fabs(right));
    // The gain drops for good so that this peak lands on 1: at 600 with a peak of 3 it becomes
    // 200. One divisor for both sides keeps the stereo balance.
    if (e > 1.0f) {
        autoGain /= e;
        left /= e;
        right /= e;
    }

    fade = std::min(fade + fadeStep, 1.0f);
    const float out = fade * outputGain * spike;
    left *= out;
    right *= out;
    spike += (1.0f - spike) * s.spikeCoef;
}

} // namespace Orb::Zx
