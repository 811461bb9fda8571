#pragma once
// The editing operations on a chord pattern: adding, deleting and moving notes, resolving
// overlaps, and the macros "Copy phrase to 4 bars", "Copy bar" and "Paste bar". Every operation
// keeps the pattern's invariants (time order, each start followed by its end, at most 512
// events). Main thread; the callers refresh playback and notify the models afterwards.
#include "engine/sequencers/chord/ChordPattern.h"

#include <cstdint>

namespace Orb::Zx {

// One note of a pattern as the editor sees it: a start event with its end.
struct ChordNote {
    float start = 0.0f;  // beats
    float length = 0.0f; // beats
    uint8_t command = 0;
    uint8_t velocity = 0;
    uint8_t strum = 0;
    int32_t flags = 0;
};

struct ChordNoteList {
    static constexpr int kMaxNotes = ChordPattern::kMaxEvents;
    int count = 0;
    ChordNote notes[kMaxNotes];
};

namespace chordEdit {

inline constexpr float kPatternBeats = 16.0f;

// Adds a note of command at beat t with the given velocity and answers its ordinal among the
// start events; -1 (pattern unchanged) when it would start inside a note of the same command
// (from 0.05 beat before its start to 0.01 beat before its end) or the pattern holds more than
// 510 events. The note lasts 0.249 beat, or ends 0.001 beat before the next note of its command.
int addNote(ChordPattern& pattern, float t, int command, int velocity);

enum class Deleted { kNothing, kStartOnly, kNote };
// Removes the ordinal-th start event (counting start events from 0) and its end event.
Deleted deleteNote(ChordPattern& pattern, int ordinal);

// The notes of the pattern: start events with a command other than 0 that have an end event.
void collectNotes(const ChordPattern& pattern, ChordNoteList& notes);
// Rewrites the pattern from the list (at most 256 notes); start events with command 0 do not
// survive. With clampEnds, an end after beat 16 becomes 15.9999.
void writeNotes(ChordPattern& pattern, const ChordNoteList& notes, bool clampEnds);

// Removes and shortens notes of the same command that collide: the edited note (-1 none) wins
// over every note it touches; among the others the one met first keeps its place.
void resolveOverlaps(ChordNoteList& notes, int edited);

// Note index (of collectNotes) gets a new start and command; it wins the overlaps it makes.
void moveNote(ChordPattern& pattern, ChordNoteList& scratch, int index, float start, int command);

// Repeats the loop's notes to fill beats 0..16; the loop becomes 0..16. Loops shorter than a beat
// are left alone.
void copyPhraseTo4Bars(ChordPattern& pattern, ChordNoteList& scratch);

// The notes that start in bar (4 beats), relative to the bar, into clipboard.
void copyBar(const ChordPattern& pattern, int bar, ChordNoteList& clipboard);
// Replaces the notes that start in bar by the clipboard's; nothing happens with an empty
// clipboard. Notes that do not fit are dropped.
void pasteBar(ChordPattern& pattern, int bar, const ChordNoteList& clipboard, ChordNoteList& scratch);

} // namespace chordEdit
} // namespace Orb::Zx
