/*
 * Edits a chord pattern kept as a flat array of timed events, in which a note is a 0x90 start
 * matched to its end by findChordNoteOff. Adding and deleting work on the events directly. Moving
 * a note, pasting a bar and repeating a phrase build a ChordNoteList instead and hand it to
 * writeNotes, which rewrites and sorts the whole array. Such a rewrite drops starts that have no
 * end. The loops that break at the end of a range depend on the events being in time order.
 */
#include "engine/sequencers/chord/ChordEditing.h"

#include <cmath>

namespace Orb::Zx::chordEdit {

namespace {

// Starts closer together than this count as simultaneous. The same value is the gap left before
// the edited note when another note is shortened for it.
constexpr float kSameStart = 0.0001f;
constexpr int kMaxWrittenNotes = ChordPattern::kMaxEvents / 2;

bool isNoteStart(const ChordEvent& e) { return e.status == 0x90 && e.command != 0; }

void removeNote(ChordNoteList& list, int at) {
    for (int i = at; i + 1 < list.count; ++i) list.notes[i] = list.notes[i + 1];
    --list.count;
}

void removeEvent(ChordPattern& p, int at) {
    for (int i = at; i + 1 < p.count; ++i) p.events[i] = p.events[i + 1];
    --p.count;
}

// A full list refuses the note and stays as it was.
bool append(ChordNoteList& list, const ChordNote& note) {
    if (list.count >= ChordNoteList::kMaxNotes) return false;
    list.notes[list.count++] = note;
    return true;
}

} // namespace

int addNote(ChordPattern& pattern, float t, int command, int velocity) {
    // Both events must fit, because a start stored without its end would be ignored by
    // collectNotes.
    if (pattern.count > ChordPattern::kMaxEvents - 2 || command < 0 || command > 127) return -1;
    float limit = 10000.0f;
    for (int i = 0; i < pattern.count; ++i) {
        const ChordEvent& e = pattern.events[i];
        if (!isNoteStart(e) || e.command != command) continue;
        const int end = findChordNoteOff(pattern, i);
        if (end >= 0 && t > e.time - 0.05f && t < pattern.events[end].time - 0.01f) return -1;
        // After the loop, limit is the nearest later start of this command, or 10000 if there is
        // none.
        if (e.time > t && e.time < limit) limit = e.time;
    }
    const float longest = t + 0.249f;
    // With t = 2 and the next start at 2.1, the note ends at about 2.099; with no start up to
    // 2.249 it ends at 2.249.
    const float end = limit > longest ? longest : limit - 0.001f;
    const auto c = uint8_t(command);
    const auto v = uint8_t(velocity < 1 ? 1 : velocity > 127 ? 127 : velocity);
    const int at = pattern.count;
    pattern.events[at] = {0x90, c, v, 0, t, 0};
    pattern.events[at + 1] = {0x80, c, 0, 0, end, 0};
    pattern.count += 2;
    const int index = sortChordEvents(pattern, at);
    int ordinal = 0;
    // Starts with command 0 count too, as they do in deleteNote, so both use the same ordinals.
    // The index given to moveNote skips them and is a different numbering.
    for (int i = 0; i < index; ++i) ordinal += pattern.events[i].status == 0x90;
    return ordinal;
}

Deleted deleteNote(ChordPattern& pattern, int ordinal) {
    if (ordinal < 0) return Deleted::kNothing;
    for (int i = 0, seen = 0; i < pattern.count; ++i) {
        if (pattern.events[i].status != 0x90 || seen++ != ordinal) continue;
        const int end = findChordNoteOff(pattern, i);
        // The end goes first: removing the start would shift the later events down by one and make
        // the index in end stale.
        if (end >= 0) removeEvent(pattern, end);
        removeEvent(pattern, i);
        return end >= 0 ? Deleted::kNote : Deleted::kStartOnly;
    }
    return Deleted::kNothing;
}

void collectNotes(const ChordPattern& pattern, ChordNoteList& notes) {
    notes.count = 0;
    for (int i = 0; i < pattern.count; ++i) {
        const ChordEvent& e = pattern.events[i];
        if (!isNoteStart(e)) continue;
        const int end = findChordNoteOff(pattern, i);
        if (end >= 0)
            append(notes, {e.time, pattern.events[end].time - e.time, e.command, e.velocity, e.strum, e.flags});
    }
}

void writeNotes(ChordPattern& pattern, const ChordNoteList& notes, bool clampEnds) {
    // The cut follows list order and happens before sorting, so the notes at the back of the list
    // are lost, whatever their time.
    const int n = notes.count < kMaxWrittenNotes ? notes.count : kMaxWrittenNotes;
    for (int i = 0; i < n; ++i) {
        const ChordNote& note = notes.notes[i];
        float end = note.start + note.length;
        if (clampEnds && end > kPatternBeats) end = kPatternBeats - 0.0001f;
        pattern.events[2 * i] = {0x90, note.command, note.velocity, note.strum, note.start, note.flags};
        pattern.events[2 * i + 1] = {0x80, note.command, 0, 0, end, 0};
    }
    pattern.count = 2 * n;
    sortChordEvents(pattern, -1);
}

// Each note a is tested against the others as b, and a collision is seen when b starts with a or
// inside it; the opposite case is found when the two swap roles. The edited note is never removed,
// and its index is corrected whenever a note before it goes.
void resolveOverlaps(ChordNoteList& notes, int edited) {
    int a = 0;
    while (a < notes.count) {
        bool removedA = false;
        int b = 0;
        while (b < notes.count) {
            // Taken afresh on each turn, since removeNote shifts the array and a or b may have
            // changed.
            ChordNote& na = notes.notes[a];
            const ChordNote& nb = notes.notes[b];
            if (b == a || nb.command != na.command) {
                ++b;
                continue;
            }
            const bool sameStart = std::fabs(nb.start - na.start) < kSameStart;
            // The end is exclusive, so a note that starts exactly where a ends does not collide.
            const bool inside = na.start <= nb.start && nb.start < na.start + na.length;
            if (b == edited) {
                if (sameStart) {
                    removeNote(notes, a);
                    if (edited > a) --edited;
                    removedA = true;
                    break;
                }
                // If a starts at 1 with length 1 and the edited note starts at 1.5, a is cut to
                // length 0.4999.
                if (inside) na.length = nb.start - kSameStart - na.start;
                ++b;
            } else if (sameStart || inside) {
                removeNote(notes, b);
                if (edited > b) --edited;
                // Keeps a on the same note after an earlier one was taken out.
                if (a > b) --a;
            } else {
                ++b;
            }
        }
        // After a removal the next note has slid into position a, so a must not advance.
        if (!removedA) ++a;
    }
}

void moveNote(ChordPattern& pattern, ChordNoteList& scratch, int index, float start, int command) {
    collectNotes(pattern, scratch);
    // The pattern is untouched on this return, but scratch has already been overwritten.
    if (index < 0 || index >= scratch.count || command < 0 || command > 127 || !std::isfinite(start)) return;
    scratch.notes[index].start = start;
    scratch.notes[index].command = uint8_t(command);
    resolveOverlaps(scratch, index);
    writeNotes(pattern, scratch, false);
}

void copyPhraseTo4Bars(ChordPattern& pattern, ChordNoteList& scratch) {
    const float s = pattern.loopStart;
    const float e = pattern.loopEnd;
    const float length = e - s;
    // Written as a negation so that a NaN length returns here as well.
    if (!(length >= 1.0f)) return;
    ChordNoteList& loop = scratch;
    loop.count = 0;
    ChordNoteList copies;
    for (int i = 0; i < pattern.count; ++i) {
        const ChordEvent& ev = pattern.events[i];
        if (!isNoteStart(ev) || ev.time < s) continue;
        if (ev.time >= e) break;
        const int end = findChordNoteOff(pattern, i);
        if (end >= 0)
            append(loop, {ev.time - s, pattern.events[end].time - ev.time, ev.command, ev.velocity, ev.strum, ev.flags});
    }
    // The 0.01 avoids a surplus pass when the length divides 16: length 4 gives 3.99, so 4 passes.
    // Length 3 gives 5.32, so 6 passes, the last from beat 15, where copies starting at 16 or
    // later are skipped.
    const int repeats = 1 + int(std::trunc(kPatternBeats / length - 0.01f));
    copies.count = 0;
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < loop.count; ++i) {
            ChordNote note = loop.notes[i];
            note.start += float(r) * length;
            if (note.start < kPatternBeats) append(copies, note);
        }
    // A note held past the loop's end can cover its own next copy; with no edited note, the
    // covered copy is removed.
    resolveOverlaps(copies, -1);
    pattern.loopStart = 0.0f;
    pattern.loopEnd = kPatternBeats;
    writeNotes(pattern, copies, true);
}

void copyBar(const ChordPattern& pattern, int bar, ChordNoteList& clipboard) {
    clipboard.count = 0;
    const float from = 4.0f * float(bar);
    for (int i = 0; i < pattern.count; ++i) {
        const ChordEvent& ev = pattern.events[i];
        if (!isNoteStart(ev) || ev.time < from) continue;
        if (ev.time >= from + 4.0f) break;
        const int end = findChordNoteOff(pattern, i);
        if (end >= 0)
            append(clipboard, {ev.time - from, pattern.events[end].time - ev.time, ev.command, ev.velocity, ev.strum, ev.flags});
    }
}

void pasteBar(ChordPattern& pattern, int bar, const ChordNoteList& clipboard, ChordNoteList& scratch) {
    if (clipboard.count == 0) return;
    const float from = 4.0f * float(bar);
    // The clipboard must be a different list from scratch, which is overwritten here before the
    // clipboard is read.
    collectNotes(pattern, scratch);
    ChordNoteList result;
    result.count = 0;
    bool pasted = false;
    const auto paste = [&] {
        for (int i = 0; i < clipboard.count; ++i) {
            ChordNote note = clipboard.notes[i];
            note.start += from;
            append(result, note);
        }
        pasted = true;
    };
    for (int i = 0; i < scratch.count; ++i) {
        const ChordNote& note = scratch.notes[i];
        if (note.start >= from && note.start < from + 4.0f) {
            // The clipboard takes the list position of the first note it replaces, which keeps the
            // list in time order for the cut in writeNotes.
            if (!pasted) paste();
            continue;
        }
        append(result, note);
    }
    if (!pasted) paste();
    writeNotes(pattern, result, true);
}

} // namespace Orb::Zx::chordEdit
