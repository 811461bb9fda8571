// HALion programs: any bytes read to their end without leaving the file or a record; every
// record's fields are read even though no sample loads.
#include "tests/fuzz/SampleMapFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzSampleMap<Orb::Zx::SampleMapHalion>(data, size, "fuzz/program.fxp");
}
