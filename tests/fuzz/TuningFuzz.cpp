// Scala and ".tun" text: any bytes convert or are refused, and a block made keeps its promises
// (a count within the 128 slots, finite offsets, a terminated name).
#include "engine/content/TuningFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 20))
        return 0;
    // An exact-size copy: the readers must not look for a NUL past the end.
    const std::vector<uint8_t> text(data, data + size);
    for (int kind : {0, 1}) {
        uint8_t block[kTuningBlockBytes];
        if (!convertTuningFile(kind, text.data(), uint32_t(text.size()), block))
            continue;
        int32_t count = 0;
        std::memcpy(&count, block, 4);
        if (count < 0 || count >= kTuningSlots || !std::memchr(block + kTuningNameAt, 0, 128))
            std::abort();
        for (int i = 0; i < kTuningSlots; ++i) {
            float offset = 0.0f;
            std::memcpy(&offset, block + kTuningOffsetsAt + 4 * i, 4);
            if (!std::isfinite(offset))
                std::abort();
        }
    }
    return 0;
}
