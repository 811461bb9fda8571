#pragma once
// Periodic timers without a window, driven by the host. A plug-in sets a timer with a period
// and a procedure; the host calls Tick from its main thread with the time that passed (our host
// program ticks once per 50 ms of rendered audio) and every timer whose period elapsed runs.
#include <cstdint>

namespace AAX_Timers {

using TimerProc = void (*)(void* window, uint32_t message, uintptr_t id, uint32_t time);

// [main thread] Starts a timer; answers its id (never 0), or 0 when periodMs is 0 or proc null.
uintptr_t SetTimer(void* window, uintptr_t id, uint32_t periodMs, TimerProc proc);
// [main thread] Stops a timer; false when the id is unknown.
bool KillTimer(void* window, uintptr_t id);
// [main thread] Advances the clock by elapsedMs and runs every timer that became due, once per
// elapsed period, in the order they were set. Procedures may set and kill timers.
void Tick(uint32_t elapsedMs);
// Number of running timers.
int Count();

} // namespace AAX_Timers
