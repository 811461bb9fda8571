#pragma once
// Shared body of the sample-map targets: the map reads a copy of exactly the input's bytes (no
// NUL after them) without a store, so no sample loads and the map must end without a zone and
// with its bytes freed.
#include "engine/content/SampleMaps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <class Map> int fuzzSampleMap(const uint8_t* data, size_t size, const char* path) {
    if (size > (1u << 20))
        return 0;
    auto* bytes = new uint8_t[size ? size : 1];
    if (size)
        std::memcpy(bytes, data, size);
    Map map(path, bytes, uint32_t(size), nullptr);
    if (map.zones() || map.data || map.size)
        std::abort();
    return 0;
}
