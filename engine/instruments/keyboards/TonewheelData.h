#pragma once
// The tonewheel data file: 96 looping wheel recordings, 12 pitch classes of 8 octaves each.
// Little-endian; only these fields are read:
//   offset 4         float32  natural logarithm of the recording's rate factor (the data plays
//                             at exp(value) x 44100 / sampleRate frames per output sample)
//   offset 16 + 4k   int32    start of pitch class k's block, in 16-bit words from the file start
//   offset 64 + 4k   int32    length of pitch class k's block, in 16-bit words (8 per frame)
//   block k                   int16 x 8 per frame: one seamless loop of the class's 8 octave
//                             wheels, interleaved octave channel 0..7
// Wheel (k, j) is MIDI note 24 + 12 j + k: C1 (32.7 Hz) .. B8 (7.9 kHz).
#include <cstddef>
#include <cstdint>

namespace Orb::Zx {

struct TonewheelLayout {
    static constexpr int kClasses = 12;
    static constexpr int kOctaves = 8;
    static constexpr int kHeaderBytes = 112;
    static constexpr int kLowestNote = 24;
    static constexpr float kMaxLogRate = 4.0f; // rate factors beyond e^+-4 are refused

    float logRate = 0.0f;
    int32_t start[kClasses] = {};  // in 16-bit words
    int32_t length[kClasses] = {}; // in 16-bit words, a positive multiple of 8
};

// Reads and checks the header of size bytes: false when the file is shorter than the header, the
// rate is not finite or out of range, or a block is not a positive multiple of 8 words lying
// wholly inside the data. [any thread]
bool readTonewheelLayout(const uint8_t* data, size_t size, TonewheelLayout* layout);

} // namespace Orb::Zx
