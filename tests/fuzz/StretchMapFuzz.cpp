// Stretch-map messages as the stretch player receives them: 8-byte pairs in either byte order.
// Any message is taken or refused without reading past it; a refused one leaves the table as it
// was; every lookup over and beyond the table's range answers a finite value within the range of
// the table's values.
#include "engine/content/StretchMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    using Orb::Zx::StretchMap;
    StretchMap map;
    Orb::Zx::StretchMapCursor cursor;
    cursor.start(map);
    const std::vector<uint8_t> bytes(data, data + size); // exact length: reads past it are caught
    const Orb::Zx::StretchPair* before = map.table();
    const bool taken = map.set(bytes.data(), int(bytes.size()));
    const Orb::Zx::StretchPair* table = map.table();
    if (!table || (!taken && table != before))
        std::abort();
    const int count = table[0].position;
    if (count < 1 || count > StretchMap::kMaxPairs)
        std::abort();
    float low = table[0].value, high = table[0].value;
    for (int i = 1; i < count; ++i) {
        low = std::min(low, table[i].value);
        high = std::max(high, table[i].value);
    }
    // Walk forwards, backwards and with jumps: the cursor's cached segment meets every case. One
    // cursor was started before the table arrived, one after.
    Orb::Zx::StretchMapCursor fresh;
    fresh.start(map);
    const double last = count > 1 ? double(table[count - 1].position) : 100.0;
    // Linear pieces between finite values stay within them, up to rounding.
    const double slack = 1e-3 * std::max(1.0, std::fabs(double(high)) + std::fabs(double(low)));
    for (Orb::Zx::StretchMapCursor* c : {&cursor, &fresh})
        for (double p : {0.0, last * 0.5, last + 10.0, -10.0, last * 0.25, last, 1e12, -1e12, 3.0})
            for (int step = 0; step < 3; ++step) {
                const float v = c->lookup(p + step * 0.5);
                if (!std::isfinite(v) || v < low - slack || v > high + slack)
                    std::abort();
            }
    map.acknowledge();
    map.set(bytes.data(), int(bytes.size()));
    return 0;
}
