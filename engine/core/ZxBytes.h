#pragma once
// Unaligned reads and writes of the fields inside engine records and ring entries (native byte
// order, which is the records' little-endian layout on every platform we build for).
#include <cstdint>
#include <cstring>

namespace Orb::Zx {

template <class T> T loadField(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <class T> void storeField(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

} // namespace Orb::Zx
