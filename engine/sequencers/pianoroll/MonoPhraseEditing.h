#pragma once
// The editing operations on one piano-roll phrase: sorting, adding and deleting events, the
// monophonic rule (no two events overlap), the macro actions, and the exchange of a phrase with
// Standard MIDI Files and 44-byte exchange records. The primitives allocate nothing and keep
// the count within 64, so the audio thread's recording uses them as well as the editor.
// [any thread] (one record is edited by one thread at a time)
#include <cstdint>

#include "engine/sequencers/PhraseEditing.h"
#include "engine/sequencers/pianoroll/MonoPhraseRecord.h"

namespace Orb::Zx {

class MidiFileReader;
struct MidiFileWriter;
class PolyPhraseRandomize;
struct PhraseRecord;

namespace MonoPhraseEditing {

using PhraseEditing::ExchangeEvent;

// Stored notes whose MIDI note (note + 48) lies in 0..127.
constexpr int kLowestNote = -MonoPhraseEvent::kNoteBase, kHighestNote = 127 - MonoPhraseEvent::kNoteBase;

// Exchange sort by start (position p against every later q, swapped when q starts strictly
// earlier); answers the new index of tracked (-1 stays -1).
int sortEvents(MonoPhraseRecord& r, int tracked);
// Removes event index (nothing when out of range); answers the index tracked has afterwards
// (-1 when it was the one removed).
int deleteEvent(MonoPhraseRecord& r, int index, int tracked = -1);
// Event i wins: every other event starting inside it goes, one that reaches into it ends at
// its start (or goes when less than a grid would remain). Answers i's index afterwards and
// moves *alsoTracked along the same way (-1 when that event went).
int applyMonoRule(MonoPhraseRecord& r, int i, float grid, int* alsoTracked = nullptr);
// Appends the default event with start, note and level, one grid long, sorts and applies the
// monophonic rule; answers its index, or -1 (record unchanged) when it already holds 64.
int addEvent(MonoPhraseRecord& r, float start, int note, float level, float grid);

// Every note moved by semitones, its MIDI note kept within 0..127.
void shiftNotes(MonoPhraseRecord& r, int semitones);
// Every note to the nearest of the pitch classes of the lowest note, its third (3 or 4
// semitones) and fifth, moving at most 6 semitones (root, then a strictly nearer third, then a
// strictly nearer fifth).
void transposeToTriad(MonoPhraseRecord& r, int third);
// Every event one grid long, the monophonic rule after each.
void fixLengthsToGrid(MonoPhraseRecord& r, float grid);
// The half (bars 1+2, or 3+4 moved to the start) of r as a record of its own.
void copyHalf(const MonoPhraseRecord& r, bool secondHalf, MonoPhraseRecord& clipboard);
// Replaces the events of one half of r by the clipboard's (moved 8 beats on for the second).
void pasteHalf(MonoPhraseRecord& r, const MonoPhraseRecord& clipboard, bool secondHalf, float grid);
// Inverts one view page's lane of every event (0 level, 1 cutoff, 2 decay, 3 pan, 4 glide).
void invertLane(MonoPhraseRecord& r, int page);

// The randomizer's lanes: which parts of a phrase a randomize changes.
struct RandomLanes {
    bool phrase = true, level = false, cutoff = false, decay = false, pan = false, glide = false;
};
// Randomizes r in place: with the phrase lane its notes and rhythm are regenerated as one line
// by generator (its depth set by the caller; line is its work record), at most 64 events, none
// overlapping; then each lane that is on varies every event by up to depth (0..1). Draws from
// the platform's rand(). [main thread]
void randomizePhrase(MonoPhraseRecord& r, const RandomLanes& lanes, float depth, float grid,
                     PolyPhraseRandomize& generator, PhraseRecord& line);

// Records of the events an export writes (not muted, start inside the loop); their number.
int buildExchangeEvents(const MonoPhraseRecord& r, float grid, ExchangeEvent* out);
// The phrase as a format-1 file: a tempo track and the notes one after another. The writer
// must have its buffer; answers the bytes, or null when nothing was written.
const uint8_t* exportMidi(const MonoPhraseRecord& r, double bpm, MidiFileWriter& writer, int* length);
// The notes of the merged tracks of reader as a phrase: starts on a grid of 1/6 or 1/8 beat by
// the vote of the note-on times (or the grid of the records), the loop the whole bars the notes
// cover from the bar (barLength beats) of the first one (4..16 beats), at most 64 events, none
// overlapping. With one record per note-on the events take decay, cutoff, pan and glide from
// them and the file keeps its times. length is the length events take until their note-off.
void importMidi(const MidiFileReader& merged, float length, double barLength, const ExchangeEvent* records,
                int recordCount, MonoPhraseRecord& out);

} // namespace MonoPhraseEditing
} // namespace Orb::Zx
