#pragma once
// One sounding note of AnaloguePoly: two band-limited oscillators with hard sync, a mixer with
// ring modulation and drive, a four-stage low-pass with a selectable tap and a saturating
// band-pass for resonance, an amplifier with a saturating shape and a DC blocker, an optional
// pitch-shifted double and a mid/side pan and width stage. Envelopes, LFOs and modulation run at
// a control tick of one millisecond. The voice state lives in a block of the engine's voice
// pool; the instrument's derived values (AnaloguePolySettings) are read, never written.
#include <cstdint>

#include "engine/core/ZxBandLimitedSteps.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/BlepOscillator.h"

namespace Orb::Zx {

// The instrument's derived values, as its parameters set them (audio thread).
struct AnaloguePolySettings {
    // Oscillators: pitches in natural-log cycles per sample.
    float range1 = 0.0f, pitch1 = 0.0f, shape1 = 0.0f, envShape1 = 0.0f, quadDetune1 = 0.0f;
    float range2 = 0.0f, pitch2 = 0.0f, shape2 = 0.0f, envShape2 = 0.0f, quadDetune2 = 0.5f;
    bool quad1 = false, quad2 = false, sync = false, osc2Lo = false;
    float phase2 = 0.0f;
    // Mixer and filter.
    float mix1 = 1.0f, mix2 = 1.0f, ring = 0.0f, drive = 0.0f, drive2 = 0.0f;
    float cutoff = 0.0f, damping = 1.0f, slope = 4.0f, envAmount = 0.0f, keytrack = 1.0f;
    float driveA = 1.021f, driveB = 0.63661975f, driveC = 0.0f;
    // Envelopes: per-tick coefficients and sustain levels.
    float attack[2] = {}, decay[2] = {}, release[2] = {}, sustain[2] = {};
    float start3 = 0.0f, startTime3 = 0.0f, rate3[2] = {30100.0f, 10020.0f};
    bool falling3[2] = {false, false};
    int env3Dest = 0;
    // Modulation.
    int lfo1Slot = 0;
    float lfo1Scale = 0.0f, lfo1Depth = 0.0f;
    int mod1Source = 1, mod1Dest = 1, lfo2Dest = 7;
    float mod1Depth = 0.0f, mod1Stored = 0.5f, lfo2Depth = 0.0f;
    float fade[2] = {0.5f, 0.5f};
    // LFOs: rate (normalised), mode, beats per cycle.
    float lfoRate[2] = {0.524f, 0.524f};
    bool lfoSync[2] = {false, false}, lfoDrift[2] = {false, false};
    float lfoBeats[2] = {1.0f, 1.0f};
    // Amplifier and stereo.
    float ampShape = 0.0f, ampShapeStored = 0.0f, level = 0.25f, width = 0.7f;
    float velocityToAmp = 0.0f, velocityToLpf = 0.0f;
    bool doubling = true;
    float doublingDetune = 0.04f; // semitones
    float doublingRatio = 1.0f;
    float glide = 1.0f;
    // Performance.
    float bend = 0.0f;
    float tempoFactor = 0.125f;
    int keyOffset = -24;
    // Rate constants.
    float sampleRate = 44100.0f;
    int tick = 44; // samples per control tick
};

// The module-level clock of one LFO, which new voices copy.
struct AnaloguePolyClock {
    float phase = 0.0f; // 0..2
    float increment = 0.0f;
    int32_t driftLength = 20; // milliseconds
    int32_t msCountdown = 1;
    int32_t segmentCountdown = 0;
    double sequence = 0.0;
    float previous = 0.0f, next = 0.0f;
};

// What a voice start needs beyond the settings.
struct AnaloguePolyStart {
    int note = 0;          // event note + key offset
    float transpose = 0.0f; // semitones, with the event's detune
    float velocity = 0.0f;
    float gain = 1.0f;
    float cutoffFactor = 1.0f;
    float decay = 1.0f;
    float pan = 0.5f;
    int legatoNote = -1; // the note the glide starts from, or -1
    double songBeats = 0.0; // song position minus the bar reference, in beats
};

// The doubling rings the instrument keeps for its voices (a ring is larger than a pool voice).
struct AnaloguePolyRings {
    float* data = nullptr; // count rings of length + 1 samples (the first sample is the guard)
    int length = 0;
    int count = 0;
    uint32_t used = 0; // one bit per ring
    int take();
    void give(int ring);
    float* ring(int index) const { return data + size_t(index) * size_t(length + 1) + 1; }
};

// [any thread] exp(x) from a 40000-entry table over -20..20, linearly interpolated; x beyond the
// table holds its end value.
float fastExp(float x);
// [main thread] Builds the table (the first instrument does, so the audio thread never does).
void prepareFastExp();

class AnaloguePolyVoice {
public:
    // [audio thread] Initialises every field of the voice for a note; ring is a cleared doubling
    // ring or null (the note then sounds undoubled).
    static void start(ZxVoice* voice, const AnaloguePolySettings& settings, const AnaloguePolyClock* clocks,
                      const AnaloguePolyStart& note, int ring, float* ringData, int ringLength, int randomSeed);
    // [audio thread] Legato takeover by a new note: the pitch glides, the envelopes run on.
    static void retrigger(ZxVoice* voice, const AnaloguePolySettings& settings, const AnaloguePolyStart& note);
    // [audio thread] Note off: both envelopes and Env 3 go to their release.
    static void release(ZxVoice* voice);
    // [audio thread] The fade tail: only the decaying last output sounds on.
    static void kill(ZxVoice* voice, float sampleRate);
    // [audio thread] Re-aligns the synced LFOs to the song position (in beats from the bar).
    static void alignLfos(ZxVoice* voice, const AnaloguePolySettings& settings, double songBeats);
    // [audio thread] Per-note pitch: the ratio its increments are multiplied by.
    static void setPitchRatio(ZxVoice* voice, float ratio);
    // [audio thread] Adds frames samples to left and right; false when the voice has ended.
    // The peak activity value is raised by the voice's level.
    static bool render(ZxVoice* voice, const AnaloguePolySettings& settings, float* ringData, int ringLength,
                       float* left, float* right, int frames, float* peak);

    static int note(ZxVoice* voice);
    static int ring(ZxVoice* voice);
    static void dropRing(ZxVoice* voice);
    static int state(ZxVoice* voice) { return voice->voiceState; }
};

} // namespace Orb::Zx
