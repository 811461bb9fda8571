#pragma once
// RIFF/WAVE writing: 16-bit and 24-bit integer data (24-bit made from floats with triangular
// dither) and 32-bit float data. Callers stream through three small operations: write the
// header, write data chunks, patch the RIFF size and close.
#include <cstdint>
#include <vector>

#include "engine/content/ZxFile.h"

namespace Orb::Zx {

class Sample;

inline constexpr int kWavHeaderBytes = 36;     // "RIFF" .. the end of the "fmt " fields
inline constexpr int kWavChunkHeaderBytes = 8; // id and size

// The header layout. The plain layout is the engine's own (36 bytes to the end of "fmt ", then
// "data"). The extended layout is what other programs expect of files made for them: a 28-byte
// "JUNK" chunk after "WAVE" that becomes "ds64" when the file outgrows RIFF's 4 GiB (the file is
// then "RF64"), and for float data a "fmt " of 18 bytes (cbSize 0) followed by a "fact" chunk
// with the frame count, as readers expect of a format other than integer PCM.
struct WavLayout {
    bool extended = false;
};

// [any thread] The bytes from "RIFF" to the end of the "data" chunk's header of a file whose
// data chunk holds dataBytes bytes (the pad byte after an odd count not included). Writers put
// them first with a data size of 0 and again at the end with the final size: their length does
// not depend on the size. bits 16, 24 or 32 (float), channels 1..255; empty otherwise.
std::vector<uint8_t> wavHeaderBytes(int rate, int bits, int channels, const WavLayout& layout,
                                    uint64_t dataBytes);

// [any thread] Opens path for writing and stores the file (null when it cannot be created) in
// *file, then writes the 36 header bytes up to the end of the "fmt " chunk. The RIFF size reads
// "____" until finishWavFile. bits is 16, 24 or 32 (32 means float data); channels 1..255.
// False when the file could not be created, the format is refused or a write failed (the file
// then stays open in *file, so that finishWavFile closes it).
bool writeWavHeader(ZxFile** file, const char* path, int rate, int bits, int channels);

// [any thread] Writes a chunk header: the four-character id and a little-endian size.
bool writeWavChunkHeader(ZxFile* file, const char id[4], uint32_t size);

// [any thread] Writes one "data" chunk of count 24-bit samples made from count floats (full
// scale +-1.0) with triangular dither from the process-wide rand(), plus a pad byte when count
// is odd. False when there is no file, count is negative or too large, or a write fails.
bool writeWavData(ZxFile* file, const float* samples, int count);

// [any thread] When there is a file: writes its length - 8 as the RIFF size, closes and deletes
// it, and clears *file. False when there was no file or the size or the close failed.
bool finishWavFile(ZxFile** file);

// [main thread] Writes a whole sample as a WAV file at path and renames the sample to path.
// 16-bit and packed 24-bit samples are written as they are; float samples as floats or, with
// as24Bit, as dithered 24-bit integers. Every sample gets a "smpl" chunk (root key, fine tune and
// its loop when it has one), a sliced one its slice table in the maker's chunk, and a sliced or
// timed one an "acid" chunk last (one-shot or loop, tempo and beats), so that reading the file
// gives the sample back. True only when the file was created and every write, the RIFF size
// patch and the close succeeded.
bool writeSampleAsWav(Sample* sample, const char* path, bool as24Bit);

// Triangular-dithered quantisation of x (full scale +-1.0) to a signed integer of `bits` bits
// (16 or 24): v = x * 2^(bits-1) + r - rPrev with r, rPrev uniform in 0..1; non-negative v is
// truncated, negative v truncated toward zero minus one; the result is clamped to the integer range. NaN
// counts as silence.
int32_t ditherToInt(float x, int bits, float r, float rPrev);

} // namespace Orb::Zx
