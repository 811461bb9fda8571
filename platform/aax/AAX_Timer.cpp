/*
 * Keeps a millisecond clock that moves only inside Tick, and a list of periodic timers due at
 * points on it. SetTimer places a timer's first run one period after the current clock; Tick steps
 * the clock from due time to due time and calls the procedure found there. All functions share one
 * static State without a lock, so their calls have to stay on one thread.
 */
#include "platform/aax/AAX_Timer.h"

#include <vector>

namespace AAX_Timers {

namespace {

struct Timer {
    uintptr_t id;
    uint32_t period;
    uint64_t due; // clock time of the next run
    TimerProc proc;
};

struct State {
    std::vector<Timer> timers;
    uint64_t clock = 0;
    uintptr_t nextId = 1;
};

State& state() {
    static State s;
    return s;
}

} // namespace

uintptr_t SetTimer(void*, uintptr_t, uint32_t periodMs, TimerProc proc) {
    if (periodMs == 0 || !proc)
        return 0;
    State& s = state();
    uintptr_t id = s.nextId++;
    s.timers.push_back(Timer{id, periodMs, s.clock + periodMs, proc});
    return id;
}

bool KillTimer(void*, uintptr_t id) {
    auto& t = state().timers;
    for (auto it = t.begin(); it != t.end(); ++it)
        if (it->id == id) {
            t.erase(it);
            return true;
        }
    return false;
}

void Tick(uint32_t elapsedMs) {
    State& s = state();
    const uint64_t target = s.clock + elapsedMs;
    for (;;) {
        // The earliest due timer that is due by the target time.
        const Timer* next = nullptr;
        // Strict < lets the timer set first win a tie. From clock 0, periods 20 and 50 under
        // Tick(100) run at 20, 40, 50, 60, 80, 100 and 100.
        for (const Timer& t : s.timers)
            if (t.due <= target && (!next || t.due < next->due))
                next = &t;
        if (!next)
            break;
        // Copied because the procedure may set or kill timers, which can move or erase the entry
        // next points to.
        uintptr_t id = next->id;
        TimerProc proc = next->proc;
        s.clock = next->due;
        for (Timer& t : s.timers)
            if (t.id == id)
                t.due += t.period;
        proc(nullptr, 0x0113 /* timer message */, id, uint32_t(s.clock));
    }
    s.clock = target;
}

int Count() { return int(state().timers.size()); }

} // namespace AAX_Timers
