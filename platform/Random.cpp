/*
 * Keeps the process-wide random state in one atomic that is advanced by compare-and-swap.
 */
#include "platform/Random.h"

namespace platform {
namespace {
std::atomic<uint32_t> g_state{1};
}

int rand() {
    uint32_t old = g_state.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        // From state 1 this gives 2745024, and the value returned is 41.
        next = old * 214013u + 2531011u;
    } while (!g_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return int((next >> 16) & 0x7fffu);
}

RandomStream claimRandom(uint32_t count) {
    uint32_t old = g_state.load(std::memory_order_relaxed);
    RandomStream claimed(old);
    do {
        claimed.seed(old);
        claimed.advance(count);
    } while (!g_state.compare_exchange_weak(old, claimed.state(), std::memory_order_relaxed));
    // After the exchange, old is the state before the claimed block; claimed had moved past it.
    claimed.seed(old);
    return claimed;
}

void srand(uint32_t seed) { g_state.store(seed, std::memory_order_relaxed); }

} // namespace platform
