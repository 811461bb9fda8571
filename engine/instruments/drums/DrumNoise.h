#pragma once
// The noise-and-grain component of a DrumSynth voice (snares, claps, hats, cymbals): one of three
// groups of twelve noise layers, crossfaded by a density that can move, cut into grains with their
// own rate, randomness and decay, filtered by one to three ladder filters in one of six layouts,
// with a spike or a fade-in at the start. One stereo sample per call, before the slot level that
// the voice applies.
#include <cstdint>

#include "engine/instruments/drums/DrumBlocks.h"
#include "engine/instruments/drums/DrumKick9.h"
#include "engine/instruments/drums/DrumSettings.h"

namespace Orb::Zx {

// The noise block's settings, derived from the normalised values of its 30 parameters.
struct DrumNoiseSettings : DrumSettingsRecord<DrumNoiseSettings, 30> {
    enum Parameter {
        On,
        Level,
        Width,
        Hold,
        Decay,
        Release,
        MidFreq,
        BandWidth,
        FilterReso,
        FilterDecay,
        FilterEnvDepth,
        GrainSmooth,
        GrainDecay,
        GrainSpeed,
        GrainSpeedVari,
        GrainSpeedEnvDepth,
        GrainSpeedDecay,
        Density,
        DensityEnvDepth,
        DensityDecay,
        Tune,
        AntiBoost,
        Unused, // stored only
        Spike,
        SpikeLen,
        Spektrum,
        Start,
        Bandpass,
        TweakVol,
        GrainMode,
        kCount
    };
    static_assert(kCount == 30);
    static constexpr float kDefaults[kCount] = {0,    0.5f, 1,    0.25f, 0.5f, 0.5f, 0.5f, 1, 0, 0.5f,
                                                0,    0,    0.5f, 1,     0.5f, 0,    0.5f, 1, 0, 0.75f,
                                                0.5f, 0,    0.3f, 0.5f,  0.5f, 0,    0,    0, 0.5f, 1};
    // The noise groups: "Noise" (looping), "OH909" and "RD909" (one-shots).
    static constexpr int kGroups = 3;
    // The filter layouts "24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix".
    enum Layout { LowHighResLow, LowHighResHigh, OnePoleLowHigh, Clap, TwoBands, OneBand };
    // The grain modes "Count|Env-Rand|Env".
    enum Mode { Count, EnvRand, Env };

    bool on = false;
    float level = 0.125f;
    float width = 1.0f;
    float hold = 0.125f;         // seconds
    float decayCoef = 1.0f;      // slot decay per sample
    float releaseCoef = 1.0f;    // slot release per sample
    float mid = 0.6f;            // band centre (also the second clap cutoff)
    float bandWidth = 0.8f;      // band width
    float bandMix = 1.0f;        // the band filters' mix
    float clapCutoff = 0.9f;     // the first clap cutoff
    float resonance = 0.0f;
    float filterDecay = 0.4f;    // ladder envelope decay setting
    float filterDepth = 0.0f;    // ladder envelope depth
    float grainSmoothing = 1.0f; // per sample
    float grainDecay = 0.5f;     // the grain decay setting g
    float grainRate = 1000.0f;   // Hz
    float rateVariation = 0.5f;
    float rateDepth = 0.0f;      // the rate envelope's start factor - 1
    int grainCount = 1;          // grains that "Count" fires
    float rateCoef = 0.0f;       // the rate envelope's step per sample
    float countStepBase = 0.15f;
    float density = 1.0f, densityDepth = 0.0f, densityCoef = 1.0f;
    float tune = 1.0f;
    float autoGainStart = 600.0f;
    float spikeStart = 1.0f, normaliser = 1.0f, fadeInMs = 0.0f, spikeCoef = 1.0f;
    int group = 0; // noise group played
    float startMs = 0.0f;
    int layout = LowHighResLow;
    float trim = 1.0f;
    int mode = Env;

    // The settings of one parameter, and of those that depend on it. [main thread]
    void derive(int parameter);
};

struct DrumNoise {
    // The grains' own random stream (16 bits) and the noise layers' fixed reading rate.
    static constexpr uint32_t kGrainSeed = 1234;
    static constexpr float kLayerSpeed = 1.2f; // layer frames per sample at tune 1

    DrumNoiseSettings s;
    float T = 1.0f / 44100.0f;

    // Noise reader.
    DrumNoiseGroup noise;
    float position = 0.0f, speed = kLayerSpeed, end = 0.0f;
    bool stopped = true;
    float offset = 1e-8f;
    float layerPosition = 1.0f, densityEnvelope = 0.0f;

    // Grain generator.
    float grainLevel = 1.0f, grainCoef = 1.0f, smoothed = 0.0f;
    float rate = 0.0f, rateFactor = 1.0f, clock = 0.0f, accumulator = 0.0f, countStep = 0.0f;
    int fired = 0;
    uint32_t random = kGrainSeed;

    DrumLadderFilter filter[3];
    int counter = 0;
    bool advanceEnvelope = true;
    float autoGain = 600.0f;
    float spike = 1.0f, fade = 0.0f, fadeStep = 1.0f;
    float outputGain = 0.0f;

    // Starts a hit on the group the settings select (the voice passes it). [audio thread]
    void start(const DrumNoiseGroup& group, float samplePeriod, const DrumNoiseSettings& settings);
    // One stereo sample before the slot level. [audio thread]
    void render(float& left, float& right);

private:
    void readNoise(float& left, float& right);
    float grainStep();
};

} // namespace Orb::Zx
