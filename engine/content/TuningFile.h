#pragma once
// Microtuning files: Scala scale files (".scl") and ".tun" files, converted into the store's
// 648-byte tuning block:
//   0   int32    count: Scala the number of pitch lines (at most 127), ".tun" the highest note
//   4   int32    reserved, 0
//   8   float32  128 offsets in semitones from equal temperament (Scala: slot k is degree k,
//                slot 0 stays 0; ".tun": slot n is note n)
//   520 char     name, NUL-terminated, at most 127 characters
// Both readers cut the text into lines at line feeds (a trailing carriage return is dropped),
// read the last line even without a final line feed, and never read past size: the text need
// not be NUL-terminated. Numbers are read in the C locale.
#include <cstdint>

namespace Orb::Zx {

inline constexpr int kTuningBlockBytes = 648;
inline constexpr int kTuningOffsetsAt = 8;
inline constexpr int kTuningNameAt = 520;
inline constexpr int kTuningSlots = 128;

// [any thread] Scala: '!' lines are comments; the first other line (empty or not) is the
// description and gives the name; the next non-empty line gives the count; each following
// non-empty line is the pitch of the next degree: a value with a '.' is cents, any other value a
// ratio ("3/2", "2" = 2/1). A line that yields no number (text, a denominator of 0 or less, a
// non-positive ratio, an overflow) leaves its slot at 0 but takes its degree. Degrees above 127
// are dropped and the count clamped to 127. False, block untouched, when the description or a
// count of 0 or more is missing.
bool scalaToTuningBlock(const char* text, uint32_t size, uint8_t* block);

// [any thread] ".tun": ';' lines are comments (the first of at least 4 characters names the
// table; one later such line renames it when a shorter comment line came between); a
// "basefreq=<Hz>" line shifts the notes after it by the base frequency's distance from MIDI note
// 0 in semitones; "note <n>=<cents>" sets note n (0..127) when its offset lies within +-100
// semitones. Notes above the highest one given repeat the table with that period. Always true.
bool tunToTuningBlock(const char* text, uint32_t size, uint8_t* block);

// [any thread] The store's converter: kind 0 Scala, 1 ".tun". block holds kTuningBlockBytes.
bool convertTuningFile(int kind, const uint8_t* bytes, uint32_t size, uint8_t* block);

} // namespace Orb::Zx
