#pragma once
// The metal resonator of a DrumSynth voice (rides, cowbells): three decaying table partials,
// the first after an optional flam delay, frequency-modulated by a noise loop, driven into a hard
// clip, low-passed at twice the sample rate and high-passed. The voice adds its fast-fade level
// and the linear fade-out that starts once all partials run.
#include <cstdint>

#include "engine/instruments/drums/DrumBlocks.h"
#include "engine/instruments/drums/DrumSettings.h"

namespace Orb::Zx {

// The metal block's settings, derived from the normalised values of its 22 parameters.
struct DrumMetalSettings : DrumSettingsRecord<DrumMetalSettings, 22> {
    enum Parameter {
        On,
        Freq1,
        Freq2,
        Freq3,
        Att,
        Lev1,
        Lev2,
        Lev3,
        Dec1,
        Dec2,
        Dec3,
        Clip,
        LP,
        LinDec,
        HP,
        Noise,
        FadeIn,
        Flam,
        Freq05,
        Reserved5, // the three reserved values are stored only
        Reserved6,
        Reserved7,
        kCount
    };
    static_assert(kCount == 22);
    static constexpr float kDefaults[kCount] = {0,     0.0305f, 0.067f, 0.1865f, 0,      0.51f, 0.56f, 0.7f,
                                                0.375f, 0.345f, 0.115f, 0.185f,  0.67f,  0.215f, 0.5f,  0,
                                                0,      0,      0,      1,       0.5f,   0.5f};

    bool on = false;
    float freq[3] = {218.95f, 497.7f, 994.8f}; // Hz
    float attack = 0.0f;                       // seconds
    float level[3] = {};
    float decay[3] = {};  // per sample
    float clipDrive = 1.0f;
    float lowPass = 0.67f;
    float linearStep = 0.0f; // the voice's fade-out per sample (negative)
    float highPass = 0.5f;
    float noiseDepth = 0.0f;
    float fadeInStep = 1.0f;
    float flam = 0.0f;            // seconds
    float frequencyFactor = 1.0f; // 0.5 with "MRmFreq05"

    // The settings of one parameter, and of those that depend on it. [main thread]
    void derive(int parameter);
};

struct DrumMetal {
    DrumMetalSettings s;
    float T = 1.0f / 44100.0f;
    DrumNoiseLoop noise;
    float phase[3] = {}, increment[3] = {}, envelope[3] = {};
    float clock1 = 0.0f, clock2 = 0.0f;
    float previous = 0.0f;
    DrumLadderFilter lowPass, highPass;
    float fade = 0.0f, fadeStep = 1.0f;

    // Starts a hit with "NoiseBand100Hz.wav" (null or 0 frames: no noise modulation) and the
    // note's pitch ratio. [audio thread]
    void start(const DrumMetalSettings& settings, float samplePeriod, const int16_t* noiseBand, int noiseFrames,
               float ratio);
    // Brings the phases into one period; the owner calls it before each block. [audio thread]
    void beginBlock() { wrapPhases(phase[0], phase[1], phase[2]); }
    // One sample; allRunning tells whether every partial is past its attack (and the flam).
    // [audio thread]
    float render(bool& allRunning);
};

} // namespace Orb::Zx
