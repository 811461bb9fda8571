#pragma once
// The contents of a ".qvs" settings file: chunks keyed by four-character id, and the list of
// parameter values that travels as the 'elck' chunk. The value form is also the payload of the
// host's 'elck' state chunk.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/FourCC.h"
#include "shell/orbRefcounted.h"

inline constexpr uint32_t kQvsValuesChunk = orb::fourCC("elck");
inline constexpr uint32_t kQvsVendorId = orb::fourCC("Kqro");
inline constexpr int kQvsChunkHeaderBytes = 56; // six words and a 32-byte name
inline constexpr int kQvsValueMarkerBytes = 4;
inline constexpr int kQvsValueRecordBytes = 12; // 'd', '_', 0, 0, big-endian double

// [main thread]
class orbQvsData : public orb::refcounted {
public:
    std::map<uint32_t, std::vector<uint8_t>> chunks;
    std::vector<float> values;

    // The value list as the 'elck' chunk (replacing an existing one).
    void encodeValues();
    // Appends the values of the 'elck' chunk, up to its first malformed record.
    void decodeValues();
    // Header (size, version 1, vendor, product, product, id; big-endian when bigEndian, else in
    // the machine's order) and the zero name, then the chunk's payload (empty when absent).
    void encodeChunk(uint32_t id, std::vector<uint8_t>& out, uint32_t vendor, uint32_t product,
                     bool bigEndian) const;

    // The value form of n values: marker, then one record per value.
    static std::vector<uint8_t> encodeValueList(const std::vector<float>& values);
    // Decodes a value form; appends to out the records before the first malformed one. Nothing
    // without the marker.
    static void decodeValueList(const uint8_t* data, size_t size, std::vector<float>& out);
    // True when the bytes are a whole value form: the marker, then only complete records that
    // begin 'd', '_', 0 and hold a value that stays finite as a float. False with the first
    // fault in *why (one phrase) otherwise. Loaders that must not apply garbage check first.
    static bool checkValueList(const uint8_t* data, size_t size, std::string* why);
};
