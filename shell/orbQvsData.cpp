/*
 * Converts parameter values to and from a byte form that is the same on every machine, and puts
 * chunks behind a fixed header. encodeChunk() reads the chunk map, not the value vector, so
 * encodeValues() has to run first for changed values to appear. For incoming bytes,
 * checkValueList() judges the whole list, while decodeValueList() keeps the records it can read.
 */
#include "shell/orbQvsData.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

const uint8_t kMarker[kQvsValueMarkerBytes] = {1, 1, 1, 1};

void putBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}
uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

} // namespace

std::vector<uint8_t> orbQvsData::encodeValueList(const std::vector<float>& values) {
    // Two values take 4 + 2 * 12 = 28 bytes; the zero fill already supplies bytes 2 and 3 of each
    // record.
    std::vector<uint8_t> out(kQvsValueMarkerBytes + kQvsValueRecordBytes * values.size(), 0);
    std::memcpy(out.data(), kMarker, kQvsValueMarkerBytes);
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t* r = out.data() + kQvsValueMarkerBytes + kQvsValueRecordBytes * i;
        r[0] = 'd';
        r[1] = '_';
        // Widening to double is exact, so finite values decode unchanged; 1.0f is stored as 3F F0
        // and six zero bytes.
        double d = values[i];
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        putBe64(r + 4, bits);
    }
    return out;
}

void orbQvsData::decodeValueList(const uint8_t* data, size_t size, std::vector<float>& out) {
    if (!data || size < size_t(kQvsValueMarkerBytes) || std::memcmp(data, kMarker, kQvsValueMarkerBytes) != 0)
        return;
    // at never passes size, so the subtraction cannot wrap; a rest shorter than 12 bytes is left
    // unread.
    for (size_t at = kQvsValueMarkerBytes; size - at >= size_t(kQvsValueRecordBytes);
         at += kQvsValueRecordBytes) {
        const uint8_t* r = data + at;
        if (r[0] != 'd' || r[1] != '_' || r[2] != 0)
            break;
        uint64_t bits = be64(r + 4);
        double d;
        std::memcpy(&d, &bits, 8);
        out.push_back(float(d));
    }
}

bool orbQvsData::checkValueList(const uint8_t* data, size_t size, std::string* why) {
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (!data || size < size_t(kQvsValueMarkerBytes) || std::memcmp(data, kMarker, kQvsValueMarkerBytes) != 0)
        return fail("no value list marker");
    // Also keeps the loop below inside the data: 30 bytes leave 26 after the marker, 2 too many,
    // and fail. The marker alone passes as an empty list.
    if ((size - kQvsValueMarkerBytes) % kQvsValueRecordBytes != 0)
        return fail("a partial value record at its end");
    for (size_t at = kQvsValueMarkerBytes; at < size; at += kQvsValueRecordBytes) {
        const uint8_t* r = data + at;
        const size_t index = (at - kQvsValueMarkerBytes) / kQvsValueRecordBytes;
        if (r[0] != 'd' || r[1] != '_' || r[2] != 0)
            return fail("value record " + std::to_string(index) + " is malformed");
        uint64_t bits = be64(r + 4);
        double d;
        std::memcpy(&d, &bits, 8);
        // 1e39 is finite as a double but above FLT_MAX (about 3.4e38), so it is refused.
        if (!std::isfinite(d) || std::fabs(d) > double(FLT_MAX))
            return fail("value record " + std::to_string(index) + " is not a finite number");
    }
    return true;
}

void orbQvsData::encodeValues() {
    chunks[kQvsValuesChunk] = encodeValueList(values);
}

// values is not cleared first, so a second call appends the same values again.
void orbQvsData::decodeValues() {
    auto it = chunks.find(kQvsValuesChunk);
    if (it != chunks.end())
        decodeValueList(it->second.data(), it->second.size(), values);
}

void orbQvsData::encodeChunk(uint32_t id, std::vector<uint8_t>& out, uint32_t vendor, uint32_t product,
                             bool bigEndian) const {
    auto it = chunks.find(id);
    size_t payload = it == chunks.end() ? 0 : it->second.size();
    out.assign(kQvsChunkHeaderBytes + payload, 0);
    // The size word includes the header: a 28-byte payload gives 84. Only these six words follow
    // bigEndian; the payload is copied as it is.
    const uint32_t words[6] = {uint32_t(kQvsChunkHeaderBytes + payload), 1, vendor, product, product, id};
    for (int w = 0; w < 6; ++w) {
        uint8_t* p = out.data() + 4 * w;
        if (bigEndian) {
            p[0] = uint8_t(words[w] >> 24);
            p[1] = uint8_t(words[w] >> 16);
            p[2] = uint8_t(words[w] >> 8);
            p[3] = uint8_t(words[w]);
        } else {
            std::memcpy(p, &words[w], 4);
        }
    }
    if (payload)
        std::memcpy(out.data() + kQvsChunkHeaderBytes, it->second.data(), payload);
}
