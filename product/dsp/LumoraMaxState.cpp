/*
 * Converts the state between a byte blob and its settings and paths. parse checks and decodes
 * everything into a local object and hands it over only at the end, while write fills a fresh
 * buffer; both find the path fields by counting four bytes per setting from the start.
 */
#include "product/dsp/LumoraMaxState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void writeFloatLE(uint8_t* p, float f) {
    // Shifting the bits out byte by byte gives the same order on any host.
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(bits >> (8 * i));
}

} // namespace

float LumoraMaxState::readFloat(const uint8_t* p) {
    const uint32_t bits =
        uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool LumoraMaxState::parse(const void* data, size_t size, LumoraMaxState& out) {
    if (data == nullptr || size < size_t(kFixedSize) || (size - kFixedSize) % 4 != 0)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A size of 3080 gives (3080 - 3072) / 4 = 2 settings, so the paths begin at byte 8.
    const size_t floatCount = (size - kFixedSize) / 4;
    LumoraMaxState parsed;
    parsed.settings.reserve(floatCount);
    for (size_t i = 0; i < floatCount; ++i) {
        const float v = readFloat(bytes + 4 * i);
        // Checked before the clamp, which would let NaN through and turn an infinity into 0 or 1.
        if (!std::isfinite(v))
            return false;
        parsed.settings.push_back(std::clamp(v, 0.0f, 1.0f));
    }
    const uint8_t* fields = bytes + 4 * floatCount;
    for (int p = 0; p < kPathCount; ++p) {
        const char* field = reinterpret_cast<const char*>(fields + p * kPathField);
        const size_t length = strnlen(field, kPathField);
        if (length > size_t(kMaxPathLength))
            return false; // no terminator: not a path field
        for (size_t i = 0; i < length; ++i)
            if (uint8_t(field[i]) < 0x20 || field[i] == 0x7F)
                return false; // control bytes are in no path name
        parsed.paths[p].assign(field, length);
    }
    out = std::move(parsed);
    return true;
}

std::vector<uint8_t> LumoraMaxState::write() const {
    // The zero fill also supplies the terminator after each path.
    std::vector<uint8_t> blob(4 * settings.size() + kFixedSize, 0);
    for (size_t i = 0; i < settings.size(); ++i)
        writeFloatLE(blob.data() + 4 * i, settings[i]);
    uint8_t* fields = blob.data() + 4 * settings.size();
    for (int p = 0; p < kPathCount; ++p) {
        const std::string& path = paths[p];
        if (!path.empty() && path.size() <= size_t(kMaxPathLength))
            std::memcpy(fields + p * kPathField, path.data(), path.size());
    }
    return blob;
}
