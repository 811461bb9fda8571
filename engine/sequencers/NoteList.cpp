/*
 * Keeps the held keys in two parallel views, entries by arrival and order by rising pitch, so a
 * change to one must be matched in the other. addNote inserts into both, and every removal goes
 * through removeAt.
 */
#include "engine/sequencers/NoteList.h"

#include <cstring>

#include "engine/core/ZxEvent.h"

namespace Orb::Zx::arpeggio {

bool NoteList::addNote(const uint8_t* event, bool purgeReleased) {
    const int note = event[1];
    bool found = false;
    for (int i = 0; i < count;) {
        Entry& e = entries[i];
        if (e.note() == note) {
            // A key struck again keeps its slot and pitch place, so order needs no change and each
            // note occurs once.
            std::memcpy(e.event, event, kNoteEventSize);
            e.released = 0;
            found = true;
        } else if (purgeReleased && e.released) {
            removeAt(i);
            continue; // the next entry moved into slot i
        }
        ++i;
    }
    if (found)
        return count == 1;
    if (count >= kNoteListCapacity)
        return false;

    std::memcpy(entries[count].event, event, kNoteEventSize);
    entries[count].released = 0;
    int k = 0;
    // Finds the place after lower notes: 60, 67, 64 arriving in turn give order {0, 2, 1}.
    while (k < count && entries[order[k]].note() <= note)
        ++k;
    for (int p = count; p > k; --p)
        order[p] = order[p - 1];
    order[k] = count;
    ++count;
    return count == 1;
}

bool NoteList::releaseNote(int note, bool sustain) {
    if (count == 0)
        return true;
    for (int i = 0; i < count; ++i) {
        if (entries[i].note() != note)
            continue;
        if (sustain) {
            entries[i].released = 1;
            return false;
        }
        removeAt(i);
        return count == 0;
    }
    return false;
}

void NoteList::removeAt(int index) {
    if (index < 0 || index >= count)
        return;
    // Drop index from the order array and renumber the entries behind it.
    int out = 0;
    // Indices above the removed one drop by 1 because their entries move down: removing 0 from {0,
    // 2, 1} leaves {1, 0}.
    for (int p = 0; p < count; ++p) {
        const int v = order[p];
        if (v != index)
            order[out++] = v > index ? v - 1 : v;
    }
    for (int i = index; i < count - 1; ++i)
        entries[i] = entries[i + 1];
    --count;
}

bool engineNoteOn(const uint8_t* midi, uint8_t (&out)[kNoteEventSize]) {
    if (!midi || (midi[0] & 0xF0) != 0x90 || midi[2] == 0)
        return false;
    // Fields not set here keep the defaults of ZxNoteEvent.
    ZxNoteEvent e;
    e.note = midi[1];
    e.velocity = midi[2];
    static_assert(sizeof(ZxNoteEvent) == kNoteEventSize);
    std::memcpy(out, &e, kNoteEventSize);
    return true;
}

} // namespace Orb::Zx::arpeggio
