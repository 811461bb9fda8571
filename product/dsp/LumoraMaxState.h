#pragma once
// The LumoraMax state blob: the settings values (locks, randomizer switches, part-name
// behaviour) followed by three 1024-byte path fields (part A, part B, patch), little-endian.
// A reader takes the number of leading floats as (size - 3072) / 4, so blobs with another number
// of settings read the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LumoraMaxState {
public:
    static constexpr int kPathField = 1024;
    static constexpr int kPathCount = 3;
    static constexpr int kFixedSize = kPathField * kPathCount; // 3072: the paths
    static constexpr int kMaxPathLength = kPathField - 1;      // room for the terminator
    enum Path { kPartAPath = 0, kPartBPath = 1, kPatchPath = 2 };

    std::vector<float> settings;   // the leading floats, in index order
    std::string paths[kPathCount]; // empty: not set

    // Parses a blob. Refuses (false, `out` untouched) a payload shorter than the three path
    // fields or not a whole number of floats longer, with a setting that is not a finite number,
    // or with a path field that holds no terminator or a control byte before it (not a path
    // name). Settings are clamped into 0..1.
    // [any thread]
    static bool parse(const void* data, size_t size, LumoraMaxState& out);

    // Writes the blob: the settings, then each path that is not empty and fits its field; the
    // rest zero. Deterministic: parse -> write gives the same bytes back.
    // [any thread]
    std::vector<uint8_t> write() const;

    // Little-endian 32-bit float at p, as the blob and the older patch files store them.
    // [any thread]
    static float readFloat(const uint8_t* p);
};
