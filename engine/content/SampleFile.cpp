#include "engine/content/SampleFile.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "engine/content/PitchAnalysis.h"

namespace Orb::Zx {

static_assert(std::endian::native == std::endian::little, "sample data in memory are little-endian");

namespace {

constexpr int64_t kStreamBlock = 1 << 18; // bytes read and converted per step
// A stored tempo ("acid", or beats over the length from "basc") is taken only strictly inside
// these bounds in bpm.
constexpr double kMinTempo = 20.0, kMaxTempo = 1000.0;
constexpr int64_t kMaxSize32 = 0x7FFFFFFF;
// Bound of the 64-bit size fields (RF64, Wave64, CAF): far beyond any file, and no sum of two
// such sizes overflows.
constexpr uint64_t kMaxSize64 = uint64_t(1) << 62;

uint32_t idAt(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}
uint64_t be64(const uint8_t* p) {
    return uint64_t(idAt(p)) << 32 | idAt(p + 4);
}

// A four-character id as printable text for a message.
void idText(uint32_t id, char out[5]) {
    for (int i = 0; i < 4; ++i) {
        const char c = char(id >> (24 - 8 * i));
        out[i] = c >= 32 && c < 127 ? c : '?';
    }
    out[4] = 0;
}

// Bytes per value in the file for a depth code (0 for a code that is not one).
int fileBytes(int code) {
    switch (code) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    case 48: return 4;
    case 64: return 8;
    default: return 0;
    }
}

// A rate the sample can take, or -1 (refused when the data are read).
float rateOrRefused(double rate) {
    return rate > 0.0 && rate <= double(SampleFile::kMaxRate) ? float(rate) : -1.0f;
}

// ---- conversions of count values into the in-memory forms: 8-bit and 64-bit values from a
// buffer into the block, the others in place in the block (read there straight from the file)

void convert8(const uint8_t* in, int16_t* out, int64_t count, bool offsetBinary) {
    if (offsetBinary)
        for (int64_t i = 0; i < count; ++i)
            out[i] = int16_t(int(in[i]) * 256 - 32768);
    else
        for (int64_t i = 0; i < count; ++i)
            out[i] = int16_t(int(int8_t(in[i])) * 256);
}

// Float files may hold values above full scale (a mix gained down later), so every finite value
// is kept as written up to this bound, +96 dB over full scale and far beyond any real level:
// beyond it a value is clamped, so that no filter, analysis or display squares its way to an
// infinity. Infinities and NaNs are not audio and are set to 0.
constexpr float kFloatLimit = 65536.0f;

// Values changed by a conversion: how many were zeroed and how many clamped, and the index of
// the last one changed.
struct Scrubbed {
    int64_t zeroed = 0;
    int64_t clamped = 0;
    int64_t last = -1;
    int64_t count() const { return zeroed + clamped; }
};

void scrubFloats(float* v, int64_t count, int64_t first, Scrubbed& scrubbed) {
    // The check runs over the magnitudes' bit patterns (an infinity and every NaN lie above any
    // finite value's), so it vectorises; only a block with a value beyond the bound is walked again.
    constexpr uint32_t kLimitBits = std::bit_cast<uint32_t>(kFloatLimit);
    const auto* bits = reinterpret_cast<const uint32_t*>(v);
    uint32_t any = 0;
    for (int64_t i = 0; i < count; ++i)
        any |= uint32_t((bits[i] & 0x7FFFFFFFu) > kLimitBits);
    if (!any)
        return;
    for (int64_t i = 0; i < count; ++i)
        if (!(std::fabs(v[i]) <= kFloatLimit)) [[unlikely]] {
            if (std::isfinite(v[i])) {
                v[i] = std::copysign(kFloatLimit, v[i]);
                ++scrubbed.clamped;
            } else {
                v[i] = 0.0f;
                ++scrubbed.zeroed;
            }
            scrubbed.last = first + i;
        }
}

void convertDouble(const uint8_t* in, float* out, int64_t count, bool swap) {
    for (int64_t i = 0; i < count; ++i) {
        uint64_t w;
        std::memcpy(&w, in + 8 * i, 8);
        if (swap)
            w = __builtin_bswap64(w);
        double d;
        std::memcpy(&d, &w, 8);
        // A finite value beyond the bound becomes one just beyond it (never an overflowing
        // narrowing), which the scrub then clamps; NaNs and infinities stay what they are.
        out[i] = std::fabs(d) <= double(kFloatLimit) || !std::isfinite(d)
                     ? float(d)
                     : float(std::copysign(2.0 * double(kFloatLimit), d));
    }
}

void swap16(uint8_t* p, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        v = uint16_t(v << 8 | v >> 8);
        std::memcpy(p + 2 * i, &v, 2);
    }
}

void swap24(uint8_t* p, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        std::swap(p[3 * i], p[3 * i + 2]);
}

// The block comes from new[], so it is aligned for 32-bit words.
void swap32(uint32_t* w, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        w[i] = __builtin_bswap32(w[i]);
}

void int32ToFloat(uint8_t* p, int64_t count, bool swap) {
    auto* w = reinterpret_cast<uint32_t*>(p);
    if (swap)
        swap32(w, count);
    constexpr float kScale = 1.0f / 2147483648.0f;
    for (int64_t i = 0; i < count; ++i) {
        const float v = float(int32_t(w[i])) * kScale;
        w[i] = std::bit_cast<uint32_t>(v);
    }
}

// Converts count values, the first of which is value `first` of the sample: from `in` for the
// codes whose size changes (8, 64), else in place in out. Floating-point values are scrubbed.
void convertValues(int code, const uint8_t* in, uint8_t* out, int64_t count, int64_t first, bool swap,
                   bool offsetBinary, Scrubbed& scrubbed) {
    switch (code) {
    case 8: convert8(in, reinterpret_cast<int16_t*>(out), count, offsetBinary); break;
    case 16: if (swap) swap16(out, count); break;
    case 24: if (swap) swap24(out, count); break;
    case 32: int32ToFloat(out, count, swap); break;
    case 48:
        if (swap)
            swap32(reinterpret_cast<uint32_t*>(out), count);
        scrubFloats(reinterpret_cast<float*>(out), count, first, scrubbed);
        break;
    default:
        convertDouble(in, reinterpret_cast<float*>(out), count, swap);
        scrubFloats(reinterpret_cast<float*>(out), count, first, scrubbed);
        break;
    }
}

} // namespace

// ---- ChunkParser

void ChunkParser::setMessage(const char* format, ...) {
    if (message_[0])
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_, sizeof message_, format, args);
    va_end(args);
}

uint16_t ChunkParser::field16(const uint8_t* p) const {
    return containerBigEndian_ ? uint16_t(p[0] << 8 | p[1]) : le16(p);
}
uint32_t ChunkParser::field32(const uint8_t* p) const {
    return containerBigEndian_ ? idAt(p) : le32(p);
}
uint64_t ChunkParser::field64(const uint8_t* p) const {
    return containerBigEndian_ ? be64(p) : le64(p);
}

bool ChunkParser::reserveBuffer(int64_t count) {
    if (count <= bufferCapacity_)
        return true;
    buffer_.reset(new (std::nothrow) uint8_t[size_t(count)]);
    bufferCapacity_ = buffer_ ? count : 0;
    return bool(buffer_);
}

const uint8_t* ChunkParser::bytesAt(int64_t position, int64_t count) {
    if (position < 0 || count < 0 || count > length_ - position)
        return nullptr;
    if (!file_)
        return buffer_.get() + position;
    if (!reserveBuffer(std::max<int64_t>(count, 1)))
        return nullptr;
    if (!file_->seek(position) || file_->read(buffer_.get(), count) != count)
        return nullptr;
    return buffer_.get();
}

bool ChunkParser::copyBytes(void* dest, int64_t position, int64_t count) {
    if (position < 0 || count < 0 || count > length_ - position)
        return false;
    if (!file_) {
        std::memcpy(dest, buffer_.get() + position, size_t(count));
        return true;
    }
    return file_->seek(position) && file_->read(dest, count) == count;
}

bool ChunkParser::parse(ZxFile* file, int wholeFileMiB, int64_t length) {
    message_[0] = 0;
    hostBigEndian_ = false;
    resumePosition_ = 0;
    rf64_ = false;
    rf64DataSize_ = -1;
    buffer_.reset();
    bufferCapacity_ = 0;
    file_ = file;
    if (!file) {
        setMessage("Invalid file length");
        return false;
    }
    if (length == 0)
        length = file->size();
    if (length < 1) {
        setMessage("Invalid file length");
        return false;
    }
    length_ = std::min<int64_t>(length, file->size());
    if (length_ < int64_t(wholeFileMiB) << 20) {
        if (!reserveBuffer(length_)) {
            setMessage("Out of memory");
            return false;
        }
        if (!file->seek(0) || file->read(buffer_.get(), length_) != length_)
            return false;
        file_ = nullptr;
    }

    bool ok = false;
    const uint8_t* h = bytesAt(0, std::min<int64_t>(length_, 40));
    if (h && length_ >= 8) {
        const uint32_t id = idAt(h);
        uint32_t containerType = 0;
        int64_t content = 0, header = 0;
        bool sizeIgnored = false;
        if ((id == fourCC("RIFF") || id == fourCC("RF64") || id == fourCC("FORM")) && length_ >= 12) {
            containerBigEndian_ = id == fourCC("FORM");
            rf64_ = id == fourCC("RF64");
            const uint32_t size = field32(h + 4);
            containerType = idAt(h + 8);
            header = 12;
            if (containerType == kWave || containerType == kAiff || containerType == kAifc)
                content = int64_t(size) - 4;
            // A streaming writer that never came back leaves the size 0 (or one that ends inside
            // the first chunk): such a file is walked to its end, with a warning.
            const uint8_t* first = containerType == kWave && length_ >= 20 ? h + 12 : nullptr;
            if (first && size != 0xFFFFFFFFu && content < 8 + int64_t(le32(first + 4)) && length_ - 12 > content) {
                content = length_ - 12;
                sizeIgnored = true;
            }
            if (rf64_ && containerType == kWave) {
                // The 64-bit sizes live in the "ds64" chunk that must come first.
                const uint8_t* ds = bytesAt(12, 36);
                if (ds && idAt(ds) == fourCC("ds64") && le32(ds + 4) >= 28) {
                    const uint64_t riffSize = le64(ds + 8), dataSize = le64(ds + 16);
                    if (size == 0xFFFFFFFFu)
                        content = int64_t(std::min(riffSize, kMaxSize64)) - 4;
                    rf64DataSize_ = int64_t(std::min(dataSize, kMaxSize64));
                }
            }
        } else if (id == fourCC("caff")) {
            containerBigEndian_ = true;
            containerType = kCaf;
            header = 8;
            content = length_ - 8;
        } else if (id == fourCC("riff") && length_ >= 40) {
            containerBigEndian_ = false;
            containerType = kWave64;
            header = 40;
            if (idAt(h + 24) == fourCC("wave"))
                content = int64_t(std::min(le64(h + 16), kMaxSize64)) - 40;
        }
        if (content >= 1) {
            const int64_t after = length_ - header;
            // A writer that counted the size 4 bytes short still gets its last chunk read.
            const int64_t walkLength = after == content + 4 ? after : std::min(content, after);
            depth_ = 0;
            ok = endOfWalk(walkChunks(containerType, header, walkLength));
            if (ok && sizeIgnored)
                setMessage("Invalid RIFF size");
        }
    }
    buffer_.reset();
    bufferCapacity_ = 0;
    file_ = file;
    return ok;
}

bool ChunkParser::walkChunks(uint32_t containerType, int64_t start, int64_t length) {
    const int64_t end = std::min(start + length, length_);
    const int64_t headerSize = containerType == kCaf ? 12 : containerType == kWave64 ? 24 : 8;
    const int64_t alignment = containerType == kCaf ? 1 : containerType == kWave64 ? 8 : 2;
    int64_t position = start;
    while (end - position > 8) {
        const uint8_t* h = end - position >= headerSize ? bytesAt(position, headerSize) : nullptr;
        if (!h) {
            setMessage("File is corrupt");
            return false;
        }
        const uint32_t id = idAt(h);
        const int64_t body = position + headerSize;
        const int64_t room = end - body;
        int64_t size;
        if (containerType == kCaf) {
            const uint64_t raw = be64(h + 4);
            // A data chunk of unknown size (-1) runs to the end of the file.
            size = raw == ~uint64_t(0) && id == fourCC("data") ? room : int64_t(std::min(raw, kMaxSize64));
        } else if (containerType == kWave64) {
            const uint64_t raw = le64(h + 16);
            size = int64_t(std::min(raw, kMaxSize64)) - 24;
        } else {
            const uint32_t raw = field32(h + 4);
            size = rf64_ && raw == 0xFFFFFFFFu && id == fourCC("data") && rf64DataSize_ >= 0 ? rf64DataSize_
                                                                                              : int64_t(raw);
        }
        if (size < 0) {
            setMessage("File is corrupt");
            return false;
        }
        // A chunk that runs past the end (a file cut short) is handled with what it holds, and
        // the walk ends there as corrupt.
        const bool truncated = size > room;
        if (truncated)
            size = room;
        if (!handleChunk(containerType, id, size, body))
            return false;
        if (truncated) {
            setMessage("File is corrupt");
            return false;
        }
        const int64_t padded = (size + alignment - 1) / alignment * alignment;
        int64_t next = body + padded;
        // A common writer fault leaves out the pad byte after an odd-sized chunk: when no chunk
        // header (an id of letters, digits, '_' or ' ' and a size that fits) stands at the padded
        // position but one does right after the chunk, the walk goes on there.
        if (padded != size && alignment == 2 && !looksLikeChunk(body + padded, end) && looksLikeChunk(body + size, end))
            next = body + size;
        if (resumePosition_ > 0) {
            next = resumePosition_;
            resumePosition_ = 0;
        }
        if (next <= position)
            return false;
        position = next;
    }
    return true;
}

bool ChunkParser::looksLikeChunk(int64_t position, int64_t end) {
    const uint8_t* p = end - position >= 8 ? bytesAt(position, 8) : nullptr;
    if (!p)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isalnum(p[i]) && p[i] != ' ' && p[i] != '_')
            return false;
    const uint32_t size = field32(p + 4);
    return int64_t(size) <= end - position - 8 || (rf64_ && size == 0xFFFFFFFFu);
}

bool ChunkParser::handleChunk(uint32_t containerType, uint32_t chunkId, int64_t size, int64_t dataPosition) {
    const bool riffOrForm = containerType != kCaf && containerType != kWave64;
    if (!riffOrForm || chunkId != fourCC("LIST") || size < 4)
        return true;
    if (depth_ >= kMaxListDepth)
        return true;
    const uint8_t* type = bytesAt(dataPosition, 4);
    if (!type)
        return false;
    const uint32_t listType = idAt(type);
    ++depth_;
    const bool ok = walkChunks(listType, dataPosition + 4, size - 4);
    --depth_;
    return ok;
}

// ---- SampleFile

void SampleFile::shortChunk(uint32_t id) {
    char text[5];
    idText(id, text);
    setMessage("Short '%s' chunk", text);
}

void SampleFile::noteData(int64_t position, int64_t size) {
    if (dataPosition_ >= 0)
        return; // the first data chunk holds the sample
    dataPosition_ = position;
    dataSize_ = size;
}

bool SampleFile::handleChunk(uint32_t containerType, uint32_t id, int64_t size, int64_t position) {
    if (id == fourCC("minf")) {
        target_->minfFlag = 1;
        return true;
    }
    if (id == fourCC("orbx")) {
        setMessage("Unsupported Juniper file");
        return false;
    }
    const bool known = id == fourCC("Kqro") || id == fourCC("fmt ") || id == fourCC("data") ||
                       id == fourCC("smpl") || id == fourCC("acid") || id == fourCC("COMM") ||
                       id == fourCC("SSND") || id == fourCC("INST") || id == fourCC("MARK") ||
                       id == fourCC("basc") || id == fourCC("trns") || id == fourCC("desc") ||
                       id == fourCC("inst") || id == fourCC("mark");
    if (!known)
        return true;
    // Sample data are converted after the walk, straight from the file; only their place is noted.
    if (id == fourCC("data") && (containerType == kWave || containerType == kWave64)) {
        noteData(position, size);
        return true;
    }
    if (id == fourCC("SSND") && (containerType == kAiff || containerType == kAifc))
        return handleAiff(containerType, id, nullptr, size, position);
    if (id == fourCC("data") && containerType == kCaf)
        return handleCaf(id, nullptr, size, position);
    const uint8_t* p = bytesAt(position, size);
    if (!p) {
        setMessage("File is corrupt");
        return false;
    }
    if (id == fourCC("Kqro")) {
        target_->makerChunk.assign(p, p + size);
        return true;
    }
    if (containerType == kWave || containerType == kWave64)
        return handleWave(id, p, size, position);
    if (containerType == kAiff || containerType == kAifc)
        return handleAiff(containerType, id, p, size, position);
    if (containerType == kCaf)
        return handleCaf(id, p, size, position);
    return true;
}

bool SampleFile::handleWave(uint32_t id, const uint8_t* p, int64_t size, int64_t) {
    if (id == fourCC("fmt ")) {
        if (size < 16) {
            shortChunk(id);
            return false;
        }
        int tag = field16(p);
        const int channels = field16(p + 2);
        const uint32_t rate = field32(p + 4);
        const int blockAlign = field16(p + 12);
        int code = ((field16(p + 14) & 0xFF) + 7) & ~7;
        if (tag != 1 && tag != 3 && tag != 0xFFFE) {
            setMessage("Unsupported data format (%d)", int(int16_t(tag)));
            return false;
        }
        // The extensible format names its real format in the first two bytes of its sub-format.
        if (tag == 0xFFFE && size >= 26) {
            const int sub = field16(p + 24);
            if (sub != 1 && sub != 3) {
                setMessage("Unsupported data format (%d)", sub);
                return false;
            }
            tag = sub;
        }
        const bool isFloat = tag == 3;
        if (code == 24 && blockAlign == channels * 4)
            code = 48;
        if (code == 32 && isFloat)
            code = 48;
        const bool accepted = code == 8 || code == 16 || code == 24 || code == 32 || ((code == 48 || code == 64) && tag != 1);
        if (!accepted) {
            setMessage("Unsupported bit depth (%d)", code);
            return false;
        }
        code_ = code;
        unsigned8_ = true;
        target_->channels = channels;
        target_->rate = float(rate);
        return true;
    }
    if (id == fourCC("smpl")) {
        if (size < 36) {
            shortChunk(id);
            return true;
        }
        const uint32_t unity = field32(p + 12);
        if (unity <= 127) {
            const int32_t fraction = int32_t(field32(p + 16));
            target_->rootKey = int32_t(unity) + (fraction < 0 ? 1 : 0);
            target_->fineTune = float(std::ldexp(double(fraction), -32));
        }
        if (field32(p + 28) != 0) {
            if (size < 60) {
                shortChunk(id);
                return true;
            }
            const int64_t start = field32(p + 44), end = field32(p + 48);
            haveLoop_ = true;
            loopEnd_ = end + 1;
            loopLength_ = end - start + 1;
            target_->loopFraction = float(std::ldexp(double(field32(p + 52)), -32));
        }
        return true;
    }
    if (id == fourCC("acid")) {
        if (size < 24) {
            shortChunk(id);
            return true;
        }
        const uint32_t flags = field32(p);
        float tempo;
        const uint32_t tempoBits = field32(p + 20);
        std::memcpy(&tempo, &tempoBits, 4);
        if ((flags & 4) && tempo > float(kMinTempo) && tempo < float(kMaxTempo))
            target_->tempo = tempo;
        if (flags & 2) {
            target_->rootKey = int32_t(field32(p + 4) & 0x7F);
            float fine;
            const uint32_t fineBits = field32(p + 8);
            std::memcpy(&fine, &fineBits, 4);
            target_->fineTune = std::isfinite(fine) ? fine : 0.0f;
        }
        return true;
    }
    return true;
}

bool SampleFile::handleAiff(uint32_t containerType, uint32_t id, const uint8_t* p, int64_t size, int64_t position) {
    if (id == fourCC("SSND")) {
        const uint8_t* h = size >= 8 ? bytesAt(position, 8) : nullptr;
        if (!h) {
            setMessage("File is corrupt");
            return false;
        }
        const int64_t offset = field32(h);
        if (offset > size - 8) {
            setMessage("File is corrupt");
            return false;
        }
        noteData(position + 8 + offset, size - 8 - offset);
        return true;
    }
    if (id == fourCC("COMM")) {
        if (size < 18 || (containerType == kAifc && size < 22)) {
            shortChunk(id);
            return true;
        }
        const int channels = field16(p);
        declaredFrames_ = field32(p + 2);
        int code = ((field16(p + 6) & 0xFF) + 7) & ~7;
        // 80-bit extended rate: sign and 15-bit exponent, then a 64-bit mantissa with its integer bit.
        const int exponent = field16(p + 8);
        const uint64_t mantissa = be64(p + 10);
        const double rate = (exponent & 0x8000) ? -1.0 : std::ldexp(double(mantissa), (exponent & 0x7FFF) - 16383 - 63);
        if (containerType == kAifc) {
            const uint32_t compression = idAt(p + 18);
            bool depthOk = true;
            if (compression == fourCC("NONE") || compression == fourCC("twos")) {
                depthOk = code == 8 || code == 16 || code == 24 || code == 32; // 8-bit: signed bytes
            } else if (compression == fourCC("in24")) {
                depthOk = code == 16 || code == 24 || code == 32;
            } else if (compression == fourCC("raw ")) {
                depthOk = code == 8; // offset-binary bytes
                unsigned8_ = true;
            } else if (compression == fourCC("sowt")) {
                depthOk = code == 16 || code == 24;
                code = -code;
            } else if (compression == fourCC("fl32") || compression == fourCC("FL32")) {
                code = 48;
            } else if (compression == fourCC("fl64") || compression == fourCC("FL64")) {
                code = 64;
            } else {
                char text[5];
                idText(compression, text);
                setMessage("Unsupported data format (%s)", text);
                return false;
            }
            if (!depthOk) {
                setMessage("Unsupported bit depth (%d)", std::abs(code));
                return false;
            }
        }
        code_ = code;
        target_->channels = channels;
        target_->rate = rateOrRefused(rate);
        return true;
    }
    if (id == fourCC("INST")) {
        if (size < 2) {
            shortChunk(id);
            return true;
        }
        const int note = int8_t(p[0]);
        if (note >= 0) {
            target_->rootKey = note;
            target_->fineTune = float(int8_t(p[1])) * 0.01f;
        }
        if (size < 14) {
            shortChunk(id);
            return true;
        }
        if (int16_t(field16(p + 8)) == 1) { // forward sustain loop
            beginMarker_ = int16_t(field16(p + 10));
            endMarker_ = int16_t(field16(p + 12));
        }
        return true;
    }
    if (id == fourCC("MARK")) {
        if (markerBlock_.empty())
            markerBlock_.assign(p, p + size);
        return true;
    }
    if (id == fourCC("basc")) {
        if (size < 16) {
            shortChunk(id);
            return true;
        }
        const int note = int16_t(field16(p + 8));
        if (note != 0 && target_->rootKey == 0 && note + 12 >= 0 && note + 12 <= 127)
            target_->rootKey = note + 12;
        const int divisor = int16_t(field16(p + 14));
        if (divisor != 0)
            beats_ = float(int16_t(field16(p + 6))) * 4.0f / float(divisor);
        return true;
    }
    if (id == fourCC("trns")) {
        if (!target_->slices.empty())
            return true;
        if (size < 76) {
            shortChunk(id);
            return true;
        }
        const int count = int16_t(field16(p + 74));
        if (count <= 0)
            return true;
        if (80 + 24 * int64_t(count - 1) + 4 > size) {
            shortChunk(id);
            return true;
        }
        target_->slices.resize(size_t(count) + 1);
        for (int i = 0; i < count; ++i)
            target_->slices[size_t(i)].frame = int32_t(field32(p + 80 + 24 * i));
        return true;
    }
    return true;
}

bool SampleFile::handleCaf(uint32_t id, const uint8_t* p, int64_t size, int64_t position) {
    if (id == fourCC("data")) {
        if (size < 4) { // the edit count comes first
            shortChunk(id);
            return true;
        }
        noteData(position + 4, size - 4);
        return true;
    }
    if (id == fourCC("desc")) {
        if (size < 32) {
            shortChunk(id);
            return true;
        }
        uint64_t rateBits = field64(p);
        double rate;
        std::memcpy(&rate, &rateBits, 8);
        const uint32_t format = idAt(p + 8);
        const uint32_t flags = field32(p + 12);
        const uint32_t bytesPerPacket = field32(p + 16), framesPerPacket = field32(p + 20);
        const uint32_t channels = field32(p + 24);
        const int bits = int(field32(p + 28) & 0xFF);
        char text[5];
        idText(format, text);
        if (format != fourCC("lpcm")) {
            setMessage("Unsupported data format (%s)", text);
            return false;
        }
        // Integers of 16, 24 and 32 bits, floats of 32 and 64 bits.
        const bool isFloat = flags & 1;
        const int code = isFloat ? (bits == 32 ? 48 : bits == 64 ? 64 : 0) : (bits == 16 || bits == 24 || bits == 32 ? bits : 0);
        if (code == 0) {
            setMessage("Unsupported bit depth (%d)", bits);
            return false;
        }
        // Samples packed one frame per packet; anything else would be misread.
        if (framesPerPacket != 1 || uint64_t(bytesPerPacket) != uint64_t(channels) * uint32_t(fileBytes(code))) {
            setMessage("Unsupported data format (%s)", text);
            return false;
        }
        code_ = (flags & 2) ? -code : code;
        target_->channels = int(std::min<uint32_t>(channels, 65535));
        target_->rate = rateOrRefused(rate);
        return true;
    }
    if (id == fourCC("inst")) {
        if (size < 4) {
            shortChunk(id);
            return true;
        }
        float base;
        const uint32_t bits = field32(p);
        std::memcpy(&base, &bits, 4);
        if (base >= 0.0f && base < 128.0f) {
            int root = int(base);
            float fine = base - float(root);
            if (fine > 0.5f) {
                ++root;
                fine -= 1.0f;
            }
            target_->rootKey = root;
            target_->fineTune = fine;
        }
        return true;
    }
    if (id == fourCC("mark")) {
        if (size < 8) {
            shortChunk(id);
            return true;
        }
        const int64_t count = field32(p + 4);
        if (8 + 28 * count > size) {
            shortChunk(id);
            return true;
        }
        double start = 0.0, end = -1.0;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* m = p + 8 + 28 * i;
            uint64_t bits = field64(m + 4);
            double at;
            std::memcpy(&at, &bits, 8);
            if (!(at >= 0.0 && at <= double(kMaxSize32)))
                continue;
            if (idAt(m) == fourCC("slbg"))
                start = at;
            else if (idAt(m) == fourCC("slen"))
                end = at;
        }
        if (end >= 0.0) {
            haveLoop_ = true;
            loopEnd_ = int64_t(end);
            loopLength_ = start < end ? int64_t(end) - int64_t(start) : 0;
        }
        return true;
    }
    return true;
}

bool SampleFile::endOfWalk(bool walked) {
    // "File is corrupt" alone keeps what was gathered before the damage.
    if (!walked && std::strcmp(message_, "File is corrupt") != 0)
        return false;
    if (dataPosition_ < 0) {
        setMessage("No sample data");
        return false;
    }
    return readSampleData(dataPosition_, dataSize_);
}

bool SampleFile::readSampleData(int64_t position, int64_t size) {
    Sample* s = target_;
    if (code_ == 0 || s->channels == 0) {
        setMessage("Unknown data format");
        return false;
    }
    if (s->channels < 1 || s->channels > kMaxChannels) {
        setMessage("Unsupported channel count (%d)", s->channels);
        return false;
    }
    if (!(s->rate > 0.0f && s->rate <= kMaxRate)) {
        setMessage("Unsupported sample rate");
        return false;
    }
    bool swap = containerBigEndian_ != hostBigEndian_;
    int code = code_;
    if (code < 0) {
        code = -code;
        swap = !swap;
    }
    const int bytes = fileBytes(code);
    if (bytes == 0) {
        setMessage("Unsupported bit depth (%d)", code);
        return false;
    }
    if (code >= 32 && !wideFormats_) {
        setMessage("Unsupported bit depth (%d)", code);
        return false;
    }
    const int64_t frameBytes = int64_t(bytes) * s->channels;
    int64_t frames = size / frameBytes;
    if (declaredFrames_ >= 0)
        frames = std::min(frames, declaredFrames_);
    // A preview limit keeps the start: only those frames are read, so a preview of a file of any
    // length costs its limit.
    int64_t keep = frames;
    if (previewLimit_ > 0.0f) {
        const double limit = double(previewLimit_) * double(s->rate);
        if (limit < double(frames))
            keep = std::max<int64_t>(int64_t(limit), 1);
    }
    const int depth = code <= 16 ? Sample::kDepth16 : code == 24 ? Sample::kDepth24 : Sample::kDepthFloat;
    const int memoryBytes = depth / 8;
    const int64_t count = keep * s->channels;
    const int64_t blockBytes = count * memoryBytes;
    // The bounds of a sample in memory apply to the frames read: a preview of a longer file keeps
    // the rest as frames cut.
    if (frames < 1 || blockBytes > int64_t(UINT32_MAX) || keep > kMaxSize32) {
        setMessage(frames < 1 ? "No sample data" : "File is too big");
        return false;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(blockBytes)]);
    if (!block) {
        setMessage("Out of memory");
        return false;
    }
    // In steps of whole frames, each bounded by the bytes read. Where a value has the same size
    // in the file and in memory, the step is read straight into the block and converted in place
    // while it is still in the cache; data that need no conversion at all come in one read.
    const bool asTheyAre = !swap && (code == 16 || code == 24 || code == 48);
    const int64_t stepFrames = asTheyAre ? keep : std::max<int64_t>(1, kStreamBlock / frameBytes);
    Scrubbed scrubbed;
    for (int64_t done = 0; done < keep;) {
        const int64_t n = std::min(stepFrames, keep - done);
        uint8_t* out = block.get() + done * s->channels * memoryBytes;
        const int64_t at = position + done * frameBytes;
        const uint8_t* in = bytes == memoryBytes ? (copyBytes(out, at, n * frameBytes) ? out : nullptr)
                                                 : bytesAt(at, n * frameBytes);
        if (!in) {
            setMessage("File is corrupt");
            return false;
        }
        convertValues(code, in, out, n * s->channels, done * s->channels, swap, unsigned8_, scrubbed);
        done += n;
    }
    // A stray last value that is no number or lies beyond the bound is a writer's leftover, not
    // audio: set to 0 without a warning.
    const bool onlyTheLast = scrubbed.count() == 1 && scrubbed.last == int64_t(frames) * s->channels - 1;
    if (onlyTheLast)
        reinterpret_cast<float*>(block.get())[scrubbed.last] = 0.0f;
    else if (scrubbed.zeroed > 0)
        setMessage("Invalid float values zeroed");
    else if (scrubbed.clamped > 0)
        setMessage("Huge float values clamped");
    delete[] s->data;
    s->data = block.release();
    s->size = uint32_t(blockBytes);
    s->frames = int32_t(keep);
    s->framesCut = frames - keep;
    s->depth = int8_t(depth);
    s->fileDepth = int8_t(code);
    return true;
}

void SampleFile::finishMarkers() {
    if (markerBlock_.empty())
        return;
    if (beginMarker_ != endMarker_) {
        const uint8_t* p = markerBlock_.data();
        const int64_t size = int64_t(markerBlock_.size());
        const int count = size >= 2 ? field16(p) : 0;
        int64_t at = 2;
        int64_t begin = 0, end = -1;
        for (int i = 0; i < count && at + 7 <= size; ++i) {
            const int markerId = int16_t(field16(p + at));
            const int64_t position = field32(p + at + 2);
            const int nameLength = p[at + 6];
            // The counted name with its count byte has an even length.
            at += 6 + ((1 + nameLength + 1) & ~1);
            if (markerId == endMarker_)
                end = position;
            else if (markerId == beginMarker_)
                begin = position;
        }
        if (end >= 0) {
            haveLoop_ = true;
            loopEnd_ = end;
            loopLength_ = begin < end ? end - begin : 0;
        }
    }
    markerBlock_.clear();
}

void SampleFile::readMakerChunk() {
    std::vector<uint8_t>& chunk = target_->makerChunk;
    size_t at = 0;
    while (chunk.size() - at >= 8) {
        const uint8_t* r = chunk.data() + at;
        const uint32_t tag = idAt(r);
        if (tag == 0)
            break;
        const uint32_t length = le32(r + 4);
        if (length > chunk.size() - at - 8)
            break; // a record that overruns the chunk ends the list
        if (tag == PitchAnalysis::kTag) {
            if (!target_->findMetadata(PitchAnalysis::kTag)) {
                const int allFrames = int(std::min<int64_t>(int64_t(target_->frames) + target_->framesCut, kMaxSize32));
                if (auto* curve = PitchAnalysis::restore(r + 8, length, allFrames, target_->metadata))
                    target_->attachMetadata(curve);
            }
            chunk.clear();
            chunk.shrink_to_fit();
            return;
        }
        if (tag == fourCC(kSliceRecordTag) && target_->slices.empty())
            readSliceRecord(r + 8, length);
        // "StPi" (one 8-byte and two 4-byte little-endian values) needs no conversion on a
        // little-endian host; every record stays in the copy for the players.
        at += 8 + length;
    }
}

void SampleFile::readSliceRecord(const uint8_t* p, uint32_t length) {
    if (length < 4)
        return;
    const uint32_t count = le32(p);
    if (count < 1 || count > uint32_t(kMaxStoredSlices) || 4 + 8 * uint64_t(count + 1) > length)
        return;
    // Frames are bounded and ordered with the other slice sources at the end of the read.
    target_->slices.resize(size_t(count) + 1);
    for (uint32_t i = 0; i <= count; ++i) {
        SampleSlice& slice = target_->slices[i];
        slice.frame = int32_t(le32(p + 4 + 8 * i));
        const uint32_t bits = le32(p + 8 + 8 * i);
        std::memcpy(&slice.beat, &bits, 4);
        if (!std::isfinite(slice.beat))
            slice.beat = 0.0f;
    }
}

void SampleFile::finishLoopAndSlices(float beats) {
    Sample* s = target_;
    const int64_t frames = s->frames;
    const int64_t allFrames = frames + s->framesCut;
    if (!s->slices.empty()) {
        for (SampleSlice& slice : s->slices)
            slice.frame = int32_t(std::clamp<int64_t>(slice.frame, 0, frames));
        s->slices.back().frame = int32_t(frames);
    }
    if (!s->slices.empty()) // a hostile "trns" may list its slices in any order
        std::sort(s->slices.begin(), s->slices.end() - 1,
                  [](const SampleSlice& a, const SampleSlice& b) { return a.frame < b.frame; });
    const double tempo = double(beats) * double(s->rate) * 60.0 / double(allFrames);
    // The same bounds as an "acid" tempo: beats that give none leave the tempo and beats alone.
    if (double(s->rate) * double(beats) > 0.0 && tempo > kMinTempo && tempo < kMaxTempo) {
        s->tempo = float(tempo);
        if (!s->slices.empty()) {
            for (SampleSlice& slice : s->slices)
                slice.beat = float(double(beats) / double(allFrames) * double(slice.frame));
            s->slices.back().beat = beats;
        }
    }
    if (!s->slices.empty() && !haveLoop_) {
        haveLoop_ = true;
        loopEnd_ = frames;
        loopLength_ = frames;
    }
    s->loopEnd = 0;
    s->loopLength = 0;
    if (!haveLoop_)
        return;
    // A loop keeps 0 <= start <= last frame < frames with a positive length, or there is none.
    // The loop is judged against the file's own frames: a preview that ends before a loop the
    // file holds has no loop, and no warning.
    if (loopEnd_ > allFrames) {
        setMessage("Invalid loop end");
    } else if (loopLength_ <= 0 || loopEnd_ - loopLength_ < 0) {
        setMessage("Invalid loop length");
    } else if (loopEnd_ > frames) {
        s->loopFraction = 0.0f;
        return;
    } else {
        s->loopEnd = int32_t(loopEnd_);
        s->loopLength = int32_t(loopLength_);
        return;
    }
    s->loopFraction = 0.0f;
}

bool SampleFile::read(Sample* sample, ZxFile* file, int64_t length, bool wideFormats, float previewSeconds) {
    message_[0] = 0;
    if (!sample || sample->data) {
        setMessage("Sample already filled");
        return false;
    }
    target_ = sample;
    code_ = 0;
    unsigned8_ = false;
    declaredFrames_ = -1;
    dataPosition_ = -1;
    dataSize_ = 0;
    markerBlock_.clear();
    beginMarker_ = endMarker_ = 0;
    beats_ = 0.0f;
    wideFormats_ = wideFormats;
    previewLimit_ = previewSeconds > 0.0f ? previewSeconds : 0.0f;
    haveLoop_ = false;
    loopEnd_ = loopLength_ = 0;

    if (!parse(file, kWholeFileMiB, length))
        return false;
    finishMarkers();
    readMakerChunk();
    finishLoopAndSlices(beats_);
    return sample->data && sample->frames > 0 && sample->depth > 0 && sample->channels > 0;
}

ZxContentItem* readAudioFile(const char* path, ZxFile* file, int64_t fileSize, bool wideFormats, float limitSeconds,
                             char* message, int messageCapacity, bool* cut) {
    auto sample = std::make_unique<Sample>(path, nullptr, 0, nullptr);
    SampleFile reader;
    const bool ok = reader.read(sample.get(), file, fileSize, wideFormats, limitSeconds);
    if (message && messageCapacity > 0)
        std::snprintf(message, size_t(messageCapacity), "%s", reader.message());
    if (cut)
        *cut = ok && sample->framesCut > 0;
    return ok ? sample.release() : nullptr;
}

} // namespace Orb::Zx
