#pragma once
// One sounding slice of the slice player. It copies what it needs from the slice record when it
// starts and then plays on its own, so edits of the table never disturb it. Four shapes:
//   whole        start .. end at "Length" 100 %
//   shortened    an equal-power fade to silence before the end (below 100 %)
//   lengthened   forward to a splice point, a cross-fade into a backward reading from there and a
//                linear fade of that mirrored tail (above 100 %, when the slice has a tail)
//   reversed     backwards, timed so that the onset falls on the end of the span of beats
// The read goes through the shared sample-player filter, the two envelopes and the pan gains.
#include <cstdint>

#include "engine/content/Sample.h"
#include "engine/core/ZxEnvelope.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/sampleplayers/SamplePlayerFilter.h"

namespace Orb::Zx {

// One slice of the table (64 bytes: the record an editor reads through the view block).
struct SliceRecord {
    float position = 0.0f; // beats from the loop start
    int32_t cue = 0;       // onset frame found for the slice
    int32_t start = 0;     // first frame played
    int32_t end = 0;       // frame after the last one played
    int32_t rev = 0;       // splice frame where a lengthened slice turns back
    float tail = 0.0f;     // mirrored tail as a fraction of the slice, at most 0.35
    int32_t tag = 1;       // band class: 0 low, 1 mid, 2 high
    uint8_t mute = 0;
    uint8_t reserved = 0;
    uint8_t pad[2] = {};
    float pitch = 0.5f;     // 0.5 none, quadratic to +-24 semitones at 0 and 1
    float cutoff = 1.0f;    // cutoff factor, 1 none
    float resonance = 0.0f; // resonance boost 0..1
    float decay = 1.0f;     // decay factor, 1 none
    float lev = 0.5f;       // 0.5 unity (gain 4 lev^2)
    float pan = 0.5f;
    Sample* sample = nullptr;
};
static_assert(sizeof(SliceRecord) == 64, "a slice record is 64 bytes");

// The instrument's derived values the voices read (audio thread).
struct SlicePlayerSettings {
    float pitchRatio = 1.0f;
    float pitchEnvDepth = 0.0f; // natural-log ratio at full filter envelope
    float start = 0.0f;         // "Start" 0..1
    float extension = 1.0f;     // stored "Length" 0..1
    float decayValue = 1.0f;    // stored "Decay"
    float cutoff = 0.0f;        // natural log of the frequency coefficient (glided)
    float filterEnvDepth = 0.0f;
    float levelGain = 1.0f;
    float invSampleRate = 1.0f / 44100.0f;
    float sampleRate = 44100.0f;
    double samplesPerBeat = 22050.0; // the host's
    SamplePlayerFilterSettings filter;
    int32_t fadeLength = 0;
    int32_t paramVersion = 0;
    bool useRootNote = false;
    bool reverseHold = false;
    const EnvelopeParams* filterEnv = nullptr;
    const EnvelopeParams* ampEnv = nullptr;
};

// What a note-on hands the voice.
struct SliceNote {
    int note = 48;
    int velocity = 100;
    bool extended = false; // a 0x60 event: the fields below apply
    uint8_t flag = 0;
    float gain = 1.0f;
    float pan = 0.5f;
    float level = 1.0f;
    float decay = 1.0f;
    float fine = 0.0f;  // semitones
    float beats = 0.0f; // positive: play backwards over this span
};

class SlicePlayerVoice {
public:
    // [audio thread] Starts the voice on slice s (record s + 1 is the next one). A start at or
    // beyond the file's end plays from its last frame (the table is left as it is: the main
    // thread may be reading it).
    static void start(ZxVoice* voice, const SlicePlayerSettings& settings, const SliceNote& note, const SliceRecord& s,
                      const SliceRecord& next);
    // [audio thread] Adds frames samples to left and right through the block buffers mixLeft and
    // mixRight (at least frames long); false when the voice has ended.
    static bool render(ZxVoice* voice, const SlicePlayerSettings& settings, float* left, float* right, int frames,
                       float* mixLeft, float* mixRight);
    // [audio thread] Choke and all-notes-off: both envelopes to their release.
    static void release(ZxVoice* voice);
    // [audio thread] Note-off: hard ends with the fast fade.
    static void kill(ZxVoice* voice, bool hard);
    // [audio thread] The pool takes the voice away: the fast fade.
    static void stolen(ZxVoice* voice);

    static int note(ZxVoice* voice);
    static const Sample* sample(ZxVoice* voice);
    static bool chokeable(ZxVoice* voice);
    // Frames of silence left before a reversed slice begins.
    static int waiting(ZxVoice* voice);
};

} // namespace Orb::Zx
