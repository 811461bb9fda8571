/*
 * Turns the bytes of a loop file into slices that can be rendered as floats, and writes such
 * files. decode validates the header through readInfo, walks the slice table to find where each
 * slice's audio starts, and keeps a private copy of the bytes. render then reads samples from that
 * copy without further bounds checks on the audio, relying on what decode established.
 * writeRexLoop produces the same layout in the opposite direction.
 */
#include "platform/rex/RexLoop.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform::rex {

namespace {

constexpr int64_t kBytesPerValue = 2;

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters.
int32_t le32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void put32(std::vector<uint8_t>& out, int32_t value) {
    const auto v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// A null info is allowed and makes this a pure check; on failure *info is left untouched.
int32_t RexLoop::readInfo(const uint8_t* bytes, int64_t count, RexLoopInfo* info) {
    if (!bytes || count < kRexLoopHeaderBytes || std::memcmp(bytes, kRexLoopMagic, 4) != 0)
        return kRexFileCorrupt;
    const int32_t version = le32(bytes + kFieldVersion);
    if (version < 1)
        return kRexFileCorrupt;
    if (version > kRexLoopVersion)
        return kRexFileTooNew;
    const int32_t header = le32(bytes + kFieldHeaderBytes);
    const int32_t channels = le32(bytes + kFieldChannels);
    const int32_t slices = le32(bytes + kFieldSliceCount);
    // The header size is bounded by count first, so count - header cannot be negative. The table
    // size is computed in 64 bits, where a huge slice count cannot wrap round to a small one.
    if (header < kRexLoopHeaderBytes || header > count || channels < 1 || channels > kRexLoopMaxChannels ||
        slices < 0 || int64_t(slices) * int64_t(sizeof(RexSliceInfo)) > count - header)
        return kRexFileCorrupt;
    if (info) {
        info->channels = channels;
        info->sampleRate = le32(bytes + kFieldSampleRate);
        info->sliceCount = slices;
        info->tempo = le32(bytes + kFieldTempo);
        info->sourceTempo = le32(bytes + kFieldSourceTempo);
        info->length = le32(bytes + kFieldLength);
        info->timeSignatureNumerator = le32(bytes + kFieldNumerator);
        info->timeSignatureDenominator = le32(bytes + kFieldDenominator);
        info->bitDepth = le32(bytes + kFieldBitDepth);
    }
    return kRexOk;
}

int32_t RexLoop::decode(const uint8_t* bytes, int64_t count) {
    RexLoopInfo info{};
    const int32_t result = readInfo(bytes, count, &info);
    if (result != kRexOk)
        return result;
    const int64_t header = le32(bytes + kFieldHeaderBytes);
    const int64_t frameBytes = kBytesPerValue * info.channels;
    std::vector<RexSliceInfo> slices;
    std::vector<int64_t> offsets;
    try {
        slices.resize(size_t(info.sliceCount));
        offsets.resize(size_t(info.sliceCount));
        // Audio starts right after the table. With a 48-byte header and two stereo slices of 100
        // and 50 frames it starts at 64; the second slice lies at 464 and the audio ends at 664.
        // audio never exceeds count, so the division below works on a non-negative remainder.
        int64_t audio = header + int64_t(info.sliceCount) * int64_t(sizeof(RexSliceInfo));
        for (int32_t i = 0; i < info.sliceCount; ++i) {
            const uint8_t* entry = bytes + header + int64_t(i) * int64_t(sizeof(RexSliceInfo));
            slices[size_t(i)] = {le32(entry), le32(entry + 4)};
            const int64_t length = slices[size_t(i)].length;
            // Every slice's audio must be present: a cut file or a count too large is refused.
            if (length < 0 || length > (count - audio) / frameBytes)
                return kRexFileCorrupt;
            offsets[size_t(i)] = audio;
            audio += length * frameBytes;
        }
        // Bytes past the last slice are dropped. A refused slice has returned before this point,
        // with the members still unchanged.
        bytes_.assign(bytes, bytes + audio);
    } catch (const std::bad_alloc&) {
        return kRexOutOfMemory;
    }
    info_ = info;
    slices_ = std::move(slices);
    audioOffsets_ = std::move(offsets);
    return kRexOk;
}

bool RexLoop::slice(int32_t index, RexSliceInfo* slice) const {
    if (index < 0 || size_t(index) >= slices_.size() || !slice)
        return false;
    *slice = slices_[size_t(index)];
    return true;
}

bool RexLoop::render(int32_t index, int32_t frames, float* const* outputs) const {
    if (index < 0 || size_t(index) >= slices_.size() || frames < 0 || !outputs)
        return false;
    const int channels = info_.channels;
    // All pointers are checked before the first write, so a false result leaves every buffer as it
    // was.
    for (int c = 0; c < channels; ++c)
        if (!outputs[c])
            return false;
    // A request shorter than the slice cuts it off; a longer one is filled with silence below.
    const int32_t length = std::min(frames, slices_[size_t(index)].length);
    const uint8_t* audio = bytes_.data() + audioOffsets_[size_t(index)];
    constexpr float kScale = 1.0f / 32768.0f;
    for (int32_t k = 0; k < length; ++k)
        for (int c = 0; c < channels; ++c) {
            // Channels are interleaved: frame 2, channel 1 of a stereo slice is value 5, at byte
            // 10.
            const uint8_t* v = audio + (int64_t(k) * channels + c) * kBytesPerValue;
            // The conversion to int16_t restores the sign: bytes 00 80 give 0x8000, which is
            // -32768 and so -1.0. The largest value, 32767, stays just below 1.0.
            outputs[c][k] = float(int16_t(uint16_t(v[0] | v[1] << 8))) * kScale;
        }
    for (int c = 0; c < channels; ++c)
        std::fill(outputs[c] + length, outputs[c] + frames, 0.0f);
    return true;
}

std::vector<uint8_t> writeRexLoop(const RexLoopInfo& info, const std::vector<RexSliceInfo>& slices,
                                  const std::vector<int16_t>& audio) {
    std::vector<uint8_t> out(kRexLoopMagic, kRexLoopMagic + 4);
    // The order must follow the RexLoopField offsets: eleven 4-byte fields after the magic fill
    // bytes 4 to 47, matching kRexLoopHeaderBytes.
    for (int32_t field : {kRexLoopVersion, kRexLoopHeaderBytes, info.channels, info.sampleRate, info.tempo,
                          info.sourceTempo, info.length, info.timeSignatureNumerator,
                          info.timeSignatureDenominator, info.bitDepth, int32_t(slices.size())})
        put32(out, field);
    int64_t values = 0;
    for (const RexSliceInfo& slice : slices) {
        put32(out, slice.position);
        put32(out, slice.length);
        // A negative length goes into the table as given but adds no audio; decode refuses such a
        // file.
        values += int64_t(std::max(slice.length, 0)) * std::max(info.channels, 0);
    }
    for (int64_t i = 0; i < values; ++i) {
        const auto v = uint16_t(size_t(i) < audio.size() ? audio[size_t(i)] : 0);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

} // namespace platform::rex
