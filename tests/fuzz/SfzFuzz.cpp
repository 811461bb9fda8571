// SFZ text: any bytes scan to their end without reading past them (the text has no NUL) and
// without a store the map holds no zone.
#include "engine/content/SampleMaps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 20))
        return 0;
    auto* text = new uint8_t[size ? size : 1];
    if (size)
        std::memcpy(text, data, size);
    SampleMapSFZ map("fuzz/map.sfz", text, uint32_t(size), nullptr);
    if (map.zones() || map.data || map.size)
        std::abort();
    return 0;
}
