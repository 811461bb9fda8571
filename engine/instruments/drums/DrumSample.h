#pragma once
// The sample player of a DrumSynth voice: one of the seven built-in cymbal samples at a tunable
// rate with stereo width, a fade-in and a spike, clean (with an optional high-pass), clipped into
// pulses and low-passed ("Clip"), or through a biased soft saturation and biquads ("Swing"). The
// voice runs the slot level envelope through slotStep and passes the level to render.
#include <cstdint>

#include "engine/instruments/drums/DrumBlocks.h"
#include "engine/instruments/drums/DrumSettings.h"

namespace Orb::Zx {

// The sample block's settings, derived from the normalised values of its 19 parameters.
struct DrumSampleSettings : DrumSettingsRecord<DrumSampleSettings, 19> {
    enum Parameter {
        On,
        Sample,
        Tune,
        Level,
        FadeIn,
        Spike,
        SpikeDec,
        Hold,
        Decay,
        HoldDecay,
        Release,
        Width,
        FilterFreq,
        FilterReso,
        LevelTweak,
        Clip,
        ClipLPFreq,
        ClipLPMode,
        ClipLPReso,
        kCount
    };
    static_assert(kCount == 19);
    static constexpr float kDefaults[kCount] = {0,    0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f,
                                                0.5f, 1, 0,    0,    0.5f, 0, 0,    1,    1};
    // The built-in samples: "808-1".."808-5" loop, "909-CL" and "909-CR" play once.
    static constexpr int kSamples = 7, kLoopingSamples = 5;
    // The list has sixteen entries; those from the eighth on play the seventh sample.
    static constexpr int kListEntries = 16;
    // A swing bias of 0 would divide by zero: smaller settings use this.
    static constexpr float kMinSwingBias = 1e-3f;
    enum Treatment { Normal, Clipped, Swing };

    bool on = false;
    int sample = 0;
    float tune = 1.0f;
    float level = 4.0f;
    float fadeInMs = 0.1f;
    float spikeStart = 1.0f, normaliser = 1.0f, spikeCoef = 1.0f;
    float hold = 0.25f;           // seconds
    float decayCoef = 1.0f;       // slot decay per sample
    float linearStep = 0.0f;      // slot level per sample in "LIN-DEC"
    float holdDecayCoef = 1.0f;   // slot decay per sample in the hold phase
    float swingBias = 0.5f;
    float releaseCoef = 1.0f;     // slot release per sample
    float width = 1.0f;
    float filterCutoff = 0.0f;    // the high-pass ladders (0: off)
    float filterResonance = 0.0f;
    float swingHighFreq = 0.0f, swingHighQ = 0.5f;
    float trim = 1.0f;
    int treatment = Normal;
    float clipCutoff = 0.0f, swingLowFreq = 5000.0f;
    int clipSelector = 0;
    bool linearDecay = true; // "LIN-DEC"
    float clipResonance = 1.0f, swingLowQ = 10.5f;

    // The settings of one parameter, and of those that depend on it. [main thread]
    void derive(int parameter);
};

struct DrumSample {
    DrumSampleSettings s;
    float T = 1.0f / 44100.0f;

    // Reader of an interleaved stereo 16-bit sample.
    const int16_t* data = nullptr;
    int frames = 0;
    float position = 0.0f, speed = 1.0f, end = 0.0f;
    bool loop = false, stopped = true;
    float offset = 1e-8f;

    DrumLadderFilter filterA, filterB, filterC;
    float spike = 1.0f, fade = 0.0f, fadeStep = 1.0f;
    float outputGain = 0.0f;
    bool filterOn = false;
    float previous[2] = {};
    DrumBiquad lowPass[2], highPass[2], firstOrder[2];
    bool firstOrderStage = true;

    // Starts a hit on the sample (frames stereo frames; null or 0: silence, the slot still runs
    // its envelope). [audio thread]
    void start(const int16_t* sampleData, float samplePeriod, int frameCount, bool looping,
               const DrumSampleSettings& settings);
    // One stereo sample with the slot level applied; fadedIn tells whether the fade-in is
    // complete. [audio thread]
    void render(float& left, float& right, bool& fadedIn, float level);
    // The slot level after one sample: past the hold and faded in, the decay (and in "LIN-DEC"
    // the linear step, stopping at 0); otherwise the hold-phase decay. [audio thread]
    float slotStep(float level, bool pastHold, bool fadedIn, float decayCoef, float holdCoef) const {
        if (!pastHold || !fadedIn)
            return level * holdCoef;
        level *= decayCoef;
        if (s.linearDecay)
            level = level > s.linearStep ? level - s.linearStep : 0.0f;
        return level;
    }

private:
    void read(float& left, float& right);
};

} // namespace Orb::Zx
