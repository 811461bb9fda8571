#pragma once
// One sounding note of the time-stretching player: a time position that advances through the
// file at the playing rate, and a grain reader (InterpolatingSampleReader) whose heads step at
// the pitch ratio and whose grains are placed by one of five rules (the "Mode"):
//   0 Polyphonic  whole pitch periods on the previous grain's period grid, cut at slices
//   1 Monophonic  one pitch period per grain repeated at the target pitch; the head speed is
//                 the formant ratio
//   2 Vocoder     as Monophonic, repeated at a fixed 261.63 Hz times the pitch ratio
//   3 Cyclic      plain grains of the grain size at the time position, optionally randomised
//   4 Varispeed   no grains: one head at pitch ratio x rate
// Then the shared sample-player filter, the two envelopes, the level and pan curves and the
// mix into the instrument's outputs. The voice state lives in a block of the engine's voice
// pool; the instrument's derived values (StretcherSettings) are only read, except the
// alternating key-pan offset that each start flips.
#include <atomic>
#include <cstdint>

#include "engine/content/Sample.h"
#include "engine/content/StretchMap.h"
#include "engine/core/ZxEnvelope.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/sampleplayers/SamplePlayerFilter.h"

namespace Orb::Zx {

// The play range and loop as fractions (file and range), which the editor's view block holds.
struct StretcherRange {
    double rangeStart = 0.0, rangeEnd = 1.0, loopLength = 0.0, loopEnd = 1.0;
};

// The instrument's derived values the voices read (audio thread).
struct StretcherSettings {
    enum Mode { kPolyphonic = 0, kMonophonic = 1, kVocoder = 2, kCyclic = 3, kVarispeed = 4 };
    float totalPitch = 0.0f;     // semitones: bend, "Pitch", "Fine", the patch's offset
    float rate = 1.0f;           // source seconds per output second
    float grainRate = 0.0f;      // 1 / grain length in frames
    float randomDepth = 0.0f;
    float formantShift = 0.0f;   // natural log of the formant ratio
    float formantKeyScale = 0.0f; // per semitone
    float transients = 0.0f;     // "Keep Transients" 0..1
    float start = 0.0f;          // "Start" 0..1
    float cutoff = 0.0f;         // natural log of the filter's frequency coefficient (glided)
    SamplePlayerFilterSettings filter;
    float filterEnvDepth = 0.0f; // natural-log units at full envelope
    float filterKeyTrack = 0.0f; // per semitone
    float levelGain = 1.0f;
    float invSampleRate = 1.0f / 44100.0f;
    float sampleRate = 44100.0f;
    float holdValue = 0.0f;      // the stored "Hold" value
    float decayValue = 0.5f;     // the stored "Decay" value
    int32_t mode = kPolyphonic;
    int32_t loopMode = 0;
    int32_t keyPan = 0;
    int32_t rootKey = 60;
    int32_t paramVersion = 0;
    float altPan = 0.5f;         // flipped by each "Alt" start
    const EnvelopeParams* filterEnv = nullptr;
    const EnvelopeParams* ampEnv = nullptr;
    const StretchMap* levelCurve = nullptr;
    const StretchMap* panCurve = nullptr;
    const StretcherRange* range = nullptr; // written by the main thread word by word
    // [audio thread] The range, read word by word.
    StretcherRange loadRange() const;
};

// What a note-on hands the voice.
struct StretcherNote {
    int note = 60;
    int velocity = 100;
    float transpose = 0.0f; // semitones: the event's transpose and fine offset
    bool extended = false;  // a 0x60 event: the fields below apply
    float gain = 1.0f;
    float pan = 0.5f;
    float level = 1.0f;
    float decay = 1.0f;
    uint8_t flag = 0;
};

class StretcherVoice {
public:
    // [audio thread] Starts the voice on the file at position (frames of the file).
    static void start(ZxVoice* voice, StretcherSettings& settings, const StretcherNote& note, double position,
                      bool lateStart, const Sample* sample);
    // [audio thread] Adds frames samples to left and right through the instrument's block
    // buffers mixLeft/mixRight (at least frames long); false when the voice has ended.
    static bool render(ZxVoice* voice, const StretcherSettings& settings, float* left, float* right, int frames,
                       float* mixLeft, float* mixRight);
    // [audio thread] Note-off: both envelopes to their release.
    static void release(ZxVoice* voice);
    // [audio thread] hard: killed with the fast fade; else released.
    static void kill(ZxVoice* voice, bool hard);
    // [audio thread] The pool takes the voice away: the fast fade.
    static void stolen(ZxVoice* voice);
    // [audio thread] Legato change of note.
    static void legato(ZxVoice* voice, int note);
    // [audio thread] Per-note tuning in semitones.
    static void tune(ZxVoice* voice, float semitones);
    // [audio thread] The read head's frame in Varispeed, else the time position.
    static double position(ZxVoice* voice);

    static int note(ZxVoice* voice);
    static const Sample* sample(ZxVoice* voice);
    static bool flagged(ZxVoice* voice);
    static int algorithm(ZxVoice* voice);
    static bool looped(ZxVoice* voice);
    static double timePosition(ZxVoice* voice);
    static float panOffset(ZxVoice* voice);
};

} // namespace Orb::Zx
