/*
 * Copies the header fields into a local layout, checks each one, and writes the caller's layout
 * only once the whole header holds, so a refused file leaves it untouched.
 */
#include "engine/instruments/keyboards/TonewheelData.h"

#include <cmath>
#include <cstring>

namespace Orb::Zx {

bool readTonewheelLayout(const uint8_t* data, size_t size, TonewheelLayout* layout) {
    if (!data || !layout || size < size_t(TonewheelLayout::kHeaderBytes))
        return false;
    TonewheelLayout l;
    std::memcpy(&l.logRate, data + 4, 4);
    if (!std::isfinite(l.logRate) || std::fabs(l.logRate) > TonewheelLayout::kMaxLogRate)
        return false;
    const int64_t words = int64_t(size / 2);
    for (int k = 0; k < TonewheelLayout::kClasses; ++k) {
        std::memcpy(&l.start[k], data + 16 + 4 * k, 4);
        std::memcpy(&l.length[k], data + 64 + 4 * k, 4);
        // Added in 64 bits, since start plus length could overflow int32 and slip past the check.
        if (l.start[k] < 0 || l.length[k] <= 0 || l.length[k] % 8 != 0 ||
            int64_t(l.start[k]) + int64_t(l.length[k]) > words)
            return false;
    }
    *layout = l;
    return true;
}

} // namespace Orb::Zx
