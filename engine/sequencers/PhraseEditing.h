#pragma once
// The phrase sequencer's editing operations on one phrase record: sorting, overlaps, deleting,
// the macro actions (quantise, octave shift, triads, the four-bar copy), and the exchange of a
// phrase with Standard MIDI Files and 44-byte exchange records. They keep the count within
// 1024 and allocate nothing, so the audio thread's recording uses them as well as the editor's
// models. [any thread] (one record is edited by one thread at a time)
#include <cstdint>

#include "engine/sequencers/PhraseRecord.h"

namespace Orb::Zx {

class MidiFileReader;
struct MidiFileWriter;

namespace PhraseEditing {

// Notes 0..79 are MIDI notes 48..127.
constexpr int kHighestNote = 79;
// Two starts closer than this are one start.
constexpr float kSameStart = 0.0001f;

// Exchange sort by start: position i is compared with every later j and the two swapped when j
// starts strictly earlier. Answers the new index of tracked (-1 stays -1).
int sortEvents(PhraseRecord& r, int tracked);
// Removes event index (nothing when out of range); answers the index tracked has afterwards
// (-1 when it was the one removed).
int eraseEvent(PhraseRecord& r, int index, int tracked = -1);
// Same-note overlaps: an event starting inside another (or on the same start) is deleted, unless
// it is protected (tracked, or flagged recording or unsorted): then the other one ends where it
// starts, or goes when both start together. Then every event ends by beat 16 and the unsorted
// flags are cleared. Answers the index of tracked.
int resolveOverlaps(PhraseRecord& r, int tracked);
// resolveOverlaps for the pairs that hold tracked only, in one pass (the rest of the record is
// taken as resolved): what the audio thread's recording uses. Answers tracked's index.
int resolveOverlapsAround(PhraseRecord& r, int tracked);
// Moves event index to its place in start order (after equal starts); answers its new index.
int placeSorted(PhraseRecord& r, int index);
// Appends an event (pan 0.5, cutoff and decay 1, flags 0) and answers its index; -1 when the
// record is full.
int appendEvent(PhraseRecord& r, float start, int note, float level, float length);

// Every start and end on the grid (lengths of 0 stay when both land on one line).
void quantize(PhraseRecord& r, float grid);
// Every note 12 up (down), except those that would leave 0..79.
void shiftOctave(PhraseRecord& r, bool down);
// Every note to the nearest of root, third and fifth above the lowest note (root wins ties).
void transposeToTriad(PhraseRecord& r, bool minor);
// The loop filled to 16 beats with copies; false (unchanged) when they would not fit in 1024.
bool copyTo4Bars(PhraseRecord& r);

// The names an exported phrase file carries.
constexpr const char* kExportSequenceName = "Spruce";
constexpr const char* kExportNotice = "Phrase exported by LumoraMax";
constexpr const char* kExportTrackName = "PhraseSequencer exported MIDI";

// The 44-byte record that carries an event's sound settings from an export to the next import.
struct ExchangeEvent {
    float pitch = 0.0f;
    float decay = 1.0f;
    float cutoff = 1.0f;
    float one = 1.0f;
    float pan = 0.5f;
    float reverse = 0.0f;
    float reserved0 = 0.0f;
    float reserved1 = 0.0f;
    float grid = 0.25f;
    float glide = 0.0f;
    float reserved2 = 0.0f;
};
static_assert(sizeof(ExchangeEvent) == 44);

// Records of the events an export writes (not muted, start inside the loop), in index order;
// answers their number.
int buildExchangeEvents(const PhraseRecord& r, float grid, ExchangeEvent* out);
// Writes the phrase as a format-1 file (a tempo track and the notes, MIDI note = note + 48).
// The writer must have its buffer; answers the bytes, or null when no note was written.
const uint8_t* exportMidi(const PhraseRecord& r, double bpm, MidiFileWriter& writer, int* length);
// Fills out from the merged tracks of reader: notes that start before the loop end the file's
// last note gives (at most 16 beats), at most 1024 events, lengths from their note-offs (grid
// until one comes), pan, cutoff and decay from the records when there is one per note-on. False,
// with out untouched, when no note event results.
bool importMidi(const MidiFileReader& merged, float grid, const ExchangeEvent* records, int recordCount,
                PhraseRecord& out);

} // namespace PhraseEditing
} // namespace Orb::Zx
