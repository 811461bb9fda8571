#pragma once
// What the MIDI-file players share beyond their phrases: the swing parameter types, the key a
// note message plays, queue entries stamped with their time and owner, and ending the notes a
// key (or the whole player) left sounding. Audio thread unless marked.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/sequencers/player/PlayerPhrase.h"
#include "framework/kxParameterType.h"

class kxStreamInfo;

namespace Orb::Zx::player {

extern const kxParameterTypePercent kSwingType;
extern const kxParameterTypeString kSwingModeType; // "1/32|1/16/|1/8|1/4"
// The swing period in beats of a Swing Mode item (0.125, 0.25, 0.5, 1; clamped).
float swingPeriod(int item);
// [main thread] The bar length a slot load measures phrases with (folded into 2..7 beats).
double barLength(kxStreamInfo* stream);

// The key of a note message (0x8n, 0x9n, or the engine note 0x10 with its note offset added);
// -1 when it lies outside 0..127.
int keyOf(const uint8_t* message);
// Writes the time and the owner of a queue entry at the places its type keeps them.
void stamp(uint8_t* entry, int32_t wait, int32_t owner);
// Sends a note-off for every note in sounding and empties it.
void endNotes(ZxMidiPart& part, HeldNotes& sounding);
// A key stops transposing: it leaves keys, its queued entries are dropped and the notes it
// sounded (owner[note] == key) get their note-off.
void endKey(ZxMidiPart& part, ZxEventQueue& queue, HeldNotes& keys, HeldNotes& sounding, const int* owner, int key);
// [main thread] getData of the slots: the file bytes at fileCode + slot, the 128-byte names at
// nameCode + slot; null and size 0 otherwise.
const void* slotData(const PlayerSlots& slots, uint32_t code, uint32_t fileCode, uint32_t nameCode, int* size);

} // namespace Orb::Zx::player
