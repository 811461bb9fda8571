/*
 * Reads ticks and their frequency from an injected clock if there is one, else from the steady
 * clock in nanoseconds.
 */
#include "platform/PerformanceCounter.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {
std::atomic<PerformanceClock*> g_clock{nullptr};
}

int64_t queryPerformanceCounter() {
    if (PerformanceClock* c = g_clock.load(std::memory_order_acquire))
        return c->counter();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t queryPerformanceFrequency() {
    if (PerformanceClock* c = g_clock.load(std::memory_order_acquire))
        return c->frequency();
    // Matches the nanosecond cast in queryPerformanceCounter; the two must change together.
    return 1000000000;
}

void setPerformanceClock(PerformanceClock* clock) { g_clock.store(clock, std::memory_order_release); }

} // namespace platform
