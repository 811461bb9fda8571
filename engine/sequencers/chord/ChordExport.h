#pragma once
// A chord pattern written as a Standard MIDI File, played with a given chord: what the pattern's
// bass, arpeggio and strum notes play over one pass of its loop, at the pitches playback sends.
// Main thread.
#include <cstdint>

#include "engine/sequencers/chord/ChordPattern.h"

namespace Orb::Zx {

struct MidiFileWriter;

namespace chords {

// The chord and the settings the notes are played with.
struct ExportChord {
    static constexpr int kMaxNotes = 10;
    int32_t notes[kMaxNotes] = {}; // ascending pitch, before the transposition base
    int count = 0;
    int root = 0;               // pitch class, where strum type 0 starts again
    int loudest = 100;          // the loudest key of the chord
    int transposeBase = 24;     // semitones added to every note, as playback does
    float humanizeVelocity = 0; // 0..1
    float strumSeconds = 0.002f;
    double sampleRate = 48000.0;
    double samplesPerBeat = 24000.0;
    double tempo = 120.0;
};

// Writes the pattern's pass from its loop start to its loop end into writer (its buffer and
// limit set by the caller): a track named "Spruce" with the tempo, then the notes on a second
// track. Commands: 8 the bass, 10 and 12 the arpeggio steps of playback, 5 a strum without the
// bass, 14 a strum of all notes; muted notes and other commands add nothing. Same-pitch notes
// that overlap are shortened or dropped. No note-on has velocity 0. random gives 0..32767.
// Answers the file's bytes (in the writer's buffer) and its length, or null when nothing fits.
const uint8_t* exportChordPattern(const ChordPattern& pattern, const ExportChord& chord, MidiFileWriter& writer,
                                  int32_t* length, int (*random)());

} // namespace chords
} // namespace Orb::Zx
