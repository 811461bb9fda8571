#pragma once
// Tells the main thread when something the audio thread may have picked up in one of its calls
// (a table, a curve) is out of its hands. The audio thread marks each call with a Scope; the
// main thread publishes the replacement first and then takes a stamp: either the audio call
// that runs then reads the replacement, or the stamp records that a call was running, and the
// replaced object waits until that call has returned. (Both sides use sequentially consistent
// operations, which is what makes "either ... or" hold.)
#include <atomic>
#include <cstdint>

namespace Orb::Zx {

class AudioCallCounter {
public:
    // [audio thread] Marks one call (nesting allowed).
    class Scope {
    public:
        explicit Scope(AudioCallCounter& counter) : counter_(counter) { counter_.busy_.fetch_add(1); }
        ~Scope() {
            counter_.calls_.fetch_add(1);
            counter_.busy_.fetch_sub(1);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        AudioCallCounter& counter_;
    };

    struct Stamp {
        uint32_t calls = 0;
        bool busy = false;
    };

    // [main thread] Taken right after the replacement was published.
    Stamp stamp() const { return {calls_.load(), busy_.load() > 0}; }
    // [main thread] True once no audio call that could have read the replaced object still runs.
    bool passed(const Stamp& s) const { return !s.busy || calls_.load() != s.calls; }

private:
    std::atomic<uint32_t> calls_{0};
    std::atomic<int32_t> busy_{0};
};

} // namespace Orb::Zx
