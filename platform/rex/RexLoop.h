#pragma once
// The stand-in REX library's loop format, its decoder and its writer.
//
// A loop file is little-endian throughout:
//
//   offset  bytes  field
//        0      4  "LmRX"
//        4      4  format version (1; a later one is refused as too new)
//        8      4  header bytes H (48 in version 1; a reader skips what it does not know)
//       12      4  channels (1..8)
//       16      4  sample rate (Hz)
//       20      4  tempo, thousandths of a beat per minute
//       24      4  source tempo (the tempo the audio was recorded at), same unit
//       28      4  loop length in ticks (1/15360 quarter note)
//       32      4  time-signature numerator
//       36      4  time-signature denominator
//       40      4  bit depth of the original audio
//       44      4  slice count N (0 or more)
//        H  8 x N  slice table: per slice its position in ticks and its length in frames (0 or more)
//   H + 8N         audio: every slice's frames in table order, channels interleaved, 16-bit
//                  signed; bytes after the last slice's audio are ignored
//
// The decoder checks the structure only (magic, version, sizes and counts against the bytes
// present) and hands the loop's facts on as they are written: judging the tempo, the time
// signature or the slice positions is the caller's business.
#include <cstdint>
#include <vector>

#include "platform/rex/REX.h"

namespace platform::rex {

inline constexpr char kRexLoopMagic[4] = {'L', 'm', 'R', 'X'};
inline constexpr int32_t kRexLoopVersion = 1;
inline constexpr int32_t kRexLoopHeaderBytes = 48;
inline constexpr int32_t kRexLoopMaxChannels = 8;
// Offsets of the header fields, for writers and for tests that damage a file.
enum RexLoopField : int32_t {
    kFieldVersion = 4,
    kFieldHeaderBytes = 8,
    kFieldChannels = 12,
    kFieldSampleRate = 16,
    kFieldTempo = 20,
    kFieldSourceTempo = 24,
    kFieldLength = 28,
    kFieldNumerator = 32,
    kFieldDenominator = 36,
    kFieldBitDepth = 40,
    kFieldSliceCount = 44,
};

// A decoded loop: its facts and where each slice's audio lies in its own copy of the file.
class RexLoop {
public:
    // Reads the header alone into *info; kRexOk, kRexFileCorrupt or kRexFileTooNew.
    static int32_t readInfo(const uint8_t* bytes, int64_t count, RexLoopInfo* info);
    // Decodes a whole loop (its bytes are copied); kRexOk or the reason it is refused.
    int32_t decode(const uint8_t* bytes, int64_t count);

    const RexLoopInfo& info() const { return info_; }
    // The slice's facts; false for an index outside the table.
    bool slice(int32_t index, RexSliceInfo* slice) const;
    // Writes frames floats (full scale +-1.0) into outputs[0 .. channels - 1]: the slice's audio,
    // then silence past its length. False for an index outside the table or a negative count.
    bool render(int32_t index, int32_t frames, float* const* outputs) const;

private:
    RexLoopInfo info_{};
    std::vector<RexSliceInfo> slices_;
    std::vector<int64_t> audioOffsets_; // byte offset of each slice's audio in bytes_
    std::vector<uint8_t> bytes_;
};

// Writes a loop file: the info's fields (its slice count is taken from slices), the slice table,
// then audio, which holds every slice's frames back to back (sum of the lengths x channels
// values, interleaved). Values missing from audio are written as silence.
std::vector<uint8_t> writeRexLoop(const RexLoopInfo& info, const std::vector<RexSliceInfo>& slices,
                                  const std::vector<int16_t>& audio);

} // namespace platform::rex
