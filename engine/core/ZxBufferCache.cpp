#include "engine/core/ZxBufferCache.h"

#include "engine/core/ZxLog.h"

#include <algorithm>

namespace Orb::Zx {

RealtimeBufferCache::~RealtimeBufferCache() {
    configure(0, 0);
}

void RealtimeBufferCache::freeAll() {
    while (allBuffers_) {
        Buffer* next = allBuffers_->next;
        delete[] allBuffers_->samples;
        delete allBuffers_;
        allBuffers_ = next;
    }
    pending_.store(nullptr, std::memory_order_release);
    freeList_ = nullptr;
    allocated_ = 0;
    inUse_ = 0;
}

void RealtimeBufferCache::configure(int32_t size, int32_t count) {
    if (size < 0)
        size = 0;
    if (size != bufferSize_) {
        freeAll();
        bufferSize_ = size;
    }
    wanted_.store(count < 0 ? 0 : count, std::memory_order_release);
    if (bufferSize_ > 0)
        refill();
    int32_t n = 0;
    for (Buffer* b = pending_.load(std::memory_order_acquire); b; b = b->nextFree)
        ++n;
    for (Buffer* b = freeList_; b; b = b->nextFree)
        ++n;
    freeCount_.store(n, std::memory_order_release);
}

void RealtimeBufferCache::refill() {
    const int32_t want = wanted_.load(std::memory_order_acquire);
    if (pending_.load(std::memory_order_acquire) || bufferSize_ <= 0)
        return;
    const int32_t n = want - allocated_;
    if (n <= 0)
        return;
    Buffer* chain = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        Buffer* b = new Buffer;
        b->samples = new float[size_t(bufferSize_)];
        b->size = bufferSize_;
        b->next = allBuffers_;
        allBuffers_ = b;
        b->nextFree = chain;
        chain = b;
    }
    allocated_ = want;
    freeCount_.fetch_add(n, std::memory_order_acq_rel);
    // Published last, so the audio side sees complete buffers.
    pending_.store(chain, std::memory_order_release);
    zxLog(kZxLogLifetime, "RealtimeBufferCache assigned %d new buffers", n);
}

RealtimeBufferCache::Buffer* RealtimeBufferCache::take() {
    // Demand grows by one per buffer handed out while few are free, up to the buffers in use plus
    // the low-water reserve: takes that find nothing (a voice asking every block) cannot raise it
    // without bound and make the next refill allocate that many.
    if (freeCount_.load(std::memory_order_acquire) < kLowWater) {
        int32_t w = wanted_.load(std::memory_order_acquire);
        while (w < inUse_ + kLowWater && !wanted_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel))
            ;
    }
    if (!freeList_)
        freeList_ = pending_.exchange(nullptr, std::memory_order_acq_rel);
    Buffer* b = freeList_;
    if (!b)
        return nullptr;
    freeList_ = b->nextFree;
    b->nextFree = nullptr;
    // Neither fresh heap memory nor what the last voice left behind (a NaN from a blown-up line)
    // may reach the next user.
    std::fill_n(b->samples, b->size, 0.0f);
    freeCount_.fetch_sub(1, std::memory_order_acq_rel);
    ++inUse_;
    return b;
}

void RealtimeBufferCache::giveBack(Buffer* b) {
    if (!b)
        return;
    b->nextFree = freeList_;
    freeList_ = b;
    freeCount_.fetch_add(1, std::memory_order_acq_rel);
    if (inUse_ > 0)
        --inUse_;
}

} // namespace Orb::Zx
