#pragma once
// Hand-built audio files for the reader's tests and the fuzz seeds: a file over bytes in memory
// and a writer of RIFF, RF64, Wave64, FORM and CAF containers with any chunks in any order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/SampleFile.h"
#include "engine/content/ZxFile.h"

namespace zxtest {

// A read-only ZxFile over a byte string.
class MemoryFile : public Orb::Zx::ZxFile {
public:
    explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
    int64_t size() override { return int64_t(bytes_.size()); }
    int64_t position() override { return position_; }
    bool seek(int64_t offset) override {
        if (offset < 0 || offset > size())
            return false;
        position_ = offset;
        return true;
    }
    int64_t read(void* buffer, int64_t count) override {
        count = std::max<int64_t>(0, std::min(count, size() - position_));
        std::memcpy(buffer, bytes_.data() + position_, size_t(count));
        position_ += count;
        return count;
    }
    bool write(const void*, int64_t) override { return false; }

private:
    std::string bytes_;
    int64_t position_ = 0;
};

// Little- and big-endian field writers.
inline void put(std::string& s, uint64_t v, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
        s.push_back(char(uint8_t(v >> shift)));
    }
}
inline std::string le(uint64_t v, int bytes) {
    std::string s;
    put(s, v, bytes, false);
    return s;
}
inline std::string be(uint64_t v, int bytes) {
    std::string s;
    put(s, v, bytes, true);
    return s;
}
inline std::string floatBits(float f, bool big) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return big ? be(u, 4) : le(u, 4);
}
inline std::string doubleBits(double d, bool big) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return big ? be(u, 8) : le(u, 8);
}
// 80-bit extended big-endian value of a positive rate, as AIFF stores it.
inline std::string extended80(double rate) {
    int exponent = 0;
    double m = rate;
    while (m >= 2.0) {
        m /= 2.0;
        ++exponent;
    }
    return be(uint64_t(16383 + exponent), 2) + be(uint64_t(std::ldexp(m, 63)), 8);
}

enum class Container { Riff, Rf64, Wave64, Aiff, Aifc, Caf };

// Collects chunks and frames them in one container.
struct ChunkFile {
    Container kind;
    std::string body;

    explicit ChunkFile(Container k) : kind(k) {}
    bool big() const { return kind == Container::Aiff || kind == Container::Aifc || kind == Container::Caf; }

    // Appends a chunk; sizeOverride (>= 0) writes a different size field than the body's.
    ChunkFile& chunk(const std::string& id, const std::string& data, int64_t sizeOverride = -1) {
        const uint64_t size = sizeOverride >= 0 ? uint64_t(sizeOverride) : data.size();
        if (kind == Container::Caf) {
            body += id + be(size, 8) + data;
        } else if (kind == Container::Wave64) {
            body += id + std::string("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12) + le(size + 24, 8) + data;
            while (body.size() % 8)
                body.push_back(0);
        } else {
            body += id;
            put(body, size, 4, big());
            body += data;
            if (data.size() & 1)
                body.push_back(0);
        }
        return *this;
    }

    std::string bytes() const {
        switch (kind) {
        case Container::Riff: return "RIFF" + le(body.size() + 4, 4) + "WAVE" + body;
        case Container::Rf64: return "RF64" + le(body.size() + 4, 4) + "WAVE" + body;
        case Container::Aiff: return "FORM" + be(body.size() + 4, 4) + "AIFF" + body;
        case Container::Aifc: return "FORM" + be(body.size() + 4, 4) + "AIFC" + body;
        case Container::Caf: return std::string("caff") + be(1, 2) + be(0, 2) + body;
        case Container::Wave64:
            return std::string("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16) + le(body.size() + 40, 8) +
                   std::string("wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16) + body;
        }
        return {};
    }
};

// A WAV "fmt " body.
inline std::string wavFormat(int tag, int channels, uint32_t rate, int bits, int blockAlign = -1) {
    if (blockAlign < 0)
        blockAlign = channels * ((bits + 7) / 8);
    return le(uint64_t(tag), 2) + le(uint64_t(channels), 2) + le(rate, 4) + le(uint64_t(rate) * uint64_t(blockAlign), 4) +
           le(uint64_t(blockAlign), 2) + le(uint64_t(bits), 2);
}
// An extensible "fmt " body with the given sub-format code.
inline std::string wavExtensible(int subFormat, int channels, uint32_t rate, int bits) {
    return wavFormat(0xFFFE, channels, rate, bits) + le(22, 2) + le(uint64_t(bits), 2) + le(0, 4) +
           le(uint64_t(subFormat), 2) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
}
// An AIFF or AIFC "COMM" body.
inline std::string aiffCommon(int channels, uint32_t frames, int bits, double rate, const char* compression = nullptr) {
    std::string s = be(uint64_t(channels), 2) + be(frames, 4) + be(uint64_t(bits), 2) + extended80(rate);
    if (compression)
        s += std::string(compression, 4) + std::string("\0", 1) + std::string(1, '\0');
    return s;
}
// A CAF "desc" body for linear PCM.
inline std::string cafDescription(double rate, int channels, int bits, bool littleEndian, bool isFloat = false) {
    const uint32_t flags = (isFloat ? 1u : 0u) | (littleEndian ? 2u : 0u);
    return doubleBits(rate, true) + "lpcm" + be(flags, 4) + be(uint64_t(channels * bits / 8), 4) + be(1, 4) +
           be(uint64_t(channels), 4) + be(uint64_t(bits), 4);
}
// 16-bit little-endian frames of a ramp: value i * step for value index i.
inline std::string ramp16(int values, int step = 7, bool big = false) {
    std::string s;
    for (int i = 0; i < values; ++i)
        put(s, uint16_t(int16_t(i * step)), 2, big);
    return s;
}

// Value v of a sample as a float at full scale 1.0, whatever its in-memory form.
inline float valueAt(const Orb::Zx::Sample& s, int64_t v) {
    switch (s.depth) {
    case Orb::Zx::Sample::kDepth16: return float(s.int16Data()[v]) / 32768.0f;
    case Orb::Zx::Sample::kDepth24: {
        const uint8_t* p = s.int24Data() + 3 * v;
        return float(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8) / 8388608.0f;
    }
    default: return s.floatData()[v];
    }
}

// Reads bytes as the store would; the sample (null on failure) and the reader's message.
struct ReadResult {
    std::unique_ptr<Orb::Zx::Sample> sample;
    std::string message;
};
inline ReadResult readBytes(const std::string& bytes, bool wide = true, float previewSeconds = 0.0f) {
    MemoryFile file(bytes);
    auto sample = std::make_unique<Orb::Zx::Sample>("mem", nullptr, 0, nullptr);
    Orb::Zx::SampleFile reader;
    const bool ok = reader.read(sample.get(), &file, 0, wide, previewSeconds);
    return {ok ? std::move(sample) : nullptr, reader.message()};
}

} // namespace zxtest
