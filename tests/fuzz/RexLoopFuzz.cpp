// REX loops through the stand-in library linked in: any bytes decode into a loop or are refused,
// and whatever values a decoded file holds, SampleREX either fails with a message and no data or
// gives a loop that keeps its promises (1 or 2 channels, data for every frame, finite values,
// slices inside the frames). Loops placed at their tempo are built only at low rates, so that a
// long loop stays small in memory.
#include "engine/content/SampleREX.h"
#include "platform/rex/RexLoop.h"
#include "tests/fuzz/LinkedRexLibrary.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kPlacedRateLimit = 12000;

void check(const Orb::Zx::SampleREX& loop) {
    if (loop.failed()) {
        if (loop.data || loop.size || loop.frames)
            std::abort();
        return;
    }
    const int64_t values = int64_t(loop.frames) * loop.channels;
    if (!loop.data || loop.frames < 1 || loop.channels < 1 || loop.channels > 2 ||
        int64_t(loop.size) != values * 4 || loop.slices.size() < 2)
        std::abort();
    for (const Orb::Zx::SampleSlice& slice : loop.slices)
        if (slice.frame < 0 || slice.frame > loop.frames || !std::isfinite(slice.beat))
            std::abort();
    for (int64_t i = 0; i < values; ++i)
        if (!std::isfinite(loop.floatData()[i]))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 20))
        return 0;
    platform::rex::RexLoopInfo info{};
    const bool lowRate = platform::rex::RexLoop::readInfo(data, int64_t(size), &info) == platform::rex::kRexOk &&
                         info.sampleRate <= kPlacedRateLimit;
    for (bool backToBack : {true, false}) {
        if (!backToBack && !lowRate)
            continue;
        auto* bytes = new uint8_t[size ? size : 1];
        if (size)
            std::memcpy(bytes, data, size);
        SampleREX loop(linkedRexLibrary(), "fuzz.rx2", bytes, uint32_t(size), nullptr, backToBack);
        check(loop);
    }
    return 0;
}
