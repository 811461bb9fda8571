// LumoraMax state blob reader: any bytes parse or are refused; a parsed blob writes back to bytes
// that parse to the same state and write again identically.
#include "product/dsp/LumoraMaxState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size); // exact length: reads past it are caught
    LumoraMaxState state;
    if (!LumoraMaxState::parse(bytes.data(), bytes.size(), state))
        return 0;
    const std::vector<uint8_t> written = state.write();
    LumoraMaxState again;
    if (!LumoraMaxState::parse(written.data(), written.size(), again))
        std::abort(); // our own output refused
    if (again.write() != written)
        std::abort(); // write -> parse -> write is not stable
    return 0;
}
