#pragma once
// Stand-in for the C run-time pseudo-random generator the engine was designed around: values
// 0..32767, seedable, and without the lock that glibc's rand() takes.
#include <atomic>
#include <cstdint>

namespace platform {

inline constexpr int kRandMax = 32767;

// A 15-bit linear congruential stream. Each engine that must render reproducibly owns one.
// [any thread] (one stream is used by one thread at a time)
class RandomStream {
public:
    explicit RandomStream(uint32_t seed = 1) : state_(seed) {}
    void seed(uint32_t seed) { state_ = seed; }
    // Next value in 0..kRandMax.
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return int((state_ >> 16) & 0x7fffu);
    }
    // Moves the stream on as steps calls of next() would, in log(steps) time (the composed
    // linear map state * mul + add, built by squaring).
    void advance(uint32_t steps) {
        uint32_t mul = 1, add = 0, a = 214013u, c = 2531011u;
        for (; steps != 0; steps >>= 1) {
            if (steps & 1u) {
                mul *= a;
                add = add * a + c;
            }
            c *= a + 1u;
            a *= a;
        }
        state_ = state_ * mul + add;
    }
    // Next value in 0..1 inclusive, as rand() / 32767.
    float nextUnit() { return float(next()) * (1.0f / float(kRandMax)); }
    uint32_t state() const { return state_; }

private:
    uint32_t state_;
};

// The process-wide stream that the engine's rand() calls use. Lock-free.
// [any thread]
int rand();
// Takes the next count values of the process-wide stream at once: the returned stream yields them
// in order, as count rand() calls would (one atomic step instead of count).
// [any thread]
RandomStream claimRandom(uint32_t count);
// Reseeds the process-wide stream (tests use it for reproducible runs).
// [any thread]
void srand(uint32_t seed);

} // namespace platform
