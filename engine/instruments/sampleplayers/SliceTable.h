#pragma once
// The slice player's table as data, and everything done to it besides playing: the "SliceInfo"
// text that a patch stores, the MIDI file a slice sequencer reads, and the editor's edits.
//
// A table holds count slices and a terminating record (the loop's length in beats in `position`,
// the file's frame count in `cue`, `start` and `end`). Every edit builds a complete new table and
// leaves the old one untouched, so voices and editors still reading it stay valid; the player
// installs the result. An edit that refuses answers null.
//
// Threads: everything here runs on the main thread; the tables it reads are not written by
// anyone while it runs.
#include <cstdint>
#include <memory>

#include "engine/content/MidiFile.h"
#include "engine/instruments/sampleplayers/SlicePlayerVoice.h"

namespace Orb::Zx {

class BeatAnalysis;
class ZxTextBuffer;

struct SliceTable {
    int32_t count = 0;
    std::unique_ptr<SliceRecord[]> records; // count + 1

    // count slices of default records and a zeroed terminating record (count >= 0).
    static std::unique_ptr<SliceTable> make(int count);
    std::unique_ptr<SliceTable> copy() const;
    // The loop's length in beats.
    float length() const { return records[size_t(count)].position; }
};

namespace SliceTables {

constexpr int kFirstVersion = 30, kLastVersion = 39;
constexpr int kMaxTextSlices = 1000;
constexpr int kMidiCapacity = 2048;

// A double as an int32: clamped into its range, 0 for a value that is not a number.
int32_t toInt(double x);

// Brings a record from outside (a text, the editor) into the ranges the voice plays: tag 0..2,
// mute 0 or 1, tail 0..0.35, level, pitch, pan and resonance 0..1, cutoff and decay factors
// 0..4 (not a number: the default), and start, end and rev inside its sample's frames
// (start <= rev <= end).
void clampRecord(SliceRecord& r);

// The text form: a header "v30 <n> slices <length in micro-beats> uBeats: <legend>" and one CR LF
// separated line per slice, without a line break after the last. Replaces out's content and
// terminates it (the zero not counted).
void writeText(const SliceTable& t, ZxTextBuffer& out);
// Reads a text of at most size bytes (up to its first zero): null for fewer than 8 bytes, a
// version outside 30..39 or a slice count outside 1..1000. The columns of a line end at its
// tab (the path follows) or its end; columns a line lacks leave cue, start, end and rev at 0
// and the others at the previous line's values. Every slice plays from sample; the terminating
// record holds the length and sample's frame count.
std::unique_ptr<SliceTable> readText(const char* text, int size, Sample* sample);

// The table as a format-0 Standard MIDI File: per slice controller 119 with its class (from the
// beat analysis' flags and the slice's tag), then a note from key 48 up (the channel counts the
// keys' high bits) lasting to the next slice. With lastKey 127 the export stops at that key,
// whose note stays on to the loop's end. Events beyond the capacity are dropped.
struct MidiExport {
    std::unique_ptr<uint8_t[]> buffer;
    MidiFileWriter writer;
};
const uint8_t* writeMidi(const SliceTable& t, const BeatAnalysis* beats, int lastKey, MidiExport& out, int* size);

// The edits; fractions are of the loop's length. Each answers the new table, or null when it
// changes nothing.
// A boundary at fraction x inside the slice that holds it; *split is the slice cut short (its
// splice search is the caller's). Null at or beyond the loop's end and at or before the first
// slice's position (no slice to split there).
std::unique_ptr<SliceTable> insertBoundary(const SliceTable& t, double x, int* split);
// Removes the slice holding fraction x (*deleted); its predecessor playing the same sample
// absorbs its audio. Slice 0 is removed outright. Null at or beyond the loop's end.
std::unique_ptr<SliceTable> deleteSlice(const SliceTable& t, double x, int* deleted);
// Every slice at the position of slice `slice` takes r's settings, keeping its position, onset
// and sample. Null when slice names no slice of t.
std::unique_ptr<SliceTable> replaceSlice(const SliceTable& t, int slice, const SliceRecord& r);
// Keeps the slices between fractions x0 and x1, cut at those points and moved to start at
// beat 0. Null when x0 is not below x1, when no slice lies in the range, or when the table
// holds no frame count.
std::unique_ptr<SliceTable> crop(const SliceTable& t, double x0, double x1);
// Every position times factor.
std::unique_ptr<SliceTable> rebase(const SliceTable& t, double factor);
// Runs the splice search on the record: rev from its end back to the best point, and its tail.
void refineSplice(SliceRecord& r, int fade);

} // namespace SliceTables

} // namespace Orb::Zx
