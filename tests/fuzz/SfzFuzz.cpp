// SFZ text: any bytes scan to their end without reading past them.
#include "tests/fuzz/SampleMapFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzSampleMap<Orb::Zx::SampleMapSFZ>(data, size, "fuzz/map.sfz");
}
