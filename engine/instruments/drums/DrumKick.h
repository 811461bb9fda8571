#pragma once
// The swept kick of a DrumSynth voice: a sine-like table oscillator falling from a start to an end
// frequency, two overtones, a noise rumble that modulates the fundamental, two body shapes and a
// frequency-dependent attack and punch weighting. One mono sample per call; the voice applies the
// level envelope (hold, decay) held in the settings.
#include <cstdint>

#include "engine/instruments/drums/DrumBlocks.h"
#include "engine/instruments/drums/DrumSettings.h"

namespace Orb::Zx {

// The kick block's settings, derived from the normalised values of its 28 parameters.
struct DrumKickSettings : DrumSettingsRecord<DrumKickSettings, 28> {
    // The block's parameters in order (the instrument's indices 16..43).
    enum Parameter {
        On,
        Level,
        Hold,
        Decay,
        Click,
        Freq,
        StartFreq,
        PitchSpeed,
        PitchSpeedTweak,
        Attack,
        Punch,
        Rumble,
        Dist,
        DistType,
        Harm,
        HarmTrack,
        HarmDecay,
        ClickNoizLev, // the six click-noise values and the two reserved ones are stored only
        ClickNoizStyle,
        ClickNoizFilt,
        ClickNoizDec,
        ClickNoizFiltDec,
        ClickNoizPitch,
        Harm05,
        RumbleFadeIn,
        StartDec,
        Reserved4,
        Reserved5,
        kCount
    };
    static constexpr float kDefaults[kCount] = {1, 0.7f, 0.25f, 0.5f, 0, 0.3f, 1, 0.5f, 1,    0.6f, 0.7f, 0, 0, 0,
                                                0, 0,    0.3f,  0.5f, 1, 0.9f, 0.2f, 0.5f, 0.5f, 0, 0, 0, 0.5f, 1};

    static_assert(kCount == 28);

    bool on = true;
    float level = 0.49f;
    float hold = 0.125f;      // seconds
    float decayCoef = 1.0f;   // per sample
    float click = 0.0f;
    float endFreq = 45.0f;    // Hz
    float startFreq = 14000.0f;
    float sweepCoef = 0.0f;
    float sweepExponent = 2.0f;
    float attackWeight = 0.36f;
    float punchWeight = 0.49f;
    float rumble = 0.0f;
    float distortion = 0.0f;
    bool altShape = false;
    float harm2 = 0.0f;
    bool harmTrack = false;
    float harmDecayCoef = 1.0f;
    float harm3 = 0.0f;
    float rumbleFadeInMs = 0.0f;
    float startRampMs = 0.0f;

    // The settings of one parameter, and of those that depend on it. [main thread]
    void derive(int parameter);
};

// The exponential 80..14000 Hz start frequency, the 30..80 Hz end frequency and the sweep
// coefficient that both kicks share.
float drumKickStartFreq(float x);
float drumKickEndFreq(float x);
float drumKickSweepCoef(float speed, float exponent, float sampleRate);
// The kicks' weighting by frequency f: above 375 Hz a blend toward weight (fully at 750 Hz);
// and the mid share F: 0 below 60 Hz (where stop is set), rising to 1 at 100 Hz, 1 up to
// 750 Hz, falling to 0 at 1125 Hz.
float drumHighWeighting(float f, float weight);
float drumMidShare(float f, bool& stop);
// exp(-0.3 exp(a - b x)/sr): the decay coefficients of the drum blocks.
float drumDecayCoef(float a, float b, float x, float sampleRate);

struct DrumKick {
    DrumKickSettings s;
    DrumPartialOsc osc;
    DrumNoiseLoop noise;
    float T = 1.0f / 44100.0f;
    float increment = 0.0f;
    float distortion = 0.0f;
    float harm2 = 0.0f, harm3 = 0.0f;
    float rumbleGain = 1.0f;
    float rumbleLevel = 1.0f, rumbleStep = 0.0f;
    float inc2Fixed = 0.0f, inc3Fixed = 0.0f;
    float endFreq = 45.0f; // transposed end frequency f_t
    float ramp = 1.0f, rampStep = 1.0f;
    bool punchStop = false;
    float distFall = 1.0f, rumbleFall = 1.0f;

    // Starts a hit: settings, sample period, the note's pitch ratio and "NoiseBand100Hz.wav"
    // (null or 0 frames: no rumble). [audio thread]
    void start(const DrumKickSettings& settings, float samplePeriod, float ratio, const int16_t* noiseBand,
               int noiseFrames);
    // One sample. [audio thread]
    float render();
    // Keeps the phases in one period; the owner calls it once per block. [audio thread]
    void endBlock() { osc.wrap(); }
    // The current fundamental in Hz.
    float frequency() const { return increment / T; }
};

} // namespace Orb::Zx
