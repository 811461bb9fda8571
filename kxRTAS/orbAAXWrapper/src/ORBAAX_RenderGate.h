#pragma once
// The claim on the DSP side of one instance, between the host's audio thread and its main
// thread. A render call claims the DSP side for one host block; the main thread holds it for the
// work that rewrites the DSP side as a whole (state restores, preset loads, state saves) and
// gets it between two blocks, waiting at most for the block in progress. The audio thread never
// waits: a block that finds the DSP side held renders nothing (silence) and its MIDI is kept for
// the next block.
//
// Neither side locks. Each side raises its own flag, then looks at the other's (both sequentially
// consistent), so at most one of them goes on; the flag lowered with release order hands what
// that side wrote to the other.
#include <atomic>
#include <thread>

class ORBAAX_RenderGate {
public:
    // [audio thread] True when the block may touch the DSP side; leave() after it.
    bool enter() {
        rendering_.store(true, std::memory_order_seq_cst);
        if (!held_.load(std::memory_order_seq_cst))
            return true;
        rendering_.store(false, std::memory_order_release);
        return false;
    }
    // [audio thread] Ends a block that enter() let in.
    void leave() { rendering_.store(false, std::memory_order_release); }

    // [main thread] Takes the DSP side once the block in progress (if any) has ended; nests.
    // True for the outermost hold.
    bool hold() {
        if (depth_.fetch_add(1, std::memory_order_relaxed) > 0)
            return false;
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        held_.store(true, std::memory_order_seq_cst);
        while (rendering_.load(std::memory_order_seq_cst))
            std::this_thread::yield();
        return true;
    }
    // [main thread] Gives it back after the outermost hold.
    void release() {
        if (depth_.fetch_sub(1, std::memory_order_relaxed) == 1) {
            holder_.store(std::thread::id(), std::memory_order_relaxed);
            held_.store(false, std::memory_order_release);
        }
    }
    // [any thread] Whether the calling thread holds it.
    bool heldHere() const {
        return depth_.load(std::memory_order_relaxed) > 0 &&
               holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::atomic<bool> rendering_{false};
    std::atomic<bool> held_{false};
    std::atomic<int> depth_{0};
    std::atomic<std::thread::id> holder_{};
};
