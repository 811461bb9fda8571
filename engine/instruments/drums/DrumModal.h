#pragma once
// The modal tone of a DrumSynth voice: six partials whose ratios morph from the natural spectrum
// of a kettle drum or a conga toward a harmonic one, with a falling pitch, an initial spike, two
// frequency modulators (a table oscillator and a noise-blended one), a bend per partial and
// stereo detuning of the overtones. It needs no samples. The voice applies the slot's level
// envelope (hold, decay) from the settings.
#include "engine/instruments/drums/DrumBlocks.h"
#include "engine/instruments/drums/DrumSettings.h"

namespace Orb::Zx {

// One modal block's settings, derived from the normalised values of its 35 parameters. The
// frequency range switch is part of the record, so each instance keeps its own range.
struct DrumModalSettings : DrumSettingsRecord<DrumModalSettings, 35> {
    enum Parameter {
        On,
        Level,
        Freq,
        FreqX10,
        Decay,
        Release,
        Attack,
        Spike,
        SpikeDecay,
        HarmLevel,
        HarmDamp,
        HarmHigh,
        HarmWidth,
        Spectrum,
        HarmonizeSpeed,
        Pitch,
        PitchDecay,
        FM,
        FMModFreq,
        FMModShape,
        FMDecay,
        FMModPitchTrack,
        FM2,
        FM2ModFreq,
        FM2ModShape,
        FM2Decay,
        FM2ModPitchTrack,
        FM2ToFM1,
        Dist,
        DistDecay,
        Hold,
        Reserved2,
        Reserved3,
        Reserved4,
        Reserved5,
        kCount
    };
    static constexpr float kDefaults[kCount] = {0,    0.5f, 0.1f, 0, 0.45f, 0.5f, 0.5f, 0, 0.2f, 0.8f, 0.7f, 0.7f,
                                                0.5f, 0,    0,    0.15f, 0.3f, 0, 0.2f, 0, 1,    0,    0,    0.2f,
                                                0,    1,    0,    0,    0,     1,    0, 0,    0,    0.5f, 1};

    static_assert(kCount == 35);

    bool on = false;
    float level = 0.125f;      // L
    float freq = 127.0f;       // f0, Hz
    float decayCoef = 1.0f;    // slot decay per sample
    float releaseCoef = 1.0f;  // slot release per sample
    float leadIn = 0.0005f;    // a1, seconds of rising spike before the partials
    float fadeIn = 0.0f;       // a2, seconds
    float spikeStart = 1.0f;
    float normaliser = 1.0f;
    float spikeCoef = 0.0f;
    float overtoneLevel = 0.64f;
    float overtoneDamping = 1.0f;
    float overtoneSlope = 0.755f;
    float width = 0.5f;
    int spectrum = 0; // 0 "Kettle", 1 "Conga"
    float harmonizeCoef = 0.0f;
    float startPitch = 2.05f;
    float pitchCoef = 0.0f;
    float fmAmount = 0.0f, fmRatio = 1.0f, fmShape = 0.0f, fmDecay = 1.0f;
    bool fmTrack = false;
    float fm2Amount = 0.0f, fm2Ratio = 1.0f, fm2Shape = 0.0f, fm2Decay = 1.0f;
    bool fm2Track = false, fm2ToFm1 = false;
    float distortion = 0.0f, distDecay = 1.0f;
    float hold = 0.0f; // seconds

    // The settings of one parameter, and of those that depend on it. [main thread]
    void derive(int parameter);
};

struct DrumModal {
    static constexpr int kPartials = 6;
    static constexpr float kNatural[2][kPartials] = {{1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f},
                                                     {1.0f, 1.6255506f, 2.4229071f, 3.2511001f, 4.2775331f, 6.7268724f}};
    static constexpr float kHarmonic[2][kPartials] = {{1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f},
                                                      {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f}};
    static constexpr float kDetune[kPartials] = {1.0f, 1.02f, 0.98f, 1.02f, 0.97f, 1.01f};

    // The kernels, from the fullest down; a tone lowers its mode as its parts die out.
    enum Mode { Full = 0, Mono, MonoClean, Fundamental, MonoPlain, FundamentalPlain, StereoPlain };

    DrumModalSettings s;
    int mode = Full;
    float T = 1.0f / 44100.0f;
    float left[kPartials] = {}, right[kPartials] = {}, amp[kPartials] = {};
    float detune[kPartials] = {};
    float spike = 1.0f;
    float harmonize = 0.0f;
    float increment = 0.0f, baseIncrement = 0.0f;
    float fmPhase = 0.0f, fm2Phase = 0.0f;
    float fmDepth = 0.0f, fm2Depth = 0.0f;
    float fmDecay = 1.0f, fm2Decay = 1.0f;
    float noiseState = 0.0f, noiseCoef = 0.0f;
    float fade = 1.0f, fadeStep = 0.0f;
    float elapsed = 0.0f;
    float distortion = 0.0f, distDecay = 1.0f;
    float damping = 1.0f;
    float outputGain = 0.0f;

    // Starts a hit with the note's pitch ratio. [audio thread]
    void start(const DrumModalSettings& settings, float samplePeriod, float ratio);
    // Brings every phase into one period; the owner calls it before each block. [audio thread]
    void beginBlock();
    // One stereo sample (the output gain and fade-in applied). [audio thread]
    void tick(float& outLeft, float& outRight);
    // Lowers the mode as parts die out; the owner calls it after each block. [audio thread]
    void endBlock();
    // The current fundamental in Hz.
    float frequency() const { return increment / T; }
};

} // namespace Orb::Zx
