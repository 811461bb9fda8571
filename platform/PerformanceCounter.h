#pragma once
// Stand-in for the performance counter the CPU governor reads: a monotonic tick count and its
// frequency. Tests inject a clock of their own.
#include <cstdint>

namespace platform {

class PerformanceClock {
public:
    virtual ~PerformanceClock() = default;
    virtual int64_t counter() = 0;
    virtual int64_t frequency() = 0;
};

// [any thread] Current tick count of the injected clock, else of the monotonic clock (ns).
int64_t queryPerformanceCounter();
// [any thread] Ticks per second of the same clock.
int64_t queryPerformanceFrequency();
// [main thread] Injects a clock (null restores the monotonic clock). The clock must outlive its use.
void setPerformanceClock(PerformanceClock* clock);

} // namespace platform
