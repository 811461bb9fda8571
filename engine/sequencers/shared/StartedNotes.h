#pragma once
// The notes a MIDI part has started on its children on behalf of the keys that reach it, so that
// each one gets exactly one note-off: at its key's release, at all-notes-off, when the host stops
// and when the part is switched off. Parts that add notes to a key (chords, resonances) keep one.
// Audio thread only; a fixed pool, no allocation.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatchSlots.h"

namespace Orb::Zx {

class StartedNotes {
public:
    static constexpr int kEntries = 256;

    // [audio thread] The part sent a note-on of note byte `note` for key `key`. With the pool full
    // the oldest note is ended first, so no note is left without its note-off.
    void started(ZxMidiPart& part, int key, int note) {
        if (count_ == kEntries) {
            sendOff(part, entries_[0].note, 0x80, 0);
            removeAt(0);
        }
        entries_[count_++] = {uint8_t(key & 0x7F), uint8_t(note & 0x7F)};
    }
    // [audio thread] Key `key` was released with the given note-off: every note started for it
    // gets that note-off with its own note byte. False when the key started nothing.
    bool release(ZxMidiPart& part, int key, uint8_t status, uint8_t velocity) {
        bool any = false;
        for (int i = 0; i < count_;) {
            if (entries_[i].key == key) {
                sendOff(part, entries_[i].note, status, velocity);
                removeAt(i);
                any = true;
            } else {
                ++i;
            }
        }
        return any;
    }
    // [audio thread] Whether a started note uses this note byte.
    bool holds(int note) const {
        for (int i = 0; i < count_; ++i)
            if (entries_[i].note == note)
                return true;
        return false;
    }
    // [audio thread] A key's note-off: the notes started for it end; a key that started none
    // (it went down while the part was off, or added nothing) passes its note-off as it came,
    // unless another key's note uses that note byte.
    void keyUp(ZxMidiPart& part, const uint8_t* message) {
        const int key = message[1] & 0x7F;
        if (!release(part, key, message[0], message[2]) && !holds(key))
            part.ZxMidiPart::handleMidi(message);
    }
    // [audio thread] Ends every started note.
    void endAll(ZxMidiPart& part) {
        for (int i = 0; i < count_; ++i)
            sendOff(part, entries_[i].note, 0x80, 0);
        count_ = 0;
    }
    // [audio thread] Forgets every note without ending it (after prepare, the children are reset).
    void clear() { count_ = 0; }
    int count() const { return count_; }

    // [audio thread] A part's own slot says whether the patch has switched it off: the patch then
    // runs it once more and afterwards hands the keys straight to its children.
    static bool switchedOff(const ZxMidiPart& part) {
        const ZxPartSlot* own = part.partSlots();
        return own && own->entry && own->entry->muted;
    }

private:
    struct Entry {
        uint8_t key, note;
    };
    static void sendOff(ZxMidiPart& part, uint8_t note, uint8_t status, uint8_t velocity) {
        const uint8_t off[3] = {uint8_t(0x80 | (status & 0x0F)), note, (status & 0xF0) == 0x80 ? velocity : uint8_t(0)};
        part.ZxMidiPart::handleMidi(off);
    }
    void removeAt(int i) {
        for (int j = i + 1; j < count_; ++j)
            entries_[j - 1] = entries_[j];
        --count_;
    }
    Entry entries_[kEntries] = {};
    int count_ = 0;
};

} // namespace Orb::Zx
