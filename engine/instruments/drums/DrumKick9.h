#pragma once
// The analogue kick of a DrumSynth voice in four flavours ("80old|808|909|90old"): an attack
// stage, a swept body from the wave table or a shaped triangle, a pulse and filtered noise,
// followed by an asymmetric soft saturation. One mono sample per call; the voice applies the
// level envelope (hold, decay) held in the settings.
#include <cstdint>

#include "engine/instruments/drums/DrumBlocks.h"
#include "engine/instruments/drums/DrumSettings.h"

namespace Orb::Zx {

// One group of twelve stereo 16-bit noise layers as the instrument loaded them. frames is the
// shortest loaded layer's frame count, at most the group's fixed length; a null layer reads 0.
struct DrumNoiseGroup {
    static constexpr int kLayers = 12;
    const int16_t* layer[kLayers] = {};
    int frames = 0;
    bool loop = true;
};

// The analogue kick block's settings, derived from the normalised values of its 28 parameters.
struct DrumKick9Settings : DrumSettingsRecord<DrumKick9Settings, 28> {
    enum Parameter {
        On,
        Level,
        BodyLevel,
        Hold,
        Decay,
        Freq,
        PostSatSoft,
        StartFreq,
        PitchSpeed,
        PitchSpeedTweak,
        HiLev,
        MidLev,
        Sat,
        SatShape,
        NoiseLev,
        NoiseLP,
        NoiseReso,
        PostSat,
        NoiseDec,
        NoiseAtt,
        PulseLev,
        PulseDec,
        AttackFromStartFreq,
        StartPhase,
        Alpha,
        AlphaDec,
        NineMode,
        PostSatUnbalanced,
        kCount
    };
    static_assert(kCount == 28);
    static constexpr float kDefaults[kCount] = {1,    0.7f, 0.7f, 0.25f, 0.5f, 0.3f, 0.1f, 1, 0.5f, 1,    0.6f, 0.7f, 0.5f, 0.5f,
                                                0.5f, 0.5f, 0.2f, 0,     0.5f, 0.4f, 0.5f, 0.5f, 0, 0, 0.5f, 1, 1, 0};
    // "MK9NineMode" positions of the four flavours.
    static constexpr float kEightiesOld = 0.0f, k808 = 1.0f / 3.0f, k909 = 2.0f / 3.0f, kNinetiesOld = 1.0f;

    bool on = true;
    float level = 0.49f;
    float bodyLevel = 0.49f;
    float hold = 0.125f;
    float decayCoef = 1.0f;
    float baseFreq = 45.0f;
    float postKnee = 0.1f;
    float startFreq = 14000.0f;
    float sweepCoef = 0.0f;
    float sweepExponent = 2.0f;
    float highWeight = 0.36f, midWeight = 0.49f;
    float satGain = 3.5f, satKnee = 0.5f;
    float noiseLevel = 1.0f;
    float noiseCutoff = 0.5f, noiseResonance = 0.2f;
    float postGain = 1.0f, outputLevel = 1.0f;
    float noiseDecay = 1.0f;
    float noiseAttack = 0.002f; // seconds
    float pulseLevel = 2.0f, pulseDecay = 1.0f;
    float attackBlend = 0.0f;
    float startPhase = 0.0f;
    float alpha = 1.0f, alphaDecay = 1.0f;
    bool nine = true, new808 = false, new909 = false;
    float balance = 1.0f;

    // The settings of one parameter, and of those that depend on it. [main thread]
    void derive(int parameter);
};

struct DrumKick9 {
    static constexpr float kNoiseSpeed = 1.2f; // layer frames per sample

    DrumKick9Settings s;
    float T = 1.0f / 44100.0f;
    float elapsed = 0.0f, attackTime = 0.0f, attackGain = 0.0f;
    bool eighties = false;
    DrumTriangleLfo triangle;
    float bodyPhase = 0.0f, normaliser = 1.0f;
    bool wentNegative = false;
    float alpha = 1.0f;
    DrumKneeClipper saturation, postSaturation;
    DrumLadderFilter noiseFilter;
    DrumNoiseGroup noise;
    float noisePosition = 0.0f, layerPosition = 1.0f;
    bool noiseStopped = false;
    float offset = 1e-8f;
    float noiseEnvelope = 1.0f, pulse = 0.0f;
    float increment = 0.0f, base = 45.0f;
    float glideTarget = 45.0f, glideCoef = 1.0f; // written by the instrument's legato glide
    float outputGain = 0.0f, high = 1.0f;
    bool weightStopped = false;

    // Starts a hit with noise group 0 and the note's pitch ratio. [audio thread]
    void start(const DrumKick9Settings& settings, float samplePeriod, const DrumNoiseGroup& group, float ratio);
    // One sample. [audio thread]
    float render();
    // Keeps the body phase in one period; the owner calls it once per block. [audio thread]
    void endBlock() { wrapPhases(bodyPhase); }
    float frequency() const { return increment / T; }

private:
    float gain(float f);
    float readNoise();
};

} // namespace Orb::Zx
