#pragma once
// How the chord sequencer voices a chord: the voicing table of the eight chord layouts and the
// arpeggio order tables. Constant after first use; any thread.
#include <cstdint>

namespace Orb::Zx::chords {

enum ChordLayout { kWide = 0, kPiano, kGuitar, kStrings, kBrass, kThreeNote, kTwoNote, kOctaves };
inline constexpr int kLayoutCount = 8;
inline constexpr int kInversionCount = 3;
inline constexpr int kVoiceSlots = 10;

// One row: 10 slots. Above 0 a MIDI note for the root C in the lowest octave, 0 an empty slot,
// -1 the end of the row (the slots after it are 0). A row that begins with -1 is an inversion the
// layout does not have. Slot s of the inversions of one layout and type is one voice.
// Out-of-range arguments answer an absent row.
const int32_t* voicingRow(int layout, int type, int inversion);

// The arpeggio order tables: for the chord size n (1..10) at row (n - 1) mod 10, per mode, four
// note indices. Table A has modes 0..3, table B modes 0..1.
extern const int8_t kArpOrderA[10][4][4];
extern const int8_t kArpOrderB[10][2][4];

} // namespace Orb::Zx::chords
