#pragma once
// Sample buffers of one size for voices on the audio thread, never allocated there. The audio
// thread takes a buffer when a voice starts and gives it back when the voice ends; when fewer
// than eight buffers remain free it raises the wanted count, and the owner's idle call creates the
// missing buffers as a pending chain that the audio thread adopts once its free list runs empty.
//
// One producer (idle: refill) and one consumer (audio: take, giveBack). They share the pending
// chain (published by refill only while none is waiting, adopted by take with an exchange) and
// the counters freeCount and wanted (atomic); nothing locks.
#include <atomic>
#include <cstdint>

namespace Orb::Zx {

class RealtimeBufferCache {
public:
    static constexpr int32_t kLowWater = 8; // fewer free buffers than this asks for one more

    struct Buffer {
        Buffer* next = nullptr;     // chain of every buffer the cache created
        Buffer* nextFree = nullptr; // free list or pending chain
        float* samples = nullptr;   // bufferSize samples, owned; cleared when handed out
        int32_t size = 0;
    };

    RealtimeBufferCache() = default;
    // Frees every buffer (configure(0, 0)).
    virtual ~RealtimeBufferCache();
    RealtimeBufferCache(const RealtimeBufferCache&) = delete;
    RealtimeBufferCache& operator=(const RealtimeBufferCache&) = delete;

    // Sets the buffer size and the count wanted, and fills up to it. A new size frees every
    // buffer first, so no voice may hold one. [main thread, owner's prepare, not processing]
    void configure(int32_t size, int32_t count);
    // Creates the buffers the audio side asked for. [main thread, owner's idle]
    void refill();
    // A free buffer with every sample at zero, or null when none is left. [audio thread]
    Buffer* take();
    // Returns a buffer taken from this cache. [audio thread]
    void giveBack(Buffer* buffer);

    int32_t bufferSize() const { return bufferSize_; }
    int32_t allocated() const { return allocated_; }
    int32_t freeCount() const { return freeCount_.load(std::memory_order_acquire); }
    int32_t wanted() const { return wanted_.load(std::memory_order_acquire); }

private:
    void freeAll();

    int32_t bufferSize_ = 0;
    int32_t allocated_ = 0;
    std::atomic<int32_t> freeCount_{0};
    std::atomic<int32_t> wanted_{0};
    Buffer* allBuffers_ = nullptr;
    std::atomic<Buffer*> pending_{nullptr};
    Buffer* freeList_ = nullptr;
    int32_t inUse_ = 0; // buffers handed out and not given back [audio thread]
};

} // namespace Orb::Zx
