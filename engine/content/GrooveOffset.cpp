/*
 * Keeps a small table of timing offsets that one thread fetches and another interpolates, without
 * a lock. refresh copies and checks the parent's answer, setOffsets publishes it under a sequence
 * counter, and offsetAt retries until it has read a consistent pair of neighbours. The counter
 * allows a single writer, so refresh and setOffsets must stay on one thread.
 */
#include "engine/content/GrooveOffset.h"

#include <cmath>

#include "framework/FourCC.h"

namespace Orb::Zx {

namespace {
constexpr uint32_t kGrooveCode = orb::fourCC("grve");
constexpr int kTableBytes = GrooveOffset::kSteps * int(sizeof(float));
} // namespace

GrooveOffset::GrooveOffset() {
    for (auto& o : offsets_)
        o.store(0.0f, std::memory_order_relaxed);
}

void GrooveOffset::setLength(double barLength) {
    // The added 0.1 keeps a length just under a whole number of sixteenths from losing one: 3
    // beats give 12.1, so 12.
    const double sixteenths = barLength * 4.0 + 0.1;
    int32_t n = 1;
    if (std::isfinite(sixteenths) && sixteenths >= 1.0)
        n = sixteenths > 4096.0 ? 4096 : int32_t(sixteenths);
    length_.store(n, std::memory_order_relaxed);
}

void GrooveOffset::refresh(orbPlugin::IDSPParentInterface* parent, int32_t& countdown) {
    if (--countdown > 0)
        return;
    countdown = kRefreshInterval;
    if (!parent)
        return;
    int size = 0;
    const void* answer = parent->getData(kGrooveCode, &size);
    if (!answer || size < kTableBytes)
        return;
    float table[kSteps];
    const auto* bytes = static_cast<const uint8_t*>(answer);
    for (int i = 0; i < kSteps; ++i) {
        float v;
        __builtin_memcpy(&v, bytes + i * sizeof(float), sizeof(float));
        table[i] = std::isfinite(v) ? v : 0.0f;
    }
    setOffsets(table);
}

void GrooveOffset::setOffsets(const float* offsets) {
    const uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // Keeps the offset stores below from becoming visible ahead of the odd count, which tells a
    // reader to try again.
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < kSteps; ++i)
        offsets_[i].store(offsets[i], std::memory_order_relaxed);
    offsets_[kSteps].store(offsets[0], std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
}

double GrooveOffset::offsetAt(double p) const {
    if (!std::isfinite(p))
        return 0.0;
    const double whole = std::trunc(p);
    // Positions beyond what a 64-bit step number holds have no meaningful bar position left.
    const int64_t i = std::fabs(whole) < 9.0e15 ? int64_t(whole) : 0;
    // The bar length wraps the step, then the mask folds longer bars onto 16 entries: step 18 of a
    // 20-step bar reads entry 2.
    const int j = int((i % length()) & (kSteps - 1));
    float a, b;
    for (;;) {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        a = offsets_[j].load(std::memory_order_relaxed);
        b = offsets_[j + 1].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(before & 1u) && sequence_.load(std::memory_order_relaxed) == before)
            break;
    }
    return a + double(b - a) * (p - whole);
}

} // namespace Orb::Zx
