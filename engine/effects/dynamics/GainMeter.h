#pragma once
// The gain-reduction meter of the dynamics modules: the lowest gain applied since the editor's
// previous read. The audio thread publishes each block's lowest gain; a read takes the running
// minimum and restarts it, and a read with no block in between answers the previous value again.
#include <algorithm>
#include <atomic>

namespace Orb::Zx {

class LowestGainMeter {
public:
    static constexpr float kIdle = 2.0f; // the running minimum after a read: above any gain

    // The running minimum and the answer at `value`, nothing pending. [main thread]
    void reset(float value) {
        min_.store(value, std::memory_order_relaxed);
        fresh_.store(false, std::memory_order_relaxed);
        answer_ = value;
    }
    // [audio thread] A block ran whose lowest gain was blockMin.
    void publish(float blockMin) {
        min_.store(std::min(min_.load(std::memory_order_relaxed), blockMin), std::memory_order_relaxed);
        fresh_.store(true, std::memory_order_release);
    }
    // [audio thread] The running minimum becomes `value` (a block skipped after silence).
    void set(float value) {
        min_.store(value, std::memory_order_relaxed);
        fresh_.store(true, std::memory_order_release);
    }
    // [main thread] The lowest gain since the previous read; the running minimum restarts.
    float read() {
        if (fresh_.exchange(false, std::memory_order_acquire))
            answer_ = min_.exchange(kIdle, std::memory_order_relaxed);
        return answer_;
    }
    // [main thread] The value of the last read (the answer slot of getData).
    const float* answer() const { return &answer_; }

private:
    std::atomic<float> min_{1.0f};
    std::atomic<bool> fresh_{false};
    float answer_ = 1.0f;
};

} // namespace Orb::Zx
