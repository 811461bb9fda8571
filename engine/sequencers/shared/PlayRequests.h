#pragma once
// What the editor's thread asks of a pattern part's play state, carried out by the audio thread at
// its next block: start or release a pattern (as if its key went down or up), start and stop by
// command, forget the held keys, the patch letting the part go, and the reset byte of 'prer'.
// Each is an atomic word the main thread writes and the audio thread takes; neither side waits.
#include <atomic>
#include <cstdint>

namespace Orb::Zx {

class PlayRequests {
public:
    static constexpr int32_t kNone = -1, kLastStarted = -2;

    // [any thread]
    void start(int32_t pattern) { start_.store(pattern, std::memory_order_release); }
    void release(int32_t pattern) { release_.store(pattern, std::memory_order_release); }
    // The last pattern started, unless a command start holds.
    void releaseLast() { release_.store(kLastStarted, std::memory_order_release); }
    void clearHeld() { clearHeld_.store(true, std::memory_order_release); }
    // 'play': held keys cleared, the pattern started and held by command.
    void commandStart(int32_t pattern) {
        clearHeld();
        commandStart_.store(true, std::memory_order_release);
        start(pattern);
    }
    void commandStop() { commandStop_.store(true, std::memory_order_release); }
    void removed() { removed_.store(true, std::memory_order_release); }
    void reset(int32_t byte) { reset_.store(byte, std::memory_order_release); }
    // [any thread] A start waits to be carried out.
    bool startPending() const { return start_.load(std::memory_order_relaxed) >= 0; }

    struct Taken {
        int32_t reset = kNone, start = kNone, release = kNone;
        bool clearHeld = false, commandStart = false, commandStop = false, removed = false;
    };
    // [audio thread] Takes every pending request. A positive reset (the given byte when not
    // negative, else the one requested) drops the start and release requests.
    Taken take(int32_t resetByte = kNone) {
        Taken t;
        t.reset = resetByte >= 0 ? resetByte : reset_.exchange(kNone, std::memory_order_acquire);
        t.removed = removed_.exchange(false, std::memory_order_acquire);
        t.commandStop = commandStop_.exchange(false, std::memory_order_acquire);
        t.clearHeld = clearHeld_.exchange(false, std::memory_order_acquire);
        t.commandStart = commandStart_.exchange(false, std::memory_order_acquire);
        t.start = start_.exchange(kNone, std::memory_order_acquire);
        t.release = release_.exchange(kNone, std::memory_order_acquire);
        if (t.reset > 0)
            t.start = t.release = kNone;
        return t;
    }

private:
    std::atomic<int32_t> start_{kNone}, release_{kNone}, reset_{kNone};
    std::atomic<bool> clearHeld_{false}, commandStart_{false}, commandStop_{false}, removed_{false};
};

} // namespace Orb::Zx
