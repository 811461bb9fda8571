#pragma once
// One note of the modelled electric piano: a tine swinging in two dimensions (a sine-like motion
// and its quarter-period companion), a bell partial added to the tine's motion and to the output,
// hammer noise in two decorrelated channels, a soft or hard attack, and a pickup that turns the
// tine's position into sound through an electromagnetic and an electrostatic law. The note's
// state lives in the pool voice's block; the instrument fills ElectricPianoSettings.
#include <cstdint>

#include "engine/core/ZxVoiceManager.h"

namespace Orb::Zx {

// What the instrument hands its voices: the mapped parameters, the shared noise lanes and the
// values the voices report back.
struct ElectricPianoSettings {
    static constexpr int kNoiseFrames = 20000; // frames per noise lane
    static constexpr int kNoiseLanes = 4;

    float sampleRate = 44100.0f;
    // Normalised values read at note start.
    float pickupHeight = 1.0f, pickupDistance = 0.5f, pickupKeytrack = 0.5f, decayKeytrack = 0.5f;
    // Mapped values.
    float pickupOn = 1.0f, pickupType = 0.0f;
    float attackHardness = 0.5f, attackVelo = 0.0f, peakCoef = 1.0f;
    float releaseCoef = 0.99f, decayAmount = 0.5f;
    float bellDryGain = 0.0f, bellPickupGain = 0.0f, bellDecayCoef = 0.99f, bellKeyToTune = 1.0f,
          bellKeytrack = 0.0f;
    int32_t bellTune = 30;
    float veloToLevel = 0.3f, veloToCharacter = 1.0f;
    float noiseGain = 0.0f, noiseRandom = 0.0f, noiseDecayCoef = 0.99f, noiseFreq = 0.8f,
          noiseFreqKeytrack = 0.5f, noiseAttackAmount = 0.0f;
    float bendFactor = 1.0f;
    // The noise lanes of the current piece of the block: frame i of lane L at 4 i + L.
    const float* noiseA = nullptr;
    const float* noiseB = nullptr;
    // The activity of the current block (max over the voices), 0..1.
    float display = 0.0f;
    uint32_t random = 1; // the voices' random levels
};

namespace ElectricPianoVoice {

// Bytes of voice state each pool voice must hold.
size_t stateBytes();
// [audio thread] Starts a note: model key k (69 sounds 440 Hz), velocity 0..127, pan 0 left ..
// 1 right, decay scale and level 0..1 (1, 1 and 0.5 pan for ordinary notes).
void start(ZxVoice* voice, ElectricPianoSettings& s, int key, int velocity, float pan, float decayScale,
           float level);
// [audio thread] Adds frames of the note to left and right; noiseLane picks the lanes; false once
// the voice has ended.
bool render(ZxVoice* voice, ElectricPianoSettings& s, float* left, float* right, int frames, int noiseLane);
// The model's key of the note.
int key(ZxVoice* voice);
// Whether the note's hammer noise still sounds.
bool noiseActive(ZxVoice* voice);
// Whether the pool took the voice away (it only fades its last level).
bool fading(ZxVoice* voice);
// [audio thread] Replaces the decay (note-off and controller 123).
void setDecayCoef(ZxVoice* voice, float coef);
// [audio thread] Per-note tuning as a frequency factor.
void setNoteFactor(ZxVoice* voice, float factor);
// [audio thread] The pool takes the voice away: it fades its last output level.
void fadeOut(ZxVoice* voice, float fadeCoef);
// What tests read: the tine amplitude, the attack peak and whether the bell still sounds.
float amplitude(ZxVoice* voice);
bool bellActive(ZxVoice* voice);

} // namespace ElectricPianoVoice

} // namespace Orb::Zx
